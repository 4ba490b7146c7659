// The sections of a patch file, each checked as it is read.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "tools/ostra/lv2.h"
#include "tools/ostra/patch_parser.h"

namespace ostra::cli::parser {

// Goes over the modules twice: names and plug-ins first, then values and drawing settings. The
// other sections index spec_.modules through their pin references, so this one has to be read
// before them.
void Parser::modules(const json& j, const json* wires) {
    objectAt(j, "modules");
    if (j.empty()) fail("modules", "a patch needs at least one module");
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string where = "modules." + it.key();
        // A full stop separates module and pin in "module.Pin", so a name holding one could not be
        // told apart from a reference.
        if (it.key().empty() || it.key().find('.') != std::string::npos) fail(where, "a module name must be non-empty and contain no full stop");
        const json& mj = objectAt(it.value(), where);
        onlyKeys(mj, where, {"plugin", "set", "gui", "png", "pngSize"});
        if (!mj.contains("plugin")) fail(where, "missing field \"plugin\"");
        ModuleSpec m;
        m.name = it.key();
        m.plugin = string(mj["plugin"], where + ".plugin");
        if (lv2::isLv2(m.plugin)) {
            try {
                // What goes wrong while placing the plug-in is rethrown through fail(), so that it
                // carries the patch's name and the place in it.
                m.lv2 = lv2::place(m.plugin);
            } catch (const std::runtime_error& e) {
                fail(where + ".plugin", e.what());
            }
            // The pin list belongs to what m.lv2 holds, so a port that morphs() turns into audio
            // is seen by the lookups made through info afterwards.
            m.info = &m.lv2->info;
        } else {
            m.info = list_.find(m.plugin);
        }
        if (!m.info) fail(where + ".plugin", "no plug-in \"" + m.plugin + "\" in the library (`ostra list` shows them)" + lv2::prefixHint(m.plugin));
        spec_.modules.push_back(std::move(m));
    }
    // Morph types before values: a CV input takes a constant, not a value.
    if (wires) morphs(*wires);
    // Values second, so that messages can name every module.
    for (size_t i = 0; i < spec_.modules.size(); ++i) {
        ModuleSpec& m = spec_.modules[i];
        const std::string where = "modules." + m.name;
        // Reading a missing key of a const JSON object is not allowed, but this key exists:
        // spec_.modules was filled from the keys of j above.
        const json& mj = j[m.name];
        for (const char* side : {"set", "gui"}) {
            if (!mj.contains(side)) continue;
            const bool gui = std::string(side) == "gui";
            objectAt(mj[side], where + "." + side);
            for (auto p = mj[side].begin(); p != mj[side].end(); ++p) {
                const std::string pw = where + "." + side + "." + p.key();
                // The key is put back together as "module.Pin" so that it is resolved by the same
                // code as the ends of a wire, while the fault still names the place in "set" or
                // "gui".
                const PinRef ref = pinRef(json(m.name + "." + p.key()), pw, Want::Input, gui);
                const PinInfo* info = gui ? m.info->guiPin(ref.pinId) : m.info->audioPin(ref.pinId);
                (gui ? m.gui : m.set)[ref.pinId] = value(m, *info, p.value(), pw);
            }
        }
        if (mj.contains("png")) {
            m.png = string(mj["png"], where + ".png");
            // Checked when the patch is read, so that a module which cannot be drawn is refused
            // before anything runs.
            if (!m.info->hasGraphicsApi || m.info->graphicsApi != "GmpiGui") fail(where + ".png", "\"" + m.plugin + "\" has no drawing GUI");
        }
        if (mj.contains("pngSize")) {
            const json& s = mj["pngSize"];
            if (!s.is_array() || s.size() != 2) fail(where + ".pngSize", "expected [width, height]");
            m.pngWidth = static_cast<int32_t>(integer(s[0], where + ".pngSize[0]", 16, 4096));
            m.pngHeight = static_cast<int32_t>(integer(s[1], where + ".pngSize[1]", 16, 4096));
        }
    }
}

// Checks both ends of each wire for kind and datatype before keeping it. It must run after
// modules(), whose morphs() may have turned a control input into an audio pin; without that, a
// wire from audio to such an input would be refused here.
void Parser::wires(const json& j) {
    if (!j.is_array()) fail("wires", "expected a list of [\"from.Pin\", \"to.Pin\"] pairs");
    for (size_t i = 0; i < j.size(); ++i) {
        const std::string where = "wires[" + std::to_string(i) + "]";
        if (!j[i].is_array() || j[i].size() != 2) fail(where, "expected [\"from.Pin\", \"to.Pin\"]");
        // Braces evaluate from left to right, so when both ends are wrong the source is the one
        // reported.
        WireSpec w{pinRef(j[i][0], where + "[0]", Want::Output, false), pinRef(j[i][1], where + "[1]", Want::Input, false)};
        const PinInfo* out = spec_.modules[size_t(w.from.module)].info->audioPin(w.from.pinId);
        const PinInfo* in = spec_.modules[size_t(w.to.module)].info->audioPin(w.to.pinId);
        if (out->isAudio() != in->isAudio()) fail(where, "an audio pin can only be wired to an audio pin (\"" + out->name + "\" to \"" + in->name + "\")");
        if (out->isMidi() != in->isMidi()) fail(where, "a MIDI pin can only be wired to a MIDI pin (\"" + out->name + "\" to \"" + in->name + "\")");
        // Pins of differing datatype codes may still be wired if both are integers, whatever their
        // kinds. Audio and MIDI pairs have been matched by the two checks above and skip this one.
        if (!out->isAudio() && !out->isMidi() && out->datatypeCodes() != in->datatypeCodes() &&
            !(host::isInteger(out->datatype) && host::isInteger(in->datatype)))
            fail(where, "datatypes differ: \"" + out->name + "\" is " + std::string(out->datatypeWord()) + ", \"" + in->name +
                            "\" is " + std::string(in->datatypeWord()));
        if (w.from.module == w.to.module) fail(where, "a module cannot be wired to itself");
        // Several wires may meet at an audio or MIDI input, but an input that takes values accepts
        // one wire only. The search covers the wires kept so far, so the later of two in the file
        // is the one refused.
        for (const WireSpec& o : spec_.wires)
            if (o.to.module == w.to.module && o.to.pinId == w.to.pinId && !in->isMidi() && !in->isAudio())
                fail(where, "input \"" + w.to.text + "\" is already wired");
        spec_.wires.push_back(std::move(w));
    }
}

// Reads host settings; a field left out keeps the default of HostSpec. It returns the result and
// leaves spec_ alone, so a timed host event can use it with its own place for messages.
HostSpec Parser::hostSpec(const json& j, const std::string& where) const {
    objectAt(j, where);
    onlyKeys(j, where, {"program", "programName", "polyphony", "reserveVoices"});
    HostSpec h;
    if (j.contains("program")) h.program = static_cast<int32_t>(integer(j["program"], where + ".program", 0, 16383));
    if (j.contains("programName")) h.programName = string(j["programName"], where + ".programName");
    if (j.contains("polyphony")) h.polyphony = static_cast<int32_t>(integer(j["polyphony"], where + ".polyphony", 1, 128));
    if (j.contains("reserveVoices")) h.reserveVoices = static_cast<int32_t>(integer(j["reserveVoices"], where + ".reserveVoices", 0, 128));
    return h;
}

// Splits the timed events into two lists, pin values in spec_.events and host changes in
// spec_.hostEvents, each sorted by sample. Pins and values are resolved here, so the modules must
// have been read.
void Parser::events(const json& j) {
    if (!j.is_array()) fail("events", "expected a list");
    for (size_t i = 0; i < j.size(); ++i) {
        const std::string where = "events[" + std::to_string(i) + "]";
        const json& e = objectAt(j[i], where);
        onlyKeys(e, where, {"at", "set", "gui", "value", "host"});
        if (!e.contains("at")) fail(where, "missing field \"at\" (seconds)");
        // Seconds become a sample index at the patch's rate, rounded to the nearest: 0.5 at 44100
        // gives 22050. The sample rate in spec_ must therefore be settled before this section is
        // read.
        const int64_t sample = sampleOf(e["at"], where + ".at");
        const int kinds = int(e.contains("set")) + int(e.contains("gui")) + int(e.contains("host"));
        if (kinds != 1) fail(where, "give exactly one of \"set\", \"gui\" or \"host\"");
        if (e.contains("host")) {
            // Refused rather than ignored, since a "value" next to "host" would have no effect.
            if (e.contains("value")) fail(where + ".value", "a host event takes its values inside \"host\"");
            spec_.hostEvents.push_back({sample, hostSpec(e["host"], where + ".host")});
            continue;
        }
        const bool gui = e.contains("gui");
        const std::string key = gui ? "gui" : "set";
        TimedSet t;
        t.sample = sample;
        t.pin = pinRef(e[key], where + "." + key, Want::Input, gui);
        if (!e.contains("value")) fail(where, "missing field \"value\"");
        const ModuleSpec& m = spec_.modules[size_t(t.pin.module)];
        // The pin id is only meaningful together with its side, so the same flag that resolved the
        // reference must choose the list here.
        const PinInfo* p = gui ? m.info->guiPin(t.pin.pinId) : m.info->audioPin(t.pin.pinId);
        t.value = value(m, *p, e["value"], where + ".value");
        spec_.events.push_back(std::move(t));
    }
    // Stable, so events at the same sample keep the order of the file and the last one written
    // wins its place at the end. settleLength() takes the back of each list as the latest event
    // and relies on this order.
    std::stable_sort(spec_.events.begin(), spec_.events.end(), [](const TimedSet& a, const TimedSet& b) { return a.sample < b.sample; });
    std::stable_sort(spec_.hostEvents.begin(), spec_.hostEvents.end(), [](const TimedHost& a, const TimedHost& b) { return a.sample < b.sample; });
}

// Reads one MIDI input: a single source, turned into timed messages, and a destination. Each
// source ends as the same list of events, so what follows does not care which one was given; a
// live source leaves that list empty.
void Parser::midi(const json& e, const std::string& where) {
    objectAt(e, where);
    onlyKeys(e, where, {"file", "notes", "messages", "live", "to"});
    MidiInputSpec in;
    const int sources = int(e.contains("file")) + int(e.contains("notes")) + int(e.contains("messages")) + int(e.contains("live"));
    if (sources != 1) fail(where, "give exactly one of \"file\", \"notes\", \"messages\" or \"live\"");
    if (e.contains("live")) {
        // Played by `ostra play` from a JACK port: true names it midi_in
        // (midi_in_2, ... for later ones), a string names it. Offline it
        // carries nothing.
        const json& l = e["live"];
        size_t earlier = 0;
        // Live sources named by a string count too, so true given after one source called "keys"
        // becomes midi_in_2, not midi_in.
        for (const MidiInputSpec& m : spec_.midi) earlier += m.live.empty() ? 0 : 1;
        // false is no way of switching a source off: it falls through to the fault below.
        if (l.is_boolean() && l.get<bool>()) {
            in.live = earlier == 0 ? "midi_in" : "midi_in_" + std::to_string(earlier + 1);
        } else if (l.is_string()) {
            in.live = l.get<std::string>();
            // JACK writes a full port name as client:port, so a colon inside the port's own name
            // would be ambiguous.
            if (in.live.empty() || in.live.size() > 64 || in.live.find(':') != std::string::npos)
                fail(where + ".live", "a port name has 1 to 64 characters and no colon");
        } else {
            fail(where + ".live", "expected true or a port name");
        }
        // Needed for numbered names as well: if the first source is called "midi_in_2" by a
        // string, true for the second yields the same name. Sources that are not live have an
        // empty name and cannot match.
        for (const MidiInputSpec& m : spec_.midi)
            if (m.live == in.live) fail(where + ".live", "another live source has the port name \"" + in.live + "\"");
        in.source = "live";
    } else if (e.contains("file")) {
        const std::string name = string(e["file"], where + ".file");
        std::filesystem::path file(name);
        // A relative name is taken from the folder the parser was given, not from the working
        // directory.
        if (file.is_relative()) file = folder_ / file;
        std::vector<uint8_t> bytes;
        // fail() does not return, so the cases need no break after it.
        switch (readSmfFile(file, bytes)) {
            case SmfFileRead::Ok: break;
            case SmfFileRead::CannotOpen: fail(where + ".file", "cannot read MIDI file \"" + name + "\"");
            case SmfFileRead::UnreadableOrTooLarge: fail(where + ".file", "MIDI file \"" + name + "\" is unreadable or too large");
        }
        try {
            in.events = parseSmf(bytes).events;
        } catch (const SmfError& err) {
            fail(where + ".file", name + ": " + err.what());
        }
        in.source = name;
    } else if (e.contains("notes")) {
        // [at, key, velocity, duration] or with a fifth field, the channel 1..16.
        const json& n = e["notes"];
        if (!n.is_array()) fail(where + ".notes", "expected a list of [at, key, velocity, duration(, channel)]");
        // Each note becomes two messages, on and off, so half the message limit is the most that
        // fits.
        if (n.size() > size_t(PatchLimits::kMidiMessages / 2)) fail(where + ".notes", "more than " + std::to_string(PatchLimits::kMidiMessages / 2) + " notes");
        for (size_t i = 0; i < n.size(); ++i) {
            const std::string w = where + ".notes[" + std::to_string(i) + "]";
            if (!n[i].is_array() || n[i].size() < 4 || n[i].size() > 5) fail(w, "expected [at, key, velocity, duration(, channel)]");
            const double at = number(n[i][0], w + "[0]", 0.0, kMaxSeconds);
            const auto key = uint8_t(integer(n[i][1], w + "[1]", 0, 127));
            // Velocity starts at 1 because MIDI reads a note-on with velocity 0 as a note-off.
            const auto vel = uint8_t(integer(n[i][2], w + "[2]", 1, 127));
            const double dur = number(n[i][3], w + "[3]", 0.0, kMaxSeconds);
            // The file counts channels from 1, the status byte from 0; without a fifth field the
            // note goes to the first channel.
            const auto ch = uint8_t(n[i].size() == 5 ? integer(n[i][4], w + "[4]", 1, 16) - 1 : 0);
            // [0.5, 60, 100, 0.25, 2] gives 0x91 60 100 at 0.5 s and 0x81 60 0 at 0.75 s. The pair
            // is pushed on before off, which the stable sort below keeps for a note of duration 0;
            // otherwise that note would be left sounding.
            in.events.push_back({at, {uint8_t(0x90 | ch), key, vel}});
            in.events.push_back({at + dur, {uint8_t(0x80 | ch), key, 0}});
        }
        in.source = "notes";
    } else {
        const json& n = e["messages"];
        if (!n.is_array()) fail(where + ".messages", "expected a list of [at, byte, ...]");
        if (n.size() > size_t(PatchLimits::kMidiMessages)) fail(where + ".messages", "more than " + std::to_string(PatchLimits::kMidiMessages) + " messages");
        for (size_t i = 0; i < n.size(); ++i) {
            const std::string w = where + ".messages[" + std::to_string(i) + "]";
            if (!n[i].is_array() || n[i].size() < 2 || n[i].size() > 4) fail(w, "expected [at, status, data...] with one to three bytes");
            TimedMidi m{number(n[i][0], w + "[0]", 0.0, kMaxSeconds), {}};
            // The first byte must be the status of a channel message, 0x80 to 0xEF, so system
            // messages are refused. The bytes after it are data and stay below 0x80, as a higher
            // value would be read as a new status.
            for (size_t k = 1; k < n[i].size(); ++k) m.bytes.push_back(uint8_t(integer(n[i][k], w + "[" + std::to_string(k) + "]", k == 1 ? 0x80 : 0, k == 1 ? 0xEF : 0x7F)));
            in.events.push_back(std::move(m));
        }
        in.source = "messages";
    }
    // Notes overlap, so their offs are not in time order until now. settleLength() reads the last
    // event as the latest one. Messages at the same time keep the order they were given in.
    std::stable_sort(in.events.begin(), in.events.end(), [](const TimedMidi& a, const TimedMidi& b) { return a.seconds < b.seconds; });
    if (!e.contains("to")) fail(where, "missing field \"to\" (\"voices\" or \"module.MIDI In\")");
    // The bare word cannot be mistaken for a pin, even if a module is called "voices", because a
    // pin reference has a full stop in it.
    if (e["to"].is_string() && e["to"].get<std::string>() == "voices") {
        in.toVoices = true;
    } else {
        in.pin = pinRef(e["to"], where + ".to", Want::Input, false);
        if (!spec_.modules[size_t(in.pin.module)].info->audioPin(in.pin.pinId)->isMidi()) fail(where + ".to", "\"" + in.pin.text + "\" is not a MIDI input");
    }
    spec_.midi.push_back(std::move(in));
}

// Marks the modules that are made once per voice and notes which of their inputs the host drives.
// It reads spec_.wires to find conflicts, so wires() must have run before; otherwise an input both
// wired and driven would pass.
void Parser::voices(const json& j) {
    const std::string where = "voices";
    objectAt(j, where);
    onlyKeys(j, where, {"count", "modules", "pitch", "gate", "trigger", "velocity", "midi"});
    spec_.voices.count = static_cast<int>(j.contains("count") ? integer(j["count"], where + ".count", 1, kMaxVoices) : 16);
    if (!j.contains("modules") || !j["modules"].is_array() || j["modules"].empty()) fail(where + ".modules", "expected a list of the modules of one voice");
    for (size_t i = 0; i < j["modules"].size(); ++i) {
        const std::string w = where + ".modules[" + std::to_string(i) + "]";
        const int m = spec_.findModule(string(j["modules"][i], w));
        if (m < 0) fail(w, "no module named \"" + j["modules"][i].get<std::string>() + "\"");
        if (!spec_.modules[size_t(m)].png.empty()) fail(w, "a drawn module (\"png\") cannot be part of a voice");
        // The flags are set for the whole list before any pin is looked at, since the pin checks
        // below depend on them. Naming a module twice changes nothing.
        spec_.modules[size_t(m)].voice = true;
    }
    // The order is fixed here, not taken from the file: if "gate" and "pitch" claim the same
    // input, "gate" is the one reported.
    for (const char* k : {"pitch", "gate", "trigger", "velocity"}) {
        if (!j.contains(k)) continue;
        std::vector<PinRef>& slot = std::string(k) == "pitch" ? spec_.voices.pitch
                                    : std::string(k) == "gate" ? spec_.voices.gate
                                    : std::string(k) == "trigger" ? spec_.voices.trigger
                                                                    : spec_.voices.velocity;
        // One pin, or a list of pins that all follow it.
        const bool many = j[k].is_array();
        if (many && (j[k].empty() || j[k].size() > 64)) fail(where + "." + k, "expected a pin or a list of one to 64 pins");
        // A pin given alone is treated as a list of one, but its fault is named without an index.
        for (size_t i = 0; i < (many ? j[k].size() : 1); ++i) {
            const std::string w = many ? where + "." + k + "[" + std::to_string(i) + "]" : where + "." + k;
            PinRef r = pinRef(many ? j[k][i] : j[k], w, Want::Input, false);
            const ModuleSpec& m = spec_.modules[size_t(r.module)];
            if (!m.voice) fail(w, "module \"" + m.name + "\" is not one of the voice modules");
            if (!m.info->audioPin(r.pinId)->isAudio()) fail(w, "\"" + r.text + "\" is not an audio input");
            for (const WireSpec& wire : spec_.wires)
                if (wire.to.module == r.module && wire.to.pinId == r.pinId) fail(w, "\"" + r.text + "\" is wired; the host cannot drive it too");
            // The list being filled is among the four, so a pin repeated within one list is
            // refused as well. The new pin is added only after the search, or it would find
            // itself.
            for (const auto* list : {&spec_.voices.pitch, &spec_.voices.gate, &spec_.voices.trigger, &spec_.voices.velocity})
                for (const PinRef& o : *list)
                    if (o.module == r.module && o.pinId == r.pinId) fail(w, "\"" + r.text + "\" is driven by the voices already");
            slot.push_back(r);
        }
    }
    if (j.contains("midi")) {
        PinRef r = pinRef(j["midi"], where + ".midi", Want::Output, false);
        const ModuleSpec& m = spec_.modules[size_t(r.module)];
        if (!m.info->audioPin(r.pinId)->isMidi()) fail(where + ".midi", "\"" + r.text + "\" is not a MIDI output");
        // A voice module has one instance per voice, so there would be no single stream of notes
        // to play the voices from.
        if (m.voice) fail(where + ".midi", "module \"" + m.name + "\" is a voice module; voices are played from outside them");
        spec_.voices.midiFrom = r;
    }
    // Tested last, when both lists are filled; an empty list in the file has been refused above,
    // so empty here means the key was left out.
    if (spec_.voices.gate.empty() && spec_.voices.trigger.empty()) fail(where, "a voice needs a \"gate\" or a \"trigger\" pin to start notes");
}

// Checks what each output records and the name it is written under, so that a faulty request is
// refused before rendering starts. Pins are resolved against the modules read earlier.
void Parser::outputs(const json& j) {
    if (!j.is_array()) fail("outputs", "expected a list");
    std::set<std::string> files;
    for (size_t i = 0; i < j.size(); ++i) {
        const std::string where = "outputs[" + std::to_string(i) + "]";
        const json& o = objectAt(j[i], where);
        onlyKeys(o, where, {"pin", "pins", "wav", "log", "smf", "format", "gain"});
        OutputSpec out;
        const int kinds = int(o.contains("wav")) + int(o.contains("log")) + int(o.contains("smf"));
        if (kinds != 1) fail(where, "give exactly one of \"wav\", \"log\" or \"smf\"");
        const char* kind = o.contains("wav") ? "wav" : o.contains("log") ? "log" : "smf";
        out.kind = o.contains("wav") ? OutputSpec::Kind::Wav : o.contains("log") ? OutputSpec::Kind::Log : OutputSpec::Kind::Smf;
        out.file = string(o[kind], where + "." + kind);
        const std::filesystem::path fp(out.file);
        // A name with a folder in it, such as "../a.wav", has a parent path and is refused by that
        // test. "." and ".." have none, so they are compared by themselves.
        if (out.file.empty() || fp.is_absolute() || fp.has_parent_path() || out.file == "." || out.file == "..")
            fail(where + "." + kind, "an output is a plain file name inside the output folder, not \"" + out.file + "\"");
        if (const std::string why = badOutputName(out.file); !why.empty()) fail(where + "." + kind, "\"" + out.file + "\": " + why);
        // Two outputs under one name would overwrite each other. The comparison is exact, upper
        // and lower case included.
        if (!files.insert(out.file).second) fail(where + "." + kind, "\"" + out.file + "\" is written by another output too");
        // Equal means both were given or neither was, and either is a fault.
        if (o.contains("pin") == o.contains("pins")) fail(where, "give \"pin\" or \"pins\"");
        if (o.contains("pin")) {
            out.pins.push_back(pinRef(o["pin"], where + ".pin", Want::Output, false));
        } else {
            if (!o["pins"].is_array() || o["pins"].empty() || o["pins"].size() > 16) fail(where + ".pins", "expected a list of one to 16 pins");
            for (size_t k = 0; k < o["pins"].size(); ++k) out.pins.push_back(pinRef(o["pins"][k], where + ".pins[" + std::to_string(k) + "]", Want::Output, false));
        }
        // The kind of output must suit each pin: audio goes to a WAV, MIDI to an SMF, and a log
        // takes whatever is not audio, MIDI included.
        for (const PinRef& r : out.pins) {
            const PinInfo* p = spec_.modules[size_t(r.module)].info->audioPin(r.pinId);
            if (out.kind == OutputSpec::Kind::Wav && !p->isAudio()) fail(where, "\"" + r.text + "\" is not an audio output; a WAV records audio");
            if (out.kind == OutputSpec::Kind::Smf && !p->isMidi()) fail(where, "\"" + r.text + "\" is not a MIDI output; an SMF records MIDI");
            if (out.kind == OutputSpec::Kind::Log && p->isAudio()) fail(where, "\"" + r.text + "\" is an audio output; record it as \"wav\"");
        }
        if (out.kind != OutputSpec::Kind::Wav && out.pins.size() != 1) fail(where, "a log or SMF records one pin");
        // Refused for a log or SMF, where the setting would have no effect.
        for (const char* key : {"format", "gain"})
            if (o.contains(key) && out.kind != OutputSpec::Kind::Wav) fail(where + "." + key, std::string("only a \"wav\" output has a ") + key);
        if (o.contains("format")) {
            const std::string name = string(o["format"], where + ".format");
            const std::optional<AudioFormat> f = audioFormatNamed(name);
            if (!f) fail(where + ".format", "no format \"" + name + "\" (\"float\", \"pcm16\", \"pcm24\" or \"flac\")");
            // A format can be known by name and still be one this build lacks, which deserves its
            // own message.
            if (!canWrite(*f)) fail(where + ".format", "this build writes no " + name);
            out.format = *f;
        }
        // Players and editors go by the name: a FLAC file named .wav, or a
        // WAV named .flac, would not open as what it is.
        if (out.kind == OutputSpec::Kind::Wav) {
            // Lower case first, so that "take.WAV" is caught too. The lambda takes an unsigned
            // char because tolower is undefined for negative values, which a plain char can hold
            // for bytes outside ASCII.
            std::string ext = fp.extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            // Has to come after "format" is read; without that field the default of OutputSpec
            // decides. Only the two misleading pairs are refused, so a name with some other
            // extension, or none, passes.
            const bool flac = out.format == AudioFormat::Flac;
            if (flac && ext == ".wav") fail(where + ".wav", "\"" + out.file + "\" would hold FLAC (\"format\": \"flac\"): name it .flac");
            if (!flac && ext == ".flac") fail(where + ".wav", "\"" + out.file + "\" would hold a WAV file: give \"format\": \"flac\", or name it .wav");
        }
        if (o.contains("gain")) out.gainDb = number(o["gain"], where + ".gain", OutputSpec::kMinGainDb, OutputSpec::kMaxGainDb);
        spec_.outputs.push_back(std::move(out));
    }
}

}  // namespace ostra::cli::parser
