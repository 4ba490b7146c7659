// Audio files the host writes: WAV (32-bit float, 16- or 24-bit PCM) or
// FLAC, one or more channels. The same samples give the same bytes on every
// run: no time stamp or peak chunk goes into the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostra::cli {

enum class AudioFormat { Float, Pcm16, Pcm24, Flac };

// "float", "pcm16", "pcm24", "flac": the names a patch gives.
std::optional<AudioFormat> audioFormatNamed(const std::string& name);
// The name a patch gives it.
const char* formatName(AudioFormat format);
// The ending of a file name written in the format: ".flac", else ".wav".
inline const char* fileExtension(AudioFormat format) { return format == AudioFormat::Flac ? ".flac" : ".wav"; }
// "WAV, 32-bit float", "WAV, 16-bit PCM", ...: for the summary.
const char* describeFormat(AudioFormat format);
// Whether samples beyond [-1, 1] are cut to full scale in the file.
inline bool clipsAtFullScale(AudioFormat format) { return format != AudioFormat::Float; }
// Whether this build can write the format (no FLAC without libsndfile).
bool canWrite(AudioFormat format);

// A sample in `bits`-bit PCM: limited to [-1, 1], scaled by full scale
// (2^(bits-1) - 1) and rounded to the nearest; NaN is silence.
int32_t pcmSample(float x, int bits);

// channels[c][i]: sample i of channel c; all channels the same length.
// Returns an empty string on success, else what went wrong.
std::string writeAudioFile(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels, int sampleRate,
                           AudioFormat format);
inline std::string writeFloatWav(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels, int sampleRate) {
    return writeAudioFile(file, channels, sampleRate, AudioFormat::Float);
}

}  // namespace ostra::cli
