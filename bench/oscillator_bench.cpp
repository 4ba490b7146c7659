// Render cost of the sample oscillator per voice and output sample, for each
// kernel, with a fixed pitch and with a streaming one (a vibrato on
// "Pitch"), mono voices and stereo pairs, beside FluidSynth (reverb and
// chorus off, one thread) rendering sustained voices of the same font, the
// same preset and the same keys with no, linear, 4th- and 7th-order
// interpolation, and the same mono voices through the voice renderer alone
// (no module, no host). Measured in one run; the ratios, the checks that
// both sides sound, the noise of the measurement and PASS or MISS against
// each target are printed at the end, and the exit status is 1 when a
// target is missed.
//
// FluidSynth is opened at run time (libfluidsynth.so.3), so the benchmark
// builds without it; its comparisons are then NOT MEASURED.
//
// On a shared machine the speed of a core drifts within seconds. So by
// default every benchmark is repeated 12 times, the repetitions run in random
// order (all of them see the same drift), and the targets are judged on each
// benchmark's median repetition, its fastest beside it. Any
// --benchmark_repetitions given on the command line replaces these defaults.
//
//   taskset -c 2 build/linux/oscillator_bench
//   build/linux/oscillator_bench --instructions CASE BLOCKS   (see callgrind_oscillator.sh)
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/reference_host.h"
#include "framework/module_registry.h"
#include "framework/platform.h"
#include "modules/soundfont/soundfont_oscillator.h"
#include "modules/soundfont/interpolation.h"
#include "modules/soundfont/soundfont_store.h"
#include "modules/soundfont/voice_render.h"
#include "testkit/sf2_writer.h"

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


// A tiny font of one looping sample, once as a mono zone (program 0) and
// once as a stereo pair (program 1), for the pair-versus-mono cost.
fs::path writePairFont() {
    tinysf2::Font f;
    for (int i = 0; i < 8192; ++i) f.data.push_back(static_cast<int16_t>(12000 * std::sin(i * 0.05)));
    f.samples = {{0, 4000, 100, 3900, 44100, 60, 0, 1},
                 {4096, 8000, 4196, 7996, 44100, 60, 2, 2},
                 {0, 3904, 100, 3900, 44100, 60, 1, 4}};
    f.instruments = {{{tinysf2::gen(54, 1), tinysf2::gen(53, 0)}}, {{tinysf2::gen(54, 1), tinysf2::gen(53, 2)}}};
    const fs::path path = fs::temp_directory_path() / "ostra_osc_bench_pair.sf2";
    f.write(path);
    return path;
}

const char* const kKernelNames[] = {"nearest", "linear", "cubic", "sinc8"};
const int kQualities[] = {0, 2, 4, 8};

// A vibrato for the streaming cases: 2 cycles over 64 blocks (5.4 Hz at
// 44.1 kHz), half a semitone each way, in pin units. Each block a note gets
// the next stretch of it, added to its key's pitch.
constexpr int kVibratoBlocks = 64;
const std::vector<float>& vibrato() {
    static const std::vector<float> v = [] {
        std::vector<float> out(kVibratoBlocks * kBlock);
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<float>(0.5 / 120.0 * std::sin(2.0 * M_PI * 2.0 * double(i) / double(out.size())));
        }
        return out;
    }();
    return v;
}

// "Pitch" p plus the vibrato's stretch for a block into out, four at a time:
// the stream's cost here is the host's, not the oscillator's (a scalar
// loop, which -O2 leaves it, cost 3 instructions per voice-sample).
__attribute__((always_inline)) inline void pitchWithVibrato(float* out, float p, int block) {
    const float* v = vibrato().data() + (block % kVibratoBlocks) * kBlock;
    for (int j = 0; j < kBlock; j += 4) {
        float four[4];
        std::memcpy(four, v + j, sizeof four);
        for (float& x : four) x += p;
        std::memcpy(out + j, four, sizeof four);
    }
}

// One oscillator instance playing a note, hosted in-process.
struct OurNote {
    OurNote(int32_t id, int key, int quality, bool pitchStreams) : pitch(pitchOfKey(key)), streams(pitchStreams) {
        ostra::host::HostSettings settings;
        settings.maxBlockSize = kBlock;
        osc = new ostra::soundfont::SoundfontOscillator3();
        module = std::make_unique<AudioModule>(ostra::soundfont::SoundfontOscillator3::rootInterface(osc), oscillatorEntry(), settings);
        module->fillInput(1, pitch);
        module->setInitialStreaming(1, pitchStreams);
        module->queueInt(0, id);
        module->queueInt(5, quality);
        module->queueInt(8, 1);
        render();
    }
    void render() {
        if (streams) pitchWithVibrato(module->input(1), pitch, block);
        ++block;
        module->processBlock(kBlock);
    }
    // Voices still playing, and whether the last block was silent.
    size_t voices() const { return osc->voices.size(); }
    bool silent() const {
        const float* left = module->output(6);
        return std::all_of(left, left + kBlock, [](float x) { return x == 0.0f; });
    }
    ostra::soundfont::SoundfontOscillator3* osc;  // owned by the module
    std::unique_ptr<AudioModule> module;
    float pitch;
    bool streams;
    int block = 0;
};

// What each benchmark measured, by name.
struct Measured {
    double voiceSamples = 0;  // per iteration
    int voices = 0;
    std::vector<double> ns;  // per iteration, one per repetition
    std::string sound;       // empty when both sides sounded as they should, else what went wrong
    bool checked = false;
};
std::map<std::string, Measured> measured;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}
double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * double(v.size() - 1) + 0.5)];
}

void recordCost(benchmark::State& state, const std::string& name, int voices, const std::string& sound) {
    const double voiceSamples = double(voices) * kBlock;
    Measured& m = measured[name];
    m.voiceSamples = voiceSamples;
    m.voices = voices;
    if (!m.checked || !sound.empty()) m.sound = sound;  // a failure in any repetition stays
    m.checked = true;
    state.counters["voices"] = voices;
    state.counters["voice_samples_per_s"] =
        benchmark::Counter(voiceSamples * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Our notes for a case: every key of kKeys in one instance each.
struct OurCase {
    int32_t id;
    int kernel;
    bool streaming;
};

std::vector<OurNote> startNotes(const OurCase& c, int& voices) {
    std::vector<OurNote> notes;
    notes.reserve(std::size(kKeys));
    voices = 0;
    for (int key : kKeys) {
        notes.emplace_back(c.id, key, kQualities[c.kernel], c.streaming);
        voices += int(shapeOf(c.id, key).voices);
    }
    return notes;
}

// Empty when every note still plays all its voices and sounds.
std::string ourSound(const std::vector<OurNote>& notes, int voices) {
    size_t playing = 0;
    int silent = 0;
    for (const OurNote& n : notes) {
        playing += n.voices();
        silent += n.silent() ? 1 : 0;
    }
    if (voices == 0) return "no voices started";
    if (int(playing) != voices) return "voices ended while measured";
    if (silent) return std::to_string(silent) + " notes silent";
    return "";
}

void ourVoices(benchmark::State& state, const std::string& name, OurCase c) {
    int voices = 0;
    std::vector<OurNote> notes = startNotes(c, voices);
    for (auto _ : state) {
        for (auto& n : notes) n.render();
        benchmark::DoNotOptimize(notes[0].module->output(6)[kBlock - 1]);
    }
    recordCost(state, name, voices, ourSound(notes, voices));
}

// The same voices through the voice renderer alone (voice_render.h): no
// module, no host. A case's notes start as above, and their voices, as their
// note starts set them, are copied out and rendered directly, each note into
// outputs of its own (its first voice storing, the others adding), with the
// same "Pitch" stream. Beside the hosted case it shows what the module and
// the host add.
struct RendererNotes {
    struct alignas(64) Buffer {
        float x[kBlock] = {};
    };
    explicit RendererNotes(const OurCase& c)
        : notes(startNotes(c, voices)), kernel(ostra::soundfont::kernelFor(kQualities[c.kernel])), streaming(c.streaming),
          pitch(notes.size()), left(notes.size()), right(notes.size()) {
        for (const OurNote& n : notes) byNote.push_back(n.osc->voices);
    }
    void render() {
        namespace sf = ostra::soundfont;
        const sf::BatchKernels* forms = &sf::batchKernels();
        if (streaming) {
            for (size_t i = 0; i < notes.size(); ++i) pitchWithVibrato(pitch[i].x, notes[i].pitch, block);
        }
        ++block;
        for (size_t i = 0; i < byNote.size(); ++i) {
            bool first = true;
            for (SampleVoice& v : byNote[i]) {
                if (streaming) {
                    sf::renderStreaming(kernel, forms, table, v, true, pitch[i].x, mod.x, left[i].x, right[i].x, kBlock,
                                        first);
                } else {
                    sf::renderFixedRate(kernel, forms, table, v, true, left[i].x, right[i].x, kBlock, first);
                }
                first = false;
            }
        }
    }
    // Empty when every voice still plays and every note sounds.
    std::string sound() const {
        std::string s = ourSound(notes, voices);
        int rendered = 0;
        for (const auto& voicesOfNote : byNote) {
            for (const SampleVoice& v : voicesOfNote) {
                ++rendered;
                if (s.empty() && ostra::soundfont::voiceStopped(v)) s = "voices ended while measured";
            }
        }
        if (s.empty() && rendered != voices) s = "voices differ from the notes'";
        for (const Buffer& out : left) {
            if (s.empty() && std::all_of(out.x, out.x + kBlock, [](float x) { return x == 0.0f; })) s = "silent";
        }
        return s;
    }
    int voices = 0;
    std::vector<OurNote> notes;  // they hold the Sample ID the copies read
    std::vector<std::vector<SampleVoice>> byNote;
    ostra::soundfont::Kernel kernel;
    bool streaming;
    const float* table = ostra::soundfont::buildSincTable();
    std::vector<Buffer> pitch, left, right;
    Buffer mod;
    int block = 0;
};

void rendererVoices(benchmark::State& state, const std::string& name, const OurCase& c) {
    RendererNotes r(c);
    for (auto _ : state) {
        r.render();
        benchmark::DoNotOptimize(r.left[0].x[kBlock - 1]);
    }
    recordCost(state, name, r.voices, r.sound());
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
// from the same font at the same velocity, sustained past their attack.
// With no keys it measures the synth's fixed cost per block (mixing
// buffers, no voices), which the ratios take off its loaded cost, so that
// only the voices are compared.
struct FluidNotes {
    FluidNotes(int interp, bool playKeys) : playKeys(playKeys) {
        static Fluid fl;
        if (!fl.lib) return;
        auto newSettings = fl.fn<void* (*)()>("new_fluid_settings");
        auto setInt = fl.fn<int (*)(void*, const char*, int)>("fluid_settings_setint");
        auto setNum = fl.fn<int (*)(void*, const char*, double)>("fluid_settings_setnum");
        auto newSynth = fl.fn<void* (*)(void*)>("new_fluid_synth");
        auto sfload = fl.fn<int (*)(void*, const char*, int)>("fluid_synth_sfload");
        auto setInterp = fl.fn<int (*)(void*, int, int)>("fluid_synth_set_interp_method");
        auto programChange = fl.fn<int (*)(void*, int, int)>("fluid_synth_program_change");
        auto noteOn = fl.fn<int (*)(void*, int, int, int)>("fluid_synth_noteon");
        write = fl.fn<int (*)(void*, int, void*, int, int, void*, int, int)>("fluid_synth_write_float");
        activeVoices = fl.fn<int (*)(void*)>("fluid_synth_get_active_voice_count");
        deleteSynth = fl.fn<void (*)(void*)>("delete_fluid_synth");
        deleteSettings = fl.fn<void (*)(void*)>("delete_fluid_settings");

        settings = newSettings();
        setInt(settings, "synth.reverb.active", 0);
        setInt(settings, "synth.chorus.active", 0);
        setInt(settings, "synth.cpu-cores", 1);
        setInt(settings, "synth.polyphony", 256);
        setNum(settings, "synth.sample-rate", 44100.0);
        synth = newSynth(settings);
        sfload(synth, kFont.c_str(), 1);
        setInterp(synth, -1, interp);
        programChange(synth, 0, kOrganProgram);
        if (playKeys) {
            for (int key : kKeys) noteOn(synth, 0, key, 101);
        }
        for (int i = 0; i < 20; ++i) render();  // past the attack
        voices = activeVoices(synth);
    }
    ~FluidNotes() {
        if (!synth) return;
        deleteSynth(synth);
        deleteSettings(settings);
    }
    void render() { write(synth, kBlock, left.data(), 0, 1, right.data(), 0, 1); }
    // Empty when the notes still play and sound.
    std::string sound() const {
        if (!playKeys) return "";
        if (voices == 0) return "no voices started";
        if (activeVoices(synth) != voices) return "voices ended while measured";
        if (std::all_of(left.begin(), left.end(), [](float x) { return x == 0.0f; })) return "silent";
        return "";
    }
    bool playKeys;
    void* settings = nullptr;
    void* synth = nullptr;
    int voices = 0;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    int (*write)(void*, int, void*, int, int, void*, int, int) = nullptr;
    int (*activeVoices)(void*) = nullptr;
    void (*deleteSynth)(void*) = nullptr;
    void (*deleteSettings)(void*) = nullptr;
};

void fluidVoices(benchmark::State& state, const std::string& name, int interp, bool playKeys) {
    FluidNotes f(interp, playKeys);
    if (!f.synth) {
        state.SkipWithError("libfluidsynth.so.3 not found");
        return;
    }
    for (auto _ : state) {
        f.render();
        benchmark::DoNotOptimize(f.left[kBlock - 1]);
    }
    recordCost(state, name, f.voices, f.sound());
}

struct FluidCase {
    const char* name;
    int interp;
    bool playKeys;
};
const FluidCase kFluidCases[] = {{"FluidSynth/no_voices", 1, false},
                                 {"FluidSynth/none", 0, true},
                                 {"FluidSynth/linear", 1, true},
                                 {"FluidSynth/4th_order", 4, true},
                                 {"FluidSynth/7th_order", 7, true}};

// Keeps the CPU time per iteration of every repetition.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type == Run::RT_Aggregate) continue;
            const double ns = r.GetAdjustedCPUTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(r.time_unit);
            measured[r.run_name.function_name].ns.push_back(ns);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

using Statistic = double (*)(const std::vector<double>&);
double medianOf(const std::vector<double>& v) { return median(v); }

// ns per voice-sample by a statistic of the repetitions; FluidSynth's less
// its fixed cost per block. 0 when not measured.
double costOf(const std::string& name, Statistic stat = medianOf) {
    const auto it = measured.find(name);
    if (it == measured.end() || it->second.ns.empty() || it->second.voiceSamples <= 0) return 0;
    double cost = stat(it->second.ns);
    if (name.rfind("FluidSynth/", 0) == 0) {
        const auto idle = measured.find("FluidSynth/no_voices");
        if (idle == measured.end() || idle->second.ns.empty()) return 0;
        cost -= stat(idle->second.ns);
    }
    return cost / it->second.voiceSamples;
}

std::string ours(int kernel, bool streaming, const char* shape) {
    return std::string("Ours/") + kKernelNames[kernel] + (streaming ? "/streaming/" : "/fixed/") + shape;
}

std::string rendererAlone(int kernel, bool streaming) {
    return std::string("Renderer/") + kKernelNames[kernel] + (streaming ? "/streaming" : "/fixed") + "/mono";
}

// The CPUs this process may run on.
std::string pinning(bool& pinned) {
    cpu_set_t set;
    CPU_ZERO(&set);
    pinned = false;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "affinity unknown";
    const int count = CPU_COUNT(&set);
    if (count != 1) return std::to_string(count) + " CPUs allowed";
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) {
            pinned = true;
            return "pinned to CPU " + std::to_string(c);
        }
    }
    return "affinity unknown";
}

// Returns false when a target is missed, a check fails or the run was not
// pinned to one core (a filtered run leaves some targets unmeasured).
bool printResults() {
    bool allMet = true;
    bool pinned = false;
    const std::string where = pinning(pinned);
    std::printf("\nOne pinned core: %s  %s\n", where.c_str(), pinned ? "PASS" : "MISS (run under taskset -c N)");
    allMet = allMet && pinned;

    std::printf("\nBoth sides sound (voices playing to the end, output not silent, the same keys %d..%d):\n", kKeys[0],
                kKeys[std::size(kKeys) - 1]);
    for (const auto& [name, m] : measured) {
        if (!m.checked || name == "FluidSynth/no_voices") continue;
        std::printf("  %-36s %3d voices  %s\n", name.c_str(), m.voices, m.sound.empty() ? "PASS" : ("FAIL: " + m.sound).c_str());
        allMet = allMet && m.sound.empty();
    }
    const int ourVoicesCount = measured.count(ours(3, false, "mono")) ? measured[ours(3, false, "mono")].voices : 0;
    for (const char* fluid : {"FluidSynth/none", "FluidSynth/linear", "FluidSynth/4th_order", "FluidSynth/7th_order"}) {
        const auto it = measured.find(fluid);
        if (it != measured.end() && it->second.checked && it->second.voices != ourVoicesCount) {
            std::printf("  voices differ: ours %d, %s %d: the ratios do not compare like for like  FAIL\n",
                        ourVoicesCount, fluid, it->second.voices);
            allMet = false;
        }
    }

    std::printf("\nNoise: ns per iteration over the repetitions (median, fastest, slowest, interquartile range):\n");
    for (const auto& [name, m] : measured) {
        if (m.ns.empty()) continue;
        const double med = median(m.ns);
        std::printf("  %-36s %2zu reps  %10.0f  %10.0f  %10.0f  IQR %5.1f%%\n", name.c_str(), m.ns.size(), med,
                    fastest(m.ns), *std::max_element(m.ns.begin(), m.ns.end()),
                    med > 0 ? 100.0 * (quantile(m.ns, 0.75) - quantile(m.ns, 0.25)) / med : 0.0);
    }

    std::printf("\nCost per voice-sample, ns (median repetition, fastest in brackets; FluidSynth less its cost with no voices):\n");
    for (const auto& [name, m] : measured) {
        if (m.ns.empty() || name == "FluidSynth/no_voices") continue;
        std::printf("  %-36s %7.3f (%7.3f)\n", name.c_str(), costOf(name), costOf(name, fastest));
    }

    struct Target {
        std::string what, numerator, denominator;
        double target;
        bool atMost;
    };
    std::vector<Target> targets = {
        {"sinc8 streaming: FluidSynth 7th fixed / ours", "FluidSynth/7th_order", ours(3, true, "mono"), 3.0, false},
        {"sinc8 fixed: FluidSynth 7th / ours", "FluidSynth/7th_order", ours(3, false, "mono"), 5.0, false},
        {"cubic fixed: FluidSynth 4th / ours", "FluidSynth/4th_order", ours(2, false, "mono"), 7.0, false},
        {"linear fixed: FluidSynth linear / ours", "FluidSynth/linear", ours(1, false, "mono"), 4.5, false},
    };
    for (int k = 0; k < 4; ++k) {
        targets.push_back({std::string(kKernelNames[k]) + " streaming / fixed", ours(k, true, "mono"),
                           ours(k, false, "mono"), 1.5, true});
    }
    // A pair is one voice reading two streams: whole notes are compared.
    for (bool streaming : {false, true}) {
        for (int k = 0; k < 4; ++k) {
            targets.push_back({std::string(kKernelNames[k]) + (streaming ? " streaming" : " fixed") + ": pair / mono",
                               ours(k, streaming, "pair"), ours(k, streaming, "pairfont_mono"), 1.5, true});
        }
    }
    std::printf("\nRatios and targets (median repetitions, fastest in brackets):\n");
    auto ratio = [](const std::string& num, const std::string& den, Statistic stat) {
        const double a = costOf(num, stat), b = costOf(den, stat);
        return (a > 0 && b > 0) ? a / b : 0;
    };
    for (const Target& t : targets) {
        const double r = ratio(t.numerator, t.denominator, medianOf);
        const bool met = r > 0 && (t.atMost ? r <= t.target : r >= t.target);
        allMet = allMet && (r == 0 || met);
        std::printf("  %-46s %6.2fx (%5.2fx)  target %s %.1fx  %s\n", t.what.c_str(), r,
                    ratio(t.numerator, t.denominator, fastest), t.atMost ? "at most " : "at least", t.target,
                    r == 0 ? "NOT MEASURED" : met ? "PASS" : "MISS");
    }

    // The interpolation alone: what each side's better kernel adds to its
    // plainest voice. Ours: sinc8 less nearest; FluidSynth: 7th order less
    // no interpolation (its envelopes, filter and mixing cancel out).
    std::printf("\nInterpolation only (the kernel's cost over the plainest voice, ns per voice-sample):\n");
    const struct {
        const char* what;
        const char* fluid;
        int kernel;
    } interp[] = {{"7th order vs sinc8", "FluidSynth/7th_order", 3},
                  {"4th order vs cubic", "FluidSynth/4th_order", 2},
                  {"linear vs linear", "FluidSynth/linear", 1}};
    for (const auto& i : interp) {
        for (Statistic stat : {medianOf, fastest}) {
            const double fluid = costOf(i.fluid, stat) - costOf("FluidSynth/none", stat);
            const double our = costOf(ours(i.kernel, false, "mono"), stat) - costOf(ours(0, false, "mono"), stat);
            if (stat == medianOf) {
                std::printf("  %-20s FluidSynth %6.3f, ours %6.3f: %6.2fx", i.what, fluid, our, our > 0 ? fluid / our : 0.0);
            } else {
                std::printf("  (fastest: %6.2fx)\n", our > 0 ? fluid / our : 0.0);
            }
        }
    }
    const double whole = ratio("FluidSynth/7th_order", ours(3, false, "mono"), medianOf);
    std::printf("  beside the whole-voice ratio, sinc8 fixed: FluidSynth 7th / ours %.2fx\n", whole);

    // No target: what the module and the host add to the renderer's cost.
    std::printf("\nThe renderer alone against the hosted module (ns per voice-sample, median repetitions):\n");
    for (int k = 0; k < 4; ++k) {
        for (bool streaming : {false, true}) {
            const double alone = costOf(rendererAlone(k, streaming)), hosted = costOf(ours(k, streaming, "mono"));
            if (alone <= 0 || hosted <= 0) continue;
            std::printf("  %-36s %7.3f, hosted %7.3f: hosted / alone %5.2fx\n", rendererAlone(k, streaming).c_str(),
                        alone, hosted, hosted / alone);
        }
    }
    return allMet;
}

struct FontIds {
    int32_t organ = -1, pairMono = -1, pairStereo = -1;
};

// The organ's mono notes through the renderer alone.
std::vector<std::pair<std::string, OurCase>> rendererCases(const FontIds& ids) {
    std::vector<std::pair<std::string, OurCase>> cases;
    for (int k = 0; k < 4; ++k) {
        for (bool streaming : {false, true}) cases.push_back({rendererAlone(k, streaming), {ids.organ, k, streaming}});
    }
    return cases;
}

std::vector<std::pair<std::string, OurCase>> ourCases(const FontIds& ids) {
    std::vector<std::pair<std::string, OurCase>> cases;
    for (int k = 0; k < 4; ++k) {
        for (bool streaming : {false, true}) {
            cases.push_back({ours(k, streaming, "mono"), {ids.organ, k, streaming}});
            cases.push_back({ours(k, streaming, "pairfont_mono"), {ids.pairMono, k, streaming}});
            cases.push_back({ours(k, streaming, "pair"), {ids.pairStereo, k, streaming}});
        }
    }
    return cases;
}

// The rendering alone, out of line: callgrind_oscillator.sh counts only
// what runs inside these (--toggle-collect), since FluidSynth's set-up
// varies by millions of instructions from run to run.
__attribute__((noinline)) void countedOurBlocks(std::vector<OurNote>& notes, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        for (auto& n : notes) n.render();
    }
}

__attribute__((noinline)) void countedOurBlocks(RendererNotes& r, int blocks) {
    for (int b = 0; b < blocks; ++b) r.render();
}

__attribute__((noinline)) void countedFluidBlocks(FluidNotes& f, int blocks) {
    for (int b = 0; b < blocks; ++b) f.render();
}

// For instruction counts under callgrind: renders `blocks` blocks of one of
// our cases, nothing else. Two runs with different block counts give the
// instructions per block by difference.
int countInstructions(const FontIds& ids, const std::string& name, int blocks) {
    for (const auto& [caseName, c] : ourCases(ids)) {
        if (caseName != name) continue;
        int voices = 0;
        std::vector<OurNote> notes = startNotes(c, voices);
        countedOurBlocks(notes, blocks);
        const std::string sound = ourSound(notes, voices);
        std::printf("%s: %d voices, %d blocks of %d, %s\n", name.c_str(), voices, blocks, kBlock,
                    sound.empty() ? "sounding" : sound.c_str());
        return sound.empty() ? 0 : 1;
    }
    for (const auto& [caseName, c] : rendererCases(ids)) {
        if (caseName != name) continue;
        RendererNotes r(c);
        countedOurBlocks(r, blocks);
        const std::string sound = r.sound();
        std::printf("%s: %d voices, %d blocks of %d, %s\n", name.c_str(), r.voices, blocks, kBlock,
                    sound.empty() ? "sounding" : sound.c_str());
        return sound.empty() ? 0 : 1;
    }
    for (const FluidCase& c : kFluidCases) {
        if (c.name != name) continue;
        FluidNotes f(c.interp, c.playKeys);
        if (!f.synth) {
            std::printf("libfluidsynth.so.3 not found\n");
            return 1;
        }
        countedFluidBlocks(f, blocks);
        const std::string sound = f.sound();
        std::printf("%s: %d voices, %d blocks of %d, %s\n", name.c_str(), f.voices, blocks, kBlock,
                    sound.empty() ? "sounding" : sound.c_str());
        return sound.empty() ? 0 : 1;
    }
    std::printf("no case %s; cases:\n", name.c_str());
    for (const auto& c : ourCases(ids)) std::printf("  %s\n", c.first.c_str());
    for (const auto& c : rendererCases(ids)) std::printf("  %s\n", c.first.c_str());
    for (const FluidCase& c : kFluidCases) std::printf("  %s\n", c.name);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (!fs::exists(kFont)) {
        std::printf("%s is not installed: nothing to measure\n", kFont.c_str());
        return 1;
    }
    SoundfontStore& store = SoundfontStore::instance();
    FontIds ids;
    ids.organ = store.load(ostra::platform::fromUtf8(kFont.string()), 0, kOrganProgram);
    const fs::path pairPath = writePairFont();
    ids.pairMono = store.load(ostra::platform::fromUtf8(pairPath.string()), 0, 0);
    ids.pairStereo = store.load(ostra::platform::fromUtf8(pairPath.string()), 0, 1);
    auto release = [&] {
        store.release(ids.organ);
        store.release(ids.pairMono);
        store.release(ids.pairStereo);
    };
    if (argc == 4 && std::string(argv[1]) == "--instructions") {
        const int r = countInstructions(ids, argv[2], std::atoi(argv[3]));
        release();
        return r;
    }

    for (const auto& [name, c] : ourCases(ids)) {
        benchmark::RegisterBenchmark(name.c_str(), [name = name, c = c](benchmark::State& s) { ourVoices(s, name, c); });
    }
    for (const auto& [name, c] : rendererCases(ids)) {
        benchmark::RegisterBenchmark(name.c_str(), [name = name, c = c](benchmark::State& s) { rendererVoices(s, name, c); });
    }
    for (const FluidCase& f : kFluidCases) {
        benchmark::RegisterBenchmark(f.name, [f](benchmark::State& s) { fluidVoices(s, f.name, f.interp, f.playKeys); });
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
    const bool allMet = printResults();
    benchmark::Shutdown();
    release();
    return allMet ? 0 : 1;
}
