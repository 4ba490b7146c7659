// Watches the sound-font loaders of a run: a loader that is done with a
// font name (given a new one, or at the run's end) while its "Sample ID" is
// -1 did not load it, and the user is told why as far as the host can tell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/audio_module.h"
#include "host/gui_module.h"
#include "host/records.h"
#include "tools/ostra/patch_file.h"

namespace ostra::cli {

class FontWatch {
public:
    // For an instance of module `module` (nothing to watch unless it loads fonts).
    FontWatch(const PatchSpec& patch, int module);
    bool watches(int32_t pin) const { return pin == fontPin_; }
    // The values the instance sent in its last block.
    void sent(const std::vector<host::PinValueRecord>& values);
    // A new name reaches the font input: the old one is done with.
    void renamed(const std::vector<uint8_t>& bytes, std::set<std::string>& warned, std::vector<std::string>& warnings);
    // The font now named is done with: a warning when it did not load.
    void done(std::set<std::string>& warned, std::vector<std::string>& warnings) const;

private:
    const PatchSpec* patch_;
    int module_;
    int32_t fontPin_ = -1, fontIdPin_ = -1;
    std::string fontName_;
    std::optional<int32_t> fontId_;  // the latest "Sample ID" sent
};

// Why a font the loader could not use failed, as far as the host can tell.
std::string fontProblem(const std::filesystem::path& file);

}  // namespace ostra::cli
