/*
 * Writes equal-length float channels as one 32-bit float WAV file and reports failure as text.
 * Both versions of writeFloatWav interleave the channels; one hands the samples to libsndfile, the
 * other builds the chunk headers in memory and writes them ahead of the samples.
 */
#include "tools/ostra/wav.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/le.h"

#if OSTRA_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace ostra::cli {

namespace {
// Ordered frame by frame: with two channels, sample 3 of channel 1 lands at 3 * 2 + 1 = 7. The
// length comes from channel 0, so no other channel may be shorter.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> out(frames * channels.size());
    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t i = 0; i < frames; ++i) out[i * channels.size() + c] = channels[c][i];
    return out;
}
}  // namespace

#if OSTRA_HAVE_SNDFILE

std::string writeFloatWav(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(file.string().c_str(), SFM_WRITE, &info);
    if (!f) return sf_strerror(nullptr);
    const std::vector<float> data = interleave(channels);
    const sf_count_t frames = channels.empty() ? 0 : static_cast<sf_count_t>(channels[0].size());
    const sf_count_t wrote = sf_writef_float(f, data.data(), frames);
    std::string error = wrote == frames ? "" : sf_strerror(f);
    if (sf_close(f) != 0 && error.empty()) error = "closing the file failed";
    return error;
}

#else

// Without libsndfile (the Windows build): a plain IEEE-float WAV.
std::string writeFloatWav(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels, int sampleRate) {
    const std::vector<float> data = interleave(channels);
    const uint32_t ch = static_cast<uint32_t>(channels.size());
    const uint64_t dataBytes = uint64_t(data.size()) * 4;
    // Chunk sizes are 32-bit fields; the margin leaves room for the header bytes that the RIFF
    // size also counts.
    if (dataBytes > 0xFFFFFF00u - 60) return "too long for a WAV file";
    std::vector<uint8_t> h;
    const auto u32 = [&](uint32_t v) { le::append32(h, v); };
    const auto u16 = [&](uint32_t v) { le::append16(h, v); };
    const auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF");
    // WAVE tag 4, fmt chunk 8 + 18, fact chunk 8 + 4, data header 8: 50 bytes besides the samples.
    u32(uint32_t(4 + 26 + 12 + 8 + dataBytes));
    tag("WAVE");
    tag("fmt ");
    u32(18);
    u16(3);  // IEEE float
    u16(uint16_t(ch));
    u32(uint32_t(sampleRate));
    u32(uint32_t(sampleRate) * 4 * ch);
    u16(uint16_t(4 * ch));
    u16(32);
    u16(0);
    tag("fact");
    u32(4);
    u32(ch ? uint32_t(data.size() / ch) : 0);
    tag("data");
    u32(uint32_t(dataBytes));
    FILE* f = std::fopen(file.string().c_str(), "wb");
    if (!f) return "cannot create the file";
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
    // Little-endian floats: the byte order of every Windows machine.
    ok = ok && std::fwrite(data.data(), 4, data.size(), f) == data.size();
    // fclose stands first so that it runs even after a failed write, and buffered data that cannot
    // be flushed counts as a failure.
    ok = (std::fclose(f) == 0) && ok;
    return ok ? "" : "writing the file failed";
}

#endif

}  // namespace ostra::cli
