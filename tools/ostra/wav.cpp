#include "tools/ostra/wav.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/le.h"

#if OSTRA_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace ostra::cli {

std::optional<AudioFormat> audioFormatNamed(const std::string& name) {
    if (name == "float") return AudioFormat::Float;
    if (name == "pcm16") return AudioFormat::Pcm16;
    if (name == "pcm24") return AudioFormat::Pcm24;
    if (name == "flac") return AudioFormat::Flac;
    return std::nullopt;
}

const char* formatName(AudioFormat format) {
    switch (format) {
        case AudioFormat::Float: return "float";
        case AudioFormat::Pcm16: return "pcm16";
        case AudioFormat::Pcm24: return "pcm24";
        case AudioFormat::Flac: return "flac";
    }
    return "?";
}

const char* describeFormat(AudioFormat format) {
    switch (format) {
        case AudioFormat::Float: return "WAV, 32-bit float";
        case AudioFormat::Pcm16: return "WAV, 16-bit PCM";
        case AudioFormat::Pcm24: return "WAV, 24-bit PCM";
        case AudioFormat::Flac: return "FLAC, 24-bit";
    }
    return "?";
}

bool canWrite(AudioFormat format) { return OSTRA_HAVE_SNDFILE || format != AudioFormat::Flac; }

int32_t pcmSample(float x, int bits) {
    if (std::isnan(x)) return 0;
    const double full = double((int32_t{1} << (bits - 1)) - 1);
    const double s = x > 1.0f ? 1.0 : x < -1.0f ? -1.0 : double(x);
    return static_cast<int32_t>(std::lrint(s * full));
}

namespace {

std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> out(frames * channels.size());
    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t i = 0; i < frames; ++i) out[i * channels.size() + c] = channels[c][i];
    return out;
}

int bitsOf(AudioFormat format) { return format == AudioFormat::Pcm16 ? 16 : format == AudioFormat::Float ? 32 : 24; }

}  // namespace

#if OSTRA_HAVE_SNDFILE

std::string writeAudioFile(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels, int sampleRate,
                           AudioFormat format) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(channels.size());
    switch (format) {
        case AudioFormat::Float: info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT; break;
        case AudioFormat::Pcm16: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
        case AudioFormat::Pcm24: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24; break;
        case AudioFormat::Flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24; break;
    }
    SNDFILE* f = sf_open(file.string().c_str(), SFM_WRITE, &info);
    if (!f) return sf_strerror(nullptr);
    // The PEAK chunk carries the time of writing: without it the same
    // samples give the same file.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const std::vector<float> data = interleave(channels);
    const sf_count_t frames = channels.empty() ? 0 : static_cast<sf_count_t>(channels[0].size());
    sf_count_t wrote = 0;
    if (format == AudioFormat::Float) {
        wrote = sf_writef_float(f, data.data(), frames);
    } else {
        // Converted here, not by libsndfile, so that every build and
        // version rounds and limits alike. Integers go in at full 32-bit
        // scale, as libsndfile takes them.
        const int bits = bitsOf(format);
        std::vector<int> ints(data.size());
        for (size_t i = 0; i < data.size(); ++i) ints[i] = static_cast<int>(static_cast<uint32_t>(pcmSample(data[i], bits)) << (32 - bits));
        wrote = sf_writef_int(f, ints.data(), frames);
    }
    std::string error = wrote == frames ? "" : sf_strerror(f);
    if (sf_close(f) != 0 && error.empty()) error = "closing the file failed";
    return error;
}

#else

// Without libsndfile (the Windows build): a plain IEEE-float or PCM WAV.
std::string writeAudioFile(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels, int sampleRate,
                           AudioFormat format) {
    if (!canWrite(format)) return "this build writes no FLAC";
    const std::vector<float> data = interleave(channels);
    const bool isFloat = format == AudioFormat::Float;
    const uint32_t bits = uint32_t(bitsOf(format)), bytesPer = bits / 8;
    const uint32_t ch = static_cast<uint32_t>(channels.size());
    const uint64_t dataBytes = uint64_t(data.size()) * bytesPer;
    if (dataBytes > 0xFFFFFF00u - 60) return "too long for a WAV file";
    std::vector<uint8_t> h;
    const auto u32 = [&](uint32_t v) { le::append32(h, v); };
    const auto u16 = [&](uint32_t v) { le::append16(h, v); };
    const auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF");
    u32(uint32_t((isFloat ? 4 + 26 + 12 + 8 : 4 + 24 + 8) + dataBytes));
    tag("WAVE");
    tag("fmt ");
    u32(isFloat ? 18 : 16);
    u16(isFloat ? 3 : 1);  // IEEE float or PCM
    u16(uint16_t(ch));
    u32(uint32_t(sampleRate));
    u32(uint32_t(sampleRate) * bytesPer * ch);
    u16(uint16_t(bytesPer * ch));
    u16(bits);
    if (isFloat) {
        u16(0);
        tag("fact");
        u32(4);
        u32(ch ? uint32_t(data.size() / ch) : 0);
    }
    tag("data");
    u32(uint32_t(dataBytes));
    std::vector<uint8_t> body;
    if (isFloat) {
        // Little-endian floats: the byte order of every Windows machine.
        body.resize(data.size() * 4);
        std::memcpy(body.data(), data.data(), body.size());
    } else {
        body.reserve(size_t(dataBytes));
        for (float x : data) {
            const uint32_t v = static_cast<uint32_t>(pcmSample(x, int(bits)));
            for (uint32_t b = 0; b < bytesPer; ++b) body.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
    FILE* f = std::fopen(file.string().c_str(), "wb");
    if (!f) return "cannot create the file";
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
    ok = ok && std::fwrite(body.data(), 1, body.size(), f) == body.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok ? "" : "writing the file failed";
}

#endif

}  // namespace ostra::cli
