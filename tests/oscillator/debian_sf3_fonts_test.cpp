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

#include "tests/support/debian_font_presets.h"
#include "tests/oscillator/sample_player_fixture.h"

using namespace osctest;

namespace {

TEST(DebianSf3Fonts, EveryPresetLoadsAndPlays) {
    for (const std::filesystem::path font : ostra::test::kDebianSf3Fonts) {
        SCOPED_TRACE(font.string());
        ASSERT_TRUE(std::filesystem::exists(font)) << "run tools/setup-debian.sh";
        const auto presets = ostra::test::debianPresetsOf(font);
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
