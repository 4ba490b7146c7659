// Patch files of the command-line host: JSON, checked completely against
// the library's plug-in list before anything runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_list.h"
#include "tools/ostra/smf.h"
#include "tools/ostra/wav.h"

namespace ostra::cli {

namespace lv2 {
struct Placed;  // lv2.h
}

// "patch.json: modules.osc.set.Qualty: no such pin on \"SampleOscillator3\""
struct PatchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A pin of a placed module, named "module.Pin name" in the file.
struct PinRef {
    int module = -1;  // index into PatchSpec::modules
    int32_t pinId = -1;
    bool gui = false;  // a pin of the GUI side
    std::string text;  // as written, for messages
};

// A value for a pin, already in the form the host sends it.
struct PinValue {
    std::vector<uint8_t> bytes;  // control and GUI pins
    float audio = 0.0f;          // audio inputs: a constant fill
};

struct ModuleSpec {
    std::string name;
    std::string plugin;
    const host::PluginInfo* info = nullptr;  // points into the plug-in list
    std::map<int32_t, PinValue> set;         // audio side inputs
    std::map<int32_t, PinValue> gui;         // GUI side pins
    std::string png;                          // drawing of the GUI side, when set
    int32_t pngWidth = 480, pngHeight = 120;
    bool voice = false;                       // instantiated once per voice
    std::shared_ptr<lv2::Placed> lv2;         // an LV2 plug-in ("lv2:URI"): info points into it
};

struct WireSpec {
    PinRef from, to;
};

struct TimedSet {
    int64_t sample = 0;
    PinRef pin;
    PinValue value;
};

// Host setting changes: program (with its name), polyphony, reserve voices.
struct HostSpec {
    std::optional<int32_t> program, polyphony, reserveVoices;
    std::optional<std::string> programName;
};
struct TimedHost {
    int64_t sample = 0;
    HostSpec change;
};

struct MidiInputSpec {
    std::vector<TimedMidi> events;  // from the file or the patch itself, sorted
    bool toVoices = false;
    PinRef pin;                      // when not to voices
    std::string source;              // the file name, or "notes"
    std::string live;                // the JACK port of a live source (`ostra play`), else empty
};

struct VoiceSpec {
    int count = 0;  // 0: no voices
    // Each drives every pin in its list: one gate may open an oscillator and an envelope.
    std::vector<PinRef> pitch, gate, trigger, velocity;
    std::optional<PinRef> midiFrom;  // a module's MIDI output that plays the voices
};

struct OutputSpec {
    enum class Kind { Wav, Log, Smf } kind = Kind::Wav;
    std::vector<PinRef> pins;
    std::string file;  // relative to the output folder
    AudioFormat format = AudioFormat::Float;  // a "wav" output's file format
    double gainDb = 0.0;                      // a "wav" output's gain, before the file is written
    static constexpr double kMinGainDb = -120.0, kMaxGainDb = 40.0;
};

struct PatchSpec {
    std::string origin;  // the file name, for messages
    std::filesystem::path folder;  // relative input files are found here
    float sampleRate = 44100.0f;
    int32_t blockSize = 64;
    // The run's length: "seconds" when given, else the last MIDI message,
    // timed value or host change plus "tail" (settleLength).
    double seconds = 2.0;
    bool secondsGiven = false;
    double tail = 2.0;
    int64_t droppedEvents = 0;  // with "seconds": events at or after the end, never played
    std::vector<ModuleSpec> modules;  // file order
    std::vector<WireSpec> wires;
    std::vector<TimedSet> events;  // sorted by sample
    std::vector<MidiInputSpec> midi;
    VoiceSpec voices;
    std::vector<OutputSpec> outputs;
    HostSpec host;
    std::vector<TimedHost> hostEvents;

    int64_t totalSamples() const { return static_cast<int64_t>(seconds * sampleRate + 0.5); }
    int findModule(const std::string& name) const;
    // Each wire as (from module, to module): the wiring host::Graph's order
    // and cycle rules take.
    std::vector<std::pair<int, int>> moduleWires() const;
};

// What a patch may ask for, checked before anything is made, so that a
// hostile patch is refused (exit 2) instead of exhausting time or memory.
// Voices, seconds, block size and sample rate have their ranges in the
// parser; MIDI files at most kSmfMaxEvents messages (smf.h).
struct PatchLimits {
    static constexpr int64_t kInstances = 16384;             // modules, a voice module once per voice
    static constexpr int64_t kPinBufferFloats = int64_t(1) << 26;  // audio pins x instances x block size (256 MiB)
    static constexpr int64_t kRecordedSamples = int64_t(1) << 29;  // "wav" channels x samples (2 GiB)
    static constexpr int64_t kMidiMessages = 4'000'000;      // all MIDI inputs together
    static constexpr int64_t kDeliveries = int64_t(1) << 24;  // timed values and MIDI x the instances they reach
    static constexpr int64_t kPatchFileBytes = int64_t(64) << 20;  // the patch file (64 MiB), refused before it is read
};

// The whole-patch checks of a parsed patch: no wire twice, no cycle of
// wires (named module by module), and the counts above. Throws PatchError.
void checkPatch(const PatchSpec& parsed);

// Parses and checks a patch text. `origin` names the file in messages;
// `folder` is where relative font and MIDI files are looked for (MIDI files
// are read during the parse). Throws PatchError for the first fault.
PatchSpec parsePatch(const std::string& text, const host::PluginList& list,
                     const std::string& origin = "patch", const std::filesystem::path& folder = {});

// The run's length (see PatchSpec::seconds) and, when "seconds" cuts the
// timeline short, the count of events it drops. Throws PatchError when the
// length is over the limit.
void settleLength(PatchSpec& parsed);
// The warning of the events "seconds" dropped; empty when there are none.
std::string lengthWarning(const PatchSpec& parsed);
// A warning for each LV2 control input given values (set, or timed) outside
// its range: the plug-in is given the nearest end of it instead.
std::vector<std::string> rangeWarnings(const PatchSpec& parsed);

// The file names a patch will write, relative to the output folder.
std::vector<std::string> outputFiles(const PatchSpec& parsed);

}  // namespace ostra::cli
