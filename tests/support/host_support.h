// Helpers every test that goes through the reference host can share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/reference_host.h"

namespace ostra::test {

// The built library, loaded once per test program (OSTRA_PLUGIN_PATH).
host::Library& pluginLibrary();

// A plug-in list entry for a test-only module class: pinsXml is the content
// of its Audio element, e.g. R"(<Pin id="0" name="In" datatype="int" />)".
host::PluginInfo audioEntry(std::string_view pinsXml, std::string_view id = "Test Module");

// The plug-in ids of the library's list that the factory makes for subtype.
std::vector<std::string> registeredIds(const host::Library& library, int32_t subtype);

std::vector<uint8_t> bytesOf(int32_t value);
std::vector<uint8_t> bytesOf(float value);

}  // namespace ostra::test
