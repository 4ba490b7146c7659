// The table of pin units and meanings beside the plug-in list holds every
// pin of the list, under its id and name, and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "host/plugin_list.h"
#include "tools/ostra/pin_notes.h"

namespace {

// A file that cannot be opened yields an empty string instead of an error here; for the table, the
// JSON parser then throws and the test fails.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(PinNotes, TheTableHoldsEveryPinOfThePluginListAndNoOther) {
    const ostra::host::PluginList list = ostra::host::parsePluginList(slurp(std::string(OSTRA_SOURCE_DIR) + "/resources/ostra-tools.xml"));
    // The bool is true for a GUI pin, so an audio pin and a GUI pin with the same id and name stay
    // two entries.
    std::set<std::tuple<std::string, bool, int32_t, std::string>> pins;
    for (const auto& p : list.plugins) {
        for (const auto& pin : p.audioPins) pins.insert({p.id, false, pin.id, pin.name});
        for (const auto& pin : p.guiPins) pins.insert({p.id, true, pin.id, pin.name});
    }
    size_t noted = 0;
    const nlohmann::json table = nlohmann::json::parse(slurp(std::string(OSTRA_SOURCE_DIR) + "/resources/ostra-tools-pins.json"));
    for (const auto& [plugin, sides] : table.at("plugins").items())
        for (const auto& [side, entries] : sides.items())
            for (const auto& e : entries) {
                ++noted;
                // Any side not called "gui" is looked up as audio. A row is id, name and two
                // texts; at() throws on a shorter one.
                EXPECT_TRUE(pins.count({plugin, side == "gui", e.at(0).get<int32_t>(), e.at(1).get<std::string>()})) << plugin << " " << side << " " << e.dump();
                EXPECT_FALSE(e.at(2).get<std::string>().empty() || e.at(3).get<std::string>().empty()) << e.dump();
            }
    // A row listed twice could hide a missing pin from this count, so the loop below also looks up
    // each pin.
    EXPECT_EQ(noted, pins.size());
    for (const auto& [plugin, gui, id, name] : pins) EXPECT_NE(ostra::cli::pinNote(plugin, gui, id, name), nullptr) << plugin << " " << name;
}
