// One digest per Debian font (installed by tools/setup-debian.sh) of every
// preset played through the built library: a middle and a high note at the
// sinc quality, whose taps reach furthest around each play position. The
// digests were taken before the store learnt to read only the samples a
// preset reaches; they pin that the voices play the same bits whatever the
// store reads, and in whatever order the presets load. Missing fonts fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/oscillator/sample_player_fixture.h"
#include "tests/support/debian_font_presets.h"
#include "tests/support/reference_render.h"

using namespace osctest;

namespace {

struct PinnedDigest {
    const char* font;
    uint64_t digest;
};

constexpr PinnedDigest kPinned[] = {
    {"/usr/share/sounds/sf2/FluidR3_GM.sf2", 0xc811f5feeb446943ull},
    {"/usr/share/sounds/sf2/TimGM6mb.sf2", 0x14ed7d519da869d4ull},
    {"/usr/share/sounds/sf2/sf_GMbank.sf2", 0x2091724d76fa2a4dull},
    {"/usr/share/sounds/sf3/FluidR3Mono_GM.sf3", 0xd3da38bb7fcc617aull},
    {"/usr/share/sounds/sf3/MuseScore_General_Lite.sf3", 0x1301f74c472e4c98ull},
};

// The digest of one preset's two notes.
uint64_t presetDigest(const std::string& font, int32_t bank, int32_t program) {
    ostra::test::RenderDigest digest;
    auto loader = makeLoader();
    const int32_t id = loadOn(*loader, font, bank, program);
    digest.add(&bank, sizeof bank);
    digest.add(&program, sizeof program);
    const int32_t loaded = id >= 0 ? 1 : 0;
    digest.add(&loaded, sizeof loaded);
    if (id < 0) return digest.value;
    // Keys 60 and 96.
    for (float pitch : {0.5f - 9.0f / 120.0f, 0.5f + 27.0f / 120.0f}) {
        auto osc = makeOscillator(id, {.quality = 8, .pitch = pitch});
        for (int block = 0; block < 32; ++block) {
            osc->processBlock(64);
            digest.add(osc->outputSamples(OscPin::LeftMono, 64));
            digest.add(osc->outputSamples(OscPin::Right, 64));
        }
    }
    return digest.value;
}

TEST(DebianFontDigests, EveryPresetPlaysThePinnedBits) {
    for (const PinnedDigest& pinned : kPinned) {
        SCOPED_TRACE(pinned.font);
        ASSERT_TRUE(std::filesystem::exists(pinned.font)) << "run tools/setup-debian.sh";
        const auto presets = ostra::test::debianPresetsOf(pinned.font);
        ASSERT_GT(presets.size(), 100u);
        std::vector<uint64_t> digests;
        {
            // A holder keeps the font's entry for the whole walk.
            auto holder = makeLoader();
            ASSERT_GE(loadOn(*holder, pinned.font, presets[0].first, presets[0].second), 0);
            for (const auto& [bank, program] : presets) digests.push_back(presetDigest(pinned.font, bank, program));
        }
        ostra::test::RenderDigest all;
        for (uint64_t d : digests) all.add(&d, sizeof d);
        std::printf("%s: %zu presets, digest 0x%016llx\n", pinned.font, presets.size(),
                    static_cast<unsigned long long>(all.value));
        EXPECT_EQ(all.value, pinned.digest) << std::hex << all.value;

        // The other way round, on a fresh entry of the file: each preset
        // reads (and decodes) its samples in another order, among other
        // presets' samples, and plays the same bits.
        auto holder = makeLoader();
        ASSERT_GE(loadOn(*holder, pinned.font, presets.back().first, presets.back().second), 0);
        for (size_t i = presets.size(); i-- > 0;) {
            ASSERT_EQ(presetDigest(pinned.font, presets[i].first, presets[i].second), digests[i])
                << "bank " << presets[i].first << " program " << presets[i].second;
        }
    }
}

}  // namespace
