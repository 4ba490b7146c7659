/*
 * Parses the embedded pin table on the first lookup into a map keyed by plug-in, side and pin id,
 * then answers lookups from that map.
 */
#include "tools/ostra/pin_notes.h"

#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "tools/ostra/embedded.h"

namespace ostra::cli {

namespace {

using Key = std::tuple<std::string, bool, int32_t>;

struct Notes {
    std::map<Key, std::pair<std::string, PinNote>> byPin;  // the pin's name and its note
    Notes() {
        const nlohmann::json table = nlohmann::json::parse(embedded::pinNotes);
        // Of two rows with the same key the later one wins. A missing field throws.
        for (const auto& [plugin, sides] : table.at("plugins").items())
            for (const auto& [side, pins] : sides.items())
                for (const auto& p : pins)
                    byPin[{plugin, side == "gui", p.at(0).get<int32_t>()}] = {p.at(1).get<std::string>(), {p.at(2).get<std::string>(), p.at(3).get<std::string>()}};
    }
};

}  // namespace

const PinNote* pinNote(const std::string& plugin, bool gui, int32_t id, const std::string& name) {
    // Never changed once built, so returned pointers stay valid until exit.
    static const Notes notes;
    const auto it = notes.byPin.find({plugin, gui, id});
    return it != notes.byPin.end() && it->second.first == name ? &it->second.second : nullptr;
}

}  // namespace ostra::cli
