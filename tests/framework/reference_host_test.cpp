// The reference host's view of the built library: its plug-in list.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/host_support.h"

namespace ostra::test {
namespace {

// The comparison is exact in content and order, so adding, removing, renaming or moving a plug-in
// in the list fails here. Copying the ids into a vector first lets one failure print both whole
// lists.
TEST(PluginList, HoldsTheThirteenModulesInTheLibrarysOrder) {
    const auto& plugins = pluginLibrary().pluginList().plugins;
    std::vector<std::string> ids;
    for (const auto& p : plugins) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"1v0r Polyphony Control", "6v Polyphony Control", "SampleLoader4Gui",
                                             "SampleOscillator3", "QV SCOPE V4", "Wave Recorder3", "qv midi all off",
                                             "qv midi on off", "My QV-MidiFilterALL", "My QV MIDI SWITCH2 CH", "QvPrgChange",
                                             "VELDRANO VOICE ID", "QvVoltConverter"}));
}

TEST(PluginList, ReadsAttributesAndNumbersPinsWithoutIds) {
    // A lookup by id gives a pointer, and the null check has to be an ASSERT because the following
    // lines dereference it.
    const auto* recorder = pluginLibrary().plugin("Wave Recorder3");
    ASSERT_NE(recorder, nullptr);
    EXPECT_FALSE(recorder->hasGraphicsApi);
    EXPECT_FALSE(recorder->hasGui);
    // This stops the test on a wrong count, since the code below indexes pins 0 to 11. A pin's id
    // is expected to equal its position in the list.
    ASSERT_EQ(recorder->audioPins.size(), 12u);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(recorder->audioPins[i].id, static_cast<int32_t>(i));
    const auto& name = recorder->audioPins[0];
    EXPECT_TRUE(name.isInput());
    EXPECT_TRUE(name.isFilename);
    EXPECT_EQ(name.defaultValue, "Wavefile");
    EXPECT_TRUE(recorder->audioPins[9].isAudio() && recorder->audioPins[9].isOutput());
    EXPECT_TRUE(recorder->audioPins[11].linearInput);

    const auto* scope = pluginLibrary().plugin("QV SCOPE V4");
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->graphicsApi, "GmpiGui");
    EXPECT_TRUE(scope->polyphonicAggregator && scope->voiceMonitorIgnore);
    EXPECT_EQ(scope->audioPins.at(0).parameterId, 0);
    EXPECT_TRUE(scope->audioPins.at(0).isPrivate);
    EXPECT_EQ(scope->parameters.size(), 2u);
}

TEST(PluginList, IsTheFileBesideTheLibraryByteForByte) {
    // Binary mode keeps line endings as they are on disk, which a byte-for-byte comparison needs
    // on platforms that translate them.
    std::ifstream in(OSTRA_SOURCE_DIR "/resources/ostra-tools.xml", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_EQ(pluginLibrary().pluginListXml(), s.str());
}

TEST(PluginList, RejectsTextThatIsNotAPluginList) {
    // The cases are empty text, an unclosed root, a wrong root element, a pin id that is not a
    // number and an unknown direction. Each must raise PluginListError, and the streamed text
    // tells which one did not.
    for (const char* bad : {"", "<PluginList>", "<Other/>", "<PluginList><Plugin id=\"x\"><Audio><Pin id=\"one\"/></Audio></Plugin></PluginList>",
                            "<PluginList><Plugin><Audio><Pin direction=\"sideways\"/></Audio></Plugin></PluginList>"})
        EXPECT_THROW(host::parsePluginList(bad), host::PluginListError) << bad;
}

}  // namespace
}  // namespace ostra::test
