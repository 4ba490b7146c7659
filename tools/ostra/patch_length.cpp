// How long a run lasts: as long as the patch says, or until its last event
// has played and rung for the tail. A MIDI file that outlasts "seconds" is
// cut short, and the run says so (FluidSynth plays a file to its end).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/ostra/patch_file.h"

namespace ostra::cli {

namespace {
constexpr double kMaxRunSeconds = 3600.0;  // the limit of "seconds"
}

void settleLength(PatchSpec& p) {
    const double rate = p.sampleRate;
    int64_t last = -1;  // sample of the last event, at the patch's rate
    for (const MidiInputSpec& m : p.midi)
        if (!m.events.empty()) last = std::max<int64_t>(last, std::llround(m.events.back().seconds * rate));
    if (!p.events.empty()) last = std::max(last, p.events.back().sample);
    if (!p.hostEvents.empty()) last = std::max(last, p.hostEvents.back().sample);
    if (!p.secondsGiven) {
        const double end = double(std::max<int64_t>(last, 0)) / rate;
        p.seconds = end + p.tail;
        if (p.seconds > kMaxRunSeconds) {
            char text[160];
            std::snprintf(text, sizeof text, "%.3f s (the last event at %.3f s plus a tail of %.3f s) is over the limit of %.0f s; set \"seconds\"",
                          p.seconds, end, p.tail, kMaxRunSeconds);
            throw PatchError(p.origin + ": the run's length: " + text);
        }
        // The last event's own sample is played, whatever the tail.
        p.seconds = std::max(p.seconds, double(last + 1) / rate);
        return;
    }
    // Events at or after the last sample never reach a block.
    const int64_t total = p.totalSamples();
    p.droppedEvents = 0;
    for (const MidiInputSpec& m : p.midi)
        p.droppedEvents += std::count_if(m.events.begin(), m.events.end(), [&](const TimedMidi& e) { return std::llround(e.seconds * rate) >= total; });
    p.droppedEvents += std::count_if(p.events.begin(), p.events.end(), [&](const TimedSet& e) { return e.sample >= total; });
    p.droppedEvents += std::count_if(p.hostEvents.begin(), p.hostEvents.end(), [&](const TimedHost& e) { return e.sample >= total; });
}

std::string lengthWarning(const PatchSpec& p) {
    if (p.droppedEvents == 0) return {};
    char text[200];
    std::snprintf(text, sizeof text, "%lld %s at or after the end (\"seconds\": %g) dropped; without \"seconds\" the run lasts to its last event plus a tail",
                  static_cast<long long>(p.droppedEvents), p.droppedEvents == 1 ? "event" : "events", p.seconds);
    return text;
}

}  // namespace ostra::cli
