// The longest processBlock of a sample loader (no GUI, so it loads inside
// its own pinsChanged, on the audio thread) whose "Filename" changes to
// FluidR3_GM's piano, and whose "Patch" then changes through all 128
// programs of bank 0 (the program changes a program-change initialiser sends
// live), the first time and again; beside FluidSynth (libfluidsynth.so.3
// through dlopen, synth.dynamic-sample-loading=1) timing fluid_synth_sfload
// and its program changes on the same file. Also the whole 128-program walk
// against one fread of the whole file (time) and the resident memory it
// leaves against the file's size.
//
// Targets, printed with PASS or MISS: filename change at most 10 ms, program
// change at most 2 ms (the longest of each walk). Exits 1 on a MISS. Rounds:
// OSTRA_LOADER_ROUNDS (3) fresh loaders, each after the last one's font is
// gone. Pin it: taskset -c 2,3 build/linux/loader_latency_bench (a first
// program change reads a large preset on up to 4 threads: its time depends
// on the cores it may use). OSTRA_LOADER_EACH=1 prints each first program
// change; each round prints the memory mappings the walk added (pages
// moved into place from the store's page reserve).
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/reference_host.h"
#include "modules/soundfont/soundfont_pins.h"
#include "testkit/process_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
using LoaderPin = ostra::soundfont::SampleLoader3Pin::Id;
constexpr const char* kFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

using testkit::residentBytes;

// Memory mappings of the process (a large read moves pages into place, and
// each moved piece may be a mapping of its own).
size_t mappings() {
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    size_t n = 0;
    if (f) {
        for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
        std::fclose(f);
    }
    return n;
}

// Bytes the process has read from files so far (rchar).
uint64_t bytesRead() {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    unsigned long long rchar = 0;
    if (f) {
        if (std::fscanf(f, "rchar: %llu", &rchar) != 1) rchar = 0;
        std::fclose(f);
    }
    return rchar;
}

struct Walk {
    double filename = 0, longestFirst = 0, longestAgain = 0, total = 0;
    uint64_t resident = 0;
    size_t mappingsAdded = 0;
    int32_t longestProgram = 0;
    uint64_t longestBytes = 0, filenameBytes = 0;  // read by the longest program change, by the filename change
};

Walk walk(const ostra::host::Library& library) {
    Walk w;
    ostra::host::HostSettings settings;
    settings.maxBlockSize = 64;
    ostra::host::AudioModule loader(library, "SampleLoader4Gui", settings);
    const uint64_t before = residentBytes();
    const size_t mappingsBefore = mappings();
    loader.queueText(LoaderPin::Filename, kFont);
    loader.queueInt(LoaderPin::Bank, 0);
    loader.queueInt(LoaderPin::Patch, 0);
    uint64_t read = bytesRead();
    const auto start = Clock::now();
    loader.processBlock(64);
    w.filename = msSince(start);
    w.filenameBytes = bytesRead() - read;
    for (int pass = 0; pass < 2; ++pass) {
        double& longest = pass == 0 ? w.longestFirst : w.longestAgain;
        for (int32_t program = 1; program <= 128; ++program) {
            loader.queueInt(LoaderPin::Patch, program % 128);
            read = bytesRead();
            const auto t = Clock::now();
            loader.processBlock(64);
            const double ms = msSince(t);
            if (pass == 0 && std::getenv("OSTRA_LOADER_EACH"))
                std::printf("  program %3d: %.2f ms, %.2f MiB read\n", program % 128, ms, (bytesRead() - read) / 1048576.0);
            if (ms > longest && pass == 0) {
                w.longestProgram = program % 128;
                w.longestBytes = bytesRead() - read;
            }
            longest = std::max(longest, ms);
        }
        if (pass == 0) {
            w.total = msSince(start);
            w.resident = residentBytes() - std::min(before, residentBytes());
            w.mappingsAdded = mappings() - std::min(mappingsBefore, mappings());
        }
    }
    return w;
}

struct Fluid {
    void* lib = nullptr;
    double sfloadMs = 1e9, longestProgram = 0;
    explicit Fluid() { lib = dlopen("libfluidsynth.so.3", RTLD_NOW); }
    bool measure() {
        if (!lib) return false;
        const auto fn = [this](const char* name) { return dlsym(lib, name); };
        auto newSettings = reinterpret_cast<void* (*)()>(fn("new_fluid_settings"));
        auto setInt = reinterpret_cast<int (*)(void*, const char*, int)>(fn("fluid_settings_setint"));
        auto newSynth = reinterpret_cast<void* (*)(void*)>(fn("new_fluid_synth"));
        auto sfload = reinterpret_cast<int (*)(void*, const char*, int)>(fn("fluid_synth_sfload"));
        auto programChange = reinterpret_cast<int (*)(void*, int, int)>(fn("fluid_synth_program_change"));
        auto deleteSynth = reinterpret_cast<void (*)(void*)>(fn("delete_fluid_synth"));
        auto deleteSettings = reinterpret_cast<void (*)(void*)>(fn("delete_fluid_settings"));
        if (!newSettings || !setInt || !newSynth || !sfload || !programChange || !deleteSynth || !deleteSettings) return false;
        void* settings = newSettings();
        setInt(settings, "synth.dynamic-sample-loading", 1);
        void* synth = newSynth(settings);
        const auto t = Clock::now();
        const int id = sfload(synth, kFont, 1);
        sfloadMs = std::min(sfloadMs, msSince(t));
        for (int program = 1; program <= 128 && id >= 0; ++program) {
            const auto p = Clock::now();
            programChange(synth, 0, program % 128);
            longestProgram = std::max(longestProgram, msSince(p));
        }
        deleteSynth(synth);
        deleteSettings(settings);
        return id >= 0;
    }
};

double freadWholeFile() {
    const size_t size = std::filesystem::file_size(kFont);
    const auto t = Clock::now();
    std::FILE* f = std::fopen(kFont, "rb");
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    const size_t got = f ? std::fread(buffer.get(), 1, size, f) : 0;
    if (f) std::fclose(f);
    const double ms = msSince(t);
    return got == size ? ms : -1;
}

}  // namespace

int main() {
    if (!std::filesystem::exists(kFont)) {
        std::printf("loader_latency_bench: %s is missing (tools/setup-debian.sh installs it)\n", kFont);
        return 2;
    }
    const char* roundsText = std::getenv("OSTRA_LOADER_ROUNDS");
    const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 3);
    ostra::host::Library library(OSTRA_PLUGIN_PATH);
    Walk worst;
    for (int r = 0; r < rounds; ++r) {
        const Walk w = walk(library);
        std::printf("round %d: filename %.2f ms (%.1f MiB read), program changes: longest %.2f ms first (program %d, "
                    "%.1f MiB read), %.2f ms again; 128 programs %.1f ms, %.1f MiB resident, %zu mappings more\n",
                    r + 1, w.filename, w.filenameBytes / 1048576.0, w.longestFirst, w.longestProgram,
                    w.longestBytes / 1048576.0, w.longestAgain, w.total, w.resident / 1048576.0, w.mappingsAdded);
        worst.filename = std::max(worst.filename, w.filename);
        worst.longestFirst = std::max(worst.longestFirst, w.longestFirst);
        worst.longestAgain = std::max(worst.longestAgain, w.longestAgain);
        worst.total = std::max(worst.total, w.total);
        worst.resident = std::max(worst.resident, w.resident);
        // The store frees a font off the audio thread, shortly after its last release.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    double fread = 1e9;
    for (int r = 0; r < rounds; ++r) fread = std::min(fread, freadWholeFile());
    Fluid fluid;
    const bool haveFluid = fluid.measure();

    const auto verdict = [](bool ok) { return ok ? "PASS" : "MISS"; };
    const bool filenameOk = worst.filename <= 10.0;
    const bool programOk = worst.longestFirst <= 2.0 && worst.longestAgain <= 2.0;
    const double fileMiB = static_cast<double>(std::filesystem::file_size(kFont)) / 1048576.0;
    std::printf("\nFluidR3_GM, loader without GUI (worst of %d rounds):\n", rounds);
    std::printf("  filename change      %8.2f ms   target <= 10 ms  %s   (fluid_synth_sfload, dynamic loading: %s)\n",
                worst.filename, verdict(filenameOk), haveFluid ? (std::to_string(fluid.sfloadMs) + " ms").c_str() : "n/a");
    std::printf("  program change       %8.2f ms first, %.2f ms again   target <= 2 ms  %s   (FluidSynth program change: longest %s)\n",
                worst.longestFirst, worst.longestAgain, verdict(programOk),
                haveFluid ? (std::to_string(fluid.longestProgram) + " ms").c_str() : "n/a");
    std::printf("  all 128 programs     %8.1f ms, %.1f MiB resident   (one fread of the whole file: %.1f ms, %.1f MiB)\n",
                worst.total, worst.resident / 1048576.0, fread, fileMiB);
    return filenameOk && programOk ? 0 : 1;
}
