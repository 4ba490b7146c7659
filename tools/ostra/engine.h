// A checked patch made playable block by block: the modules and their
// wires (PatchGraph), the voices (VoiceAllocator) and what the host drives
// into them, and the recorded outputs of each block. `ostra run` steps it
// through the patch's length; a live host steps it from its audio callback.
//
//   Engine e(patch, library, folder);
//   e.prepare(48000.0f, 256);                // makes the modules, settles them
//   e.process(frames, {{0, noteOn}, ...});   // one block, MIDI for the voices
//   const float* left = e.audio(0, 0);       // first "wav" output, channel 0
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <vector>

#include "host/gui_patch.h"
#include "host/library.h"
#include "tools/ostra/font_watch.h"
#include "tools/ostra/input_drive.h"
#include "tools/ostra/output_capture.h"
#include "tools/ostra/patch_file.h"
#include "tools/ostra/patch_graph.h"
#include "tools/ostra/take_watch.h"
#include "tools/ostra/voice_allocator.h"

namespace ostra::cli {

// A MIDI message at a frame of the block being processed.
struct MidiEvent {
    int32_t offset = 0;
    std::span<const uint8_t> bytes;
    // The patch's "midi" input it comes in on (a live source), played as
    // that input's own messages are; -1: the voices.
    int32_t input = -1;
};

struct EngineStats {
    int peakVoices = 0, notesPlayed = 0, notesStolen = 0;
};

class Engine {
public:
    // Notes a block is sized to start without allocating (a live host's
    // audio thread hands over at most this many messages a block).
    static constexpr int32_t kNotesPerBlock = 4096;

    // fileFolder: where modules that write files (the wave recorder) write;
    // moduleFiles, when given, decides which names they may write there.
    Engine(const PatchSpec& patch, const host::Library& library, std::filesystem::path fileFolder, ModuleFiles* moduleFiles = nullptr);

    // Makes every module for this rate and largest block, gives the host
    // settings, and runs the blocks in which a patch settles before time 0
    // (loaders have their fonts ready for a note at 0 s); nothing of them is
    // recorded. Call once. Throws RenderError.
    // live: a live host's engine (the audio thread allocates nothing): the
    // modules' sends are kept only where the engine reads them, in room
    // made now; "log" and "smf" outputs take nothing; the inputs a live
    // source feeds, and the modules its messages reach over wires, have
    // room for kNotesPerBlock events a block.
    void prepare(float sampleRate, int32_t maxBlock, bool live = false);
    // One block of 1..maxBlock frames at position(): the patch's own
    // timeline, then `midi` (offsets 0..frames-1, in time order) played on
    // the voices as the patch's "voices" MIDI is, or, for an event with an
    // input, as that input's messages are.
    void process(int32_t frames, std::span<const MidiEvent> midi = {});

    int64_t position() const { return position_; }  // the next block's first sample
    int64_t totalSamples() const { return timeline_ ? timeline_->total() : 0; }  // the patch's length
    int32_t maxBlock() const { return maxBlock_; }
    float sampleRate() const { return sampleRate_; }

    // Channels of the patch's output `output`: its pins for a "wav" output, 0 for others.
    size_t channels(size_t output) const { return capture_.buses(output).size(); }
    // Channel `channel` of the patch's output `output` (a "wav" output) for
    // the last block: `frames` samples, valid until the next process.
    const float* audio(size_t output, size_t channel) const { return capture_.buses(output)[channel].data(); }
    // The values or MIDI a "log" or "smf" output has taken since time 0.
    std::vector<TimedBytes>& values(size_t output) { return capture_.values(output); }

    const EngineStats& stats() const { return stats_; }
    // The run ends: the faults it went on past, one line each, in the order
    // told (what the blocks raised, each loader's font that did not load, a
    // switch-off that left a take unwritten, then the graph's). Live, call
    // it only once the audio thread has let the engine go.
    std::vector<std::string> endWarnings();
    host::HostConnectSettings& hostSettings() const { return *settings_; }
    PatchGraph& graph() { return graph_; }
    // Releases every module (a recorder closes its file).
    void close() { graph_.clear(); }

private:
    void planTimedAudio();
    void collect(int index, int64_t start, int32_t frames);
    void midiToVoices(int64_t sample, std::span<const uint8_t> bytes);
    void startVoice(int v, int64_t sample, int channel, int key, int velocity);
    void releaseVoice(int v, int64_t sample);
    void drive(const std::vector<PinRef>& pins, int voice, int64_t sample, float value);
    void voiceActive(int v, int64_t sample, float value);
    void checkVoicesEnded(int64_t nextSample);
    void markVoiceOutputs();
    void prepareLive();
    void raiseTake(int instance, const TakeWatch::Look& look);
    // Formats what the blocks raised into warnings_, in the order raised.
    void tell();

    const PatchSpec& patch_;
    const host::Library& library_;
    std::filesystem::path fileFolder_;
    ModuleFiles* moduleFiles_;
    std::shared_ptr<host::HostConnectSettings> settings_ = std::make_shared<host::HostConnectSettings>();
    float sampleRate_ = 0.0f;
    int32_t maxBlock_ = 0;
    int64_t position_ = 0;
    ChangePool changes_;  // the instances' drives plan into it
    PatchGraph graph_;
    OutputCapture capture_;
    std::optional<Timeline> timeline_;
    LateQueue late_;
    VoiceAllocator voices_{0};
    std::vector<int> voiceList_;  // room for every voice: a block's lists allocate nothing
    std::vector<uint8_t> liveBytes_;  // a live message on its way to a module's input
    EngineStats stats_;
    std::vector<TimedValues> timedAudio_;  // per driven pin no voice drives; Drive::timed points here
    std::vector<FontWatch> fonts_;  // per instance
    std::vector<TakeWatch> takes_;  // per instance
    std::vector<int> takeLooks_;    // instances whose takes are looked at after this block
    std::vector<char> drivesPending_;  // per instance: its drives may have work (Drives::pending)
    // What a block raised, as plain facts in room made by prepare (the
    // audio thread formats nothing, looks at no file): told after each block
    // offline, and live once the audio thread has let the engine go. What a
    // live run raises beyond the room is counted instead.
    struct Raised {
        int instance = 0;
        int32_t font = -1;     // index in fontsRaised_; -1: a take's look
        TakeWatch::Look take;
    };
    bool live_ = false;
    std::vector<Raised> raised_;
    std::vector<FontWatch::Done> fontsRaised_;
    uint64_t takesUnchecked_ = 0, fontsUnchecked_ = 0;
    std::set<std::string> fontWarned_;
    std::vector<std::string> warnings_;
};

}  // namespace ostra::cli
