// A small font for the loader and oscillator tests, and a rig that loads it
// through the loader and plays it on an oscillator, both made by the built
// library through the reference host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "modules/soundfont/soundfont_pins.h"
#include "tests/oscillator/tiny_sf2.h"
#include "tests/support/host_support.h"

namespace osctest {

using ostra::host::AudioModule;
using ostra::host::HostSettings;

// Sample regions, each with values easy to tell apart:
//   A [100, 300)  1000 + 10k          B [400, 600)  -(1000 + 10k)
//   R [700, 900)  5000 + 10k (right)  L [1000, 1200) 9000 + 10k (left)
//   Q [1300, 1480) k * k
// Every sample has its root key 69 and the host's rate, so "Pitch" 0.5
// plays it at increment 0x1000000. Loops: A 150-200, B 450-500, pair 50-100
// into each sample.
enum Sample : uint16_t { A = 0, B = 1, R = 2, L = 3, Q = 4 };
inline constexpr uint32_t kStartA = 100, kEndA = 300, kLoopStartA = 150, kLoopEndA = 200;

inline int16_t valueA(uint32_t k) { return static_cast<int16_t>(1000 + 10 * k); }

// Presets, bank 0, program = instrument number.
enum Program {
    Plain = 0,      // A, mode 0, pan 0
    Loop1 = 1,      // A, mode 1
    Loop3 = 2,      // A, mode 3
    Pair = 3,       // the zone names L, which is linked to R
    KeySplit = 4,   // keys 0-60: A, 61-127: B
    VelSplit = 5,   // velocities 0-100: A, 101-127: B
    Scale0 = 6,     // A with scaleTuning 0
    PanRight = 7,   // A with pan +500
    Quad = 8,       // Q
    Extremes = 9,   // key 0 only: A, key 127 only: B
};

inline tinysf2::Font playerFont() {
    using namespace tinysf2;
    Font b;
    b.data.assign(1600, 0);
    for (uint32_t k = 0; k < 200; ++k) {
        b.data[100 + k] = valueA(k);
        b.data[400 + k] = static_cast<int16_t>(-(1000 + 10 * static_cast<int>(k)));
        b.data[700 + k] = static_cast<int16_t>(5000 + 10 * k);
        b.data[1000 + k] = static_cast<int16_t>(9000 + 10 * k);
    }
    for (uint32_t k = 0; k < 180; ++k) b.data[1300 + k] = static_cast<int16_t>(k * k);
    b.samples = {
        {kStartA, kEndA, kLoopStartA, kLoopEndA, 44100, 69, 0, 1},
        {400, 600, 450, 500, 44100, 69, 0, 1},
        {700, 900, 750, 800, 44100, 69, 3, 2},
        {1000, 1200, 1050, 1100, 44100, 69, 2, 4},
        {1300, 1480, 1300, 1480, 44100, 69, 0, 1},
    };
    b.instruments = {
        {{gen(54, 0), gen(53, A)}},
        {{gen(54, 1), gen(53, A)}},
        {{gen(54, 3), gen(53, A)}},
        {{gen(53, L)}},
        {{range(43, 0, 60), gen(53, A)}, {range(43, 61, 127), gen(53, B)}},
        {{range(44, 0, 100), gen(53, A)}, {range(44, 101, 127), gen(53, B)}},
        {{gen(56, 0), gen(53, A)}},
        {{gen(17, 500), gen(53, A)}},
        {{gen(53, Q)}},
        {{range(43, 0, 0), gen(53, A)}, {range(43, 127, 127), gen(53, B)}},
    };
    return b;
}

// A folder of this test program's own in the temporary folder.
inline const std::filesystem::path& fontFolder() {
    static const std::filesystem::path folder = [] {
        auto f = std::filesystem::temp_directory_path() / ("ostra_osc_" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

// The fixture font, written once per test program.
inline const std::filesystem::path& playerFontPath() {
    static const std::filesystem::path path = [] {
        auto p = fontFolder() / "player.sf2";
        playerFont().write(p);
        return p;
    }();
    return path;
}

inline HostSettings settingsIn(const std::filesystem::path& folder) {
    HostSettings s;
    s.baseFolder = folder;
    return s;
}

// Pin ids, as the modules name them.
using LoaderPin = ostra::soundfont::SampleLoader3Pin::Id;
using OscPin = ostra::soundfont::SoundfontOscillator3Pin::Id;

inline std::unique_ptr<AudioModule> makeLoader() {
    return std::make_unique<AudioModule>(ostra::test::pluginLibrary(), "SampleLoader4Gui",
                                         settingsIn(playerFontPath().parent_path()));
}

// Loads (file name as given, bank, patch) on a loader and returns the id
// it sends in that block.
inline int32_t loadOn(AudioModule& loader, const std::string& name, int32_t bank, int32_t patch) {
    ostra::host::Records sent(loader, loader.observer());  // whoever watched it still does
    loader.queueText(LoaderPin::Filename, name);
    loader.queueInt(LoaderPin::Bank, bank);
    loader.queueInt(LoaderPin::Patch, patch);
    loader.processBlock(8);
    return sent.lastInt(LoaderPin::SampleId).value_or(-1);
}

struct NoteSetup {
    int32_t quality = 0;
    float pitch = 0.5f;
    float velocity = 0.8f;
    float mod = 0.0f;
    int32_t tracking = 0;
};

// An oscillator, switched on, whose first block starts a note on id with
// static "Gate" and "Trigger" high.
inline std::unique_ptr<AudioModule> makeOscillator(int32_t id, const NoteSetup& n) {
    auto osc = std::make_unique<AudioModule>(ostra::test::pluginLibrary(), "SampleOscillator3");
    osc->fillInput(OscPin::Pitch, n.pitch);
    osc->fillInput(OscPin::Velocity, n.velocity);
    osc->fillInput(OscPin::Mod, n.mod);
    osc->fillInput(OscPin::Gate, 1.0f);
    osc->fillInput(OscPin::Trigger, 1.0f);
    osc->queueInt(OscPin::SampleId, id);
    osc->queueInt(OscPin::Quality, n.quality);
    osc->queueInt(OscPin::SampleTracking, n.tracking);
    osc->queueInt(OscPin::OnOff, 1);
    return osc;
}

// The loader holding the fixture font's id for one program.
struct LoadedFont {
    explicit LoadedFont(int32_t program) : loader(makeLoader()) {
        id = loadOn(*loader, playerFontPath().filename().string(), 0, program);
    }
    std::unique_ptr<AudioModule> loader;
    int32_t id = -1;
};

}  // namespace osctest
