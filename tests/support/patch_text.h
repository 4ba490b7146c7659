// Patch text through ostra's parser, for the CLI unit tests: against the
// built library's plug-in list, with files named relative to examples/.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/host_support.h"
#include "tools/ostra/patch_file.h"

namespace ostra::test {

inline cli::PatchSpec parsePatchText(const std::string& text, const std::string& fileName) {
    return cli::parsePatch(text, pluginLibrary().pluginList(), fileName,
                           std::filesystem::path(OSTRA_SOURCE_DIR) / "examples");
}

// The parser's message for a patch it refuses, or "(accepted)".
inline std::string patchTextError(const std::string& text, const std::string& fileName) {
    try {
        parsePatchText(text, fileName);
    } catch (const cli::PatchError& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace ostra::test
