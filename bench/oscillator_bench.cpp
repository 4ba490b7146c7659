// Render cost of the sample oscillator per voice and output sample, for each
// kernel, fixed-rate and per-sample-rate, on Debian's TimGM6mb.sf2, beside
// FluidSynth (reverb and chorus off, one thread) rendering sustained voices
// of the same font with its linear, 4th- and 7th-order interpolation. The
// ratios are printed at the end, measured in the same run.
//
// FluidSynth is opened at run time (libfluidsynth.so.3), so the benchmark
// builds without it and only skips the comparison when it is missing.
//
// On a shared machine the speed of a core drifts by half and more within
// seconds. So by default every benchmark is repeated, the repetitions run in
// random order (all of them see the same drift), and the ratios use each
// benchmark's fastest repetition: disturbances only ever add time. The
// medians are printed beside them. Any --benchmark_repetitions given on the
// command line replaces these defaults.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/reference_host.h"
#include "framework/mp_factory.h"
#include "framework/platform.h"
#include "modules/soundfont/soundfont_oscillator.h"
#include "modules/soundfont/soundfont_store.h"

namespace {

namespace fs = std::filesystem;
using ostra::host::AudioModule;

const fs::path kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kBlock = 256;
constexpr int kOrganProgram = 19;  // church organ: looping, sustained samples
constexpr int kKeys[] = {48, 52, 55, 60, 64, 67, 72, 76};

ostra::host::PluginInfo oscillatorEntry() {
    fs::path list = OSTRA_PLUGIN_PATH;
    list.replace_extension(".xml");
    std::ifstream in(list);
    std::stringstream xml;
    xml << in.rdbuf();
    return *ostra::host::parsePluginList(xml.str()).find("SampleOscillator3");
}

float pitchOfKey(int key) { return static_cast<float>((key - 69) / 120.0 + 0.5); }

// Zones that sound for (id, key), and whether the first one is a pair.
struct NoteShape {
    size_t voices = 0;
    bool pair = false;
};
NoteShape shapeOf(int32_t id, int key) {
    struct Probe : soundfontUser {} probe;
    probe.sampleId = id;
    probe.buildVoices(0, key, 101);
    NoteShape s{probe.voices.size(), !probe.voices.empty() && probe.voices[0].partner};
    probe.sampleId = -1;
    return s;
}

// One oscillator instance playing a note, hosted in-process.
struct OurNote {
    OurNote(int32_t id, int key, int quality, bool pitchStreams) {
        ostra::host::HostSettings settings;
        settings.maxBlockSize = kBlock;
        module = std::make_unique<AudioModule>(gmpi::createModule<SoundfontOscillator3>(), oscillatorEntry(), settings);
        module->fillInput(1, pitchOfKey(key));
        module->setInitialStreaming(1, pitchStreams);
        module->queueInt(0, id);
        module->queueInt(5, quality);
        module->queueInt(8, 1);
        module->processBlock(kBlock);
    }
    std::unique_ptr<AudioModule> module;
};

struct FontIds {
    int32_t organ = -1;
    int32_t pairFont = -1;
    int pairKey = -1;
};

// A tiny font of one looping sample, once as a mono zone (program 0) and
// once as a stereo pair (program 1), for the pair-versus-mono cost.
fs::path writePairFont() {
    std::vector<uint8_t> f;
    auto p16 = [](std::vector<uint8_t>& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto p32 = [&](std::vector<uint8_t>& b, uint32_t v) { p16(b, v & 0xFFFF), p16(b, v >> 16); };
    auto zeros = [](std::vector<uint8_t>& b, size_t n) { b.insert(b.end(), n, 0); };
    auto chunk = [&](const char* id, const std::vector<uint8_t>& d) {
        std::vector<uint8_t> b(id, id + 4);
        p32(b, uint32_t(d.size()));
        b.insert(b.end(), d.begin(), d.end());
        return b;
    };
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> b;
        for (auto& x : parts) b.insert(b.end(), x.begin(), x.end());
        return b;
    };
    std::vector<uint8_t> smpl, phdr, pbag, pgen, inst, ibag, igen, shdr, mod(10, 0);
    for (int i = 0; i < 8192; ++i) p16(smpl, uint16_t(int16_t(12000 * std::sin(i * 0.05))));
    for (uint16_t i = 0; i < 2; ++i) {
        zeros(phdr, 20), p16(phdr, i), p16(phdr, 0), p16(phdr, i), zeros(phdr, 12);
        p16(pbag, i), p16(pbag, 0), p16(pgen, 41), p16(pgen, i);
        zeros(inst, 20), p16(inst, i);
        p16(ibag, uint16_t(2 * i)), p16(ibag, 0);
        p16(igen, 54), p16(igen, 1), p16(igen, 53), p16(igen, i == 0 ? 0 : 2);
    }
    zeros(phdr, 20), p16(phdr, 0), p16(phdr, 0), p16(phdr, 2), zeros(phdr, 12);
    p16(pbag, 2), p16(pbag, 0), zeros(pgen, 4);
    zeros(inst, 20), p16(inst, 2), p16(ibag, 4), p16(ibag, 0), zeros(igen, 4);
    struct S { uint32_t start, end, ls, le; uint16_t link, type; };
    for (S s : {S{0, 4000, 100, 3900, 0, 1}, S{4096, 8000, 4196, 7996, 2, 2}, S{0, 3904, 100, 3900, 1, 4}}) {
        zeros(shdr, 20), p32(shdr, s.start), p32(shdr, s.end), p32(shdr, s.ls), p32(shdr, s.le), p32(shdr, 44100);
        shdr.push_back(60), shdr.push_back(0), p16(shdr, s.link), p16(shdr, s.type);
    }
    zeros(shdr, 46);
    auto list = [&](const char* type, const std::vector<uint8_t>& body) {
        return chunk("LIST", cat({std::vector<uint8_t>(type, type + 4), body}));
    };
    const auto pdta = cat({chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", mod), chunk("pgen", pgen),
                           chunk("inst", inst), chunk("ibag", ibag), chunk("imod", mod), chunk("igen", igen),
                           chunk("shdr", shdr)});
    f = chunk("RIFF", cat({std::vector<uint8_t>{'s', 'f', 'b', 'k'}, list("sdta", chunk("smpl", smpl)), list("pdta", pdta)}));
    const fs::path path = fs::temp_directory_path() / "ostra_osc_bench_pair.sf2";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    return path;
}

double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

const char* const kKernelNames[] = {"nearest", "linear", "cubic", "sinc8"};
const int kQualities[] = {0, 2, 4, 8};

// Voice-samples each benchmark renders per iteration, and the voices it
// plays, by name; the reporter adds the CPU time per iteration.
struct Measured {
    double voiceSamples = 0;
    int voices = 0;
    double nsPerIteration = 0;  // the fastest repetition
    double nsMedian = 0;        // the median repetition
    bool fromAggregate = false;
};
std::map<std::string, Measured> measured;

void recordCost(benchmark::State& state, const std::string& name, int voices) {
    const double voiceSamples = double(voices) * kBlock;
    measured[name].voiceSamples = voiceSamples;
    measured[name].voices = voices;
    state.counters["voices"] = voices;
    state.counters["voice_samples_per_s"] =
        benchmark::Counter(voiceSamples * double(state.iterations()), benchmark::Counter::kIsRate);
}

void ourVoices(benchmark::State& state, const std::string& name, int32_t id, const std::vector<int>& keys, int kernel,
               bool perSample) {
    std::vector<OurNote> notes;
    int voices = 0;
    for (int key : keys) {
        notes.emplace_back(id, key, kQualities[kernel], perSample);
        voices += int(shapeOf(id, key).voices);
    }
    if (perSample) {
        for (auto& n : notes) n.module->queueStreaming(1, true);
    }
    for (auto _ : state) {
        for (auto& n : notes) n.module->processBlock(kBlock);
        benchmark::DoNotOptimize(notes[0].module->output(6)[kBlock - 1]);
    }
    recordCost(state, name, voices);
}

// --- FluidSynth, through dlopen ---
struct Fluid {
    void* lib = dlopen("libfluidsynth.so.3", RTLD_NOW);
    template <class F>
    F fn(const char* name) const {
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
};

// FluidSynth's own cost of its voices: the same keys of the same preset
// from the same font, sustained past their attack. With no keys it measures
// the synth's fixed cost per block (mixing buffers, no voices), which the
// ratios take off its loaded cost, so that only the voices are compared.
void fluidVoices(benchmark::State& state, const std::string& name, int interp, bool playKeys) {
    static Fluid fl;
    if (!fl.lib) {
        state.SkipWithError("libfluidsynth.so.3 not found");
        return;
    }
    auto newSettings = fl.fn<void* (*)()>("new_fluid_settings");
    auto setInt = fl.fn<int (*)(void*, const char*, int)>("fluid_settings_setint");
    auto setNum = fl.fn<int (*)(void*, const char*, double)>("fluid_settings_setnum");
    auto newSynth = fl.fn<void* (*)(void*)>("new_fluid_synth");
    auto sfload = fl.fn<int (*)(void*, const char*, int)>("fluid_synth_sfload");
    auto setInterp = fl.fn<int (*)(void*, int, int)>("fluid_synth_set_interp_method");
    auto programChange = fl.fn<int (*)(void*, int, int)>("fluid_synth_program_change");
    auto noteOn = fl.fn<int (*)(void*, int, int, int)>("fluid_synth_noteon");
    auto write = fl.fn<int (*)(void*, int, void*, int, int, void*, int, int)>("fluid_synth_write_float");
    auto activeVoices = fl.fn<int (*)(void*)>("fluid_synth_get_active_voice_count");
    auto deleteSynth = fl.fn<void (*)(void*)>("delete_fluid_synth");
    auto deleteSettings = fl.fn<void (*)(void*)>("delete_fluid_settings");

    void* settings = newSettings();
    setInt(settings, "synth.reverb.active", 0);
    setInt(settings, "synth.chorus.active", 0);
    setInt(settings, "synth.cpu-cores", 1);
    setInt(settings, "synth.polyphony", 256);
    setNum(settings, "synth.sample-rate", 44100.0);
    void* synth = newSynth(settings);
    sfload(synth, kFont.c_str(), 1);
    setInterp(synth, -1, interp);
    programChange(synth, 0, kOrganProgram);
    if (playKeys) {
        for (int key : kKeys) noteOn(synth, 0, key, 101);
    }
    std::vector<float> left(kBlock), right(kBlock);
    for (int i = 0; i < 20; ++i) write(synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);  // past the attack
    const int voices = activeVoices(synth);
    for (auto _ : state) {
        write(synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
        benchmark::DoNotOptimize(left[kBlock - 1]);
    }
    if (activeVoices(synth) != voices) state.SkipWithError("FluidSynth's voices ended while measured");
    recordCost(state, name, voices);
    deleteSynth(synth);
    deleteSettings(settings);
}

// Adds the CPU time per iteration to each record: of the single run, or with
// repetitions the fastest and the median of them.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "min" && r.aggregate_name != "median") continue;
            Measured& m = measured[r.run_name.function_name];
            const double ns = r.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (!aggregate) {
                if (!m.fromAggregate) m.nsPerIteration = m.nsMedian = ns;
            } else if (r.aggregate_name == "min") {
                m.nsPerIteration = ns;
                m.fromAggregate = true;
            } else {
                m.nsMedian = ns;
                m.fromAggregate = true;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// ns per voice-sample, from the fastest or the median repetition;
// FluidSynth's less its fixed cost per block. 0 when not measured.
double costOf(const std::string& name, double Measured::*ns = &Measured::nsPerIteration) {
    const auto it = measured.find(name);
    if (it == measured.end() || it->second.*ns <= 0 || it->second.voiceSamples <= 0) return 0;
    double cost = it->second.*ns;
    if (name.rfind("FluidSynth/", 0) == 0) {
        const auto idle = measured.find("FluidSynth/no_voices");
        if (idle == measured.end() || idle->second.*ns <= 0) return 0;
        cost -= idle->second.*ns;
    }
    return cost / it->second.voiceSamples;
}

// Returns false when a measured target is missed (a filtered run leaves
// some unmeasured).
bool printRatios() {
    struct Target {
        const char* what;
        std::string numerator, denominator;
        double target;
        bool atMost;
    };
    const Target targets[] = {
        {"sinc8 fixed mono: FluidSynth 7th order / ours", "FluidSynth/7th_order", "Ours/sinc8/fixed/mono", 4.0, false},
        {"cubic fixed mono: FluidSynth 4th order / ours", "FluidSynth/4th_order", "Ours/cubic/fixed/mono", 4.0, false},
        {"linear fixed mono: FluidSynth linear / ours", "FluidSynth/linear", "Ours/linear/fixed/mono", 4.5, false},
        // A pair is one voice reading two streams: whole notes are compared.
        {"stereo pair / mono voice, sinc8 fixed", "Ours/sinc8/fixed/pair", "Ours/sinc8/fixed/pairfont_mono", 1.6, true},
    };
    std::printf("\nCost per voice-sample, same run (FluidSynth without reverb and chorus, less its cost with no voices);\n"
                "fastest repetitions, medians in brackets:\n");
    bool allMet = true;
    auto ratio = [](const Target& t, double Measured::*ns) {
        const double num = costOf(t.numerator, ns), den = costOf(t.denominator, ns);
        return (num > 0 && den > 0) ? num / den : 0;
    };
    for (const Target& t : targets) {
        const double r = ratio(t, &Measured::nsPerIteration);
        const bool met = r > 0 && (t.atMost ? r <= t.target : r >= t.target);
        allMet = allMet && (r == 0 || met);
        std::printf("  %-48s %6.2fx (%5.2fx)  target %s %.1fx  %s\n", t.what, r, ratio(t, &Measured::nsMedian),
                    t.atMost ? "at most " : "at least", t.target, r == 0 ? "NOT MEASURED" : met ? "PASS" : "FAIL");
    }
    // Like for like: both sides play the same number of voices.
    const int ours = measured["Ours/sinc8/fixed/mono"].voices;
    for (const char* fluid : {"FluidSynth/linear", "FluidSynth/4th_order", "FluidSynth/7th_order"}) {
        const auto it = measured.find(fluid);
        if (it != measured.end() && it->second.voices != ours) {
            std::printf("  voices differ: ours %d, %s %d: the ratios do not compare like for like\n", ours, fluid,
                        it->second.voices);
            allMet = false;
        }
    }
    return allMet;
}

}  // namespace

int main(int argc, char** argv) {
    if (!fs::exists(kFont)) {
        std::printf("%s is not installed: nothing to measure\n", kFont.c_str());
        return 0;
    }
    SoundfontStore& store = SoundfontStore::instance();
    const int32_t organ = store.load(ostra::platform::fromUtf8(kFont.string()), 0, kOrganProgram);
    const fs::path pairPath = writePairFont();
    const int32_t pairMono = store.load(ostra::platform::fromUtf8(pairPath.string()), 0, 0);
    const int32_t pairStereo = store.load(ostra::platform::fromUtf8(pairPath.string()), 0, 1);
    std::vector<int> keys(std::begin(kKeys), std::end(kKeys));

    for (int k = 0; k < 4; ++k) {
        for (bool perSample : {false, true}) {
            const std::string name = std::string("Ours/") + kKernelNames[k] + (perSample ? "/per_sample" : "/fixed") + "/mono";
            benchmark::RegisterBenchmark(name.c_str(),
                                         [=](benchmark::State& s) { ourVoices(s, name, organ, keys, k, perSample); })
                ->ComputeStatistics("min", fastest);
        }
    }
    benchmark::RegisterBenchmark("Ours/sinc8/fixed/pairfont_mono", [=](benchmark::State& s) {
        ourVoices(s, "Ours/sinc8/fixed/pairfont_mono", pairMono, keys, 3, false);
    })->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark("Ours/sinc8/fixed/pair", [=](benchmark::State& s) {
        ourVoices(s, "Ours/sinc8/fixed/pair", pairStereo, keys, 3, false);
    })->ComputeStatistics("min", fastest);
    const struct {
        const char* name;
        int interp;
        bool playKeys;
    } fluid[] = {{"FluidSynth/no_voices", 1, false},
                 {"FluidSynth/linear", 1, true},
                 {"FluidSynth/4th_order", 4, true},
                 {"FluidSynth/7th_order", 7, true}};
    for (const auto& f : fluid) {
        benchmark::RegisterBenchmark(f.name, [f](benchmark::State& s) { fluidVoices(s, f.name, f.interp, f.playKeys); })
            ->ComputeStatistics("min", fastest);
    }

    // Repeated and interleaved unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    bool repetitionsGiven = false;
    for (int i = 1; i < argc; ++i) repetitionsGiven = repetitionsGiven || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    std::string defaults[] = {"--benchmark_repetitions=12", "--benchmark_enable_random_interleaving=true",
                              "--benchmark_min_time=0.1"};
    if (!repetitionsGiven) {
        for (std::string& d : defaults) args.push_back(d.data());
    }
    int argCount = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&argCount, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool allMet = printRatios();
    benchmark::Shutdown();
    store.release(organ);
    store.release(pairMono);
    store.release(pairStereo);
    return allMet ? 0 : 1;
}
