// The patch file parser's own class, shared by its two halves:
// patch_file.cpp (values, pins, the whole file) and patch_sections.cpp (one
// section each). Not for use elsewhere: parsePatch is the interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/ostra/names.h"
#include "tools/ostra/patch_file.h"

namespace ostra::cli::parser {

// Ordered, so that modules keep the order of the file.
using json = nlohmann::ordered_json;
using host::PinInfo;
using host::PluginInfo;

constexpr int kMaxVoices = 4096;
constexpr double kMaxSeconds = 3600.0;
constexpr double kMaxTail = 60.0;

class Parser {
public:
    Parser(const host::PluginList& list, std::string origin, std::filesystem::path folder)
        : list_(list), origin_(std::move(origin)), folder_(std::move(folder)) {}

    PatchSpec run(const std::string& text);

private:
    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw PatchError(shortTokens(origin_ + ": " + (where.empty() ? "" : where + ": ") + what));
    }
    void onlyKeys(const json& j, const std::string& where, std::initializer_list<const char*> allowed) const;
    // json::parse, but a key given twice in one object is a fault named
    // with its place (patch_keys.cpp), where JSON alone keeps the last.
    json parseRefusingDuplicateKeys(const std::string& text) const;
    const json& objectAt(const json& j, const std::string& where) const {
        if (!j.is_object()) fail(where, "expected an object");
        return j;
    }
    double number(const json& j, const std::string& where, double lo, double hi) const;
    int64_t integer(const json& j, const std::string& where, int64_t lo, int64_t hi) const;
    std::string string(const json& j, const std::string& where) const {
        if (!j.is_string()) fail(where, "expected a string");
        return j.get<std::string>();
    }
    int64_t sampleOf(const json& j, const std::string& where) const {
        // Past "seconds" is allowed: the run drops it with a warning.
        return static_cast<int64_t>(std::llround(number(j, where, 0.0, kMaxSeconds) * spec_.sampleRate));
    }

    enum class Want { Input, Output, Any };
    PinRef pinRef(const json& j, const std::string& where, Want want, bool gui) const;
    PinValue value(const ModuleSpec& m, const PinInfo& p, const json& j, const std::string& where) const;
    void modules(const json& j, const json* wires);
    // LV2 control inputs fed by audio wires become audio pins (patch_lv2.cpp).
    void morphs(const json& wires);
    void wires(const json& j);
    void events(const json& j);
    void midi(const json& j, const std::string& where);
    void voices(const json& j);
    void outputs(const json& j);
    HostSpec hostSpec(const json& j, const std::string& where) const;

    const host::PluginList& list_;
    std::string origin_;
    std::filesystem::path folder_;
    PatchSpec spec_;
};

// Enum labels of a pin's metadata: "None=0,Low (Linear)=2" or "off,on".
std::optional<int32_t> enumLabel(const std::string& metadata, const std::string& label);

}  // namespace ostra::cli::parser
