// Feeds arbitrary text to the patch-file parser of the ostra command, checked
// against the library's plug-in list. Every fault must come back as a
// PatchError (the command reports those and exits); anything else escaping
// would take the command down. Relative MIDI files are looked for in a
// folder holding one small valid file, notes.mid.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/plugin_list.h"
#include "tools/ostra/patch_file.h"
#include "tools/ostra/smf.h"

namespace {

struct Setup {
    ostra::host::PluginList list;
    std::filesystem::path folder;

    Setup() {
        std::ifstream in(OSTRA_PLUGIN_LIST_PATH, std::ios::binary);
        std::stringstream xml;
        xml << in.rdbuf();
        list = ostra::host::parsePluginList(xml.str());
        folder = std::filesystem::temp_directory_path() / ("ostra-patch-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        const auto smf = ostra::cli::writeSmf({{0.0, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}}});
        std::ofstream(folder / "notes.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(smf.data()), static_cast<std::streamsize>(smf.size()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const ostra::cli::PatchSpec parsed = ostra::cli::parsePatch(text, setup.list, "fuzz.json", setup.folder);
        (void)ostra::cli::outputFiles(parsed);
        (void)ostra::cli::rangeWarnings(parsed);
        (void)parsed.totalSamples();
    } catch (const ostra::cli::PatchError&) {
    }
    return 0;
}
