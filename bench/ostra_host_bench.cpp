// The command-line host's own cost: its share of a 320-voice sinc8 render,
// the cost of a DAHDSR and a product (LV2) per voice beside the oscillator's
// with the host's share then, and how its time per voice-second grows from
// 256 voices to 1024. Prints
// each figure with PASS or MISS against its target and exits 1 on a miss.
//
//   build/linux/ostra_host_bench [repetitions]      (default 5; pin it: taskset -c 2)
//
// The render is the engine `ostra run` steps, block by block, with its
// outputs kept for the whole length as `ostra run` keeps them; the modules'
// own time is measured around each processBlock call, so the host's share
// is everything else in the block loop (drive, wiring, mixing, records).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/library.h"
#include "tools/ostra/engine.h"
#include "tools/ostra/patch_file.h"

namespace fs = std::filesystem;
using namespace ostra;

namespace {

const char* kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// `voices` notes, each on its own key and channel, started in the first
// tenth of a second and held to the end; a looped organ (program 19), so
// that every voice sounds throughout. Keys 24 to 87 over and over, a
// channel for each round: any count has the same mix of playback rates.
// With `lv2`, each voice's left output goes through a DAHDSR and a product
// (blop-lv2), the envelope held at its sustain for the whole render.
std::string patchText(int voices, double seconds, int program, bool lv2 = false) {
    std::string notes;
    for (int i = 0; i < voices; ++i) {
        char n[96];
        std::snprintf(n, sizeof n, "%s[%.5f, %d, %d, %.5f, %d]", i ? ", " : "", 0.1 * i / voices, 24 + i % 64, 60 + i % 60,
                      seconds - 0.1 * i / voices, 1 + i / 64 % 16);
        notes += n;
    }
    return R"J({"sampleRate": 44100, "blockSize": 512, "seconds": )J" + std::to_string(seconds) + R"J(,
  "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": ")J" + std::string(kFont) + R"J(", "Bank": 0, "Patch": )J" +
           std::to_string(program) + R"J(}},
              "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": 1, "Quality": 8}})J" +
           (lv2 ? R"J(,
              "env": {"plugin": "lv2:http://drobilla.net/plugins/blop/dahdsr", "set": {"attack": 0.01, "decay": 0.2, "sustain": 0.7, "release": 0.2}},
              "vca": {"plugin": "lv2:http://drobilla.net/plugins/blop/product"}},
  "wires": [["loader.Sample ID", "osc.Sample ID"], ["osc.Left (mono)", "vca.multiplicand"], ["env.out", "vca.multiplier"]],
  "voices": {"count": )J" + std::to_string(voices) + R"J(, "modules": ["osc", "env", "vca"], "pitch": "osc.Pitch", "gate": ["osc.Gate", "env.gate"], "trigger": "osc.Trigger", "velocity": "osc.Velocity"},
  "outputs": [{"pins": ["vca.product", "osc.Right"], "wav": "out.wav"}],)J"
                : R"J(},
  "wires": [["loader.Sample ID", "osc.Sample ID"]],
  "voices": {"count": )J" + std::to_string(voices) + R"J(, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate", "trigger": "osc.Trigger", "velocity": "osc.Velocity"},
  "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "out.wav"}],)J") +
           R"J(
  "midi": {"to": "voices", "notes": [)J" + notes + R"J(]}})J";
}

struct Run {
    double loop = 0.0;     // seconds of the block loop
    double modules = 0.0;  // of which inside the modules
    uint64_t voiceBlocks = 0;
    double hostShare() const { return loop > 0 ? (loop - modules) / loop : 0.0; }
};

Run render(const host::Library& lib, const std::string& text, const fs::path& folder) {
    const cli::PatchSpec patch = cli::parsePatch(text, lib.pluginList(), "bench", folder);
    cli::Engine engine(patch, lib, folder);
    engine.prepare(patch.sampleRate, patch.blockSize);
    const int64_t total = engine.totalSamples();
    std::vector<std::vector<float>> out(2, std::vector<float>(size_t(total)));
    engine.graph().timeModules(true);
    const uint64_t blocksBefore = engine.graph().voiceBlocksRun();
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t start = 0; start < total; start += patch.blockSize) {
        const auto frames = static_cast<int32_t>(std::min<int64_t>(patch.blockSize, total - start));
        engine.process(frames);
        for (size_t c = 0; c < 2; ++c) std::copy_n(engine.audio(0, c), frames, out[c].data() + start);
    }
    Run r;
    r.loop = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.modules = engine.graph().moduleSeconds();
    r.voiceBlocks = engine.graph().voiceBlocksRun() - blocksBefore;
    return r;
}

// The fastest of `n` runs: on a shared machine other work only ever adds time.
Run fastest(const host::Library& lib, const std::string& text, const fs::path& folder, int n) {
    Run best;
    for (int i = 0; i < n; ++i) {
        const Run r = render(lib, text, folder);
        if (i == 0 || r.loop < best.loop) best = r;
    }
    return best;
}

int run(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::error_code ec;
    if (!fs::is_regular_file(kFont, ec)) {
        std::printf("ostra_host_bench: %s is missing (timgm6mb-soundfont)\n", kFont);
        return 2;
    }
    const host::Library lib(OSTRA_PLUGIN_PATH);
    const fs::path folder = fs::temp_directory_path() / ("ostra-host-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    bool ok = true;

    const Run share = fastest(lib, patchText(320, 6.0, 19), folder, reps);
    const bool shareOk = share.hostShare() <= 0.10;
    ok = ok && shareOk;
    std::printf("host share, 320 voices sinc8, 6 s at 44.1 kHz, blocks of 512: %.1f %% (loop %.3f s, modules %.3f s)  target <= 10 %%  %s\n",
                100.0 * share.hostShare(), share.loop, share.modules, shareOk ? "PASS" : "MISS");

    // LV2 modules in every voice: the oscillator alone and with a DAHDSR and
    // a product (blop-lv2), in turns; the difference of the modules' time
    // is what the two LV2 instances and their adapter cost.
    {
        const std::string plainText = patchText(320, 3.0, 19), lv2Text = patchText(320, 3.0, 19, true);
        Run plain, lv2;
        for (int i = 0; i < reps; ++i) {
            const Run p = render(lib, plainText, folder), l = render(lib, lv2Text, folder);
            if (i == 0 || p.loop < plain.loop) plain = p;
            if (i == 0 || l.loop < lv2.loop) lv2 = l;
        }
        const double voiceSamples = 320.0 * 3.0 * 44100.0;
        const double osc = 1e9 * plain.modules / voiceSamples, env = 1e9 * (lv2.modules - plain.modules) / voiceSamples;
        const bool lv2Ok = lv2.hostShare() <= 0.10;
        ok = ok && lv2Ok;
        std::printf("LV2 voices, 320 voices: oscillator %.2f ns per voice-sample, DAHDSR + product %.2f ns (%.2fx the oscillator)\n", osc, env, env / osc);
        std::printf("host share with LV2 voices: %.1f %% (loop %.3f s, modules %.3f s; without them %.1f %%)  target <= 10 %%  %s\n",
                    100.0 * lv2.hostShare(), lv2.loop, lv2.modules, 100.0 * plain.hostShare(), lv2Ok ? "PASS" : "MISS");
    }

    // Time per voice-second: the loop over the seconds voices were processed.
    auto perVoiceSecond = [](const Run& r) { return r.loop / (double(r.voiceBlocks) * 512.0 / 44100.0); };
    // In turns, so that a drift of the machine's speed reaches both alike.
    const std::string smallText = patchText(256, 3.0, 19), largeText = patchText(1024, 3.0, 19);
    Run small, large;
    for (int i = 0; i < reps; ++i) {
        const Run s = render(lib, smallText, folder), l = render(lib, largeText, folder);
        if (i == 0 || s.loop < small.loop) small = s;
        if (i == 0 || l.loop < large.loop) large = l;
    }
    const double ratio = perVoiceSecond(large) / perVoiceSecond(small);
    const bool scaleOk = ratio <= 1.15;
    ok = ok && scaleOk;
    std::printf("time per voice-second: 256 voices %.2f us, 1024 voices %.2f us, ratio %.3f  target <= 1.15  %s\n",
                1e6 * perVoiceSecond(small), 1e6 * perVoiceSecond(large), ratio, scaleOk ? "PASS" : "MISS");
    std::printf("  (host share at 256 voices %.1f %%, at 1024 voices %.1f %%)\n", 100.0 * small.hostShare(), 100.0 * large.hostShare());
    fs::remove_all(folder, ec);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const cli::PatchError& e) {
        // A plug-in missing (blop-lv2 for the LV2 voices): say which.
        std::printf("ostra_host_bench: %s\n", e.what());
        return 2;
    }
}
