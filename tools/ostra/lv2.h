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

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/gui_patch.h"
#include "host/plugin_list.h"

namespace ostra::cli::lv2 {

inline constexpr std::string_view kPrefix = "lv2:";
inline bool isLv2(std::string_view plugin) { return plugin.substr(0, kPrefix.size()) == kPrefix; }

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
// Throws std::runtime_error when the plug-in cannot be made.
std::unique_ptr<host::Patch> makePatch(const Placed& placed, const host::PatchOptions& options);

// `ostra list lv2` (every installed plug-in: URI, name, class) and `ostra
// list lv2:URI` (each port: symbol, kind, direction, range, default,
// units). Returns the exit status.
int list(std::string_view what, std::ostream& out, std::ostream& err);

}  // namespace ostra::cli::lv2
