// "QvPrgChange", GUI side: what it forwards to the audio side per mode, the
// program name mirrored and written back, and a host program change that
// reaches the audio side as a pulse.
#include <string>

#include "modules/control/control_pins.h"
#include "tests/control/control_fixture.h"

namespace ostra::control_test {
namespace {

using control::PrgChGuiPin;
using control::PrgChPin;

constexpr int32_t kToAudio = PrgChGuiPin::RndInToAudio;
constexpr int32_t kProgram = PrgChGuiPin::Program;
constexpr int32_t kRandomIn = PrgChGuiPin::RndIn;
constexpr int32_t kMode = PrgChGuiPin::Mode;
constexpr int32_t kNameIn = PrgChGuiPin::ProgramNameIn;
constexpr int32_t kWriteName = PrgChGuiPin::WriteName;
constexpr int32_t kNameOut = PrgChGuiPin::ProgramNameOut;

// Holds an activated GUI module with its records cleared, so a test sees only what its own changes
// cause.
struct Gui {
    // Opened as a host opens it: pin 0 holds the parameter's value.
    explicit Gui(int32_t mode, int32_t parameter = 0, bool writeName = false)
        : g(test::pluginLibrary(), "QvPrgChange") {
        // The value on pin 0 matters later: an input change that equals it is not forwarded.
        g.deliverInitialValues({{kToAudio, host::bytesOfInt(parameter)},
                                {kMode, host::bytesOfInt(mode)},
                                {kWriteName, {uint8_t(writeName ? 1 : 0)}}});
        g.activate();
        g.clearRecords();
    }
    // What was sent on pin 0 since the records were last cleared, oldest first, as integers.
    std::vector<int32_t> forwarded() const {
        std::vector<int32_t> out;
        for (const host::GuiValueRecord& r : g.valuesOf(kToAudio)) out.push_back(host::intOfBytes(r.bytes).value());
        return out;
    }
    host::GuiModule g;
};

TEST(PrgChangeGui, ForwardsChangesOfTheInputsItsModeWatches) {
    struct Step {
        int32_t pin;
        int32_t value;
    };
    struct Case {
        const char* name;
        int32_t mode;
        int32_t parameter;
        std::vector<Step> steps;
        std::vector<int32_t> forwarded;
    };
    // Two rules decide: the watched input must change, and its new value must differ from the one
    // pin 0 holds. In "rnd and prg", program 3 is sent, then random 7. The repeated program 3 is
    // no change of that input, so it is not sent although pin 0 now holds 7; program 8 is.
    const Case cases[] = {
        {"prg", 1, 0, {{kProgram, 3}, {kProgram, 5}, {kProgram, 5}}, {3, 5}},
        {"prg, 3 held already", 1, 3, {{kProgram, 3}, {kProgram, 5}, {kProgram, 5}}, {5}},
        {"prg ignores rnd", 1, 0, {{kRandomIn, 7}}, {}},
        {"rnd", 2, 0, {{kRandomIn, 7}, {kRandomIn, 7}, {kRandomIn, 9}, {kProgram, 4}}, {7, 9}},
        {"rnd and prg", 0, 0, {{kProgram, 3}, {kRandomIn, 7}, {kProgram, 3}, {kProgram, 8}}, {3, 7, 8}},
        {"mode change alone", 1, 0, {{kMode, 2}, {kMode, 0}}, {}},
        {"new mode from the next change", 1, 0, {{kMode, 2}, {kProgram, 6}, {kRandomIn, 2}}, {2}},
        {"no such mode", 7, 0, {{kProgram, 3}, {kRandomIn, 7}}, {}},
    };
    for (const Case& c : cases) {
        // A new module for each case, so neither the held value nor the last inputs carry over.
        Gui gui(c.mode, c.parameter);
        for (const Step& s : c.steps) gui.g.setInt(s.pin, s.value);
        EXPECT_EQ(gui.forwarded(), c.forwarded) << c.name;
    }
}

TEST(PrgChangeGui, MirrorsTheNameOnlyWhileWriteNameIsOff) {
    Gui off(1);
    off.g.setText(kNameIn, "Bass");
    EXPECT_EQ(off.g.lastText(kNameOut), "Bass");
    // Mirroring the name does not get in the way of forwarding: with the flag off both work.
    off.g.setInt(kProgram, 4);
    EXPECT_EQ(off.forwarded(), (std::vector<int32_t>{4}));

    Gui on(1, 0, true);
    on.g.setText(kNameIn, "Bass");
    on.g.setInt(kProgram, 4);
    // The whole record is empty: with the flag on, the program change is held back as well as the
    // name.
    EXPECT_TRUE(on.g.sent.empty());
}

TEST(PrgChangeGui, NothingIsForwardedBeforeActivateButTheNameIsMirrored) {
    // The module is built directly because the Gui helper would activate it.
    host::GuiModule g(test::pluginLibrary(), "QvPrgChange");
    g.deliverInitialValues({{kMode, host::bytesOfInt(1)}});
    g.setText(kNameIn, "Pad");
    // Mode 1 watches this pin, so only the missing activation can keep the change from being
    // forwarded.
    g.setInt(kProgram, 2);
    EXPECT_TRUE(g.valuesOf(kToAudio).empty());
    EXPECT_EQ(g.lastText(kNameOut), "Pad");
}

TEST(PrgChangeGui, ANameWrittenToTheOutputBecomesTheHostsProgramName) {
    // Both settings must give the same result: the flag governs mirroring, not what happens to a
    // name set on the output.
    for (bool writeName : {true, false}) {
        host::Patch p(test::pluginLibrary(), "QvPrgChange");
        p.setGuiPin(kWriteName, {uint8_t(writeName ? 1 : 0)});
        p.setGuiPin(kNameOut, host::bytesOfString(host::toWide("Lead")));
        EXPECT_EQ(host::toUtf8(p.hostSettings().programName()), "Lead") << writeName;
    }
}

TEST(PrgChangeGui, AHostProgramChangeGivesAPulseOnTheAudioSide) {
    constexpr int32_t kFrames = 64;
    constexpr int32_t kAudioMode = PrgChPin::Mode;
    constexpr int32_t kOut = PrgChPin::PrgChValue;
    host::Patch p(test::pluginLibrary(), "QvPrgChange");
    p.setAudioInputInt(kAudioMode, 1);  // Host_PrgCh
    // 192 samples outlast the start-up pulse, during which a program change would be ignored.
    for (int i = 0; i < 3; ++i) p.processBlock(kFrames);  // the start-up pulse
    // Changes the number and the name together. The name is on the GUI output at once, before
    // another block runs; the number shows as a pulse in the next block.
    p.hostSettings().setProgram(3, host::toWide("Bass"));
    EXPECT_EQ(p.gui()->lastText(kNameOut), "Bass");
    p.processBlock(kFrames);
    EXPECT_TRUE(allEqual(p.audio()->outputSamples(kOut, kFrames), 0, kFrames, 1.0f));
    p.processBlock(kFrames);
    // The pulse has 88 samples: 64 filled the block before, which leaves 88 - 64 = 24 ones here,
    // then zeros.
    const std::vector<float> out = p.audio()->outputSamples(kOut, kFrames);
    EXPECT_TRUE(allEqual(out, 0, 88 - kFrames, 1.0f));
    EXPECT_TRUE(allEqual(out, 88 - kFrames, kFrames, 0.0f));
}

}  // namespace
}  // namespace ostra::control_test
