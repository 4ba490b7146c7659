// `ostra render FILE.mid --font FONT ...`: a MIDI file through the plain
// voice patch (a loader and an oscillator per voice), built here and run as
// `ostra run` runs a patch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/ostra/smf.h"

namespace ostra::cli {

struct RenderRequest {
    std::filesystem::path midi, font, out = ".", patchOut, library;
    int32_t bank = 0, program = 0;
    std::string quality = "High (sinc8)";  // a label of the oscillator's "Quality"
    double rate = 44100.0, tail = 2.0;
    // Each voice through an LV2 DAHDSR envelope and products (blop-lv2), so
    // that a released note ends `release` seconds later; else the bare
    // oscillator, whose released notes ring until their voice is needed.
    bool envelope = true;
    double release = 0.3;
    // The output's "format" and "gain" (dB), as a patch's wav output takes
    // them; left out of the patch when not given.
    std::string format;
    double gain = 0.0;
    bool quiet = false, strict = false;
};

// The LV2 plug-ins of the envelope.
inline constexpr const char* kEnvelopePlugin = "lv2:http://drobilla.net/plugins/blop/dahdsr";
inline constexpr const char* kProductPlugin = "lv2:http://drobilla.net/plugins/blop/product";

// The voices a file needs so that no sounding note is ever taken for
// another: the most notes (channel and key) held, or released less than
// `release` seconds before, at once; at least 1, at most `limit`.
int voicesNeeded(const std::vector<TimedMidi>& events, int limit, double release = 0.0);

// The channels (1 to 16) on which the file changes program, in order.
std::vector<int> programChangeChannels(const std::vector<TimedMidi>& events);
// The channels on which the file presses the sustain pedal (controller 64).
std::vector<int> sustainPedalChannels(const std::vector<TimedMidi>& events);

// The patch of a request (JSON text), for a file whose messages are `events`.
std::string renderPatch(const RenderRequest& request, const std::vector<TimedMidi>& events);

// Runs a patch text as `ostra run` does: (library, text, origin, out,
// quiet, strict, title) -> exit status.
using RunPatchText = std::function<int(const std::filesystem::path&, const std::string&, const std::string&,
                                       const std::filesystem::path&, bool, bool, const std::string&)>;

// The whole command: argv holds what follows "render"; `request` comes with
// the options given before it. Returns the exit status.
int renderCommand(int argc, char** argv, RenderRequest request, const RunPatchText& run);

}  // namespace ostra::cli
