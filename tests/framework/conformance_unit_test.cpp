// Every registered class against its plug-in list entry, in-process: the
// pins it registers match the entry one for one in id, direction and kind,
// and its GUI side derives from the form its subtype names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/mp_base.h"
#include "framework/module_registry.h"
#include "framework/mp_gui_base.h"
#include "tests/support/host_support.h"

namespace ostra::test {
namespace {

// A file that cannot be opened is not reported here: the parser just receives an empty string, and
// it is up to the test's size check to notice that entries are missing.
host::PluginList sourceList() {
    std::ifstream in(OSTRA_SOURCE_DIR "/resources/ostra-tools.xml", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return host::parsePluginList(s.str());
}

// Drops the result code on purpose of the null test: out starts null, so a creation that yields
// nothing comes back as null. A non-null result carries one reference that the caller must hand on
// or release.
gmpi::IMpUnknown* makeBare(const std::string& id, int32_t subtype) {
    const auto wide = host::toWide(id);
    void* out = nullptr;
    gmpi::theFactory().makeBareInstance(wide.c_str(), subtype, &out);
    return static_cast<gmpi::IMpUnknown*>(out);
}

// What a class registered, as (id, direction or -1, datatype code).
struct Registered {
    int32_t id;
    int32_t direction;
    int32_t datatype;
};

// Equal counts plus a hit for each listed id give a one-to-one match as long as the ids within an
// entry differ. A failed ASSERT leaves only this helper, so the test goes on with the next module.
void expectMatches(const std::vector<host::PinInfo>& entry, const std::vector<Registered>& pins, const std::string& what) {
    ASSERT_EQ(pins.size(), entry.size()) << what << ": pin count";
    for (size_t i = 0; i < entry.size(); ++i) {
        const host::PinInfo& want = entry[i];
        auto it = std::find_if(pins.begin(), pins.end(), [&](const Registered& r) { return r.id == want.id; });
        ASSERT_NE(it, pins.end()) << what << ": pin " << want.id << " \"" << want.name << "\" not registered";
        // guiPins stores -1 because it has no direction to compare; only audio pins get this
        // check.
        if (it->direction >= 0) {
            EXPECT_EQ(it->direction, want.direction) << what << ": direction of pin " << want.id;
        }
        // One list entry can allow several datatype codes, so the registered code has to be among
        // them rather than equal to a single one.
        const auto codes = want.datatypeCodes();
        EXPECT_NE(std::find(codes.begin(), codes.end(), it->datatype), codes.end())
            << what << ": pin " << want.id << " \"" << want.name << "\" is " << want.datatypeWord() << (want.audioRate ? " audio" : "")
            << " in the list but registered with datatype code " << it->datatype;
    }
}

// Takes over the instance's reference: the AudioModule owns it from here, so there is no release
// as in guiPins. The pins are copied out as plain numbers while m is still alive.
std::vector<Registered> audioPins(gmpi::IMpUnknown* instance, const host::PluginInfo& info) {
    // Hosted, so that classes registering pins in activate have done so.
    host::AudioModule m(instance, info);
    m.activate();
    std::vector<Registered> out;
    auto* base = dynamic_cast<gmpi::MpPluginBase*>(m.instance());
    if (!base) {
        ADD_FAILURE() << info.id << ": the audio side does not derive from MpPluginBase";
        return out;
    }
    for (const auto& [id, pin] : base->getPins()) out.push_back({id, pin->directionCode(), pin->datatypeCode()});
    return out;
}

// GuiBase must fit the subtype the instance was made under: MpGuiBase_base for SubtypeGui,
// MpGuiBase2 for SubtypeGui2.
template <class GuiBase>
std::vector<Registered> guiPins(gmpi::IMpUnknown* instance, const std::string& what) {
    std::vector<Registered> out;
    auto* gui = dynamic_cast<GuiBase*>(instance);
    if (!gui) {
        ADD_FAILURE() << what << ": the class does not derive from the GUI form of its subtype";
    } else {
        for (const auto& [id, pin] : gui->getGuiPins()) out.push_back({id, -1, pin->datatypeCode()});
    }
    // Runs on both paths, since the caller passes its only reference. The pins in out are copies
    // and outlive the instance.
    instance->release();
    return out;
}

TEST(Conformance, RegisteredClassesMatchTheirPluginListEntries) {
    const host::PluginList list = sourceList();
    // Without a fixed count, an empty list would pass the loop unchecked. Adding or removing a
    // module means changing this number.
    ASSERT_EQ(list.plugins.size(), 13u);
    for (const host::PluginInfo& info : list.plugins) {
        EXPECT_EQ(info.category, "Ostra Tools") << info.id;
        if (info.hasAudio) {
            if (gmpi::IMpUnknown* audio = makeBare(info.id, gmpi::SubtypeAudio)) {
                expectMatches(info.audioPins, audioPins(audio, info), info.id + " audio");
            } else {
                ADD_FAILURE() << info.id << ": audio side not registered";
            }
        }
        if (info.hasGui) {
            // Both forms are tried so that a double registration shows up. If both exist, each is
            // still compared, which also releases each one.
            gmpi::IMpUnknown* first = makeBare(info.id, gmpi::SubtypeGui);
            gmpi::IMpUnknown* second = makeBare(info.id, gmpi::SubtypeGui2);
            EXPECT_FALSE(first && second) << info.id << ": GUI side registered under both forms";
            if (first) expectMatches(info.guiPins, guiPins<gmpi::MpGuiBase_base>(first, info.id + " GUI"), info.id + " GUI");
            if (second) expectMatches(info.guiPins, guiPins<gmpi::MpGuiBase2>(second, info.id + " GUI"), info.id + " GUI");
            if (!first && !second) ADD_FAILURE() << info.id << ": GUI side not registered";
        }
    }
}

}  // namespace
}  // namespace ostra::test
