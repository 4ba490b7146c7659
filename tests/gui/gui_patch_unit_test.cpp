// The host carrying values between the two sides of a patch: parameters in
// both directions, values stored with the patch, hostConnect settings.
// Test-only module classes, hosted in-process.
#include <gtest/gtest.h>

#include "host/gui_patch.h"
#include "framework/mp_base.h"
#include "framework/mp_gui_base.h"
#include "framework/platform.h"
#include "framework/mp_pins.h"

using namespace ostra::host;

namespace {

// Audio side: "Value" (plain input) goes out on "To gui" (parameter 1);
// "From gui" (parameter 0) is echoed on "Echo" (plain output).
class EchoAudio : public gmpi::MpBase {
public:
    EchoAudio() {
        registerPin(0, fromGui);
        registerPin(1, toGui);
        registerPin(2, value);
        registerPin(3, echo);
    }
    void pinsChanged() override {
        if (value.wasUpdated()) toGui.assign(value.getValue());
        if (fromGui.wasUpdated()) echo.assign(fromGui.getValue());
    }
    gmpi::IntInPin fromGui;
    gmpi::IntOutPin toGui;
    gmpi::IntInPin value;
    gmpi::IntOutPin echo;
};

// GUI side: pin 0 and pin 4 carry parameter 1; a change on pin 0 sends its
// double on pin 1 (parameter 0); pins 2 and 3 are host settings.
class EchoGui : public gmpi::MpGuiBase {
public:
    EchoGui() {
        registerGuiPin<EchoGui>(0, fromDsp, &EchoGui::onFromDsp);
        registerGuiPin(1, toDsp);
        registerGuiPin<EchoGui>(2, polyphony, &EchoGui::onOther);
        registerGuiPin<EchoGui>(3, programName, &EchoGui::onOther);
        registerGuiPin<EchoGui>(4, mirror, &EchoGui::onOther);
    }
    void onFromDsp() {
        ++depth;
        calls.push_back(0);
        toDsp = fromDsp.getValue() * 2;
        --depth;
    }
    void onOther() {
        if (depth) reentered = true;
        calls.push_back(1);
    }
    gmpi::IntGuiPin fromDsp, toDsp, polyphony, mirror;
    gmpi::StringGuiPin programName;
    int depth = 0;
    bool reentered = false;
    std::vector<int> calls;
};

const char* kEntry = R"(<PluginList><Plugin id="Echo" name="Echo" category="Ostra Tools">
  <Parameters>
    <Parameter id="0" name="G2D" datatype="int" default="-1" private="true" />
    <Parameter id="1" name="D2G" datatype="int" default="5" private="true" />
  </Parameters>
  <Audio>
    <Pin id="0" name="From gui" datatype="int" parameterId="0" />
    <Pin id="1" name="To gui" direction="out" datatype="int" parameterId="1" />
    <Pin id="2" name="Value" datatype="int" />
    <Pin id="3" name="Echo" direction="out" datatype="int" />
  </Audio>
  <GUI>
    <Pin id="0" name="From dsp" datatype="int" parameterId="1" />
    <Pin id="1" name="To dsp" direction="out" datatype="int" parameterId="0" />
    <Pin id="2" name="Voices" datatype="int" hostConnect="Polyphony" />
    <Pin id="3" name="Name" datatype="string" hostConnect="ProgramName" />
    <Pin id="4" name="Mirror" datatype="int" parameterId="1" />
  </GUI>
</Plugin></PluginList>)";

struct Echo {
    explicit Echo(const PatchState* saved = nullptr, std::shared_ptr<HostConnectSettings> settings = nullptr) {
        PatchOptions options;
        options.hostSettings = std::move(settings);
        const PluginInfo info = parsePluginList(kEntry).plugins.at(0);
        patch = std::make_unique<Patch>(
            info, [info] { return std::make_unique<AudioModule>(gmpi::MpBase::rootInterface(new EchoAudio), info); },
            [info, this] {
                gui = new EchoGui;
                return std::make_unique<GuiModule>(gmpi::MpGuiBase_base::rootInterface(gui), info, GuiModule::Form::First);
            },
            options, saved);
    }
    std::unique_ptr<Patch> patch;
    EchoGui* gui = nullptr;
};

}  // namespace

TEST(Patch, GuiOpensWithParameterDefaultsAndHostSettings) {
    Echo e;
    EXPECT_EQ(e.gui->fromDsp.getValue(), 5);
    EXPECT_EQ(e.gui->mirror.getValue(), 5);
    EXPECT_EQ(e.gui->polyphony.getValue(), e.patch->hostSettings().polyphony());
    EXPECT_EQ(e.gui->programName.getValue(), gmpi::MpString(MP_TEXT("Init")));
    EXPECT_TRUE(e.patch->gui()->isActive());
}

// Audio output -> GUI at the end of the block; the GUI's answer -> audio
// input at offset 0 of the next block, not within the block it was sent in.
TEST(Patch, ParametersCarryBothWaysAtBlockBoundaries) {
    Echo e;
    e.patch->processBlock(8);
    e.patch->setAudioInputInt(2, 21);
    e.gui->calls.clear();
    e.patch->processBlock(8);  // block 1: "To gui" 21
    EXPECT_EQ(e.gui->fromDsp.getValue(), 21);
    EXPECT_EQ(e.gui->mirror.getValue(), 21);
    EXPECT_EQ(e.patch->parameterInt(1), 21);
    EXPECT_EQ(e.patch->parameterInt(0), 42);  // the GUI's answer
    EXPECT_FALSE(e.patch->audioRecords().lastInt(3).has_value() && *e.patch->audioRecords().lastInt(3) == 42);
    e.patch->processBlock(8);  // block 2: "From gui" 42 arrives
    const auto echoes = e.patch->audioRecords().valuesOf(3);
    ASSERT_FALSE(echoes.empty());
    EXPECT_EQ(echoes.back().block, 2);
    EXPECT_EQ(echoes.back().offset, 0);
    EXPECT_EQ(e.patch->audioRecords().lastInt(3), 42);
    // The mirror pin was delivered after the callback that sent returned.
    EXPECT_FALSE(e.gui->reentered);
}

// A value equal to the parameter's current one is not a change.
TEST(Patch, UnchangedParameterIsNotDeliveredAgain) {
    Echo e;
    e.patch->setAudioInputInt(2, 5);  // the parameter's default already
    e.gui->calls.clear();
    e.patch->processBlock(8);
    EXPECT_TRUE(e.gui->calls.empty());
}

// The patch stores the parameters: reopened, its GUI gets the last values
// before activate, and its audio side gets them on the bound inputs.
TEST(Patch, ReopenedPatchGivesBothSidesTheirLastValues) {
    PatchState saved;
    {
        Echo e;
        e.patch->setAudioInputInt(2, 12);
        e.patch->processBlock(8);
        saved = PatchState::deserialize(e.patch->save().serialize());
    }
    EXPECT_EQ(saved.audioInputs.at(2), bytesOfInt(12));
    Echo reopened(&saved);
    EXPECT_EQ(reopened.gui->fromDsp.getValue(), 12);
    EXPECT_EQ(reopened.patch->parameterInt(0), 24);
    reopened.patch->processBlock(8);
    EXPECT_EQ(reopened.patch->audioRecords().lastInt(3), 24);  // "From gui" from the stored parameter
}

TEST(Patch, ClosedAndReopenedGuiStartsFromTheParameters) {
    Echo e;
    e.patch->setAudioInputInt(2, 3);
    e.patch->processBlock(8);
    e.patch->closeGui();
    e.patch->setAudioInputInt(2, 4);
    e.patch->processBlock(8);  // nothing to deliver to, still stored
    e.patch->openGui();
    EXPECT_EQ(e.gui->fromDsp.getValue(), 4);
}

// A setting sent by one module reaches the pins tied to it in every patch
// sharing the settings, not the pin that sent it; host changes reach all.
TEST(Patch, HostConnectSettingsAreDeliveredAndAccepted) {
    auto settings = std::make_shared<HostConnectSettings>();
    Echo a(nullptr, settings), b(nullptr, settings);
    a.gui->calls.clear();
    b.gui->calls.clear();
    a.gui->polyphony = 2;  // the GUI sends on its "Polyphony" pin
    EXPECT_EQ(settings->polyphony(), 2);
    EXPECT_EQ(b.gui->polyphony.getValue(), 2);
    EXPECT_TRUE(a.gui->calls.empty());
    ASSERT_EQ(settings->acceptedFromModules.size(), 1u);
    EXPECT_EQ(settings->acceptedFromModules[0].first, "Polyphony");

    settings->setProgram(3, MP_TEXT("Bass"));
    EXPECT_EQ(a.gui->programName.getValue(), gmpi::MpString(MP_TEXT("Bass")));
    EXPECT_EQ(b.gui->programName.getValue(), gmpi::MpString(MP_TEXT("Bass")));
    EXPECT_EQ(settings->program(), 3);

    EXPECT_FALSE(settings->accept("Polyphony", {1, 2}));  // not an int
    EXPECT_FALSE(settings->accept("Voice/Active", bytesOfInt(1)));
    EXPECT_EQ(settings->polyphony(), 2);
}

TEST(PatchState, SerializeRoundTripAndMalformedText) {
    PatchState s;
    s.parameters[0] = {};
    s.parameters[3] = {0xff, 0x00, 0x7f};
    s.audioInputs[1] = {1, 2, 3, 4};
    const PatchState back = PatchState::deserialize(s.serialize());
    EXPECT_EQ(back.parameters, s.parameters);
    EXPECT_EQ(back.audioInputs, s.audioInputs);
    EXPECT_THROW(PatchState::deserialize("p 1 abc\n"), HostError);
    EXPECT_THROW(PatchState::deserialize("q 1 00\n"), HostError);
}
