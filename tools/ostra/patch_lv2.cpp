// The patch parser's part for LV2 modules: which morph ports are CV.
#include "tools/ostra/lv2.h"
#include "tools/ostra/patch_parser.h"

namespace ostra::cli::parser {

// A control input fed by an audio wire is an audio pin (a morph input CV,
// and an auto-morph output of its module with it, which may make the next
// module's morph input CV): repeated until nothing changes. Wires that do not resolve are left to wires(),
// which names the fault.
void Parser::morphs(const json& wires) {
    if (!wires.is_array()) return;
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
    for (bool changed = true; changed;) {
        changed = false;
        for (const json& w : wires) {
            if (!w.is_array() || w.size() != 2) continue;
            const auto [fromModule, from] = find(w[0]);
            const auto [toModule, to] = find(w[1]);
            if (!from || !to || !toModule->lv2 || !from->isOutput() || !from->isAudio() || !to->isInput() || to->isAudio()) continue;
            changed = lv2::feedFromAudio(*toModule->lv2, to->id) || changed;
        }
    }
}

}  // namespace ostra::cli::parser
