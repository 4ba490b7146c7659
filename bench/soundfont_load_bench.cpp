// Loading a whole sound font through the store, side by side with reading
// the same file into a fresh buffer with one fread (the floor for any
// loader). Uses Debian's fluid-soundfont-gm when installed (148 MB), else
// TimGM6mb. Run: build/linux/soundfont_load_bench --benchmark_min_time=2
// Also: TimGM6mb's first preset beside a hostile font of the same kind of
// size that layers 8000 preset zones over one instrument of 2000 zones (the
// preset and record caps keep it within a few times TimGM6mb).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "modules/soundfont/soundfont_store.h"
#include "platform.h"
#include "tests/soundfont/sf2_builder.h"

namespace {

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

void BM_StoreLoad(benchmark::State& state) {
    const char* path = fontPath();
    if (!path) return state.SkipWithError("no sound font installed");
    const auto widePath = ostra::platform::fromUtf8(path);
    SoundfontStore store{false};  // frees inside the timed loop, like the fread case
    for (auto _ : state) {
        const int32_t id = store.load(widePath, 0, 0);
        if (id < 0) return state.SkipWithError("load failed");
        store.release(id);
        store.reclaim();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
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
BENCHMARK(BM_FreadWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
