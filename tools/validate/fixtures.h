// Small sound-font files for the loader's paths: valid fonts and broken
// ones, written into the validator's working folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ostra::validate {

struct Fixtures {
    std::filesystem::path folder;
    std::vector<std::string> fonts;      // file names in folder, valid and broken
    std::vector<std::string> goodFonts;  // those that hold a playable preset
    std::vector<std::string> names;      // names worth sending to string pins
};

// Creates folder (emptied first) and writes the files.
Fixtures writeFixtures(const std::filesystem::path& folder);

}  // namespace ostra::validate
