// Reading a whole sound font (every sample, as the store's file reader
// does when asked for all), side by side with reading the same file into a
// fresh buffer with one fread (the floor for any loader), and one preset
// through the store. Uses Debian's fluid-soundfont-gm when installed (148 MB), else
// TimGM6mb. Run: build/linux/soundfont_load_bench --benchmark_min_time=2
// Also: TimGM6mb's first preset beside a hostile font of the same kind of
// size that layers 8000 preset zones over one instrument of 2000 zones (the
// preset and record caps keep it within a few times TimGM6mb).
//
// SF3: loading MuseScore_General_Lite.sf3 (every compressed sample decoded)
// against FluidSynth loading the same file (libfluidsynth.so.3 through
// dlopen, which decodes every sample at load too, on every core by OpenMP).
// Before the Google Benchmark runs, both loads are timed in turns (best of
// OSTRA_SF3_ROUNDS, default 5) and the ratio is printed with PASS or FAIL
// against its target (1.2); the program exits 1 on FAIL.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "modules/soundfont/soundfont_store.h"
#include "framework/platform.h"
#include "testkit/sf2_writer.h"

namespace {

constexpr const char* kSf3Font = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
constexpr double kSf3Target = 1.2;

const char* fontPath() {
    for (const char* p : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"})
        if (std::filesystem::exists(p)) return p;
    return nullptr;
}

void BM_FreadWholeFile(benchmark::State& state) {
    const char* path = fontPath();
    if (!path) return state.SkipWithError("no sound font installed");
    const size_t size = std::filesystem::file_size(path);
    for (auto _ : state) {
        std::FILE* f = std::fopen(path, "rb");
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
        benchmark::DoNotOptimize(std::fread(buffer.get(), 1, size, f));
        std::fclose(f);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The whole font read (every sample; every SF3 sample decoded) and freed,
// like the fread case: what the store did for every load before it learnt
// to read only what a preset reaches. False when the load failed.
bool storeLoad(SoundfontStore&, const gmpi::MpString& path) {
    SoundfontFile file;
    return file.load(path) == 0 && file.loadAllSamples() == SoundfontFile::SamplesRead::Ok;
}

void BM_StoreLoad(benchmark::State& state) {
    const char* path = fontPath();
    if (!path) return state.SkipWithError("no sound font installed");
    const auto widePath = ostra::platform::fromUtf8(path);
    SoundfontStore store{false};
    for (auto _ : state) {
        if (!storeLoad(store, widePath)) return state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

// One preset through the store (its records and the samples it reaches),
// freed inside the call.
void BM_StorePresetLoad(benchmark::State& state) {
    const char* path = fontPath();
    if (!path) return state.SkipWithError("no sound font installed");
    const auto widePath = ostra::platform::fromUtf8(path);
    SoundfontStore store{false};
    for (auto _ : state) {
        const int32_t id = store.load(widePath, 0, 0);
        if (id < 0) return state.SkipWithError("load failed");
        store.release(id);
        store.reclaim();
    }
}

void loadLoop(benchmark::State& state, const gmpi::MpString& path) {
    SoundfontStore store{false};
    for (auto _ : state) {
        const int32_t id = store.load(path, 0, 0);
        if (id < 0) return state.SkipWithError("load failed");
        state.counters["zones"] = static_cast<double>(store.zoneCount(id));
        store.release(id);
        store.reclaim();
    }
}

void BM_LoadTimGM6mb(benchmark::State& state) {
    const char* path = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(path)) return state.SkipWithError("TimGM6mb is not installed");
    loadLoop(state, ostra::platform::fromUtf8(path));
}

void BM_LoadHostileLayers(benchmark::State& state) {
    using namespace sf2test;
    Sf2Builder b;
    b.data.assign(3'000'000, 100);  // about TimGM6mb's size
    b.samples = {{"s", 10, 300, 20, 290, 44100, 60, 0, 0, 1}};
    Instrument in{"wide", {}};
    for (int i = 0; i < 2000; ++i) in.zones.push_back({{gen(54, 1), gen(53, 0)}});
    b.instruments = {in};
    Preset p{"layers", 0, 0, {}};
    for (int i = 0; i < 8000; ++i) p.zones.push_back({{gen(41, 0), range(43, 0, 127)}});
    b.presets = {p};
    const gmpi::MpString path = writeTemp(b.build(), "hostile_bench.sf2");
    loadLoop(state, path);
    std::filesystem::remove(ostra::platform::toPath(path));
}

BENCHMARK(BM_LoadTimGM6mb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadHostileLayers)->Unit(benchmark::kMillisecond);
// FluidSynth's load and unload of one font, through dlopen.
struct Fluid {
    void* lib = dlopen("libfluidsynth.so.3", RTLD_NOW);
    void* settings = nullptr;
    void* synth = nullptr;
    int (*sfload)(void*, const char*, int) = nullptr;
    int (*sfunload)(void*, int, int) = nullptr;
    Fluid() {
        if (!lib) return;
        const auto fn = [this](const char* name) { return dlsym(lib, name); };
        settings = reinterpret_cast<void* (*)()>(fn("new_fluid_settings"))();
        synth = reinterpret_cast<void* (*)(void*)>(fn("new_fluid_synth"))(settings);
        sfload = reinterpret_cast<int (*)(void*, const char*, int)>(fn("fluid_synth_sfload"));
        sfunload = reinterpret_cast<int (*)(void*, int, int)>(fn("fluid_synth_sfunload"));
    }
    bool load(const char* path) const {
        const int id = sfload(synth, path, 0);
        return id >= 0 && sfunload(synth, id, 0) == 0;
    }
};

Fluid& fluid() {
    static Fluid f;
    return f;
}

void BM_Sf3StoreLoad(benchmark::State& state) {
    if (!std::filesystem::exists(kSf3Font)) return state.SkipWithError("MuseScore_General_Lite.sf3 not installed");
    const auto widePath = ostra::platform::fromUtf8(kSf3Font);
    SoundfontStore store{false};
    for (auto _ : state) {
        if (!storeLoad(store, widePath)) return state.SkipWithError("load failed");
    }
}

void BM_Sf3FluidSynthLoad(benchmark::State& state) {
    if (!std::filesystem::exists(kSf3Font)) return state.SkipWithError("MuseScore_General_Lite.sf3 not installed");
    if (!fluid().synth) return state.SkipWithError("libfluidsynth.so.3 not found");
    for (auto _ : state) {
        if (!fluid().load(kSf3Font)) return state.SkipWithError("FluidSynth could not load the font");
    }
}

BENCHMARK(BM_FreadWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorePresetLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sf3StoreLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sf3FluidSynthLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The SF3 comparison, both loads in turns. 0 on PASS, 1 on FAIL or when a
// peer is missing.
int compareSf3() {
    if (!std::filesystem::exists(kSf3Font) || !fluid().synth) {
        std::printf("sf3 load: FAIL: needs %s and libfluidsynth.so.3 (tools/setup-debian.sh)\n", kSf3Font);
        return 1;
    }
    const char* env = std::getenv("OSTRA_SF3_ROUNDS");
    const int rounds = std::max(1, env ? std::atoi(env) : 5);
    const auto widePath = ostra::platform::fromUtf8(kSf3Font);
    SoundfontStore store{false};
    using Clock = std::chrono::steady_clock;
    double ours = 1e300, theirs = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        if (!storeLoad(store, widePath)) return 1;
        auto t1 = Clock::now();
        if (!fluid().load(kSf3Font)) return 1;
        auto t2 = Clock::now();
        ours = std::min(ours, std::chrono::duration<double, std::milli>(t1 - t0).count());
        theirs = std::min(theirs, std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double ratio = ours / theirs;
    std::printf("sf3 load of %s, best of %d: ostra %.0f ms, FluidSynth %.0f ms, ratio %.2f (target <= %.1f): %s\n",
                kSf3Font, rounds, ours, theirs, ratio, kSf3Target, ratio <= kSf3Target ? "PASS" : "FAIL");
    return ratio <= kSf3Target ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = compareSf3();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return status;
}
