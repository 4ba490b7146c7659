// The Debian fonts that tools/setup-debian.sh installs, read through the
// store: how many zones their presets build and layer on one key and
// velocity. The caps of the patch and the store are chosen from these
// figures with a wide margin; this test keeps that margin true.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/soundfont/font_presets.h"
#include "modules/soundfont/soundfont_store.h"
#include "framework/platform.h"

namespace {

const char* const kDebianFonts[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/sf_GMbank.sf2",
    "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3",
    "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3",
};

struct Figures {
    size_t presets = 0;
    size_t mostZonesInAPreset = 0;
    size_t mostLayeredOnANote = 0;  // zones matching one key and velocity
};

Figures measure(const char* file) {
    Figures fig;
    const auto path = ostra::platform::fromUtf8(file);
    const std::vector<sf2test::PresetRef> presets = sf2test::presetsOf(path);
    EXPECT_FALSE(presets.empty()) << file;
    SoundfontStore store{false};
    std::vector<SoundfontZone*> zones;
    std::vector<int32_t> ids;  // held to the end, so that the file is read once
    for (const auto& [bank, program] : presets) {
        const int32_t id = store.load(path, bank, program);
        EXPECT_GE(id, 0) << file;
        if (id < 0) continue;
        ids.push_back(id);
        ++fig.presets;
        for (int key = 0; key < 128; ++key) {
            for (int velocity = 0; velocity < 128; ++velocity) {
                store.findZones(id, 0, key, velocity, zones);
                fig.mostLayeredOnANote = std::max(fig.mostLayeredOnANote, zones.size());
            }
        }
        fig.mostZonesInAPreset = std::max(fig.mostZonesInAPreset, store.zoneCount(id));
    }
    for (int32_t id : ids) store.release(id);
    return fig;
}

TEST(DebianFonts, LayeringAndPresetSizesStayFarBelowTheCaps) {
    size_t mostLayered = 0, mostZones = 0;
    for (const char* file : kDebianFonts) {
        ASSERT_TRUE(std::filesystem::exists(file)) << file << " not installed (tools/setup-debian.sh installs it)";
        const Figures fig = measure(file);
        std::printf("%s: %zu presets, at most %zu zones in a preset, at most %zu on one key and velocity\n", file,
                    fig.presets, fig.mostZonesInAPreset, fig.mostLayeredOnANote);
        EXPECT_GT(fig.presets, 100u) << file;
        mostLayered = std::max(mostLayered, fig.mostLayeredOnANote);
        mostZones = std::max(mostZones, fig.mostZonesInAPreset);
    }
    // Wide margins: a real font never meets the caps.
    EXPECT_LE(mostLayered * 4, kMaxVoicesPerNote);
    EXPECT_LE(mostZones * 4, kMaxZonesPerPreset);
}

}  // namespace
