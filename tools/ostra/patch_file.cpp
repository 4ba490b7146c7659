/*
 * Turns the JSON text of a patch into a PatchSpec, or throws an error that names the field at
 * fault. parsePatch makes a Parser for one text, and its run reads the fields in a fixed order
 * into spec_, since later fields refer to modules read earlier. pinRef resolves "module.Pin name"
 * texts and value converts JSON to what a pin's datatype takes. Once the fields are read, run
 * makes the checks that span several of them: wired inputs that are also set, clashing file names,
 * then length and size. The helpers count on fail not returning.
 */
#include "tools/ostra/patch_file.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "host/gui_module.h"
#include "host/pin_values.h"
#include "tools/ostra/lv2.h"
#include "tools/ostra/output_commit.h"
#include "tools/ostra/patch_parser.h"

namespace ostra::cli {

namespace parser {

// Refuses a misspelt field instead of ignoring it. An empty where means the top level, so the path
// is the bare key there and "where.key" below it.
void Parser::onlyKeys(const json& j, const std::string& where, std::initializer_list<const char*> allowed) const {
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* k) { return it.key() == k; })) {
            std::string names;
            for (const char* k : allowed) names += std::string(names.empty() ? "" : ", ") + k;
            fail(where.empty() ? it.key() : where + "." + it.key(), "unknown field (expected one of: " + names + ")");
        }
    }
}

double Parser::number(const json& j, const std::string& where, double lo, double hi) const {
    if (!j.is_number()) fail(where, "expected a number");
    const double v = j.get<double>();
    // NaN compares false with both bounds, so isfinite has to catch it. The bounds are printed
    // through json because its dump is short: 0.001 stays "0.001", where std::to_string gives
    // "0.001000".
    if (!std::isfinite(v) || v < lo || v > hi) fail(where, "value " + j.dump() + " is outside " + json(lo).dump() + " to " + json(hi).dump());
    return v;
}

int64_t Parser::integer(const json& j, const std::string& where, int64_t lo, int64_t hi) const {
    if (j.is_number_integer()) {
        // Unsigned values above the signed range compare as out of range.
        const int64_t v = j.is_number_unsigned() && j.get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : j.get<int64_t>();
        if (v < lo || v > hi) fail(where, "value " + j.dump() + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
        return v;
    }
    // A whole number written as a float is accepted: 4.8e4 gives 48000, while 0.5 falls through to
    // the failure below. The range test comes before the cast, which is undefined for a double
    // that does not fit.
    if (j.is_number_float()) {
        const double d = j.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && d >= double(lo) && d <= double(hi)) return static_cast<int64_t>(d);
    }
    fail(where, "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
}

PinRef Parser::pinRef(const json& j, const std::string& where, Want want, bool gui) const {
    const std::string text = string(j, where);
    // The split is at the first full stop, so a pin name may contain more of them: "osc.Freq.Hi"
    // is pin "Freq.Hi" of module "osc". Both halves are non-empty after the test below, which
    // makes pinName[0] a real character.
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
        fail(where, "\"" + text + "\" is not of the form \"module.Pin name\"");
    const std::string moduleName = text.substr(0, dot), pinName = text.substr(dot + 1);
    const int m = spec_.findModule(moduleName);
    if (m < 0) fail(where, "no module named \"" + moduleName + "\"");
    const ModuleSpec& ms = spec_.modules[size_t(m)];
    const auto& pins = gui ? ms.info->guiPins : ms.info->audioPins;
    std::vector<const PinInfo*> found;
    // After "#" the id is compared as text, so "#7" finds pin 7 but "#07" does not.
    if (pinName[0] == '#') {
        for (const PinInfo& p : pins)
            if (pinName.compare(1, std::string::npos, std::to_string(p.id)) == 0) found.push_back(&p);
    } else {
        for (const PinInfo& p : pins)
            if (p.name == pinName) found.push_back(&p);
    }
    if (found.empty())
        fail(where, "no such " + std::string(gui ? "GUI " : "") + "pin on \"" + ms.plugin + "\" (`ostra list " + ms.plugin + "` shows its pins)");
    // An input and an output may share a name, and the wanted direction then picks one. A single
    // match is left in place even when its direction is wrong, so that the checks below can say
    // what it is.
    if (found.size() > 1 && want != Want::Any) {
        found.erase(std::remove_if(found.begin(), found.end(), [&](const PinInfo* p) { return want == Want::Input ? !p->isInput() : !p->isOutput(); }), found.end());
    }
    if (found.size() > 1) fail(where, "pin name \"" + pinName + "\" is ambiguous on \"" + ms.plugin + "\"; name it by id, e.g. \"" + moduleName + ".#" + std::to_string(found[0]->id) + "\"");
    if (found.empty()) fail(where, "pin \"" + pinName + "\" on \"" + ms.plugin + "\" is not an " + (want == Want::Input ? "input" : "output"));
    const PinInfo& p = *found[0];
    if (want == Want::Input && !p.isInput()) fail(where, "pin \"" + pinName + "\" on \"" + ms.plugin + "\" is an output, not an input");
    if (want == Want::Output && !p.isOutput()) fail(where, "pin \"" + pinName + "\" on \"" + ms.plugin + "\" is an input, not an output");
    // The module is kept as an index into spec_.modules, so the order of that vector must not
    // change once references exist.
    return PinRef{m, p.id, gui, text};
}

std::optional<int32_t> enumLabel(const std::string& metadata, const std::string& label) {
    // The label as written, without its outer spaces, as the list's labels.
    const size_t first = label.find_first_not_of(' ');
    // Only spaces are trimmed, not tabs: "  Sine " is looked up as "Sine". A label made of spaces
    // alone becomes the empty string, because find_last_not_of would have nothing to find.
    const std::string want = first == std::string::npos ? "" : label.substr(first, label.find_last_not_of(' ') - first + 1);
    for (const host::EnumChoice& c : host::enumChoices(metadata))
        if (c.label == want) return c.value;
    return std::nullopt;
}

// Audio pins get their value in v.audio; for the others it is encoded into v.bytes by datatype.
// The order of the branches matters: an LV2 port's string value must be tried before the plain
// Float branch, which takes only numbers.
PinValue Parser::value(const ModuleSpec& m, const PinInfo& p, const json& j, const std::string& where) const {
    PinValue v;
    if (p.isOutput()) fail(where, "\"" + p.name + "\" is an output; only inputs take values");
    if (p.isAudio()) {
        v.audio = static_cast<float>(number(j, where, -1e6, 1e6));
        return v;
    }
    using host::Datatype;
    const Datatype d = p.datatype;
    if (host::isInteger(d)) {
        // A string is looked up among the pin's choices and stored as that choice's number; a JSON
        // number is stored without being compared with the choices.
        if (j.is_string()) {
            const auto label = enumLabel(p.metadata, j.get<std::string>());
            if (!label) fail(where, "\"" + j.get<std::string>() + "\" is not one of the choices of \"" + p.name + "\" (" + p.metadata + ")");
            v.bytes = host::bytesOfInt(*label);
        } else {
            v.bytes = host::bytesOfInt(static_cast<int32_t>(integer(j, where, INT32_MIN, INT32_MAX)));
        }
    } else if (d == Datatype::Float && j.is_string() && m.lv2 && size_t(p.id) < m.lv2->ports.size()) {
        // An LV2 port's named value (scale point), by its name.
        const auto& named = m.lv2->ports[size_t(p.id)].named;
        const std::string label = j.get<std::string>();
        const auto it = std::find_if(named.begin(), named.end(), [&](const auto& n) { return n.second == label; });
        if (it == named.end()) {
            if (named.empty()) fail(where, "expected a number");
            std::string names;
            for (const auto& [number, name] : named) names += (names.empty() ? "" : ", ") + name;
            fail(where, "\"" + label + "\" is not one of the named values of \"" + p.name + "\" (" + names + ")");
        }
        v.bytes = host::bytesOfNumber(d, it->first);
    } else if (d == Datatype::Float) {
        v.bytes = host::bytesOfNumber(d, number(j, where, -3.4e38, 3.4e38));
    } else if (d == Datatype::Bool) {
        // Besides true and false, 0 and 1 are accepted; 2 is refused rather than read as true.
        v.bytes = host::bytesOfBool(j.is_boolean() ? j.get<bool>() : integer(j, where, 0, 1) != 0);
    } else if (d == Datatype::String) {
        const std::string s = string(j, where);
        if (p.isFilename && p.metadata == "sf2" && !s.empty()) {
            std::filesystem::path file = host::toWide(s).empty() ? std::filesystem::path() : std::filesystem::path(s);
            // A relative path is taken from the patch's folder, not from the current folder of the
            // process. An empty name skips the check.
            if (file.is_relative()) file = folder_ / file;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec))
                fail(where, "sound font \"" + s + "\" not found" + (s.find("TimGM6mb") != std::string::npos ? " (Debian package timgm6mb-soundfont; tools/setup-debian.sh installs it)" : ""));
        }
        // The pin gets the text as written; the path joined with folder_ serves only the check
        // above.
        v.bytes = host::bytesOfText(s);
    } else if (d == Datatype::Blob) {
        if (!j.is_array()) fail(where, "expected an array of byte values");
        size_t i = 0;
        // The index goes into the path, so a bad third byte is reported at "[2]". An empty array
        // gives an empty value.
        for (const json& b : j) v.bytes.push_back(static_cast<uint8_t>(integer(b, where + "[" + std::to_string(i++) + "]", 0, 255)));
    } else if (d == Datatype::Midi) {
        fail(where, "\"" + p.name + "\" is a MIDI pin; feed it from \"midi\" or a wire");
    } else {
        fail(where, "pin \"" + p.name + "\" of \"" + m.plugin + "\" has datatype \"" + std::string(p.datatypeWord()) + "\", which takes no value here");
    }
    return v;
}


PatchSpec Parser::run(const std::string& text) {
    json root;
    try {
        root = parseRefusingDuplicateKeys(text);
    } catch (const json::parse_error& e) {
        // Line and column of the fault, from its byte position.
        const size_t at = std::min<size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
        const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        const size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
        const size_t column = at - (lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1) + 1;
        fail("line " + std::to_string(line) + ", column " + std::to_string(column), "not valid JSON");
    }
    if (!root.is_object()) fail("", "a patch is a JSON object");
    onlyKeys(root, "", {"sampleRate", "blockSize", "seconds", "tail", "modules", "wires", "events", "midi", "voices", "outputs", "host"});
    spec_.origin = origin_;
    spec_.folder = folder_;
    if (root.contains("sampleRate")) spec_.sampleRate = static_cast<float>(number(root["sampleRate"], "sampleRate", 8000, 384000));
    if (root.contains("blockSize")) spec_.blockSize = static_cast<int32_t>(integer(root["blockSize"], "blockSize", 1, 4096));
    if (root.contains("seconds")) {
        // The two are refused together before either range is looked at, so spec_ holds one given
        // length at most.
        if (root.contains("tail")) fail("tail", "a run with \"seconds\" has no tail; give one or the other");
        spec_.seconds = number(root["seconds"], "seconds", 0.001, kMaxSeconds);
        spec_.secondsGiven = true;
    }
    if (root.contains("tail")) spec_.tail = number(root["tail"], "tail", 0.0, kMaxTail);
    if (!root.contains("modules")) fail("", "missing field \"modules\"");
    // Modules come first because pinRef finds them by name in spec_.modules; a wire, event or
    // output read earlier would find none.
    modules(root["modules"], root.contains("wires") ? &root["wires"] : nullptr);
    if (root.contains("wires")) wires(root["wires"]);
    if (root.contains("voices")) voices(root["voices"]);
    if (root.contains("events")) events(root["events"]);
    if (root.contains("midi")) {
        const json& m = root["midi"];
        // "midi" may be one object or an array of them; the error path carries an index only for
        // the array.
        if (m.is_array()) {
            for (size_t i = 0; i < m.size(); ++i) midi(m[i], "midi[" + std::to_string(i) + "]");
        } else {
            midi(m, "midi");
        }
        // This needs "voices" to have been read already, as a count of 0 stands for a patch
        // without voices.
        for (const MidiInputSpec& in : spec_.midi)
            if (in.toVoices && spec_.voices.count == 0) fail("midi", "MIDI goes to \"voices\" but the patch has no \"voices\"");
    }
    if (root.contains("outputs")) outputs(root["outputs"]);
    // A wired input takes what the wire carries; a value for it as well
    // would be silently lost.
    auto wired = [&](int module, int32_t pin) {
        return std::any_of(spec_.wires.begin(), spec_.wires.end(), [&](const WireSpec& w) { return w.to.module == module && w.to.pinId == pin; });
    };
    for (size_t m = 0; m < spec_.modules.size(); ++m)
        for (const auto& [pin, v] : spec_.modules[m].set)
            if (wired(int(m), pin)) fail("modules." + spec_.modules[m].name + ".set." + spec_.modules[m].info->audioPin(pin)->name, "the input is wired; it cannot also be set");
    // Events on GUI pins are passed over: their pinId comes from guiPins, a separate list from
    // audioPins, so it could match the id of an unrelated wired pin.
    for (size_t i = 0; i < spec_.events.size(); ++i)
        if (!spec_.events[i].pin.gui && wired(spec_.events[i].pin.module, spec_.events[i].pin.pinId))
            fail("events", "\"" + spec_.events[i].pin.text + "\" is wired; it cannot also be set");
    if (root.contains("host")) spec_.host = hostSpec(root["host"], "host");
    // Collects the names already taken, first those of the outputs, then each drawing as it
    // passes. Two modules with the png "a.png" therefore fail at the second one, where insert
    // reports the name as present.
    std::set<std::string> written;
    for (const OutputSpec& o : spec_.outputs) written.insert(o.file);
    for (const ModuleSpec& m : spec_.modules) {
        if (m.png.empty()) continue;
        const std::filesystem::path fp(m.png);
        // "." and ".." have no parent path and are not absolute, so they need their own test.
        if (fp.is_absolute() || fp.has_parent_path() || m.png == "." || m.png == "..")
            fail("modules." + m.name + ".png", "a drawing is a plain file name inside the output folder, not \"" + m.png + "\"");
        if (const std::string why = badOutputName(m.png); !why.empty()) fail("modules." + m.name + ".png", "\"" + m.png + "\": " + why);
        if (!written.insert(m.png).second) fail("modules." + m.name + ".png", "\"" + m.png + "\" is written by another output too");
    }
    // Files the modules write (recorder takes) go among the outputs: each
    // name must stay inside the output folder and be no output's name.
    auto checkModuleFile = [&](const ModuleSpec& m, const PinInfo& p, const std::string& name, const std::string& where) {
        const std::string pin = "module \"" + m.name + "\" pin \"" + p.name + "\"";
        // The text is checked as given, before takeFileName changes it; the later checks use the
        // name the take will really have. With "take.aif" on the pin, the file is "take.wav", and
        // an output called "take.wav" makes it fail.
        if (!isPlainFileName(name))
            fail(where, pin + ": \"" + name + "\" is not a plain file name; a module writes only inside the output folder");
        const std::string file = takeFileName(name);
        if (const std::string why = badOutputName(file); !why.empty()) fail(where, pin + ": \"" + file + "\": " + why);
        if (written.count(file)) fail(where, pin + ": its file \"" + file + "\" has the name of an output");
    };
    for (const ModuleSpec& m : spec_.modules)
        for (const PinInfo& p : m.info->audioPins) {
            if (!writesFile(p)) continue;
            // A pin that is neither set nor wired keeps its default, which names a file just as
            // well, so the default goes through the same check.
            const auto set = m.set.find(p.id);
            // A wired name arrives during the run, where the module's host refuses it.
            if (wired(int(&m - spec_.modules.data()), p.id)) continue;
            if (set != m.set.end()) checkModuleFile(m, p, host::toUtf8(host::stringOfBytes(set->second.bytes)), "modules." + m.name + ".set." + p.name);
            else checkModuleFile(m, p, p.defaultValue, "modules." + m.name + " (\"" + p.name + "\" left at its default)");
        }
    // An event can change the file name during the run, so each such value is checked here too,
    // not only the one the pin starts with.
    for (size_t i = 0; i < spec_.events.size(); ++i) {
        const TimedSet& e = spec_.events[i];
        if (e.pin.gui) continue;
        const ModuleSpec& m = spec_.modules[size_t(e.pin.module)];
        const PinInfo* p = m.info->audioPin(e.pin.pinId);
        if (writesFile(*p)) checkModuleFile(m, *p, host::toUtf8(host::stringOfBytes(e.value.bytes)), "events (\"" + e.pin.text + "\")");
    }
    // The length is settled before checkPatch, which multiplies totalSamples() by the channels of
    // the wav outputs to limit what is recorded.
    settleLength(spec_);
    checkPatch(spec_);
    // This empties spec_, so a Parser is good for one run.
    return std::move(spec_);
}


}  // namespace parser


// Compares names exactly and returns the first match, or -1, which callers must test before using
// it as an index.
int PatchSpec::findModule(const std::string& name) const {
    for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i].name == name) return static_cast<int>(i);
    return -1;
}

// Gives one pair of module indices per wire, in the order of wires and without the pins. Two wires
// between the same modules give the same pair twice. The search for cycles in checkPatch works on
// this list.
std::vector<std::pair<int, int>> PatchSpec::moduleWires() const {
    std::vector<std::pair<int, int>> ends;
    ends.reserve(wires.size());
    for (const WireSpec& w : wires) ends.emplace_back(w.from.module, w.to.module);
    return ends;
}

PatchSpec parsePatch(const std::string& text, const host::PluginList& list, const std::string& origin, const std::filesystem::path& folder) {
    try {
        return parser::Parser(list, origin, folder).run(text);
    } catch (const parser::json::exception& e) {
        // A type fault the checks above did not foresee still names the file.
        throw PatchError(shortTokens(origin + ": " + e.what()));
    }
}

// Lists the outputs first, then the drawings, each group in patch order. Takes written by modules
// are not among them; ModuleFiles records those in owners() during the run.
std::vector<std::string> outputFiles(const PatchSpec& parsed) {
    std::vector<std::string> files;
    for (const OutputSpec& o : parsed.outputs) files.push_back(o.file);
    for (const ModuleSpec& m : parsed.modules)
        if (!m.png.empty()) files.push_back(m.png);
    return files;
}

}  // namespace ostra::cli
