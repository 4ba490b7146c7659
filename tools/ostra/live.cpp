#include "tools/ostra/live.h"

#include <nlohmann/json.hpp>

namespace ostra::cli {

using json = nlohmann::ordered_json;

bool toLiveMidi(const uint8_t* bytes, size_t size, uint32_t frame, uint16_t source, LiveMidi& out) {
    if (size < 1 || size > 3 || bytes[0] < 0x80 || bytes[0] > 0xEF) return false;
    for (size_t i = 1; i < size; ++i)
        if (bytes[i] > 0x7F) return false;
    out.frame = frame;
    out.source = source;
    out.size = uint8_t(size);
    for (size_t i = 0; i < 3; ++i) out.bytes[i] = i < size ? bytes[i] : 0;
    return true;
}

namespace {

// "piano.wav" with two pins: piano_1, piano_2; with one: piano.
std::vector<std::string> audioPortNames(const PatchSpec& parsed) {
    std::vector<std::string> names;
    for (const OutputSpec& o : parsed.outputs) {
        if (o.kind != OutputSpec::Kind::Wav) continue;
        std::string stem = std::filesystem::path(o.file).stem().string();
        for (char& c : stem)
            if (c == ':') c = '_';
        for (size_t k = 0; k < o.pins.size(); ++k) {
            std::string name = stem;
            if (o.pins.size() > 1) name.append("_").append(std::to_string(k + 1));
            names.push_back(std::move(name));
        }
    }
    return names;
}

}  // namespace

std::unique_ptr<LiveEngine> makeLiveEngine(const PatchSpec& parsed, const host::Library& library, const LivePatch& live,
                                           float sampleRate, int32_t maxBlock);

LivePatch livePatch(const PatchSpec& parsed, const host::Library& library) {
    LivePatch live;
    for (size_t i = 0; i < parsed.midi.size(); ++i) {
        if (parsed.midi[i].live.empty()) continue;
        live.midiPorts.push_back(parsed.midi[i].live);
        live.midiSource.push_back(int(i));
    }
    // A patch with voices and no live source of its own plays them from a
    // port of ostra's.
    if (live.midiPorts.empty() && parsed.voices.count > 0) {
        live.midiPorts.push_back("midi_in");
        live.midiSource.push_back(-1);
    }
    if (live.midiPorts.empty())
        throw PatchError(parsed.origin + ": nothing to play live: the patch has no \"voices\" and no \"midi\" source marked \"live\"");
    live.audioPorts = audioPortNames(parsed);
    if (live.audioPorts.empty()) throw PatchError(parsed.origin + ": nothing to hear: the patch has no \"wav\" output to send to JACK");
    const PatchSpec* patch = &parsed;
    const host::Library* lib = &library;
    live.make = [patch, lib, ports = live](float sampleRate, int32_t maxBlock) {
        return makeLiveEngine(*patch, *lib, ports, sampleRate, maxBlock);
    };
    return live;
}

std::string takePatch(const std::string& patchText, const LivePatch& live, const std::vector<TakeEvent>& events,
                      float sampleRate, int32_t blockSize, int64_t frames) {
    json root = json::parse(patchText);
    if (!root.contains("midi")) root["midi"] = json::array();
    if (!root["midi"].is_array()) root["midi"] = json::array({root["midi"]});
    json& midi = root["midi"];
    // Live sources in file order are the ports in order; the port ostra
    // adds for the voices becomes a source of its own.
    std::vector<size_t> entry;
    for (size_t i = 0; i < midi.size(); ++i)
        if (midi[i].contains("live")) entry.push_back(i);
    std::vector<size_t> portEntry(live.midiPorts.size());
    for (size_t p = 0, next = 0; p < live.midiPorts.size(); ++p) {
        if (live.midiSource[p] < 0) {
            midi.push_back(json{{"to", "voices"}});
            portEntry[p] = midi.size() - 1;
        } else {
            portEntry[p] = entry.at(next++);
            midi[portEntry[p]].erase("live");
        }
        midi[portEntry[p]]["messages"] = json::array();
    }
    // One message a line: the lists are written by hand into the dump.
    std::vector<std::string> lines(live.midiPorts.size());
    for (const TakeEvent& t : events) {
        if (t.midi.source >= portEntry.size()) continue;
        // frame / rate in full precision: the render rounds it back to the frame.
        std::string m = json(double(t.frame) / double(sampleRate)).dump();
        for (size_t k = 0; k < t.midi.size; ++k) m.append(", ").append(std::to_string(t.midi.bytes[k]));
        std::string& l = lines[t.midi.source];
        l.append(l.empty() ? "\n        [" : ",\n        [").append(m).append("]");
    }
    // Strings built by appending: GCC 12 for Windows sees a false overlap in "literal" + string.
    for (size_t p = 0; p < portEntry.size(); ++p) midi[portEntry[p]]["messages"] = std::string("\x01").append(std::to_string(p));
    if (midi.empty()) root.erase("midi");
    root["sampleRate"] = sampleRate;
    root["blockSize"] = blockSize;
    // The take lasts as long as it was played: its length, not the patch's tail.
    root.erase("tail");
    root["seconds"] = double(frames) / double(sampleRate);
    std::string text = root.dump(2);
    for (size_t p = 0; p < lines.size(); ++p) {
        const std::string mark = std::string("\"\\u0001").append(std::to_string(p)).append("\"");
        const size_t at = text.find(mark);
        if (at != std::string::npos) text.replace(at, mark.size(), std::string("[").append(lines[p]).append(lines[p].empty() ? "]" : "\n      ]"));
    }
    return text + "\n";
}

}  // namespace ostra::cli
