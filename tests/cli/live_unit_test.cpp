// `ostra play` without JACK: what the audio thread hands over (the ring, the
// MIDI it keeps), the ports of a patch, and the take, which `ostra run`
// must render to the samples the live engine played.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "host/library.h"
#include "tests/support/patch_text.h"
#include "tools/ostra/live.h"
#include "tools/ostra/render.h"
#include "tools/ostra/spsc_ring.h"

using namespace ostra;
namespace fs = std::filesystem;

namespace {

const host::Library& library() { return test::pluginLibrary(); }

cli::PatchSpec parse(const std::string& text) { return test::parsePatchText(text, "live.json"); }

std::string patchError(const std::string& text) { return test::patchTextError(text, "live.json"); }

// A stereo sample player with `voices` voices on the examples' small font.
// `voicesExtra`: more fields of "voices".
std::string voicesPatch(const std::string& midi, int voices = 4, const std::string& voicesExtra = "") {
    return R"J({
  "sampleRate": 48000, "blockSize": 64, "seconds": 1,
  "modules": {
    "loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "stereo-pair.sf2"}},
    "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": "on", "Quality": "High (sinc8)"}},
    "filter": {"plugin": "qv midi on off", "set": {"On": "on"}}
  },
  "wires": [["loader.Sample ID", "osc.Sample ID"]],
  "voices": {"count": )J" + std::to_string(voices) + R"J(, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate",
             "trigger": "osc.Trigger", "velocity": "osc.Velocity")J" + voicesExtra + R"J(},)J" +
           midi + R"J(
  "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "out.wav"}]
})J";
}

TEST(SpscRing, KeepsOrderAcrossThreadsAndRefusesWhenFull) {
    cli::SpscRing<int> small(3);
    EXPECT_EQ(small.capacity(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(small.push(i));
    EXPECT_FALSE(small.push(99));
    int x = -1;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(small.pop(x));
        EXPECT_EQ(x, i);
    }
    EXPECT_FALSE(small.pop(x));

    // Many laps of a small ring, producer and consumer on two threads. A
    // side that finds the ring full or empty yields, so that on one core the
    // other side runs instead of the spin using up the time slice. A wrong
    // item stops both sides; the producer is joined before anything fails.
    cli::SpscRing<int> ring(64);
    constexpr int kItems = 200000;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (int i = 0; i < kItems && !stop.load(std::memory_order_relaxed);) {
            if (ring.push(i))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    int expected = 0, wrong = -1;
    while (expected < kItems) {
        int v;
        if (!ring.pop(v)) {
            std::this_thread::yield();
            continue;
        }
        if (v != expected) {
            wrong = v;
            break;
        }
        ++expected;
    }
    stop = true;
    producer.join();
    EXPECT_EQ(wrong, -1) << "item " << expected << " came out as " << wrong;
    EXPECT_EQ(expected, kItems);
}

TEST(LiveMidi, KeepsChannelMessagesOnly) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool kept;
    } cases[] = {
        {{0x90, 60, 100}, true},  {{0x80, 60, 0}, true},    {{0xC3, 5}, true},   {{0xE0, 0, 64}, true},
        {{0xB0, 123, 0}, true},   {{0xEF, 0x7F, 0x7F}, true},
        {{0xF8}, false},          {{0xFE}, false},          {{0xF0, 1, 2}, false},  // clock, active sensing, SysEx
        {{0x40, 60}, false},      {{0x90, 0x80, 1}, false},  // running status, a status as data
        {{}, false},              {{0x90, 60, 100, 0}, false},
    };
    for (const Case& c : cases) {
        cli::LiveMidi m;
        const bool kept = cli::toLiveMidi(c.bytes.data(), c.bytes.size(), 17, 2, m);
        EXPECT_EQ(kept, c.kept) << "first byte " << (c.bytes.empty() ? -1 : int(c.bytes[0])) << ", " << c.bytes.size() << " bytes";
        if (kept) {
            EXPECT_EQ(m.frame, 17u);
            EXPECT_EQ(m.source, 2u);
            EXPECT_EQ(m.size, c.bytes.size());
            EXPECT_EQ(0, std::memcmp(m.bytes, c.bytes.data(), c.bytes.size()));
        }
    }
}

TEST(LivePatch, PortsOfLiveSourcesVoicesAndOutputs) {
    // No live source: one port for the voices.
    cli::PatchSpec p = parse(voicesPatch(""));
    cli::LivePatch live = cli::livePatch(p, library());
    EXPECT_EQ(live.midiPorts, (std::vector<std::string>{"midi_in"}));
    EXPECT_EQ(live.midiSource, (std::vector<int>{-1}));
    EXPECT_EQ(live.audioPorts, (std::vector<std::string>{"out_1", "out_2"}));

    // Live sources, named by the parser in order, or by the patch.
    p = parse(voicesPatch(R"("midi": [{"notes": [[0, 60, 90, 0.1]], "to": "voices"},
                                      {"live": true, "to": "voices"},
                                      {"live": "keys", "to": "filter.MIDI In"},
                                      {"live": true, "to": "filter.MIDI In"}],)"));
    live = cli::livePatch(p, library());
    EXPECT_EQ(live.midiPorts, (std::vector<std::string>{"midi_in", "keys", "midi_in_3"}));
    EXPECT_EQ(live.midiSource, (std::vector<int>{1, 2, 3}));

    // Nothing to play.
    EXPECT_THROW(cli::livePatch(parse(R"({"modules": {"f": {"plugin": "My QV-MidiFilterALL"}}})"), library()), cli::PatchError);
}

TEST(LivePatch, ParserChecksLiveSources) {
    struct Case {
        const char* midi;
        const char* error;  // part of the message, or nullptr when accepted
    } cases[] = {
        {R"({"live": true, "to": "voices"})", nullptr},
        {R"({"live": "pads", "to": "voices"})", nullptr},
        {R"({"live": true, "notes": [], "to": "voices"})", "give exactly one of"},
        {R"({"live": false, "to": "voices"})", "expected true or a port name"},
        {R"({"live": "a:b", "to": "voices"})", "no colon"},
        {R"({"live": "", "to": "voices"})", "1 to 64 characters"},
        {R"([{"live": "k", "to": "voices"}, {"live": "k", "to": "voices"}])", "another live source"},
        {R"({"live": true})", "missing field \"to\""},
    };
    for (const Case& c : cases) {
        const std::string e = patchError(voicesPatch(std::string("\"midi\": ") + c.midi + ","));
        if (!c.error) EXPECT_EQ(e, "(accepted)") << c.midi;
        else EXPECT_NE(e.find(c.error), std::string::npos) << c.midi << ": " << e;
    }
}

// Reads a float WAV's interleaved samples.
std::vector<float> readWav(const fs::path& file, int& channels) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.string().c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> data(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, data.data(), info.frames);
    sf_close(f);
    channels = info.channels;
    return data;
}

// A live patch without "seconds" may give a tail; its take lasts what was
// played, and keeps no tail beside its "seconds".
TEST(LiveTake, ATakeOfAPatchWithATailLastsWhatWasPlayed) {
    std::string text = voicesPatch(R"("midi": {"live": true, "to": "voices"},)", 2);
    text.replace(text.find("\"seconds\": 1"), 12, "\"tail\": 5");
    const cli::PatchSpec patch = parse(text);
    const cli::LivePatch live = cli::livePatch(patch, library());
    const std::string take = cli::takePatch(text, live, {}, 48000.0f, 64, 4800);
    EXPECT_EQ(take.find("\"tail\""), std::string::npos) << take;
    EXPECT_EQ(parse(take).totalSamples(), 4800);
}

// The live engine, stepped as the audio thread steps it, and `ostra run` of
// the take of what it was given: the same samples, bit for bit. Events sit
// at odd frames inside blocks, on the voices and on a module input whose
// output plays the voices too, and more notes than voices are played
// (steals).
// What `ostra run` warns of, the live engine tells once it has stopped
// (play prints it at its end): here a bank and patch the font does not hold.
TEST(LivePatch, EngineWarnsOfWhatARunWarnsOf) {
    std::string text = voicesPatch(R"("midi": {"live": true, "to": "voices"},)");
    const std::string font = R"("Filename": "stereo-pair.sf2")";
    text.replace(text.find(font), font.size(), font + R"(, "Bank": 5, "Patch": 100)");
    const cli::PatchSpec patch = parse(text);
    const cli::LivePatch live = cli::livePatch(patch, library());
    std::unique_ptr<cli::LiveEngine> engine = live.make(48000.0f, 64);
    for (int i = 0; i < 8; ++i) engine->process(64, nullptr, 0);
    const std::vector<std::string> warnings = engine->warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("module \"loader\": font \"stereo-pair.sf2\" has no bank 5 patch 100"), std::string::npos) << warnings[0];
}

// What the blocks raise on the audio thread is kept as plain facts and told
// once the engine has stopped: the same lines, in the same order, as `ostra
// run` of the patch. Here the first font's missing bank (the loader given a
// new name at 0.05 s) and a take switched off empty at 0.2 s.
TEST(LivePatch, EngineTellsWhatItsBlocksRaisedAsARunDoes) {
    std::string text = voicesPatch(R"("midi": {"live": true, "to": "voices"},
  "events": [{"at": 0.05, "set": "loader.Filename", "value": "stereo-pair.sf2"},
             {"at": 0.1, "set": "rec.on", "value": 1}, {"at": 0.101, "set": "rec.Input", "value": 0.5}, {"at": 0.2, "set": "rec.on", "value": 0}],)");
    const std::string font = R"("Filename": "stereo-pair.sf2")";
    text.replace(text.find(font), font.size(), font + R"(, "Bank": 5, "Patch": 100)");
    const std::string osc = R"("osc": {)";
    text.replace(text.find(osc), 0, R"("rec": {"plugin": "Wave Recorder3", "set": {"File Name": "take", "Mul loop": 0, "Input": -0.5, "Format": "32 bit float", "Time Limit": 441.0, "Mul FS": 1}},
    )");
    const cli::PatchSpec patch = parse(text);
    const cli::LivePatch live = cli::livePatch(patch, library());
    // Live, a recorder writes into the current folder.
    const fs::path dir = fs::temp_directory_path() / ("ostra-live-warnings-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path was = fs::current_path();
    fs::current_path(dir);
    std::unique_ptr<cli::LiveEngine> engine = live.make(48000.0f, 64);
    for (int i = 0; i < 48000 * 3 / 10 / 64; ++i) engine->process(64, nullptr, 0);
    const std::vector<std::string> played = engine->warnings();
    engine.reset();
    fs::current_path(was);

    cli::RenderOptions o;
    o.outDir = dir / "out";
    const cli::RenderResult run = cli::render(parse(text), library(), o);
    fs::remove_all(dir);
    ASSERT_EQ(run.warnings.size(), 2u);
    EXPECT_NE(run.warnings[0].find("font \"stereo-pair.sf2\" has no bank 5 patch 100"), std::string::npos) << run.warnings[0];
    EXPECT_NE(run.warnings[1].find("module \"rec\": the take switched off at 0.200 s is empty"), std::string::npos) << run.warnings[1];
    EXPECT_EQ(played, run.warnings);
}

TEST(LiveTake, OfflineRenderOfTheTakeEqualsTheLiveBlocks) {
    const std::string text = voicesPatch(R"("midi": [{"live": true, "to": "voices"}, {"live": "ctl", "to": "filter.MIDI In"}],)", 3,
                                         R"(, "midi": "filter.MIDI Out")");
    const cli::PatchSpec patch = parse(text);
    const cli::LivePatch live = cli::livePatch(patch, library());
    const float rate = 48000.0f;
    const int32_t block = 64;
    std::unique_ptr<cli::LiveEngine> engine = live.make(rate, block);

    struct Sent {
        int64_t frame;
        uint16_t source;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Sent> sent = {
        {5, 0, {0x90, 60, 100}},  {63, 0, {0x90, 67, 90}},  {64, 1, {0x90, 64, 100}}, {700, 0, {0x90, 72, 80}},
        {701, 0, {0x90, 48, 70}}, {1234, 0, {0x80, 60, 0}}, {2047, 0, {0x90, 55, 127}}, {2500, 1, {0x80, 64, 0}}, {3001, 0, {0xB0, 123, 0}},
    };
    const int64_t frames = 5000;  // not a whole number of blocks
    std::vector<std::vector<float>> played(2);
    std::vector<cli::TakeEvent> take;
    size_t next = 0;
    for (int64_t start = 0; start < frames; start += block) {
        const int32_t n = int32_t(std::min<int64_t>(block, frames - start));
        std::vector<cli::LiveMidi> events;
        for (; next < sent.size() && sent[next].frame < start + n; ++next) {
            cli::LiveMidi m;
            ASSERT_TRUE(cli::toLiveMidi(sent[next].bytes.data(), sent[next].bytes.size(), uint32_t(sent[next].frame - start), sent[next].source, m));
            events.push_back(m);
            take.push_back({sent[next].frame, m});
        }
        engine->process(n, events.data(), events.size());
        for (size_t c = 0; c < 2; ++c) played[c].insert(played[c].end(), engine->output(c), engine->output(c) + n);
    }
    EXPECT_EQ(engine->peakVoices(), 3);

    const std::string takeText = cli::takePatch(text, live, take, rate, block, frames);
    EXPECT_EQ(takeText.find("\"live\""), std::string::npos);
    const cli::PatchSpec offline = parse(takeText);
    ASSERT_EQ(offline.totalSamples(), frames);
    ASSERT_EQ(offline.midi.size(), 2u);
    EXPECT_EQ(offline.midi[0].events.size(), 7u);
    EXPECT_EQ(offline.midi[1].events.size(), 2u);
    for (const cli::TimedMidi& m : offline.midi[0].events) {  // (and below for the other input)
        // Each message's time rounds back to the frame it was played at.
        const int64_t f = std::llround(m.seconds * rate);
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const Sent& s) { return s.frame == f && s.bytes == m.bytes; })) << f;
    }

    const fs::path out = fs::temp_directory_path() / ("ostra-live-take-" + std::to_string(::getpid()));
    cli::RenderOptions o;
    o.outDir = out;
    cli::render(offline, library(), o);
    int channels = 0;
    const std::vector<float> rendered = readWav(out / "out.wav", channels);
    fs::remove_all(out);
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(rendered.size(), size_t(frames) * 2);
    float peak = 0.0f;
    for (int64_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < 2; ++c) {
            const float a = played[c][size_t(i)], b = rendered[size_t(i) * 2 + c];
            ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << "frame " << i << " channel " << c << ": " << a << " live, " << b << " offline";
            peak = std::max(peak, std::fabs(a));
        }
    EXPECT_GT(peak, 0.01f);
}

}  // namespace
