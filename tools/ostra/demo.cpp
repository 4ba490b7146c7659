/*
 * Computes a note list, then embeds it in one JSON object that also holds the modules, wires,
 * voices, timed events and outputs, and returns that object as text. Nothing is opened or played
 * here; the font path goes in as given.
 */
#include "tools/ostra/demo.h"

#include <nlohmann/json.hpp>

namespace ostra::cli {

std::string demoPatch(const std::string& font) {
    using nlohmann::json;
    // A C major phrase and a closing chord: [seconds, key, velocity, length].
    json notes = json::array();
    const int melody[] = {60, 64, 67, 72, 71, 67, 64, 65, 62, 59, 60};
    double t = 0.1;
    // Starts are 0.25 s apart and notes last 0.22 s, so each ends 0.03 s before the next. Eleven
    // keys from 0.1 s put the last at 2.6 s and leave t at 2.85.
    for (int key : melody) {
        notes.push_back(json::array({t, key, 96, 0.22}));
        t += 0.25;
    }
    // t stays put, so the four keys start together at 2.85 s and end at 4.05 s, inside the 4.5 s
    // length; a longer melody needs "seconds" raised too.
    for (int key : {48, 55, 64, 72}) notes.push_back(json::array({t, key, 84, 1.2}));
    // Wires need the explicit json::array: a braced list of two-string lists would otherwise
    // become an object keyed by the first strings.
    json patch = {
        {"sampleRate", 44100},
        {"blockSize", 64},
        {"seconds", 4.5},
        {"modules",
         {{"loader", {{"plugin", "SampleLoader4Gui"}, {"set", {{"Filename", font}, {"Bank", 0}, {"Patch", 0}}}}},
          {"gate", {{"plugin", "qv midi on off"}, {"set", {{"On", 1}, {"Channel", -1}}}}},
          {"osc", {{"plugin", "SampleOscillator3"}, {"set", {{"On/Off", 1}, {"Quality", "High (sinc8)"}}}}},
          {"scope", {{"plugin", "QV SCOPE V4"}, {"set", {{"On", 1}, {"Ms", 2.0}, {"Lum", 25.5}}}, {"png", "scope.png"}, {"pngSize", json::array({480, 120})}}},
          {"recorder",
           {{"plugin", "Wave Recorder3"},
            {"set", {{"File Name", "take"}, {"Format", 1}, {"Time Limit", 261.6256}, {"Mul FS", 1}, {"Mul loop", 20}}}}}}},
        {"wires", json::array({json::array({"loader.Sample ID", "osc.Sample ID"}), json::array({"osc.Left (mono)", "scope.Signal A"}),
                               json::array({"osc.Left (mono)", "recorder.Input"})})},
        {"midi", {{"notes", notes}, {"to", "gate.MIDI In"}}},
        {"voices",
         {{"count", 8},
          {"modules", json::array({"osc"})},
          {"midi", "gate.MIDI Out"},
          {"pitch", "osc.Pitch"},
          {"gate", "osc.Gate"},
          {"trigger", "osc.Trigger"},
          {"velocity", "osc.Velocity"}}},
        // The recorder arms on the first note and writes its take when switched off.
        {"events", json::array({{{"at", 0.12}, {"set", "recorder.on"}, {"value", 1}}, {{"at", 1.0}, {"set", "recorder.on"}, {"value", 0}}})},
        {"outputs",
         json::array({{{"pins", json::array({"osc.Left (mono)", "osc.Right"})}, {"wav", "phrase.wav"}}, {{"pin", "gate.MIDI Out"}, {"log", "midi.txt"}}})},
    };
    // Object keys come out sorted, not in the order written above; dump throws if the font path is
    // not valid UTF-8.
    return patch.dump(2);
}

}  // namespace ostra::cli
