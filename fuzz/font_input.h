// What the sound-font fuzzers do with an input before they load it: write it
// to the file the store reads, and list the presets it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modules/soundfont/riff_chunk_reader.h"
#include "modules/soundfont/sf2_records.h"

namespace fuzz_font {

// False when the file cannot be written (the input is then skipped).
inline bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}

// (bank, program) of preset 0:0, then of the first `maxPresets` headers the
// file lists (the terminal one included), read the way the loader GUI reads
// them.
inline std::vector<std::pair<int, int>> listedPresets(const uint8_t* data, size_t size, uint32_t maxPresets) {
    std::unique_ptr<uint8_t[]> phdr;
    uint32_t phdrCount = 0, formType = 0;
    RiffChunkReader reader;
    if (reader.openMemory(data, size, formType)) {
        reader.addRequest({"Preset Headers", riffFourCc("pdta"), riffFourCc("phdr"), &phdr, &phdrCount, sf2::kPhdrRecordSize});
        reader.readAll();
    }
    std::vector<std::pair<int, int>> presets{{0, 0}};
    const sf2::Table<sf2::PresetHeader> headers{phdr.get(), phdrCount};
    sf2::PresetHeader h;
    for (uint32_t i = 0; i < maxPresets && headers.read(i, h); ++i) presets.emplace_back(h.bank, h.program);
    return presets;
}

}  // namespace fuzz_font
