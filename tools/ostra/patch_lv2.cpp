// The patch parser's part for LV2 modules: which morph ports are CV.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "host/pin_values.h"
#include "tools/ostra/lv2.h"
#include "tools/ostra/patch_parser.h"

namespace ostra::cli::parser {

// A control input fed by an audio wire is an audio pin (a morph input CV,
// and an auto-morph output of its module with it, which may make the next
// module's morph input CV): repeated until nothing changes. Wires that do not resolve are left to wires(),
// which names the fault.
void Parser::morphs(const json& wires) {
    if (!wires.is_array()) return;
    // Resolves "module.Pin" or "module.#id" and answers a pair of nulls where wires() would fail.
    // The text is cut at its first full stop, which is right because module names contain none.
    // For "osc.#3" the part after the # is compared with each pin's id written in decimal, so "#3"
    // matches id 3 and "#03" does not.
    auto find = [&](const json& j) -> std::pair<ModuleSpec*, const PinInfo*> {
        if (!j.is_string()) return {nullptr, nullptr};
        const std::string text = j.get<std::string>();
        const size_t dot = text.find('.');
        if (dot == std::string::npos) return {nullptr, nullptr};
        const int m = spec_.findModule(text.substr(0, dot));
        if (m < 0) return {nullptr, nullptr};
        ModuleSpec& ms = spec_.modules[size_t(m)];
        const std::string pin = text.substr(dot + 1);
        for (const PinInfo& p : ms.info->audioPins)
            if (p.name == pin || (pin.size() > 1 && pin[0] == '#' && pin.substr(1) == std::to_string(p.id))) return {&ms, &p};
        return {nullptr, nullptr};
    };
    // The order of wires in the file does not matter. With b to c listed before a to b, the first
    // pass skips b's output as not yet audio, then turns b's input; the second pass can then take
    // the wire to c. The loop ends after a pass in which no call reports a change.
    for (bool changed = true; changed;) {
        changed = false;
        for (const json& w : wires) {
            if (!w.is_array() || w.size() != 2) continue;
            const auto [fromModule, from] = find(w[0]);
            const auto [toModule, to] = find(w[1]);
            // An input that is audio already is skipped, so a port turned in an earlier pass is
            // not fed again.
            if (!from || !to || !toModule->lv2 || !from->isOutput() || !from->isAudio() || !to->isInput() || to->isAudio()) continue;
            // The call stands before the || on purpose: the other way round, one change would
            // short-circuit the rest of the pass.
            changed = lv2::feedFromAudio(*toModule->lv2, to->id) || changed;
        }
    }
}

}  // namespace ostra::cli::parser

namespace ostra::cli {

// Gathers the values a patch sends outside the range of an LV2 control input, one line per input
// however many values there are. Nothing is altered here, the patch is only read.
std::vector<std::string> rangeWarnings(const PatchSpec& p) {
    struct Outside {
        int count = 0;
        float first = 0.0f;
        double at = -1.0;  // seconds of the first, -1 for "set"
    };
    std::map<std::pair<int, int32_t>, Outside> outside;  // (module, pin): in module order
    auto look = [&](int module, int32_t pin, const std::vector<uint8_t>& bytes, double at) {
        const ModuleSpec& m = p.modules[size_t(module)];
        // For an LV2 module the pin id is used as the index of the port, hence the bounds check
        // before the lookup.
        if (!m.lv2 || pin < 0 || size_t(pin) >= m.lv2->ports.size()) return;
        const lv2::Port& port = m.lv2->ports[size_t(pin)];
        if (port.kind != lv2::Port::Kind::Control || !port.input || port.sampled) return;
        const std::optional<float> v = host::floatOfBytes(bytes);
        // A value equal to either end is inside. A NaN compares false both ways, so it is not
        // reported.
        if (!v || !(*v < port.lowest(p.sampleRate) || *v > port.highest(p.sampleRate))) return;
        Outside& o = outside[{module, pin}];
        // The first value seen is the one a warning quotes. "set" is looked at before the events,
        // and Parser::events() sorts those by sample, so it is also the earliest.
        if (o.count++ == 0) o.first = *v, o.at = at;
    };
    for (size_t m = 0; m < p.modules.size(); ++m)
        for (const auto& [pin, value] : p.modules[m].set) look(int(m), pin, value.bytes, -1.0);
    // GUI pins are numbered apart from the audio side, so their ids must not be looked up as
    // ports.
    for (const TimedSet& e : p.events)
        if (!e.pin.gui) look(e.pin.module, e.pin.pinId, e.value.bytes, double(e.sample) / p.sampleRate);
    std::vector<std::string> warnings;
    for (const auto& [key, o] : outside) {
        const ModuleSpec& m = p.modules[size_t(key.first)];
        const lv2::Port& port = m.lv2->ports[size_t(key.second)];
        const host::PinInfo* pin = m.info->audioPin(key.second);
        const float lo = port.lowest(p.sampleRate), hi = port.highest(p.sampleRate);
        char range[96];
        // With no upper bound a value can only have been too low, so naming the lower end is
        // enough; the next case is the mirror image.
        if (std::isinf(hi)) std::snprintf(range, sizeof range, "of at least %g", double(lo));
        else if (std::isinf(lo)) std::snprintf(range, sizeof range, "of at most %g", double(hi));
        else std::snprintf(range, sizeof range, "%g to %g", double(lo), double(hi));
        char line[400];
        char when[64] = "set";
        if (o.at >= 0.0) std::snprintf(when, sizeof when, "at %.3f s", o.at);
        const char* name = pin ? pin->name.c_str() : "?";
        // A single value can be shown with what becomes of it: 1.5 on a range of 0 to 1 is
        // reported as taken as 1.
        if (o.count == 1)
            std::snprintf(line, sizeof line, "module \"%s\" (%s) input \"%s\": %g (%s) is outside its range %s; the plug-in takes %g", m.name.c_str(),
                          m.plugin.c_str(), name, double(o.first), when, range, double(std::clamp(o.first, lo, hi)));
        else
            std::snprintf(line, sizeof line, "module \"%s\" (%s) input \"%s\": %d values are outside its range %s (the first %g, %s); the plug-in takes the nearest end",
                          m.name.c_str(), m.plugin.c_str(), name, o.count, range, double(o.first), when);
        warnings.push_back(line);
    }
    return warnings;
}

}  // namespace ostra::cli
