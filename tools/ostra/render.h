// Runs a checked patch through the plug-in library, block by block, and
// writes its outputs into a folder (all of them or none).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/library.h"
#include "tools/ostra/patch_file.h"
#include "tools/ostra/render_error.h"

namespace ostra::cli {

struct RenderOptions {
    std::filesystem::path outDir = ".";
    bool progress = false;  // a progress bar on stderr once a render takes over a second
};

struct WrittenFile {
    std::string name;  // inside the output folder
    std::string what;  // "stereo WAV, 44100 Hz, 4.00 s", ...
    uintmax_t bytes = 0;
};

struct RenderResult {
    std::vector<WrittenFile> files;
    std::vector<std::string> notes;  // things the user should know (a skipped PNG, ...)
    // Faults the run went on past: a font that did not load, a module's
    // file name refused. --strict makes any of them fail the run.
    std::vector<std::string> warnings;
    int32_t program = 0, polyphony = 0, reserveVoices = 0;
    std::string programName;
    std::vector<std::string> settingChanges;  // host settings that modules changed
    int peakVoices = 0, notesPlayed = 0, notesStolen = 0;
    double renderSeconds = 0.0;  // wall clock
};

// Throws RenderError (and removes whatever it had begun to write).
RenderResult render(const PatchSpec& parsed, const host::Library& library, const RenderOptions& options);

}  // namespace ostra::cli
