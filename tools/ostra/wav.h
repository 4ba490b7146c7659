// Audio files the host writes: 32-bit float WAV, one or more channels.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ostra::cli {

// channels[c][i]: sample i of channel c; all channels the same length.
// Returns an empty string on success, else what went wrong.
std::string writeFloatWav(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels, int sampleRate);

}  // namespace ostra::cli
