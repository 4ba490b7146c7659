// Debian's fonts (installed by tools/setup-debian.sh) and the presets they
// list, for the tests that play every preset of them through the built
// library.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "common/le.h"
#include "modules/soundfont/sf2_records.h"

namespace ostra::test {

inline constexpr const char* kDebianSf2Fonts[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/sf_GMbank.sf2",
};
inline constexpr const char* kDebianSf3Fonts[] = {
    "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3",
    "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3",
};

// (bank, program) of every preset header but the terminal one, in file
// order. The SF3 files leave out the pad byte after their odd-sized chunks,
// so the walk here follows the writer: the next chunk is where the unpadded
// size puts it (the SF2 files have no odd-sized chunks before "phdr").
inline std::vector<std::pair<int32_t, int32_t>> debianPresetsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto le32 = [&b](size_t at) { return ostra::le::get32(&b[at]); };
    std::vector<std::pair<int32_t, int32_t>> out;
    size_t at = 12;
    while (at + 12 <= b.size()) {
        const uint32_t size = le32(at + 4);
        if (std::memcmp(&b[at], "LIST", 4) == 0 && std::memcmp(&b[at + 8], "pdta", 4) == 0) {
            for (size_t c = at + 12; c + 8 <= at + 8 + size;) {
                const uint32_t n = le32(c + 4);
                if (std::memcmp(&b[c], "phdr", 4) == 0) {
                    for (size_t r = c + 8; r + 2 * sf2::kPhdrRecordSize <= c + 8 + n; r += sf2::kPhdrRecordSize) {
                        const sf2::PresetHeader h = sf2::PresetHeader::decode(&b[r]);
                        out.emplace_back(h.bank, h.program);
                    }
                    return out;
                }
                c += 8 + n;
            }
        }
        at += 8 + size;
    }
    return out;
}

}  // namespace ostra::test
