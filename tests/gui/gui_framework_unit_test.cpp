// The GUI bases and pins with test-only GUI classes hosted in-process by the
// reference host's GUI side.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/gui_module.h"
#include "framework/mp_gui_base.h"
#include "framework/platform.h"

using namespace ostra::host;

namespace {

// First form: a callback on pin 0 that records its voice and answers on pin 1.
class ProbeGui : public gmpi::MpGuiBase {
public:
    ProbeGui() {
        registerGuiPin<ProbeGui>(0, in, &ProbeGui::onIn);
        registerGuiPin(1, out);
        registerGuiPin(2, text);
    }
    void onIn(int32_t voice) {
        ++calls;
        lastVoice = voice;
        out = in.getValue() + 1;
    }
    gmpi::IntGuiPin in;
    gmpi::IntGuiPin out;
    gmpi::StringGuiPin text;
    int calls = 0;
    int32_t lastVoice = -1;
};

// Second form, pins registered without ids.
class AutoIdGui : public gmpi_gui::MpGuiInvisibleBase {
public:
    AutoIdGui() {
        registerGuiPin(a);
        registerGuiPin<AutoIdGui>(b, &AutoIdGui::onB);
    }
    void onB() { ++calls; }
    gmpi::IntGuiPin a;
    gmpi::IntGuiPin b;
    int calls = 0;
};

PluginInfo entry(const char* guiPins) {
    return parsePluginList(std::string(R"(<PluginList><Plugin id="T" name="T" category="Ostra Tools"><GUI>)") + guiPins +
                           "</GUI></Plugin></PluginList>")
        .plugins.at(0);
}

std::vector<uint8_t> raw(std::initializer_list<uint8_t> b) { return b; }

}  // namespace

// storeRaw: what counts as a change, and what the value becomes.
TEST(GuiPins, StoreRawCases) {
    struct Case {
        const char* what;
        int kind;  // 0 int, 1 bool, 2 string
        std::vector<uint8_t> first, second;
        bool secondChanged;
        int32_t expectInt;  // int: the value; bool: 0/1; string: character count
    };
    const int32_t two = 2;
    std::vector<uint8_t> twoBytes(4);
    std::memcpy(twoBytes.data(), &two, 4);
    const std::vector<Case> cases = {
        {"int, same 4 bytes again", 0, twoBytes, twoBytes, false, 2},
        {"int, 2 bytes zero-extended", 0, twoBytes, raw({5, 0}), true, 5},
        {"int, 6 bytes cut to 4", 0, twoBytes, raw({7, 0, 0, 0, 9, 9}), true, 7},
        {"bool from the 4 bytes of 2", 1, raw({0}), twoBytes, true, 1},
        {"bool from the single byte 0", 1, twoBytes, raw({0}), true, 0},
        {"bool, the same byte again", 1, raw({1}), raw({1}), false, 1},
        {"string of 6 bytes holds 3 characters", 2, raw({}), raw({'a', 0, 'b', 0, 'c', 0}), true, 3},
        {"string, odd byte count drops the last byte", 2, raw({}), raw({'a', 0, 'b'}), true, 1},
        {"string, same characters again", 2, raw({'a', 0}), raw({'a', 0}), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gmpi::IntGuiPin i;
        gmpi::BoolGuiPin b;
        gmpi::StringGuiPin s;
        gmpi::MpGuiPinBase* pin = c.kind == 0 ? static_cast<gmpi::MpGuiPinBase*>(&i)
                                  : c.kind == 1 ? static_cast<gmpi::MpGuiPinBase*>(&b)
                                                : static_cast<gmpi::MpGuiPinBase*>(&s);
        pin->storeRaw(0, static_cast<int32_t>(c.first.size()), c.first.data());
        EXPECT_EQ(pin->storeRaw(3, static_cast<int32_t>(c.second.size()), c.second.data()), c.secondChanged);
        const int32_t got = c.kind == 0 ? i.getValue() : c.kind == 1 ? int32_t(b.getValue()) : int32_t(s.getValue().size());
        EXPECT_EQ(got, c.expectInt);
    }
}

TEST(GuiPins, DatatypeCodesAndSizes) {
    EXPECT_EQ(gmpi::IntGuiPin().datatypeCode(), 8);
    EXPECT_EQ(gmpi::FloatGuiPin().datatypeCode(), 6);
    EXPECT_EQ(gmpi::BoolGuiPin().datatypeCode(), 4);
    EXPECT_EQ(gmpi::StringGuiPin().datatypeCode(), 1);
    EXPECT_EQ(gmpi::BlobGuiPin().datatypeCode(), 10);
    EXPECT_EQ(gmpi::BoolGuiPin().rawSize(), 1);
    gmpi::StringGuiPin s;
    const char16_t abc[] = u"abc";
    s.storeRaw(0, 6, abc);
    EXPECT_EQ(s.rawSize(), 6);
}

// The callback runs on every pinValueChanged, changed value or not, with the
// voice the host gives; what the GUI sends always goes out as voice 0.
TEST(GuiBase, CallbackOnEveryChangeNoticeAndTransmitAsVoiceZero) {
    auto* probe = new ProbeGui;
    GuiModule g(gmpi::MpGuiBase_base::rootInterface(probe),
                entry(R"(<Pin id="0" name="In" datatype="int" /><Pin id="1" name="Out" direction="out" datatype="int" />
                         <Pin id="2" name="Text" datatype="string" />)"),
                GuiModule::Form::First);
    ASSERT_EQ(g.attachResult(), 0);
    EXPECT_EQ(g.setInt(0, 4, 7), 0);
    EXPECT_EQ(g.setInt(0, 4, 9), 0);  // same value again
    EXPECT_EQ(probe->calls, 2);
    EXPECT_EQ(probe->lastVoice, 9);
    // The second callback computed the same output: assign sends only a change.
    ASSERT_EQ(g.sent.size(), 1u);
    EXPECT_EQ(g.sent[0].pinId, 1);
    EXPECT_EQ(g.sent[0].voice, 0);
    EXPECT_EQ(g.lastInt(1), 5);

    // A pin without a callback, and ids no pin has.
    EXPECT_EQ(g.setText(2, "xyz"), 0);
    EXPECT_EQ(probe->text.getValue(), gmpi::MpString(MP_TEXT("xyz")));
    EXPECT_EQ(g.receiveOnly(3, {1, 0, 0, 0}), -1);
    EXPECT_EQ(g.changedOnly(3), -1);
    EXPECT_EQ(probe->calls, 2);
}

TEST(GuiBase, PinsRegisteredWithoutIdsGetZeroAndOne) {
    auto* gui = new AutoIdGui;
    GuiModule g(gmpi::MpGuiBase2::rootInterface(gui),
                entry(R"(<Pin id="0" name="A" datatype="int" /><Pin id="1" name="B" datatype="int" />)"), GuiModule::Form::Second);
    EXPECT_EQ(gui->a.getId(), 0);
    EXPECT_EQ(gui->b.getId(), 1);
    EXPECT_EQ(g.setInt(1, 3), 0);
    EXPECT_EQ(gui->calls, 1);
    EXPECT_EQ(g.setInt(2, 3), -1);
}

// Each form answers its own identifiers (adding a reference) and no other.
TEST(GuiBase, QueryInterfaceOnBothForms) {
    struct Case {
        bool first;
        gmpi::MpGuid iid;
        bool answered;
    };
    const Case cases[] = {
        {true, gmpi::MP_IID_GUI_PLUGIN, true},        {true, gmpi::MP_IID_UNKNOWN, true},
        {true, gmpi::MP_IID_LEGACY_INITIALIZATION, true}, {true, gmpi::MP_IID_GUI_PLUGIN2, false},
        {true, gmpi::MP_IID_GUI_PLUGIN2B, false},     {false, gmpi::MP_IID_GUI_PLUGIN2, true},
        {false, gmpi::MP_IID_GUI_PLUGIN2B, true},     {false, gmpi::MP_IID_UNKNOWN, true},
        {false, gmpi::MP_IID_GUI_PLUGIN, false},      {false, gmpi::MP_IID_LEGACY_INITIALIZATION, false},
    };
    for (const Case& c : cases) {
        gmpi::IMpUnknown* object = c.first ? gmpi::MpGuiBase_base::rootInterface(new ProbeGui)
                                           : gmpi::MpGuiBase2::rootInterface(new AutoIdGui);
        void* face = reinterpret_cast<void*>(1);
        const int32_t r = object->queryInterface(c.iid, &face);
        EXPECT_EQ(r, c.answered ? 0 : -2);
        EXPECT_EQ(face != nullptr, c.answered);
        if (face) {
            EXPECT_EQ(static_cast<gmpi::IMpUnknown*>(face)->release(), 1);  // the reference it added
        }
        EXPECT_EQ(object->release(), 0);
    }
}

// Handovers: the second form needs IMpPanelHost2; the first form's
// host-facing attachHost answers -2 without IMpPanelHost (no exception may
// cross the interface), its factory form raises.
TEST(GuiBase, HandoverWithoutTheFormsHostInterface) {
    const PluginInfo info = entry(R"(<Pin id="0" name="A" datatype="int" />)");
    GuiSettings onlyFirst;
    onlyFirst.offerPanelHost2 = false;
    GuiModule second(gmpi::MpGuiBase2::rootInterface(new AutoIdGui), info, GuiModule::Form::Second, onlyFirst);
    EXPECT_EQ(second.attachResult(), -2);

    GuiSettings onlySecond;
    onlySecond.offerPanelHost = false;
    auto* probe = new ProbeGui;
    GuiModule first(gmpi::MpGuiBase_base::rootInterface(probe), info, GuiModule::Form::First, onlySecond);
    EXPECT_EQ(first.attachResult(), -2);
    EXPECT_EQ(probe->getHost(), nullptr);
    EXPECT_THROW(probe->attachHostOrThrow(static_cast<gmpi::IMpPanelHost2*>(&first)), std::runtime_error);

    GuiModule both(gmpi::MpGuiBase2::rootInterface(new AutoIdGui), info, GuiModule::Form::Second);
    EXPECT_EQ(both.attachResult(), 0);
}
