/*
 * Gives tests one shared plug-in library, list entries parsed from small XML texts, the ids a
 * factory answers to, and the raw bytes of a value in the machine's own order.
 */
#include "tests/support/host_support.h"

#include <cstring>

namespace ostra::test {

host::Library& pluginLibrary() {
    // Built on the first call; a throwing load is tried again at the next.
    static host::Library library(OSTRA_PLUGIN_PATH);
    return library;
}

host::PluginInfo audioEntry(std::string_view pinsXml, std::string_view id) {
    // Nothing is escaped, so id must hold no XML special characters.
    const std::string xml = "<PluginList><Plugin id=\"" + std::string(id) + "\" name=\"" + std::string(id) +
                            "\" category=\"Ostra Tools\"><Audio>" + std::string(pinsXml) + "</Audio></Plugin></PluginList>";
    return host::parsePluginList(xml).plugins.at(0);
}

std::vector<std::string> registeredIds(const host::Library& library, int32_t subtype) {
    std::vector<std::string> ids;
    for (const auto& p : library.pluginList().plugins)
        if (library.isRegistered(p.id, subtype)) ids.push_back(p.id);
    return ids;
}

std::vector<uint8_t> bytesOf(int32_t value) {
    std::vector<uint8_t> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

std::vector<uint8_t> bytesOf(float value) {
    std::vector<uint8_t> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

}  // namespace ostra::test
