// LV2 plug-ins in ostra's patches, end to end through the built command,
// with the plug-ins tools/setup-debian.sh installs (blop-lv2, mda-lv2): a
// machine without them fails these tests, as it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/cli/cli_wav.h"

namespace fs = std::filesystem;
using cli_test::freshDir;
using cli_test::runOstra;
using json = nlohmann::ordered_json;

namespace {

const std::string kBlop = "lv2:http://drobilla.net/plugins/blop/";

using cli_test::Wav;
using cli_test::readWav;

// Sample `frame` of `channel`.
float at(const Wav& w, size_t frame, int channel) { return w.samples[frame * size_t(w.channels) + size_t(channel)]; }
size_t frames(const Wav& w) { return size_t(w.frames()); }

// The RMS level in dB of all channels over [from, to) seconds.
double levelDb(const Wav& w, double from, double to) { return 20.0 * std::log10(w.rms(std::max(0.0, from), to) + 1e-30); }

// The pitch in Hz of channel 0 around `t` seconds, between 300 and 600 Hz:
// the lag of the highest normalised autocorrelation, parabolically refined.
double pitchAt(const Wav& w, double t) {
    const size_t n = 1024, start = size_t(t * w.rate);
    const int lo = w.rate / 600, hi = w.rate / 300 + 1;
    std::vector<double> c;
    for (int lag = lo - 1; lag <= hi + 1; ++lag) {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double x = at(w, start + i, 0), y = at(w, start + i + size_t(lag), 0);
            xy += x * y, xx += x * x, yy += y * y;
        }
        c.push_back(xy / std::sqrt(xx * yy + 1e-30));
    }
    size_t k = 1;
    for (size_t i = 1; i + 1 < c.size(); ++i)
        if (c[i] > c[k]) k = i;
    const double d = 0.5 * (c[k - 1] - c[k + 1]) / (c[k - 1] - 2.0 * c[k] + c[k + 1]);
    return w.rate / (double(lo - 1) + double(k) + d);
}

json example(const std::string& name) {
    return json::parse(cli_test::slurp(fs::path(OSTRA_SOURCE_DIR) / "examples" / name));
}

// Runs a patch text in a fresh folder; the WAV `wav` it wrote.
Wav render(const std::string& test, const json& patch, const std::string& wav, cli_test::CliRun* run = nullptr) {
    const fs::path d = freshDir("ostra-lv2", test);
    std::ofstream(d / "p.json") << patch.dump(2);
    const cli_test::CliRun r = runOstra(d, "run p.json --out out --quiet");
    if (run) *run = r;
    EXPECT_EQ(r.status, 0) << r.err;
    return readWav(d / "out" / wav);
}

}  // namespace

// Each note of the piano through a DAHDSR and a product per voice is 60 dB
// below its peak by its release time + 20 ms after the key is up; the same
// patch without the envelope rings on.
TEST(OstraLv2, PianoEnvelopeEndsEachNoteWithinItsRelease) {
    const json patch = example("piano-envelope.json");
    const double release = patch["modules"]["env"]["set"]["release"].get<double>();
    const Wav shaped = render("envelope", patch, "piano-envelope.wav");
    ASSERT_EQ(shaped.channels, 2);

    json bare = patch;
    bare["modules"].erase("env");
    bare["modules"].erase("left");
    bare["modules"].erase("right");
    bare["wires"] = json::array({json::array({"loader.Sample ID", "osc.Sample ID"})});
    bare["voices"]["modules"] = json::array({"osc"});
    bare["voices"]["gate"] = "osc.Gate";
    bare["outputs"][0]["pins"] = json::array({"osc.Left (mono)", "osc.Right"});
    const Wav ringing = render("bare", bare, "piano-envelope.wav");
    ASSERT_EQ(ringing.channels, 2);

    // Notes that start alone (the chord at the end plays two together).
    size_t measured = 0;
    for (const json& n : patch["midi"]["notes"]) {
        const double on = n[0].get<double>(), off = on + n[3].get<double>();
        const double peak = levelDb(shaped, on, on + 0.05);
        const double after = levelDb(shaped, off + release + 0.02, off + release + 0.03);
        const double bareAfter = levelDb(ringing, off + release + 0.02, off + release + 0.03);
        EXPECT_GT(peak, -40.0) << "note at " << on << " s";
        EXPECT_LE(after, peak - 60.0) << "note at " << on << " s: still sounding after its release";
        EXPECT_GT(bareAfter, peak - 40.0) << "note at " << on << " s: without the envelope it should ring on";
        ++measured;
    }
    EXPECT_EQ(measured, patch["midi"]["notes"].size());
}

TEST(OstraLv2, ListShowsThePluginsAndTheirPorts) {
    const fs::path d = freshDir("ostra-lv2", "list");
    const cli_test::CliRun all = runOstra(d, "list lv2");
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find(kBlop + "dahdsr  Retriggerable DAHDSR Envelope  (Envelope Plugin)"), std::string::npos) << all.out;
    const cli_test::CliRun one = runOstra(d, "list " + kBlop + "dahdsr");
    EXPECT_EQ(one.status, 0) << one.err;
    for (const char* line : {"    gate  CV  in  default 0\n", "    release  control (morph)  in  range 0 to -  default 0  units s\n", "    out  CV  out\n"})
        EXPECT_NE(one.out.find(line), std::string::npos) << line << "\n" << one.out;
    const cli_test::CliRun tri = runOstra(d, "list " + kBlop + "triangle");
    EXPECT_NE(tri.out.find("    freq  control (morph)  in  range 1e-06 to 0.5 x sample rate  default 440  units Hz\n"), std::string::npos) << tri.out;
    // Named values (scale points), by value.
    const cli_test::CliRun quant = runOstra(d, "list " + kBlop + "quantiser_20");
    EXPECT_NE(quant.out.find("    mode  control  in  range 0 to 2  default 0  [Extend=0, Wrap=1, Clip=2]\n"), std::string::npos) << quant.out;
    const cli_test::CliRun none = runOstra(d, "list lv2:urn:ostra:no-such-plugin");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no LV2 plug-in <urn:ostra:no-such-plugin> is installed"), std::string::npos) << none.err;
    // A URI without the prefix, or no URI at all: said plainly, nothing more.
    const std::string uri = std::string(kBlop).substr(4) + "dahdsr";
    const cli_test::CliRun bare = runOstra(d, "list " + uri);
    EXPECT_EQ(bare.status, 2);
    EXPECT_NE(bare.err.find("; an LV2 plug-in is named \"lv2:" + uri + "\"\n"), std::string::npos) << bare.err;
    const cli_test::CliRun noUri = runOstra(d, "list lv2:dahdsr");
    EXPECT_EQ(noUri.err, "ostra: no LV2 plug-in <dahdsr> is installed (`ostra list lv2` shows them)\n");
    // A plug-in of the packages the examples use names its package; with
    // none installed at all, the list says so rather than print nothing.
    const cli_test::CliRun blop = runOstra(d, "list " + kBlop + "nosuch");
    EXPECT_NE(blop.err.find("is installed (`ostra list lv2` shows them; Debian package blop-lv2, which tools/setup-debian.sh installs)"), std::string::npos) << blop.err;
    setenv("LV2_PATH", (d / "none").c_str(), 1);
    const cli_test::CliRun empty = runOstra(d, "list lv2");
    unsetenv("LV2_PATH");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_NE(empty.err.find("ostra: no LV2 plug-ins are installed"), std::string::npos) << empty.err;
}

// A patch naming a plug-in that is not installed, or a port it does not
// have, or a voice pin list that drives a pin twice or a value pin, is
// refused at the check with the place (exit 2), nothing written.
TEST(OstraLv2, FaultsAreRefusedAtTheCheckWithThePlace) {
    const json envVoice = {{"env", {{"plugin", kBlop + "dahdsr"}}}, {"vca", {{"plugin", kBlop + "product"}}}};
    struct Case {
        const char* name;
        json modules, wires;
        std::string message;
        json voices = nullptr;
    } cases[] = {
        {"missing", {{"env", {{"plugin", "lv2:urn:ostra:no-such-plugin"}}}}, json::array(),
         "p.json: modules.env.plugin: no LV2 plug-in <urn:ostra:no-such-plugin> is installed"},
        {"no prefix", {{"env", {{"plugin", std::string(kBlop).substr(4) + "dahdsr"}}}}, json::array(),
         "p.json: modules.env.plugin: no plug-in \"" + std::string(kBlop).substr(4) + "dahdsr\" in the library (`ostra list` shows them); an LV2 plug-in is named \"" +
             std::string(kBlop) + "dahdsr\""},
        {"port", {{"env", {{"plugin", kBlop + "dahdsr"}, {"set", {{"releese", 0.2}}}}}}, json::array(),
         "p.json: modules.env.set.releese: no such pin on \"" + std::string(kBlop) + "dahdsr\""},
        {"wire", {{"env", {{"plugin", kBlop + "dahdsr"}}}, {"vca", {{"plugin", kBlop + "product"}}}},
         json::array({json::array({"env.output", "vca.multiplier"})}), "p.json: wires[0][0]: no such pin on"},
        {"gate twice", envVoice, json::array(), "p.json: voices.gate[1]: \"env.gate\" is driven by the voices already",
         {{"modules", {"env", "vca"}}, {"gate", {"env.gate", "env.gate"}}}},
        {"gate not audio", envVoice, json::array(), "p.json: voices.gate[1]: \"env.release\" is not an audio input",
         {{"modules", {"env", "vca"}}, {"gate", {"env.gate", "env.release"}}}},
        {"gate empty", envVoice, json::array(), "p.json: voices.gate: expected a pin or a list of one to 64 pins",
         {{"modules", {"env", "vca"}}, {"gate", json::array()}}},
    };
    for (const Case& c : cases) {
        const fs::path d = freshDir("ostra-lv2", std::string("fault-") + c.name);
        json p = {{"seconds", 0.1}, {"modules", c.modules}, {"wires", c.wires}};
        if (!c.voices.is_null()) p["voices"] = c.voices;
        std::ofstream(d / "p.json") << p.dump();
        const cli_test::CliRun r = runOstra(d, "run p.json --out out");
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(d / "out")) << c.name;
    }
}

// A control value outside its port's range is held to it, and the run says
// so: once a port, with how many and the first (a range given in units of
// the sample rate, at the patch's rate).
TEST(OstraLv2, ValuesOutsideAPortsRangeAreWarnedOf) {
    const fs::path d = freshDir("ostra-lv2", "range");
    const json p = {{"sampleRate", 48000},
                    {"seconds", 0.1},
                    {"modules",
                     {{"env", {{"plugin", kBlop + "dahdsr"}, {"set", {{"release", -1}, {"attack", 0.5}}}}},
                      {"lfo", {{"plugin", kBlop + "triangle"}, {"set", {{"freq", 30000}}}}}}},
                    {"events", json::array({json{{"at", 0.01}, {"set", "env.sustain"}, {"value", 2}}, json{{"at", 0.02}, {"set", "env.sustain"}, {"value", -3}},
                                            json{{"at", 0.03}, {"set", "env.sustain"}, {"value", 0.5}}})},
                    {"outputs", json::array({json{{"pins", {"env.out", "lfo.out"}}, {"wav", "o.wav"}}})}};
    std::ofstream(d / "p.json") << p.dump();
    const cli_test::CliRun r = runOstra(d, "run p.json --out out");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string env = "ostra: warning: p.json: module \"env\" (" + kBlop + "dahdsr) input ";
    for (const std::string& line : {env + "\"release\": -1 (set) is outside its range of at least 0; the plug-in takes 0\n",
                                    env + "\"sustain\": 2 values are outside its range 0 to 1 (the first 2, at 0.010 s); the plug-in takes the nearest end\n",
                                    "ostra: warning: p.json: module \"lfo\" (" + kBlop + "triangle) input \"freq\": 30000 (set) is outside its range 0.048 to 24000; the plug-in takes 24000\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    EXPECT_EQ(r.err.find("attack"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\n3 warnings\n"), std::string::npos) << r.out;
    EXPECT_EQ(runOstra(d, "run p.json --out strict --strict --quiet").status, 1);
}

// A port's named values (scale points) may be given by name, as the pack's
// enums are: the same samples as by number; a name it does not have is refused.
TEST(OstraLv2, NamedValuesAreGivenByNameOrNumber) {
    auto patch = [](const json& mode, const json& later) {
        return json{{"seconds", 0.2},
                    {"modules",
                     {{"lfo", {{"plugin", kBlop + "triangle"}, {"set", {{"freq", 5}}}}},
                      {"q", {{"plugin", kBlop + "quantiser_20"}, {"set", {{"min", -0.5}, {"max", 0.5}, {"range", 0.5}, {"steps", 4}, {"mode", mode}}}}}}},
                    {"wires", json::array({json::array({"lfo.out", "q.in"})})},
                    {"events", json::array({json{{"at", 0.1}, {"set", "q.mode"}, {"value", later}}})},
                    {"outputs", json::array({json{{"pin", "q.out"}, {"wav", "q.wav"}}})}};
    };
    const fs::path d = freshDir("ostra-lv2", "named");
    auto run = [&](const std::string& name, const json& p) {
        std::ofstream(d / (name + ".json")) << p.dump();
        const cli_test::CliRun r = runOstra(d, "run " + name + ".json --out " + name + " --quiet");
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        return cli_test::slurp(d / name / "q.wav");
    };
    const std::string byName = run("byName", patch("Clip", "Wrap")), byNumber = run("byNumber", patch(2, 1));
    EXPECT_FALSE(byName.empty());
    EXPECT_EQ(byName, byNumber);
    EXPECT_NE(byName, run("extend", patch("Extend", "Extend")));
    std::ofstream(d / "bad.json") << patch("Clip", "Wrapp").dump();
    const cli_test::CliRun bad = runOstra(d, "run bad.json --out bad");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad.json: events[0].value: \"Wrapp\" is not one of the named values of \"mode\" (Extend, Wrap, Clip)"), std::string::npos) << bad.err;
}

// A FluidR3_GM pad whose "Mod" follows a blop triangle LFO at 5 Hz through
// a product that sets the depth: its pitch swings by that depth, at that
// rate, where the same patch without the LFO holds its pitch.
TEST(OstraLv2, PadVibratoSwingsByTheDepthSet) {
    const json patch = example("pad-vibrato.json");
    const double depthCents = patch["modules"]["depth"]["set"]["multiplier"].get<double>() * 12000.0;
    const double rate = patch["modules"]["lfo"]["set"]["freq"].get<double>();
    const Wav vibrato = render("vibrato", patch, "pad-vibrato.wav");
    json still = patch;
    still["modules"]["depth"]["set"]["multiplier"] = 0.0;
    const Wav plain = render("still", still, "pad-vibrato.wav");
    ASSERT_GT(frames(vibrato), size_t(2 * vibrato.rate));
    ASSERT_GT(frames(plain), size_t(2 * plain.rate));

    // Cents of the vibrato against the plain note at the same times, every
    // 5 ms over 1 s (five periods): the pad's own slow wobble (its samples
    // beat a little) cancels.
    std::vector<double> flat, swing;
    for (int i = 0; i < 200; ++i) {
        const double t = 0.6 + i * 0.005, plainCents = 1200.0 * std::log2(pitchAt(plain, t));
        flat.push_back(plainCents);
        swing.push_back(1200.0 * std::log2(pitchAt(vibrato, t)) - plainCents);
    }
    const auto [flatLo, flatHi] = std::minmax_element(flat.begin(), flat.end());
    const auto [lo, hi] = std::minmax_element(swing.begin(), swing.end());
    EXPECT_LT(*flatHi - *flatLo, 20.0) << "the plain pad should hold its pitch (FluidR3_GM's warm pad wobbles by 12.6 cents)";
    // The analysis sees the mean pitch over its window (1024 samples and a
    // period), which cuts the triangle's peaks by window / (4 x quarter period).
    const double window = (1024.0 + vibrato.rate / 440.0) / vibrato.rate, quarter = 0.25 / rate;
    const double peak = depthCents * (1.0 - window / (4.0 * quarter));
    EXPECT_NEAR(*hi, peak, 0.05 * depthCents);
    EXPECT_NEAR(*lo, -peak, 0.05 * depthCents);
    // Five upward crossings of the centre a second.
    int crossings = 0;
    for (size_t i = 1; i < swing.size(); ++i) crossings += swing[i - 1] < 0.0 && swing[i] >= 0.0;
    EXPECT_NEAR(crossings, rate, 1.0);
}

// GVerb (swh-lv2) on the summed voices: after the dry notes have ended its
// tail goes on and falls 60 dB in about the reverb time set.
TEST(OstraLv2, ReverbTailLastsItsReverbTime) {
    const json patch = example("reverb.json");
    const double revtime = patch["modules"]["verb"]["set"]["revtime"].get<double>();
    const double release = patch["modules"]["env"]["set"]["release"].get<double>();
    const json& note = patch["midi"]["notes"][0];
    const double dryEnd = note[0].get<double>() + note[3].get<double>() + release;
    const fs::path d = freshDir("ostra-lv2", "reverb");
    std::ofstream(d / "p.json") << patch.dump(2);
    const cli_test::CliRun r = runOstra(d, "run p.json --out out --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav wet = readWav(d / "out" / "reverb.wav"), dry = readWav(d / "out" / "dry.wav");
    ASSERT_EQ(wet.channels, 2);
    EXPECT_LT(levelDb(dry, dryEnd + 0.01, dryEnd + 0.03), -200.0) << "the dry notes should have ended";
    const double start = levelDb(wet, dryEnd + 0.01, dryEnd + 0.03);
    EXPECT_GT(start, -40.0);
    // The first 20 ms window 60 dB below the tail's start.
    double t60 = 0.0;
    for (double t = dryEnd + 0.01; t + 0.02 < frames(wet) / double(wet.rate); t += 0.01)
        if (levelDb(wet, t, t + 0.02) <= start - 60.0) {
            t60 = t - (dryEnd + 0.01);
            break;
        }
    EXPECT_NEAR(t60, revtime, 0.25 * revtime) << "tail from " << start << " dB";
}

namespace {

// The tests' own plug-ins (tests/lv2/ostra-test.lv2) beside the system's.
struct TestPlugins {
    TestPlugins() { setenv("LV2_PATH", OSTRA_TEST_LV2_PATH ":/usr/local/lib/lv2:/usr/lib/lv2", 1); }
    ~TestPlugins() { unsetenv("LV2_PATH"); }
};

}  // namespace

// MIDI reaches an atom input at its frame, inside blocks and across them;
// a control value takes effect at its sample (the run is split there); a
// control output is a value output that a log records.
TEST(OstraLv2, MidiAndControlValuesArriveAtTheirFrames) {
    const TestPlugins plugins;
    const int rate = 48000;
    // One at the sample of the control change, where the run is split.
    const std::vector<int> noteFrames = {0, 63, 64, 1011, 1012, 3000, 4799};
    json notes = json::array();
    for (int f : noteFrames) notes.push_back({double(f) / rate, 60, 100, 0.001});
    const json patch = {{"sampleRate", rate}, {"blockSize", 64}, {"seconds", 0.125},
                        {"modules", {{"t", {{"plugin", "lv2:urn:ostra:test:midi-frames"}, {"set", {{"level", 0.5}}}}}}},
                        {"events", json::array({{{"at", 3000.0 / rate}, {"set", "t.level"}, {"value", -2.0}}})},
                        {"midi", {{"to", "t.midi"}, {"notes", notes}}},
                        {"outputs", json::array({{{"pins", {"t.out", "t.notes"}}, {"wav", "t.wav"}}, {{"pin", "t.count"}, {"log", "count.txt"}}})}};
    const fs::path d = freshDir("ostra-lv2", "midi");
    std::ofstream(d / "p.json") << patch.dump(2);
    const cli_test::CliRun r = runOstra(d, "run p.json --out out --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    // What a plug-in logs (log:log) reaches stderr with its name.
    EXPECT_NE(r.err.find("ostra: LV2 plug-in <urn:ostra:test:midi-frames>: made at 48000 Hz\n"), std::string::npos) << r.err;
    const Wav w = readWav(d / "out" / "t.wav");
    ASSERT_EQ(frames(w), size_t(6000));
    std::vector<int> onsets;
    for (size_t i = 0; i < frames(w); ++i)
        if (at(w, i, 1) != 0.0f) onsets.push_back(int(i));
    EXPECT_EQ(onsets, noteFrames);
    EXPECT_EQ(at(w, 2999, 0), 0.5f);
    EXPECT_EQ(at(w, 3000, 0), -2.0f);
    EXPECT_EQ(at(w, 5999, 0), -2.0f);
    // A line per block in which the count changed: 14 messages in all.
    const std::string log = cli_test::slurp(d / "out" / "count.txt");
    const std::string last = "  0.100000 s  14\n";
    EXPECT_TRUE(log.size() >= last.size() && log.compare(log.size() - last.size(), last.size(), last) == 0) << log;
}

// The worker's work runs on its own thread and its reply reaches the
// plug-in before the next block: a value set inside block 75 is echoed
// (doubled) at the start of block 76, in every run alike.
TEST(OstraLv2, WorkerRepliesBeforeTheNextBlock) {
    const TestPlugins plugins;
    const json patch = {{"sampleRate", 48000}, {"blockSize", 64}, {"seconds", 0.2},
                        {"modules", {{"w", {{"plugin", "lv2:urn:ostra:test:worker"}, {"set", {{"value", 3.0}}}}}}},
                        {"events", json::array({{{"at", 4824.0 / 48000}, {"set", "w.value"}, {"value", 5.0}}})},
                        {"outputs", json::array({{{"pin", "w.echo"}, {"log", "echo.txt"}}})}};
    std::string first;
    for (int run = 0; run < 3; ++run) {
        const fs::path d = freshDir("ostra-lv2", "worker");
        std::ofstream(d / "p.json") << patch.dump(2);
        const cli_test::CliRun r = runOstra(d, "run p.json --out out --quiet");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string log = cli_test::slurp(d / "out" / "echo.txt");
        EXPECT_NE(log.find("0.101333 s"), std::string::npos) << log;  // 4864 / 48000
        EXPECT_NE(log.find(" 10"), std::string::npos) << log;
        if (run == 0) first = log;
        EXPECT_EQ(log, first);
    }
}

// A plug-in that requires a feature this host does not provide is refused
// at the check, naming the plug-in and the feature.
TEST(OstraLv2, UnprovidedFeatureIsRefusedAtTheCheck) {
    const TestPlugins plugins;
    const fs::path d = freshDir("ostra-lv2", "feature");
    std::ofstream(d / "p.json") << json({{"seconds", 0.1}, {"modules", {{"x", {{"plugin", "lv2:urn:ostra:test:needs-feature"}}}}}}).dump();
    const cli_test::CliRun r = runOstra(d, "run p.json --out out");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("p.json: modules.x.plugin: LV2 plug-in <urn:ostra:test:needs-feature> requires the feature <urn:ostra:test#unprovided>, which ostra does not provide"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(d / "out"));
}

// A control input that is no morph port, fed by an audio wire, takes the
// audio's value where each block begins: a step inside a block reaches it
// at the next block.
TEST(OstraLv2, ControlInputFedFromAudioTakesItsValueEachBlock) {
    const TestPlugins plugins;
    const json patch = {{"sampleRate", 48000}, {"blockSize", 64}, {"seconds", 0.125},
                        {"modules", {{"a", {{"plugin", "lv2:urn:ostra:test:midi-frames"}, {"set", {{"level", 0.5}}}}},
                                     {"b", {{"plugin", "lv2:urn:ostra:test:midi-frames"}}}}},
                        {"wires", json::array({json::array({"a.out", "b.level"})})},
                        {"events", json::array({{{"at", 3000.0 / 48000}, {"set", "a.level"}, {"value", -2.0}}})},
                        {"outputs", json::array({{{"pins", {"a.out", "b.out"}}, {"wav", "ab.wav"}}})}};
    const fs::path d = freshDir("ostra-lv2", "sampled");
    std::ofstream(d / "p.json") << patch.dump(2);
    const cli_test::CliRun r = runOstra(d, "run p.json --out out --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = readWav(d / "out" / "ab.wav");
    ASSERT_EQ(frames(w), size_t(6000));
    EXPECT_EQ(at(w, 2999, 0), 0.5f);
    EXPECT_EQ(at(w, 3000, 0), -2.0f);
    EXPECT_EQ(at(w, 0, 1), 0.5f);
    EXPECT_EQ(at(w, 3007, 1), 0.5f);  // the block of the step began before it
    EXPECT_EQ(at(w, 3008, 1), -2.0f);
}

// An atom output that carries MIDI is a MIDI output: what the plug-in sends
// reaches a wire or an "smf" / "log" output at its frame.
TEST(OstraLv2, MidiOutputsCarryThePluginsMessages) {
    const TestPlugins plugins;
    const json patch = {{"sampleRate", 48000}, {"blockSize", 64}, {"seconds", 0.1},
                        {"modules", {{"t", {{"plugin", "lv2:urn:ostra:test:midi-frames"}}}, {"u", {{"plugin", "lv2:urn:ostra:test:midi-frames"}}}}},
                        {"wires", json::array({json::array({"t.thru", "u.midi"})})},
                        {"midi", {{"to", "t.midi"}, {"notes", json::array({{0.0105, 62, 90, 0.02}})}}},
                        {"outputs", json::array({{{"pin", "t.thru"}, {"log", "thru.txt"}}, {{"pin", "u.notes"}, {"wav", "u.wav"}}})}};
    const fs::path d = freshDir("ostra-lv2", "thru");
    std::ofstream(d / "p.json") << patch.dump(2);
    const cli_test::CliRun r = runOstra(d, "run p.json --out out --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = cli_test::slurp(d / "out" / "thru.txt");
    EXPECT_NE(log.find("  0.010500 s  90 3e 5a  note on"), std::string::npos) << log;
    EXPECT_NE(log.find("  0.030500 s  80 3e 00  note off"), std::string::npos) << log;
    const Wav w = readWav(d / "out" / "u.wav");
    ASSERT_EQ(frames(w), size_t(4800));
    for (size_t i = 0; i < frames(w); ++i) EXPECT_EQ(at(w, i, 0), i == 504 ? 1.0f : 0.0f) << i;
}

// A Debian instrument plug-in (mda-lv2's JX10) played from a patch's "midi"
// notes: silent until the note's frame, sounding while it is held (the
// frame itself is shown exactly by the tests' own plug-in above).
TEST(OstraLv2, InstrumentPluginPlaysMidiNotesFromTheirFrame) {
    const json patch = {{"sampleRate", 44100}, {"blockSize", 64}, {"seconds", 0.5},
                        {"modules", {{"jx", {{"plugin", "lv2:http://drobilla.net/plugins/mda/JX10"}}}}},
                        {"midi", {{"to", "jx.event_in"}, {"notes", json::array({{0.1, 60, 100, 0.2}})}}},
                        {"outputs", json::array({{{"pins", {"jx.left_out", "jx.right_out"}}, {"wav", "jx.wav"}}})}};
    const Wav w = render("jx10", patch, "jx.wav");
    ASSERT_EQ(frames(w), size_t(22050));
    size_t first = 0;
    while (first < frames(w) && at(w, first, 0) == 0.0f && at(w, first, 1) == 0.0f) ++first;
    // JX10 steps its envelopes every 32 frames of its own: it starts within them.
    EXPECT_GE(first, size_t(4410));
    EXPECT_LT(first, size_t(4410 + 32));
    EXPECT_GT(levelDb(w, 0.15, 0.25), -30.0);
}

// A released voice ends once its envelope has closed, though its oscillator
// (a looped sample) rings on behind the product: 40 short notes in a row
// need no more than 3 of 16 voices and steal none.
TEST(OstraLv2, VoicesEndWhenTheirEnvelopeCloses) {
    json patch = example("piano-envelope.json");
    json notes = json::array();
    for (int i = 0; i < 40; ++i) notes.push_back({i * 0.15, 60 + i % 12, 100, 0.05});
    patch["midi"]["notes"] = notes;
    patch["seconds"] = 6.5;
    const fs::path d = freshDir("ostra-lv2", "voices");
    std::ofstream(d / "p.json") << patch.dump(2);
    const cli_test::CliRun r = runOstra(d, "run p.json --out out");
    ASSERT_EQ(r.status, 0) << r.err;
    // Each note lasts 0.05 s + its 0.25 s release: three overlap at the most.
    EXPECT_NE(r.out.find("40 notes, up to 3 voices\n"), std::string::npos) << r.out;
}

// Dense MIDI into an LV2 input: 16000 messages in one 64-frame block (250 a
// frame) all reach the plug-in (its runs are split where its event buffer
// fills) and pass through its MIDI output to the next one. 1000 at a single
// frame are more than one run holds (682 messages in 16 KiB): the 318 beyond
// are dropped, and the summary warns of them, so --strict exits 1.
TEST(OstraLv2, DenseMidiReachesThePluginOrIsCountedAsDropped) {
    const TestPlugins plugins;
    auto patchWith = [](const json& messages) {
        return json{{"sampleRate", 48000}, {"blockSize", 64}, {"seconds", 0.01},
                    {"modules", {{"t", {{"plugin", "lv2:urn:ostra:test:midi-frames"}}}, {"u", {{"plugin", "lv2:urn:ostra:test:midi-frames"}}}}},
                    {"wires", json::array({json::array({"t.thru", "u.midi"})})},
                    {"midi", {{"to", "t.midi"}, {"messages", messages}}},
                    {"outputs", json::array({{{"pin", "t.count"}, {"log", "t.txt"}}, {{"pin", "u.count"}, {"log", "u.txt"}}})}};
    };
    // The plug-in's count of messages, as last logged.
    auto lastCount = [](const fs::path& log) {
        const std::string text = cli_test::slurp(log);
        const size_t s = text.rfind("s  ");
        return s == std::string::npos ? -1 : std::stol(text.substr(s + 3));
    };
    json dense = json::array();
    for (int i = 0; i < 16000; ++i) dense.push_back({double(i % 64) / 48000, 176, 7, i % 128});
    const fs::path d = freshDir("ostra-lv2", "dense");
    std::ofstream(d / "p.json") << patchWith(dense).dump();
    const cli_test::CliRun r = runOstra(d, "run p.json --out out --strict");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n0 warnings\n"), std::string::npos) << r.out;
    EXPECT_EQ(lastCount(d / "out" / "t.txt"), 16000);
    EXPECT_EQ(lastCount(d / "out" / "u.txt"), 16000);

    json oneFrame = json::array();
    for (int i = 0; i < 1000; ++i) oneFrame.push_back({100.0 / 48000, 176, 7, i % 128});
    const fs::path e = freshDir("ostra-lv2", "dense-one-frame");
    std::ofstream(e / "p.json") << patchWith(oneFrame).dump();
    const cli_test::CliRun strict = runOstra(e, "run p.json --out out --strict");
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_NE(strict.err.find("ostra: warning: p.json: module \"t\" (lv2:urn:ostra:test:midi-frames) input \"midi\": 318 MIDI messages dropped "
                              "(an LV2 MIDI input takes at most 682 at one frame)\n"),
              std::string::npos)
        << strict.err;
    EXPECT_NE(strict.err.find("ostra: p.json: 1 warning with --strict\n"), std::string::npos) << strict.err;
    EXPECT_EQ(lastCount(e / "out" / "t.txt"), 682);
    EXPECT_EQ(lastCount(e / "out" / "u.txt"), 682);
    const cli_test::CliRun plain = runOstra(e, "run p.json --out out2");
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("\n1 warning\n"), std::string::npos) << plain.out;
}
