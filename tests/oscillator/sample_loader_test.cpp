// The loader's audio side through the built library, with no loader GUI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "tests/oscillator/sample_player_fixture.h"

using namespace osctest;

namespace {

// Whether an oscillator given id plays anything (the store still has it).
bool plays(int32_t id) {
    // A fresh oscillator starts its note in its first block, because makeOscillator holds "Gate"
    // and "Trigger" high. Only frame 0 is read, so the preset must begin on a non-zero value:
    // sample A starts at 1000, while Q starts at 0 and could pass for silence.
    auto osc = makeOscillator(id, {});
    osc->processBlock(8);
    return osc->outputSamples(OscPin::LeftMono, 1)[0] != 0.0f;
}

TEST(SampleLoader, LoadsAndPublishesTheId) {
    auto loader = makeLoader();
    ostra::host::Records loaderSent(*loader);
    const std::string name = playerFontPath().filename().string();  // relative: expanded by the host
    // loadOn puts a recorder of its own on the loader and passes the current observer along, so
    // loaderSent sees this block as well.
    const int32_t id = loadOn(*loader, name, 0, Plain);
    EXPECT_GE(id, 0);
    EXPECT_LE(id, 32767);
    EXPECT_EQ(loaderSent.lastInt(LoaderPin::IdToGui), id);
    EXPECT_EQ(loaderSent.lastText(LoaderPin::FilenameToGui), name);  // as set, not expanded
    EXPECT_EQ(loaderSent.lastInt(LoaderPin::BankToGui), 0);
    EXPECT_EQ(loaderSent.lastInt(LoaderPin::PatchToGui), static_cast<int32_t>(Plain));
    EXPECT_TRUE(plays(id));

    // The same preset again: same id, nothing sent, the data kept.
    loaderSent.clear();
    // Only the patch is queued; file name and bank stay as loadOn set them.
    loader->queueInt(LoaderPin::Patch, Plain);
    loader->processBlock(8);
    EXPECT_TRUE(loaderSent.valuesOf(LoaderPin::SampleId).empty());
    EXPECT_TRUE(plays(id));

    // Another preset: a new id, and the old one is released.
    loader->queueInt(LoaderPin::Patch, Loop1);
    loader->processBlock(8);
    // If no id was sent, this becomes -1 and the next check fails.
    const int32_t next = loaderSent.lastInt(LoaderPin::SampleId).value_or(-1);
    EXPECT_GE(next, 0);
    EXPECT_NE(next, id);
    EXPECT_EQ(loaderSent.lastInt(LoaderPin::PatchToGui), static_cast<int32_t>(Loop1));
    // Both presets play sample A from the same file, so an id belongs to a preset, not to a file
    // or sample.
    EXPECT_FALSE(plays(id));
    EXPECT_TRUE(plays(next));

    // Destroying the loader releases its id.
    loaderSent.detach();
    loader.reset();
    EXPECT_FALSE(plays(next));
}

TEST(SampleLoader, FileNameTest) {
    namespace fs = std::filesystem;
    const fs::path folder = fontFolder();
    // All the copies hold the same SF2 bytes, so only the name can decide the outcome, even for
    // "UPPER.SF3". Overwriting matters because the folder is named by process id and may be left
    // from an earlier run.
    fs::copy_file(playerFontPath(), folder / "UPPER.SF2", fs::copy_options::overwrite_existing);
    fs::copy_file(playerFontPath(), folder / "mixed.sF2", fs::copy_options::overwrite_existing);
    fs::copy_file(playerFontPath(), folder / "font.wav", fs::copy_options::overwrite_existing);
    fs::copy_file(playerFontPath(), folder / "font.sf", fs::copy_options::overwrite_existing);
    fs::copy_file(playerFontPath(), folder / "UPPER.SF3", fs::copy_options::overwrite_existing);
    fs::copy_file(playerFontPath(), folder / "font.sf4", fs::copy_options::overwrite_existing);
    fs::create_directories(folder / "dir.sf2");
    struct Case {
        std::string name;
        bool loads;
    };
    const Case cases[] = {
        {"UPPER.SF2", true}, {"mixed.sF2", true}, {"font.wav", false}, {"font.sf", false},
        {"UPPER.SF3", true}, {"font.sf4", false}, {"missing.sf2", false}, {"dir.sf2", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loader = makeLoader();
        ostra::host::Records loaderSent(*loader);
        // A good load comes first, so that each case has a held id to release.
        const int32_t before = loadOn(*loader, playerFontPath().filename().string(), 0, Plain);
        ASSERT_GE(before, 0);
        const int32_t id = loadOn(*loader, c.name, 0, Plain);
        if (c.loads) {
            EXPECT_GE(id, 0);
            EXPECT_NE(id, before);  // another file name is another entry
        } else {
            EXPECT_EQ(id, -1);
            // loadOn also returns -1 when nothing is sent; this check shows that a -1 really went
            // out.
            EXPECT_EQ(loaderSent.lastInt(LoaderPin::IdToGui), -1);
        }
        EXPECT_FALSE(plays(before));  // the id held before is released either way
    }
}

TEST(SampleLoader, RealFont) {
    const std::filesystem::path gm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    // A missing font fails the test, it does not skip it.
    ASSERT_TRUE(std::filesystem::exists(gm)) << gm << " is not installed (tools/setup-debian.sh installs it)";
    auto loader = makeLoader();
    const int32_t id = loadOn(*loader, gm.string(), 0, 0);
    ASSERT_GE(id, 0);
    auto osc = makeOscillator(id, {.quality = 8});
    // The peak covers 20 * 64 = 1280 frames, since a real sample may start at or near zero, where
    // the one-frame check in plays would not do.
    float peak = 0;
    for (int b = 0; b < 20; ++b) {
        osc->processBlock(64);
        for (float y : osc->outputSamples(OscPin::LeftMono, 64)) peak = std::max(peak, std::fabs(y));
    }
    EXPECT_GT(peak, 0.001f);
    EXPECT_LT(peak, 1.0f);
}

}  // namespace
