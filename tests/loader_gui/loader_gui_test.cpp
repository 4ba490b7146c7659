// The sample loader with its GUI, made by the built library, wired to a
// sample oscillator: the GUI side does the loading and the font plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/gui_patch.h"
#include "tests/oscillator/sample_player_fixture.h"

using namespace ostra::host;

TEST(LoaderGuiThroughHost, GuiLoadsAndTheOscillatorPlays) {
    const auto folder = osctest::playerFontPath().parent_path();
    PatchOptions o;
    o.audio = osctest::settingsIn(folder);
    Patch loader(ostra::test::pluginLibrary(), "SampleLoader4Gui", o);
    ASSERT_NE(loader.gui(), nullptr);
    ASSERT_TRUE(loader.gui()->isFirstForm());

    loader.setAudioInputText(osctest::LoaderPin::Filename, osctest::playerFontPath().filename().string());
    loader.setAudioInputInt(osctest::LoaderPin::Patch, 20);  // not in the font: the GUI corrects it to 0
    loader.processBlock(16);
    loader.processBlock(16);
    const int32_t id = loader.audioRecords().lastInt(osctest::LoaderPin::SampleId).value_or(-1);
    ASSERT_GE(id, 0);
    EXPECT_EQ(loader.gui()->lastInt(ostra::soundfont::SampleLoader3GuiPin::IdToDsp), id);
    EXPECT_EQ(loader.parameterInt(2), 0);     // the corrected patch, stored with the patch
    for (const auto& r : loader.audioRecords().valuesOf(osctest::LoaderPin::IdToGui)) EXPECT_NE(intOfBytes(r.bytes), id);

    auto osc = osctest::makeOscillator(id, {});
    Graph graph;
    graph.connect(*loader.audio(), osctest::LoaderPin::SampleId, *osc, osctest::OscPin::SampleId);
    graph.processBlock(32);
    loader.carryParameters();
    const auto left = osc->outputSamples(osctest::OscPin::LeftMono, 32);
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](float s) { return std::fabs(s) > 1e-4f; }));
}
