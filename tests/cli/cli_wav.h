// A WAV file ostra wrote, read back with libsndfile for the end-to-end tests.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace cli_test {

struct Wav {
    int rate = 0, channels = 0;
    std::vector<float> samples;  // interleaved
    int64_t frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
    // Root mean square over [from, to) seconds, all channels.
    double rms(double from, double to) const {
        const int64_t a = int64_t(from * rate), b = std::min<int64_t>(int64_t(to * rate), frames());
        double s = 0;
        for (int64_t i = a * channels; i < b * channels; ++i) s += double(samples[size_t(i)]) * samples[size_t(i)];
        return b > a ? std::sqrt(s / double((b - a) * channels)) : 0.0;
    }
    // The largest magnitude over [from, to) seconds, all channels.
    double peak(double from, double to) const {
        double p = 0;
        for (int64_t i = int64_t(from * rate) * channels; i < std::min<int64_t>(int64_t(to * rate), frames()) * channels; ++i)
            p = std::max(p, double(std::fabs(samples[size_t(i)])));
        return p;
    }
};

// Empty (no channels) when the file cannot be read.
inline Wav readWav(const std::filesystem::path& p) {
    SF_INFO info{};
    SNDFILE* f = sf_open(p.string().c_str(), SFM_READ, &info);
    Wav w;
    if (!f) return w;
    w.rate = info.samplerate;
    w.channels = info.channels;
    w.samples.resize(size_t(info.frames * info.channels));
    sf_readf_float(f, w.samples.data(), info.frames);
    sf_close(f);
    return w;
}

}  // namespace cli_test
