// What a sound font holds, read through the library's own reader and preset
// zones: its presets, its counts, and whether a bank and patch play
// anything. The sample data is not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class SoundfontFile;
struct SoundfontZone;

namespace ostra::cli {

struct FontError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct FontPreset {
    int bank = 0, program = 0;
    std::string name;
};

class FontInfo {
public:
    // Reads the records of `file`. Throws FontError with the reason when it
    // is no sound font.
    explicit FontInfo(const std::filesystem::path& file);
    ~FontInfo();
    FontInfo(FontInfo&&) noexcept;

    std::vector<FontPreset> presets;  // sorted by bank, then program (file order for equals)
    uint32_t presetZones = 0, instruments = 0, instrumentZones = 0, samples = 0;
    uint32_t stereoPairs = 0;        // left and right samples that link to each other
    uint32_t unpaired = 0;           // left or right samples in no such pair: each plays alone, panned
    uint32_t compressedSamples = 0;  // SF3 samples (Ogg Vorbis)

    // The zones a loader's (bank, patch) gives its oscillators, selected as
    // the sample store selects them; 0: its notes play nothing.
    size_t zonesOf(int32_t bank, int32_t patch) const;

    // The compressed samples that (bank, patch)'s zones name (with their
    // stereo links) which the loader refuses, as far as can be told without
    // decoding: their streams lie outside the sample data, claim more than
    // the decoder allows, are not whole (a hole, a damaged page, not one
    // mono Vorbis stream), or their packets add up to another length than
    // the last page claims.
    struct Refused {
        uint32_t outside = 0, tooLong = 0, damaged = 0, otherLength = 0;
        uint32_t total() const { return outside + tooLong + damaged + otherLength; }
    };
    Refused refusedSamples(int32_t bank, int32_t patch) const;

private:
    // The zones (bank, patch) selects, as the sample store selects them.
    std::vector<SoundfontZone> zones(int32_t bank, int32_t patch) const;

    std::unique_ptr<SoundfontFile> file_;
};

// `ostra fonts FONT`: the listing on stdout; 1 with the reason when the file
// is no sound font.
int fontsCommand(const std::filesystem::path& font);

}  // namespace ostra::cli
