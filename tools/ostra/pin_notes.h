// The unit and meaning of each pin of the pack, from the table kept beside
// the plug-in list (resources/ostra-tools-pins.json), for `ostra list`.
#pragma once

#include <cstdint>
#include <string>

namespace ostra::cli {

struct PinNote {
    std::string unit, meaning;
};

// The note of pin `id` named `name` on a side of plug-in `plugin`; null
// when the table has none (or names another pin there).
const PinNote* pinNote(const std::string& plugin, bool gui, int32_t id, const std::string& name);

}  // namespace ostra::cli
