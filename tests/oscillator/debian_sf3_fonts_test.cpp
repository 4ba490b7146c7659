// Debian's SF3 fonts (installed by tools/setup-debian.sh) through the built
// library: every preset loads and plays a low, a middle and a high note at
// the sinc quality, with finite, bounded output, and nearly all of them
// sound (compressed_samples_unit_test checks that every sample decodes).
// Run under the asan preset too; missing fonts fail the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "common/le.h"
#include "modules/soundfont/sf2_records.h"
#include "tests/oscillator/sample_player_fixture.h"

using namespace osctest;

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return ostra::le::get32(&b[at]); }

// (bank, program) of every preset header but the terminal one. These files
// leave out the pad byte after their odd-sized chunks, so the walk here
// follows the writer: the next chunk is where the unpadded size puts it.
std::vector<std::pair<int32_t, int32_t>> presetsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<int32_t, int32_t>> out;
    size_t at = 12;
    while (at + 12 <= b.size()) {
        const uint32_t size = le32(b, at + 4);
        if (std::memcmp(&b[at], "LIST", 4) == 0 && std::memcmp(&b[at + 8], "pdta", 4) == 0) {
            for (size_t c = at + 12; c + 8 <= at + 8 + size;) {
                const uint32_t n = le32(b, c + 4);
                if (std::memcmp(&b[c], "phdr", 4) == 0) {
                    for (size_t r = c + 8; r + 2 * kPhdrRecordSize <= c + 8 + n; r += kPhdrRecordSize) {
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

TEST(DebianSf3Fonts, EveryPresetLoadsAndPlays) {
    const std::filesystem::path fonts[] = {"/usr/share/sounds/sf3/FluidR3Mono_GM.sf3",
                                           "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"};
    for (const auto& font : fonts) {
        SCOPED_TRACE(font.string());
        ASSERT_TRUE(std::filesystem::exists(font)) << "run tools/setup-debian.sh";
        const auto presets = presetsOf(font);
        ASSERT_GT(presets.size(), 128u);
        // One loader keeps the font in the store, so it is decoded once.
        auto holder = makeLoader();
        ASSERT_GE(loadOn(*holder, font.string(), presets[0].first, presets[0].second), 0);
        size_t sounding = 0;
        for (const auto& [bank, program] : presets) {
            SCOPED_TRACE(testing::Message() << "bank " << bank << " program " << program);
            auto loader = makeLoader();
            const int32_t id = loadOn(*loader, font.string(), bank, program);
            ASSERT_GE(id, 0);
            bool any = false;
            // Keys 36, 60 and 84 (drum kits sound on most of them).
            for (float pitch : {0.5f - 33.0f / 120.0f, 0.5f - 9.0f / 120.0f, 0.5f + 15.0f / 120.0f}) {
                auto osc = makeOscillator(id, {.quality = 8, .pitch = pitch});
                for (int block = 0; block < 6; ++block) {
                    osc->processBlock(64);
                    for (int pin : {OscPin::LeftMono, OscPin::Right}) {
                        for (float y : osc->outputSamples(pin, 64)) {
                            ASSERT_TRUE(std::isfinite(y));
                            ASSERT_LT(std::fabs(y), 16.0f);
                            any = any || y != 0.0f;
                        }
                    }
                }
            }
            sounding += any;
        }
        // Nearly every preset sounds on one of the three keys; a font whose
        // samples failed to decode would be silent.
        EXPECT_GT(sounding, presets.size() * 9 / 10);
    }
}

}  // namespace
