// `ostra play`: a patch as a JACK client, MIDI in and audio out.
#pragma once

#include <filesystem>
#include <string>

#include "tools/ostra/live.h"

namespace ostra::cli {

struct PlayOptions {
    std::string clientName = "ostra";
    bool connect = false;           // to the system playback ports and the first physical MIDI source
    std::filesystem::path take;     // when set, the MIDI played is written there as a patch
    std::string patchText;          // the patch as read, the base of the take
    const PatchSpec* patch = nullptr;  // the patch parsed (the take's limits)
    double seconds = 0.0;           // stop by itself after this long (0: only on a signal)
    bool quiet = false;
};

// Runs until SIGINT, SIGTERM or SIGHUP (or `seconds`), then fades out over
// one period, closes and prints its summary. Returns the exit status: 0, or
// 1 when the take cannot be written where it is asked for (found before
// play starts), when there is no server or the server went away.
int playLive(const LivePatch& live, const PlayOptions& options);

// Whether this build has JACK at all.
bool haveJack();

}  // namespace ostra::cli
