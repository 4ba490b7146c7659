// LV2 plug-ins as modules of a patch: "plugin": "lv2:URI". Each placed
// plug-in gets a plug-in list entry of its own whose pins are its ports, by
// LV2 symbol and numbered by port index, and is hosted as an audio-side
// instance (host::AudioModule) like the pack's modules, so that wires,
// voices, events, logs and `ostra play` treat both alike.
//
//   audio and CV ports       audio pins
//   control input / output   float value pin (log works on outputs)
//   atom port taking MIDI    MIDI pin
//   morph port               control, or CV when an audio wire feeds it;
//                            an auto-morph output is CV when an input is
//   other control input      fed by an audio wire: an audio pin whose value
//                            the port takes where each run begins
//
// Built with lilv where the build finds it (Linux); elsewhere (ostra.exe on
// Windows) every "lv2:" name is refused at the patch check.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/gui_patch.h"
#include "host/plugin_list.h"

namespace ostra::cli::lv2 {

inline constexpr std::string_view kPrefix = "lv2:";
inline bool isLv2(std::string_view plugin) { return plugin.substr(0, kPrefix.size()) == kPrefix; }
// For "no such plug-in": a name that is an LV2 URI without the prefix.
inline std::string prefixHint(std::string_view plugin) {
    if (plugin.find("://") == std::string_view::npos && plugin.substr(0, 4) != "urn:") return "";
    return "; an LV2 plug-in is named \"" + std::string(kPrefix) + std::string(plugin) + "\"";
}

// An atom port's event buffer, what one run of the plug-in gets (and the
// bufsz:sequenceSize it is told): a 16-byte sequence header, then 24 bytes
// for each MIDI message of 1 to 3 bytes. A block whose MIDI for an input
// does not fit is split into more runs, at the frame whose messages do not
// fit; only messages beyond kMidiPerRun at ONE frame of one input cannot be
// given to the plug-in. Those are dropped and counted (MidiDrops), and the
// run's summary warns of them.
inline constexpr uint32_t kSequenceBytes = 16384;
inline constexpr int32_t kMidiPerRun = int32_t((kSequenceBytes - 16) / 24);  // 682

// The MIDI messages a module's instances dropped, per port index. Added to
// on the audio thread (relaxed atomics: no lock, nothing allocated); read
// between blocks or after the run.
struct MidiDrops {
    explicit MidiDrops(size_t ports) : perPort(ports) {}
    std::vector<std::atomic<uint64_t>> perPort;
};

// What the summary says of an input that dropped messages.
struct DroppedMidi {
    std::string input;  // module "synth" (lv2:URI) input "midi_in"
    uint64_t messages = 0;
    std::string warning() const;  // patch_graph.cpp
};

// Whether this build hosts LV2 plug-ins at all.
bool available();

// A port as the host connects it.
struct Port {
    enum class Kind { Audio, Cv, Control, Midi, Atom, Unused };
    uint32_t index = 0;
    Kind kind = Kind::Unused;
    bool input = true;
    bool morph = false;      // a morph port: control, or CV when fed from audio
    bool autoMorph = false;  // an output whose type follows the morph inputs
    bool sampled = false;    // a control input fed from audio: takes its value at each run
    float defaultValue = 0.0f;
    // A control port's range (the values it is held to), times the sample
    // rate for a port whose range is given in its units.
    float minimum = -std::numeric_limits<float>::infinity(), maximum = std::numeric_limits<float>::infinity();
    bool rateScaled = false;
    std::vector<std::pair<float, std::string>> named;  // a control port's named values (scale points), by value
    float lowest(float sampleRate) const { return rateScaled ? minimum * sampleRate : minimum; }
    float highest(float sampleRate) const { return rateScaled ? maximum * sampleRate : maximum; }
};

// A plug-in placed in a patch. Copied per module: a morph port's type is
// the module's own.
struct Placed {
    std::string uri;
    host::PluginInfo info;    // id "lv2:URI"; pin id = port index
    std::vector<Port> ports;  // by index
    const void* plugin = nullptr;  // the plug-in in the world of plug-ins
};

// The plug-in named "lv2:URI", with its pins. Throws std::runtime_error
// with the reason when it is not installed, needs a feature this host does
// not provide, or has a port this host cannot connect.
std::shared_ptr<Placed> place(const std::string& plugin);

// A control input fed by an audio wire: a morph input that supports CV
// becomes CV, and the auto-morph outputs with it; any other takes the
// audio's value where each run begins. Both become audio pins. Returns
// false when the pin is no control input still of control type.
bool feedFromAudio(Placed& placed, int32_t pin);

// The module as a host::Patch (its audio side an instance of the plug-in,
// made here, at build time: nothing is allocated while it processes).
// `drops`, when given, counts what its MIDI inputs drop; it must outlive
// the instance, and may be shared by a module's instances (its voices).
// Throws std::runtime_error when the plug-in cannot be made.
std::unique_ptr<host::Patch> makePatch(const Placed& placed, const host::PatchOptions& options, MidiDrops* drops = nullptr);

// `ostra list lv2` (every installed plug-in: URI, name, class) and `ostra
// list lv2:URI` (each port: symbol, kind, direction, range, default,
// units). Returns the exit status.
int list(std::string_view what, std::ostream& out, std::ostream& err);

}  // namespace ostra::cli::lv2
