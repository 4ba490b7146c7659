/*
 * Turns recorded float channels into a WAV or FLAC file and maps format names to and from their
 * enum values. The build picks one of two writers: one hands samples to libsndfile, the other lays
 * out the WAV header and bytes itself. Both take the frame count from the first channel, so the
 * others must be at least as long. Both then go piece by piece: interleave, convert through
 * pcmSample unless the format is float, write. They return an empty string on success, else the
 * reason, and do not remove a partly written file.
 */
#include "tools/ostra/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/le.h"

#if OSTRA_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace ostra::cli {

// The match is exact and case-sensitive; formatName gives the same spellings back, so the two must
// change together.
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

// The macro is used as a value here, so it must be defined as 0 or 1, not merely defined or left
// out.
bool canWrite(AudioFormat format) { return OSTRA_HAVE_SNDFILE || format != AudioFormat::Flac; }

// Scales by the largest positive value, so the range is symmetric: at 16 bits, 1.0 gives 32767 and
// -1.0 gives -32767, never -32768. `bits` must stay below 32, or the shift and subtraction leave
// int32_t's range.
int32_t pcmSample(float x, int bits) {
    // Must come before the limiting: both comparisons are false for NaN, which would then reach
    // lrint, whose result for it is unspecified.
    if (std::isnan(x)) return 0;
    const double full = double((int32_t{1} << (bits - 1)) - 1);
    const double s = x > 1.0f ? 1.0 : x < -1.0f ? -1.0 : double(x);
    return static_cast<int32_t>(std::lrint(s * full));
}

namespace {

// Frames interleaved at a time: the file is written piece by piece, so that
// writing it takes a few MiB beside the recorded channels, not their size
// again.
constexpr size_t kPieceFrames = size_t(1) << 16;

// Frames [from, from + count) of the channels, interleaved into `out`.
void interleave(const std::vector<std::vector<float>>& channels, size_t from, size_t count, std::vector<float>& out) {
    out.resize(count * channels.size());
    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t i = 0; i < count; ++i) out[i * channels.size() + c] = channels[c][from + i];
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
    const sf_count_t frames = channels.empty() ? 0 : static_cast<sf_count_t>(channels[0].size());
    sf_count_t wrote = 0;
    std::vector<float> data;
    std::vector<int> ints;
    // `wrote == at` ends the loop after a short write. 100000 frames go out as 65536 and then
    // 34464.
    for (sf_count_t at = 0; at < frames && wrote == at;) {
        const sf_count_t n = std::min<sf_count_t>(sf_count_t(kPieceFrames), frames - at);
        interleave(channels, size_t(at), size_t(n), data);
        if (format == AudioFormat::Float) {
            wrote += sf_writef_float(f, data.data(), n);
        } else {
            // Converted here, not by libsndfile, so that every build and
            // version rounds and limits alike. Integers go in at full 32-bit
            // scale, as libsndfile takes them.
            const int bits = bitsOf(format);
            ints.resize(data.size());
            // The sample moves to the top of the 32-bit word, as unsigned so that shifting a
            // negative one is well defined: at 16 bits, -32767 (0xFFFF8001) becomes 0x80010000.
            for (size_t i = 0; i < data.size(); ++i) ints[i] = static_cast<int>(static_cast<uint32_t>(pcmSample(data[i], bits)) << (32 - bits));
            wrote += sf_writef_int(f, ints.data(), n);
        }
        at += n;
    }
    // Read before sf_close, which frees the handle that holds the error.
    std::string error = wrote == frames ? "" : sf_strerror(f);
    // Closes after a failed write too, but the earlier error is the one reported.
    if (sf_close(f) != 0 && error.empty()) error = "closing the file failed";
    return error;
}

#else

// Without libsndfile (the Windows build): a plain IEEE-float or PCM WAV.
std::string writeAudioFile(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels, int sampleRate,
                           AudioFormat format) {
    // This check and the length check come before fopen, whose "wb" would empty an existing file.
    if (!canWrite(format)) return "this build writes no FLAC";
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    // Widened before multiplying, so the product cannot wrap where size_t has 32 bits.
    const uint64_t samples = uint64_t(frames) * channels.size();
    const bool isFloat = format == AudioFormat::Float;
    const uint32_t bits = uint32_t(bitsOf(format)), bytesPer = bits / 8;
    const uint32_t ch = static_cast<uint32_t>(channels.size());
    const uint64_t dataBytes = samples * bytesPer;
    // The header's sizes are 32-bit fields; the margin leaves room for the up to 50 bytes that the
    // RIFF size adds to the data.
    if (dataBytes > 0xFFFFFF00u - 60) return "too long for a WAV file";
    std::vector<uint8_t> h;
    const auto u32 = [&](uint32_t v) { le::append32(h, v); };
    const auto u16 = [&](uint32_t v) { le::append16(h, v); };
    const auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF");
    // Counts what follows this field: "WAVE" (4), the fmt chunk with its 8-byte head (26 or 24),
    // for float the fact chunk (12), and the data chunk's head (8). 400 bytes of 16-bit data give
    // 436.
    u32(uint32_t((isFloat ? 4 + 26 + 12 + 8 : 4 + 24 + 8) + dataBytes));
    tag("WAVE");
    tag("fmt ");
    u32(isFloat ? 18 : 16);
    u16(isFloat ? 3 : 1);  // IEEE float or PCM
    u16(uint16_t(ch));
    u32(uint32_t(sampleRate));
    // Bytes per second, then bytes per frame: 24-bit stereo at 48000 Hz gives 288000 and 6.
    u32(uint32_t(sampleRate) * bytesPer * ch);
    u16(uint16_t(bytesPer * ch));
    u16(bits);
    if (isFloat) {
        // The length of the format extension, which is empty; these two bytes make the float fmt
        // chunk 18 long, not 16.
        u16(0);
        tag("fact");
        u32(4);
        u32(uint32_t(frames));
    }
    tag("data");
    u32(uint32_t(dataBytes));
    FILE* f = std::fopen(file.string().c_str(), "wb");
    if (!f) return "cannot create the file";
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
    std::vector<float> data;
    std::vector<uint8_t> body;
    for (size_t at = 0; at < frames && ok;) {
        const size_t n = std::min(kPieceFrames, frames - at);
        interleave(channels, at, n, data);
        if (isFloat) {
            // Little-endian floats: the byte order of every Windows machine.
            body.resize(data.size() * 4);
            std::memcpy(body.data(), data.data(), body.size());
        } else {
            body.clear();
            for (float x : data) {
                const uint32_t v = static_cast<uint32_t>(pcmSample(x, int(bits)));
                // Lowest byte first, as WAV wants; for 24 bits the top byte, mere sign extension,
                // is dropped. 8388607 is stored as FF FF 7F.
                for (uint32_t b = 0; b < bytesPer; ++b) body.push_back(static_cast<uint8_t>(v >> (8 * b)));
            }
        }
        ok = std::fwrite(body.data(), 1, body.size(), f) == body.size();
        at += n;
    }
    // fclose stands first so that it runs even after a failed write; it also flushes buffered
    // bytes, so a full disk may show only here.
    ok = (std::fclose(f) == 0) && ok;
    return ok ? "" : "writing the file failed";
}

#endif

}  // namespace ostra::cli
