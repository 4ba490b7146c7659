// What `ostra play` needs of a patch, apart from JACK: the ports it asks
// for, an engine that renders one block at a time with MIDI at frame
// offsets, and the take (the MIDI played, as a patch `ostra run` replays).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/library.h"
#include "tools/ostra/lv2.h"
#include "tools/ostra/patch_file.h"

namespace ostra::cli {

// One MIDI message of a block: 1 to 3 bytes, a channel message.
struct LiveMidi {
    uint32_t frame = 0;   // offset in the block
    uint16_t source = 0;  // index into LivePatch::midiPorts
    uint8_t size = 0;
    uint8_t bytes[3] = {0, 0, 0};
};

// Keeps only what a patch can carry: channel messages (status 0x80 to
// 0xEF) of 1 to 3 bytes. Realtime, system and SysEx messages are dropped.
bool toLiveMidi(const uint8_t* bytes, size_t size, uint32_t frame, uint16_t source, LiveMidi& out);

// Renders blocks of a prepared patch. Made, and destroyed, on a normal
// thread; process() is what the audio thread calls.
class LiveEngine {
public:
    virtual ~LiveEngine() = default;
    // One block of `frames` (at most the block size it was made for), the
    // events sorted by frame. Allocates nothing, takes no lock.
    virtual void process(int32_t frames, const LiveMidi* events, size_t count) noexcept = 0;
    // The block's samples of audio output `index` (LivePatch::audioPorts).
    virtual const float* output(size_t index) const noexcept = 0;
    // Most voices sounding at once so far.
    virtual int peakVoices() const noexcept = 0;
    // The LV2 MIDI inputs that dropped messages so far, with how many; asked
    // on a normal thread, while process() runs or after.
    virtual std::vector<lv2::DroppedMidi> droppedMidi() const = 0;
    // Sends the engine reads back (the MIDI that plays the voices, a
    // loader's bank) beyond the room a block has for them, not kept.
    virtual uint64_t droppedSends() const { return 0; }
    // What `ostra run` would warn of (a font that did not load, a bank it
    // does not hold, a take not written), one line each. Asked on a normal
    // thread once process() has stopped for good.
    virtual std::vector<std::string> warnings() { return {}; }
};

struct LivePatch {
    std::vector<std::string> midiPorts;   // one per live source
    std::vector<std::string> audioPorts;  // one per audio output pin
    // The live source behind each MIDI port: an index into PatchSpec::midi,
    // or -1 for the port ostra adds for the voices.
    std::vector<int> midiSource;
    // Builds the patch for a rate and a block size and lets it settle
    // (fonts loaded), as `ostra run` does before time 0. Throws
    // std::runtime_error with a message for the user.
    std::function<std::unique_ptr<LiveEngine>(float sampleRate, int32_t maxBlock)> make;
};

// The ports of a parsed patch. Throws PatchError when there is nothing to
// play (no live source and no voices).
LivePatch livePatch(const PatchSpec& parsed, const host::Library& library);

// A message of the take: its frame counted from the first block played.
struct TakeEvent {
    int64_t frame = 0;
    LiveMidi midi;
};

// The patch text with each live source replaced by the messages it got,
// at its sample rate and block size, `frames` long: `ostra run` of it
// renders what was played. `patchText` is the patch as read.
std::string takePatch(const std::string& patchText, const LivePatch& live, const std::vector<TakeEvent>& events,
                      float sampleRate, int32_t blockSize, int64_t frames);

}  // namespace ostra::cli
