// The plug-in list a library carries (resource GMPXML on Windows, the XML
// file beside the library elsewhere), parsed into a plain model.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/interfaces/mp_types.h"

namespace ostra::host {

using gmpi::MpChar;
using gmpi::MpString;

// UTF-8 <-> UTF-16 for names and pin values. Malformed input becomes U+FFFD.
MpString toWide(std::string_view utf8);
std::string toUtf8(std::basic_string_view<MpChar> text);

// A pin's or parameter's datatype, parsed once from the list's text.
enum class Datatype : uint8_t { Unknown, Float, Int, Enum, String, Blob, Midi, Bool };
// "float", "int", "enum", "string", "blob", "midi", "bool"; anything else is Unknown.
Datatype parseDatatype(std::string_view text) noexcept;
// The list's word for a known datatype, "" for Unknown.
std::string_view datatypeName(Datatype d) noexcept;
// Int and enum travel alike: a 4-byte integer.
constexpr bool isInteger(Datatype d) noexcept { return d == Datatype::Int || d == Datatype::Enum; }

struct PinInfo {
    int32_t id = 0;                        // numbered 0, 1, 2.. in document order when absent
    std::string name;
    int32_t direction = gmpi::DirectionIn;  // "in" when absent
    Datatype datatype = Datatype::Unknown;
    std::string datatypeText;              // the list's attribute as written, for messages
    bool audioRate = false;                // rate="audio"
    std::string defaultValue;              // the attribute's text, empty when absent
    bool hasDefault = false;
    std::string metadata;
    bool isFilename = false;
    int32_t parameterId = -1;              // -1: not bound to a parameter
    bool isPrivate = false;
    std::string hostConnect;
    bool linearInput = false;
    bool isPolyphonic = false;

    bool isInput() const noexcept { return direction == gmpi::DirectionIn; }
    bool isOutput() const noexcept { return direction == gmpi::DirectionOut; }
    bool isAudio() const noexcept { return audioRate && datatype == Datatype::Float; }
    bool isMidi() const noexcept { return datatype == Datatype::Midi; }
    // The datatype's word, or the list's own text for one not known.
    std::string_view datatypeWord() const noexcept {
        return datatype == Datatype::Unknown ? std::string_view(datatypeText) : datatypeName(datatype);
    }
    // The pin-class datatype codes that may stand for this entry: "int" and
    // "enum" -> 8 or 0, audio-rate "float" -> 5, "float" -> 6, "string" -> 1,
    // "blob" -> 10, "midi" -> 2, "bool" -> 4. Empty for an unknown datatype.
    std::vector<int32_t> datatypeCodes() const;
};

struct ParameterInfo {
    int32_t id = 0;
    std::string name;
    Datatype datatype = Datatype::Unknown;
    std::string defaultValue;
    bool hasDefault = false;
    bool isPrivate = false;
    bool ignorePatchChange = false;
};

struct PluginInfo {
    std::string id;  // the registry identifier
    std::string name;
    std::string category;
    std::string graphicsApi;  // empty when absent
    bool hasGraphicsApi = false;
    bool polyphonicAggregator = false;
    bool voiceMonitorIgnore = false;
    std::vector<ParameterInfo> parameters;
    std::vector<PinInfo> audioPins;  // the Audio element's pins, document order
    std::vector<PinInfo> guiPins;    // the GUI element's pins, document order
    bool hasAudio = false;           // an Audio element is present
    bool hasGui = false;             // a GUI element is present

    const PinInfo* audioPin(int32_t pinId) const noexcept;
    const PinInfo* guiPin(int32_t pinId) const noexcept;
};

struct PluginList {
    std::vector<PluginInfo> plugins;  // document order
    const PluginInfo* find(std::string_view id) const noexcept;
};

struct PluginListError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws PluginListError for text that is not XML or has no PluginList root.
PluginList parsePluginList(std::string_view xml);

}  // namespace ostra::host
