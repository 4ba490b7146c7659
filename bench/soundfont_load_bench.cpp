// Loading a whole sound font through the store, side by side with reading
// the same file into a fresh buffer with one fread (the floor for any
// loader). Uses Debian's fluid-soundfont-gm when installed (148 MB), else
// TimGM6mb. Run: build/linux/soundfont_load_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "modules/soundfont/soundfont_store.h"
#include "platform.h"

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

BENCHMARK(BM_FreadWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
