// Every registered audio side against its plug-in list entry, through the
// binary interface: it takes a buffer for every pin id of the entry and for
// no id beyond, and runs a few blocks on the defaults a host delivers.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/host_support.h"

namespace ostra::test {
namespace {

TEST(Conformance, AudioSidesTakeBuffersForExactlyTheirListedPins) {
    auto& lib = pluginLibrary();
    ASSERT_EQ(lib.pluginList().plugins.size(), 13u);
    for (const host::PluginInfo& info : lib.pluginList().plugins) {
        if (!info.hasAudio) continue;
        if (!lib.isRegistered(info.id, gmpi::SubtypeAudio)) {
            ADD_FAILURE() << info.id << ": audio side not registered";
            continue;
        }
        host::AudioModule m(lib, info.id);
        m.activate();  // some classes register their pins here
        for (const auto& [id, result] : m.assignResults()) EXPECT_EQ(result, gmpi::ResultOk) << info.id << " audio pin " << id;

        std::vector<float> scratch(64);
        int32_t highest = -1;
        for (const host::PinInfo& pin : info.audioPins) {
            EXPECT_EQ(m.plugin()->assignBuffer(pin.id, scratch.data()), gmpi::ResultOk) << info.id << " pin " << pin.id;
            highest = std::max(highest, pin.id);
        }
        for (int32_t beyond : {highest + 1, highest + 2, -1})
            EXPECT_EQ(m.plugin()->assignBuffer(beyond, scratch.data()), gmpi::ResultFail) << info.id << " pin " << beyond;
        // Give the audio pins their own buffers back before processing.
        for (const host::PinInfo& pin : info.audioPins)
            if (pin.isAudio()) m.plugin()->assignBuffer(pin.id, m.buffer(pin.id));
        for (int i = 0; i < 3; ++i) m.processBlock(64);
    }
}

TEST(Conformance, EveryListedModuleIsRegisteredUnderItsIdentifier) {
    auto& lib = pluginLibrary();
    for (const host::PluginInfo& info : lib.pluginList().plugins) {
        const bool audio = lib.isRegistered(info.id, gmpi::SubtypeAudio);
        const bool gui = lib.isRegistered(info.id, gmpi::SubtypeGui) || lib.isRegistered(info.id, gmpi::SubtypeGui2);
        // A side registered without an element in the entry would have no pins to match.
        EXPECT_EQ(audio, info.hasAudio) << info.id << " audio side";
        EXPECT_EQ(gui, info.hasGui) << info.id << " GUI side";
    }
}

}  // namespace
}  // namespace ostra::test
