// Both GUI forms made by the built library's factory and hosted by the
// reference host's GUI side.
#include <gtest/gtest.h>

#include "host/gui_module.h"
#include "tests/support/host_support.h"
#include "framework/platform.h"

using namespace ostra::host;
using ostra::test::pluginLibrary;
using ostra::test::registeredIds;

// Every registered GUI side of either form is made and handed its host.
TEST(GuiHost, EveryGuiSideIsCreatedAndAttached) {
    Library& lib = pluginLibrary();
    for (int32_t subtype : {gmpi::SubtypeGui, gmpi::SubtypeGui2}) {
        for (const std::string& id : registeredIds(lib, subtype)) {
            SCOPED_TRACE(id);
            GuiModule g(lib, id, {}, subtype == gmpi::SubtypeGui ? GuiModule::Form::First : GuiModule::Form::Second);
            ASSERT_NE(g.instance(), nullptr);
            EXPECT_EQ(g.creationResult(), 0);
            EXPECT_EQ(g.attachResult(), 0);
            EXPECT_EQ(g.isFirstForm(), subtype == gmpi::SubtypeGui);
            EXPECT_GE(g.hostReferences(), 1);  // it asked for its host interface
            g.deliverInitialValues();
            EXPECT_EQ(g.activate(), 0);
        }
    }
}

// A first-form GUI whose host lacks IMpPanelHost fails inside makeInstance:
// -1, and the half-made instance is released rather than handed back.
TEST(GuiHost, FirstFormHandoverFailureGivesMinusOneAndNoInstance) {
    Library& lib = pluginLibrary();
    const auto ids = registeredIds(lib, gmpi::SubtypeGui);
    ASSERT_FALSE(ids.empty());
    GuiSettings noPanelHost;
    noPanelHost.offerPanelHost = false;
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        GuiModule g(lib, id, noPanelHost, GuiModule::Form::First);
        EXPECT_EQ(g.creationResult(), -1);
        EXPECT_EQ(g.instance(), nullptr);
        EXPECT_EQ(g.hostReferences(), 0);
    }
}

TEST(GuiHost, SecondFormWithOnlyThePanelHostOfTheFirstGivesMinusTwo) {
    Library& lib = pluginLibrary();
    const auto ids = registeredIds(lib, gmpi::SubtypeGui2);
    ASSERT_FALSE(ids.empty());
    GuiSettings onlyFirst;
    onlyFirst.offerPanelHost2 = false;
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        GuiModule g(lib, id, onlyFirst, GuiModule::Form::Second);
        ASSERT_NE(g.instance(), nullptr);
        EXPECT_EQ(g.attachResult(), -2);
    }
}

// The host's expandFileName: relative names against the base folder,
// terminated within the count, -1 when the path had to be cut.
TEST(GuiHost, ExpandFileNameStaysWithinTheCount) {
    GuiSettings s;
    s.baseFolder = "/base";
    GuiModule g(pluginLibrary(), "SampleLoader4Gui", s);
    gmpi::MpChar out[12];
    std::fill(std::begin(out), std::end(out), gmpi::MpChar('#'));
    EXPECT_EQ(g.expandFileName(MP_TEXT("a.sf2"), 12, out), 0);
    EXPECT_EQ(toUtf8(out), "/base/a.sf2");
    std::fill(std::begin(out), std::end(out), gmpi::MpChar('#'));
    EXPECT_EQ(g.expandFileName(MP_TEXT("abcdef.sf2"), 6, out), -1);
    EXPECT_EQ(toUtf8(out), "/base");
    EXPECT_EQ(out[6], gmpi::MpChar('#'));
    EXPECT_EQ(g.expandFileName(MP_TEXT("/abs/x.sf2"), 12, out), 0);
    EXPECT_EQ(toUtf8(out), "/abs/x.sf2");
    EXPECT_EQ(g.expandFileName(MP_TEXT("x"), 0, out), -1);
}
