// The engine a live host steps block by block: MIDI handed to process()
// plays the voices exactly as the same notes written in the patch do.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/library.h"
#include "tools/ostra/engine.h"
#include "tools/ostra/patch_file.h"

namespace fs = std::filesystem;
using namespace ostra;

namespace {

// The static local loads the plug-in library on the first call and keeps it for the rest of the
// program, so both tests parse patches and build engines against one instance, and the returned
// reference stays valid.
const host::Library& library() {
    static const host::Library lib(OSTRA_PLUGIN_PATH);
    return lib;
}

// One three-byte MIDI message at a sample counted from the start of the render. The status byte is
// free, so a release (0x80) or a controller (0xB0) fits too, with key and velocity as its two data
// bytes. Lists must be in ascending sample order, since render() walks them once.
struct Note {
    int64_t sample;
    uint8_t status, key, velocity;
};

// Four voices of the example stereo-pair font; `notes` written into the
// patch when `inPatch`.
std::string patchText(const std::vector<Note>& notes, bool inPatch, int blockSize) {
    std::string messages;
    // Samples become seconds at the patch's 44100 Hz. std::to_string keeps six decimals, so sample
    // 700 is written as 0.015873, which is 699.9993 samples: close enough to round back, but not
    // to truncate.
    for (const Note& n : notes)
        messages += std::string(messages.empty() ? "" : ", ") + "[" + std::to_string(double(n.sample) / 44100.0) + ", " +
                    std::to_string(n.status) + ", " + std::to_string(n.key) + ", " + std::to_string(n.velocity) + "]";
    const std::string font = (fs::path(OSTRA_SOURCE_DIR) / "examples" / "stereo-pair.sf2").string();
    // The J delimiter is needed because "osc.Left (mono)" contains a parenthesis followed by a
    // quote, which would end a plain raw string. Without inPatch the whole "midi" entry is absent,
    // and all else is identical.
    return R"J({"sampleRate": 44100, "blockSize": )J" + std::to_string(blockSize) + R"J(, "seconds": 0.5,
      "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": ")J" + font + R"J("}},
                  "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": 1, "Quality": 8}}},
      "wires": [["loader.Sample ID", "osc.Sample ID"]],
      "voices": {"count": 4, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate", "velocity": "osc.Velocity"},)J" +
           (inPatch ? R"J("midi": {"to": "voices", "messages": [)J" + messages + "]}," : std::string()) + R"J(
      "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "o.wav"}]})J";
}

// The whole render, both channels; `live` notes handed to process() at their offsets.
std::vector<float> render(const cli::PatchSpec& patch, const std::vector<Note>& live, cli::EngineStats* stats) {
    cli::Engine engine(patch, library(), fs::temp_directory_path());
    engine.prepare(patch.sampleRate, patch.blockSize);
    std::vector<float> out;
    size_t next = 0;
    // The last block is cut to what remains of the render, so its frames may be fewer than the
    // block size.
    for (int64_t start = 0; start < engine.totalSamples(); start += patch.blockSize) {
        const auto frames = static_cast<int32_t>(std::min<int64_t>(patch.blockSize, engine.totalSamples() - start));
        std::vector<std::vector<uint8_t>> bytes;
        std::vector<cli::MidiEvent> midi;
        // All byte vectors are collected before any event is made from them, so no later growth of
        // the outer vector moves one that an event may refer to.
        for (; next < live.size() && live[next].sample < start + frames; ++next) bytes.push_back({live[next].status, live[next].key, live[next].velocity});
        // k starts at the block's first note in `live`. With blocks of 64, the two notes at sample
        // 100 fall in the block starting at 64: next is 2, k runs from 0, and both offsets are 36.
        for (size_t i = 0, k = next - bytes.size(); i < bytes.size(); ++i, ++k)
            midi.push_back({static_cast<int32_t>(live[k].sample - start), bytes[i]});
        EXPECT_EQ(engine.position(), start);
        engine.process(frames, midi);
        for (int32_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < engine.channels(0); ++c) out.push_back(engine.audio(0, c)[i]);
    }
    *stats = engine.stats();
    return out;
}

}  // namespace

TEST(OstraEngine, MidiGivenPerBlockPlaysAsTheSameNotesInThePatch) {
    // Six notes on four voices (one steal), a release, all notes off.
    const std::vector<Note> notes = {{100, 0x90, 60, 100}, {100, 0x90, 64, 90}, {700, 0x90, 67, 80}, {1500, 0x80, 64, 0},
                                     {2000, 0x90, 72, 100}, {2001, 0x90, 48, 70}, {9000, 0x90, 55, 60}, {15000, 0xB0, 123, 0}};
    // With 100 the notes at sample 100 open a block, with 64 they land inside one.
    for (int blockSize : {64, 100}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        cli::EngineStats written, live;
        const auto a = render(cli::parsePatch(patchText(notes, true, blockSize), library().pluginList(), "p.json"), {}, &written);
        const auto b = render(cli::parsePatch(patchText(notes, false, blockSize), library().pluginList(), "p.json"), notes, &live);
        // Must stop the test on a mismatch, since memcmp reads a.size() floats from both.
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)));
        EXPECT_EQ(written.notesPlayed, 6);
        EXPECT_EQ(live.notesPlayed, 6);
        EXPECT_EQ(live.notesStolen, written.notesStolen);
        // Six notes less four voices: the voice of key 64, released at 1500, still counts as taken
        // when later notes arrive.
        EXPECT_EQ(live.notesStolen, 2);
        // Two silent renders would also compare equal.
        double sum = 0;
        for (float x : b) sum += std::fabs(x);
        EXPECT_GT(sum, 1.0);  // it sounds
    }
}

TEST(OstraEngine, ValuesThatVoicesSendReachALogOutput) {
    // Each voice's converter turns its pitch into "Float" at its note's start:
    // 10 x (0.5 + (key - 69) / 120) volts, sent by that voice alone.
    const std::string text = R"J({"sampleRate": 44100, "blockSize": 64, "seconds": 0.1,
      "modules": {"c": {"plugin": "QvVoltConverter"}, "osc": {"plugin": "SampleOscillator3"}},
      "voices": {"count": 3, "modules": ["c", "osc"], "pitch": "c.Volt", "gate": "osc.Gate"},
      "midi": {"to": "voices", "notes": [[0.01, 60, 100, 0.05, 1], [0.02, 72, 100, 0.05, 1], [0.03, 48, 100, 0.05, 1]]},
      "outputs": [{"pin": "c.Float", "log": "f.txt"}]})J";
    const cli::PatchSpec patch = cli::parsePatch(text, library().pluginList(), "p.json");
    cli::Engine engine(patch, library(), fs::temp_directory_path());
    engine.prepare(patch.sampleRate, patch.blockSize);
    while (engine.position() < engine.totalSamples())
        engine.process(static_cast<int32_t>(std::min<int64_t>(patch.blockSize, engine.totalSamples() - engine.position())));
    // A set, so the order in which voices report is irrelevant, while a value from a wrong voice
    // or sample still shows up as an extra pair.
    std::set<std::pair<int64_t, float>> got;
    for (const cli::TimedBytes& v : engine.values(0)) {
        ASSERT_EQ(v.bytes.size(), sizeof(float));
        float f;
        std::memcpy(&f, v.bytes.data(), sizeof f);
        got.insert({v.sample, f});
    }
    std::set<std::pair<int64_t, float>> expected;
    // Key 60 at 0.01 s gives sample 441 and 10 x (0.5 - 9/120) = 4.25; keys 72 and 48 give 5.25 at
    // 882 and 3.25 at 1323. The floats are compared exactly, so the arithmetic stays in float.
    for (const auto& [seconds, key] : std::vector<std::pair<double, int>>{{0.01, 60}, {0.02, 72}, {0.03, 48}})
        expected.insert({std::llround(seconds * 44100), 10.0f * (0.5f + float(key - 69) / 120.0f)});
    EXPECT_EQ(got, expected);
}
