// Dense timed values and MIDI through `ostra run`: a block of many changes
// plays exactly as the same changes one block each (blocks of one sample),
// whichever way the host hands them to the modules.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"

namespace fs = std::filesystem;

namespace {

using cli_test::CliRun;
using cli_test::slurp;

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Timed values on `pin` every `step` samples from 0.01 s to 0.3 s.
std::string values(const std::string& pin, int step, const std::string& kind) {
    std::string out;
    char line[160];
    for (int i = 441, k = 0; i < 13230; i += step, ++k) {
        double v = 0.0;
        if (kind == "wobble") v = 0.02 * ((k * 37) % 11) / 11.0 - 0.01;
        else if (kind == "pitch") v = 0.5 + 0.01 * ((k * 7) % 5);
        else v = k % 2;  // on and off
        std::snprintf(line, sizeof line, R"(, {"at": %.9f, "set": "%s", "value": %g})", i / 44100.0, pin.c_str(), v);
        out += line;
    }
    return out;
}

struct DenseCase {
    const char* name;
    std::string pin;
    int step;
    const char* kind;
    int voices;  // 0: one oscillator, started by timed values
    const char* quality;
};

std::string oscillatorPatch(const DenseCase& c, int blockSize) {
    std::string p = R"({"sampleRate": 44100, "blockSize": )" + std::to_string(blockSize) + R"J(, "seconds": 0.35,
 "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "/usr/share/sounds/sf2/TimGM6mb.sf2", "Patch": 19}},
             "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": "on", "Quality": ")J" +
                    c.quality + R"J("}}},
 "wires": [["loader.Sample ID", "osc.Sample ID"]],
 "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "o.wav"}],)J";
    std::string events;
    if (c.voices > 0) {
        p += R"( "voices": {"count": )" + std::to_string(c.voices) +
             R"(, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate", "trigger": "osc.Trigger"},
 "midi": {"to": "voices", "notes": [[0.0, 60, 90, 0.3], [0.0, 64, 90, 0.3], [0.1, 67, 90, 0.2]]},)";
    } else {
        events = R"({"at": 0.0, "set": "osc.Gate", "value": 1}, {"at": 0.0, "set": "osc.Trigger", "value": 1})";
    }
    std::string timed = values("osc." + c.pin, c.step, c.kind);
    if (events.empty()) timed.erase(0, 2);  // no comma before the first
    return p + R"( "events": [)" + events + timed + "]}";
}

}  // namespace

TEST(OstraDenseEvents, ManyChangesInABlockPlayAsOneChangeABlock) {
    const fs::path dir = cli_test::freshDir("ostra-dense", "osc");
    const std::vector<DenseCase> cases = {
        {"modEverySampleVoices", "Mod", 1, "wobble", 4, "High (sinc8)"},
        {"modEveryThirdCubic", "Mod", 3, "wobble", 4, "Mid (Cubic)"},
        {"pitchEverySecondNoVoices", "Pitch", 2, "pitch", 0, "Low (Linear)"},
        {"pitchOnVoicesEverySample", "Pitch", 1, "pitch", 4, "High (sinc8)"},  // among the notes' own changes
        {"gateOnOffEveryFifth", "Gate", 5, "toggle", 0, "High (sinc8)"},
        {"modSparse", "Mod", 300, "wobble", 4, "High (sinc8)"},
    };
    for (const DenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outs[2];
        const int blocks[2] = {1, 512};
        for (int b = 0; b < 2; ++b) {
            put(dir / "p.json", oscillatorPatch(c, blocks[b]));
            const CliRun r = cli_test::runOstra(dir, "run p.json --out o" + std::to_string(b) + " --quiet");
            ASSERT_EQ(r.status, 0) << r.err;
            outs[b] = slurp(dir / ("o" + std::to_string(b)) / "o.wav");
        }
        ASSERT_GT(outs[0].size(), 44u);
        EXPECT_TRUE(outs[0] == outs[1]);
        // Not silence: the samples past the header are not all zero.
        EXPECT_NE(outs[1].find_first_not_of('\0', 100), std::string::npos);
        fs::remove_all(dir / "o0");
        fs::remove_all(dir / "o1");
    }
    fs::remove_all(dir);
}

TEST(OstraDenseEvents, ValuesAndMidiAtTheSameSamplesKeepTheirOrder) {
    // Two MIDI sources into one input, a message from each at every sample,
    // and "On" switched every third, at the same samples: the module takes
    // each sample's value and messages in the order the patch gives them,
    // in a block of 4096 as in blocks of one.
    const fs::path dir = cli_test::freshDir("ostra-dense", "midi");
    std::string ons, offs, toggles;
    char line[120];
    for (int i = 0; i < 8000; ++i) {
        const char* comma = i ? ", " : "";
        std::snprintf(line, sizeof line, "%s[%.9f, 144, %d, 90]", comma, i / 44100.0, 40 + i % 40);
        ons += line;
        std::snprintf(line, sizeof line, "%s[%.9f, 128, %d, 0]", comma, i / 44100.0, 40 + (i + 7) % 40);
        offs += line;
        if (i % 3 == 0) {
            std::snprintf(line, sizeof line, R"(%s{"at": %.9f, "set": "s.On", "value": %d})", comma, i / 44100.0, (i / 3) % 2);
            toggles += line;
        }
    }
    std::string logs[2];
    const int blocks[2] = {1, 4096};
    for (int b = 0; b < 2; ++b) {
        put(dir / "p.json", R"({"blockSize": )" + std::to_string(blocks[b]) + R"(, "seconds": 0.2,
 "modules": {"s": {"plugin": "qv midi on off"}},
 "midi": [{"to": "s.MIDI In", "messages": [)" + ons + R"(]}, {"to": "s.MIDI In", "messages": [)" + offs + R"(]}],
 "events": [)" + toggles + R"(],
 "outputs": [{"pin": "s.MIDI Out", "log": "m.txt"}]})");
        const CliRun r = cli_test::runOstra(dir, "run p.json --out o" + std::to_string(b) + " --quiet");
        ASSERT_EQ(r.status, 0) << r.err;
        logs[b] = slurp(dir / ("o" + std::to_string(b)) / "m.txt");
    }
    EXPECT_GT(logs[0].size(), 8000u * 20);  // about half the messages pass
    EXPECT_TRUE(logs[0] == logs[1]);
    fs::remove_all(dir);
}
