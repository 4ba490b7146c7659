/*
 * Parses the plug-in list's XML into plain records and looks them up by id. parsePluginList walks
 * the Plugin elements, hands each Audio and GUI group to parsePins, and reads attributes through
 * small helpers that settle what a missing one means. Malformed XML, a wrong root, a non-integer
 * number or an unknown pin direction throws PluginListError and no list is returned, while an
 * unknown datatype is let through as Unknown. The datatype and text conversions are here too.
 */
#include "host/plugin_list.h"

#include <tinyxml2.h>

#include <charconv>
#include <utility>

#include "common/utf.h"

namespace ostra::host {

MpString toWide(std::string_view text) { return utf::utf16FromUtf8<MpChar>(text); }

std::string toUtf8(std::basic_string_view<MpChar> text) { return utf::utf8FromUtf16(text); }

namespace {
// Read in both directions, by parseDatatype and datatypeName, so a new datatype needs just one
// row. Unknown has no row, which is why its name comes out empty.
constexpr std::pair<Datatype, std::string_view> kDatatypeNames[] = {
    {Datatype::Float, "float"}, {Datatype::Int, "int"},   {Datatype::Enum, "enum"}, {Datatype::String, "string"},
    {Datatype::Blob, "blob"},   {Datatype::Midi, "midi"}, {Datatype::Bool, "bool"},
};
}  // namespace

// The match is exact and case-sensitive: "Float" gives Unknown.
Datatype parseDatatype(std::string_view text) noexcept {
    for (const auto& [d, name] : kDatatypeNames)
        if (name == text) return d;
    return Datatype::Unknown;
}

std::string_view datatypeName(Datatype d) noexcept {
    for (const auto& [known, name] : kDatatypeNames)
        if (known == d) return name;
    return {};
}

// Int and Enum pins both give the same two codes, so a caller has to test whether a code is among
// them. The audio rate matters for Float alone; Unknown gives an empty list.
std::vector<int32_t> PinInfo::datatypeCodes() const {
    switch (datatype) {
    case Datatype::Float: return {audioRate ? gmpi::DatatypeAudio : gmpi::DatatypeFloat};
    case Datatype::Int:
    case Datatype::Enum: return {gmpi::DatatypeInt, gmpi::DatatypeEnum};
    case Datatype::String: return {gmpi::DatatypeString};
    case Datatype::Blob: return {gmpi::DatatypeBlob};
    case Datatype::Midi: return {gmpi::DatatypeMidi};
    case Datatype::Bool: return {gmpi::DatatypeBool};
    case Datatype::Unknown: break;
    }
    return {};
}

// The parser does not reject duplicate ids, and the first match wins. The pointer leads into
// audioPins, so it must not be kept across a change to that vector.
const PinInfo* PluginInfo::audioPin(int32_t pinId) const noexcept {
    for (const auto& p : audioPins)
        if (p.id == pinId) return &p;
    return nullptr;
}

const PinInfo* PluginInfo::guiPin(int32_t pinId) const noexcept {
    for (const auto& p : guiPins)
        if (p.id == pinId) return &p;
    return nullptr;
}

const PluginInfo* PluginList::find(std::string_view id) const noexcept {
    for (const auto& p : plugins)
        if (p.id == id) return &p;
    return nullptr;
}

namespace {

// A missing attribute and an empty one both give "", so callers that must tell them apart ask
// Attribute themselves, as hasDefault does. The result is a copy, which outlives the XML document.
std::string text(const tinyxml2::XMLElement* e, const char* name) {
    const char* v = e->Attribute(name);
    return v ? v : "";
}

bool isTrue(const tinyxml2::XMLElement* e, const char* name) { return text(e, name) == "true"; }

// The fallback stands in for a missing attribute only; one that is present but empty throws.
int32_t number(const tinyxml2::XMLElement* e, const char* name, int32_t fallback, const char* what) {
    const char* v = e->Attribute(name);
    if (!v) return fallback;
    int32_t n = 0;
    const std::string_view s(v);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // from_chars takes no leading space or plus sign and may stop early, so the end is checked
    // too: " 3", "+3" and "3x" all throw, as does a number too large for 32 bits.
    if (ec != std::errc() || end != s.data() + s.size())
        throw PluginListError(std::string(what) + ": attribute " + name + " is not an integer: " + v);
    return n;
}

std::vector<PinInfo> parsePins(const tinyxml2::XMLElement* group, const std::string& where) {
    std::vector<PinInfo> pins;
    int32_t index = 0;
    // The index counts every pin, including those with an id of their own: no id, id="5", no id
    // gives 0, 5, 2.
    for (auto* e = group->FirstChildElement("Pin"); e; e = e->NextSiblingElement("Pin"), ++index) {
        PinInfo p;
        p.id = number(e, "id", index, where.c_str());
        p.name = text(e, "name");
        const std::string direction = text(e, "direction");
        if (direction == "out") {
            p.direction = gmpi::DirectionOut;
        } else if (direction.empty() || direction == "in") {
            p.direction = gmpi::DirectionIn;
        } else {
            throw PluginListError(where + ": pin " + p.name + " has direction " + direction);
        }
        p.datatypeText = text(e, "datatype");
        p.datatype = parseDatatype(p.datatypeText);
        p.audioRate = text(e, "rate") == "audio";
        p.hasDefault = e->Attribute("default") != nullptr;
        p.defaultValue = text(e, "default");
        p.metadata = text(e, "metadata");
        p.isFilename = isTrue(e, "isFilename");
        // Without the attribute the pin gets -1, meaning it is bound to no parameter.
        p.parameterId = number(e, "parameterId", -1, where.c_str());
        p.isPrivate = isTrue(e, "private");
        p.hostConnect = text(e, "hostConnect");
        p.linearInput = isTrue(e, "linearInput");
        p.isPolyphonic = isTrue(e, "isPolyphonic");
        pins.push_back(std::move(p));
    }
    return pins;
}

}  // namespace

PluginList parsePluginList(std::string_view xml) {
    // The document and its elements last only for this call, so the records must hold copies.
    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
        throw PluginListError(std::string("plug-in list is not well-formed XML: ") + doc.ErrorStr());
    const auto* root = doc.RootElement();
    // The null test comes first because XML holding nothing but a comment parses without having a
    // root element.
    if (!root || std::string_view(root->Name()) != "PluginList") throw PluginListError("plug-in list has no PluginList root");
    PluginList list;
    for (auto* e = root->FirstChildElement("Plugin"); e; e = e->NextSiblingElement("Plugin")) {
        PluginInfo info;
        info.id = text(e, "id");
        info.name = text(e, "name");
        info.category = text(e, "category");
        info.hasGraphicsApi = e->Attribute("graphicsApi") != nullptr;
        info.graphicsApi = text(e, "graphicsApi");
        info.polyphonicAggregator = isTrue(e, "polyphonicAggregator");
        info.voiceMonitorIgnore = isTrue(e, "voiceMonitorIgnore");
        const std::string where = "plugin " + info.id;
        if (auto* params = e->FirstChildElement("Parameters")) {
            for (auto* p = params->FirstChildElement("Parameter"); p; p = p->NextSiblingElement("Parameter")) {
                ParameterInfo pi;
                // Each earlier Parameter added one entry, so the size is this one's position, the
                // same default id that pins get.
                pi.id = number(p, "id", static_cast<int32_t>(info.parameters.size()), where.c_str());
                pi.name = text(p, "name");
                pi.datatype = parseDatatype(text(p, "datatype"));
                pi.hasDefault = p->Attribute("default") != nullptr;
                pi.defaultValue = text(p, "default");
                pi.isPrivate = isTrue(p, "private");
                pi.ignorePatchChange = isTrue(p, "ignorePatchChange");
                info.parameters.push_back(std::move(pi));
            }
        }
        if (auto* audio = e->FirstChildElement("Audio")) {
            // Set by the element's presence, so an Audio group without pins still counts as an
            // audio side; GUI works the same way.
            info.hasAudio = true;
            info.audioPins = parsePins(audio, where + " Audio");
        }
        if (auto* gui = e->FirstChildElement("GUI")) {
            info.hasGui = true;
            info.guiPins = parsePins(gui, where + " GUI");
        }
        list.plugins.push_back(std::move(info));
    }
    return list;
}

}  // namespace ostra::host
