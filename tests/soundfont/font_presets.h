// The presets a font file lists, read the way the loader GUI reads them: the
// "phdr" records through the reader and the typed record views. For tests
// that load every preset of a real font.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/interfaces/mp_types.h"
#include "modules/soundfont/riff_chunk_reader.h"
#include "modules/soundfont/sf2_records.h"

namespace sf2test {

struct PresetRef {
    int bank, program;
};

// (bank, program) of every preset header but the terminal one, in file
// order; empty when the file cannot be opened or lists none.
inline std::vector<PresetRef> presetsOf(const gmpi::MpString& path) {
    std::vector<PresetRef> out;
    std::unique_ptr<uint8_t[]> phdr;
    uint32_t count = 0, form = 0;
    RiffChunkReader reader;
    if (!reader.open(path, form)) return out;
    reader.addRequest({"Preset Headers", riffFourCc("pdta"), riffFourCc("phdr"), &phdr, &count, sf2::kPhdrRecordSize});
    reader.readAll();
    const sf2::Table<sf2::PresetHeader> headers{phdr.get(), count > 0 ? count - 1 : 0};
    sf2::PresetHeader h;
    for (uint32_t i = 0; headers.read(i, h); ++i) out.push_back({h.bank, h.program});
    return out;
}

}  // namespace sf2test
