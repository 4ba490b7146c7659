// Playing the SF3 fixture (testkit/sf3_fixture.h) through the loader and the
// oscillator. The Linux tests and the Windows driver play it and compare
// digests: equal digests mean both builds decode (libvorbis, float math) and
// play the same samples, bit for bit.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host/reference_host.h"
#include "modules/soundfont/soundfont_pins.h"
#include "testkit/sf3_fixture.h"
#include "tests/support/reference_render.h"

namespace ostra::test {

struct Sf3Render {
    int32_t sampleId = -1;
    uint64_t audio = 0;          // outputs of programs 0 and 2, qualities 0 and 8, two pitches
    int64_t damagedNonZero = -1; // non-zero outputs of program 1 (no voice: 0)
};

// Loader -> oscillator from `library`, the fixture font written into `folder`.
inline Sf3Render renderSf3Fixture(const host::Library& library, const std::filesystem::path& folder) {
    using host::AudioModule;
    Sf3Render out;
    sf3Fixture().write(folder / "fixture.sf3");
    host::HostSettings settings;
    settings.sampleRate = 44100.0f;
    settings.maxBlockSize = 64;
    settings.baseFolder = folder;
    RenderDigest digest;
    for (int32_t program : {0, 1, 2}) {
        AudioModule loader(library, "SampleLoader4Gui", settings);
        host::Records loaderSent(loader);
        loader.queueText(soundfont::SampleLoader3Pin::Filename, "fixture.sf3");
        loader.queueInt(soundfont::SampleLoader3Pin::Bank, 0);
        loader.queueInt(soundfont::SampleLoader3Pin::Patch, program);
        loader.processBlock(16);
        const int32_t id = loaderSent.lastInt(soundfont::SampleLoader3Pin::SampleId).value_or(-1);
        if (program == 0) out.sampleId = id;
        if (id < 0) return out;
        for (int32_t quality : {0, 8}) {
            for (float pitch : {0.5f, 0.5f + 0.0587f}) {
                AudioModule osc(library, "SampleOscillator3", settings);
                osc.fillInput(soundfont::SoundfontOscillator3Pin::Pitch, pitch);
                osc.fillInput(soundfont::SoundfontOscillator3Pin::Trigger, 1.0f);
                osc.fillInput(soundfont::SoundfontOscillator3Pin::Gate, 1.0f);
                osc.fillInput(soundfont::SoundfontOscillator3Pin::Velocity, 0.8f);
                osc.fillInput(soundfont::SoundfontOscillator3Pin::Mod, 0.0f);
                osc.queueInt(soundfont::SoundfontOscillator3Pin::SampleId, id);
                osc.queueInt(soundfont::SoundfontOscillator3Pin::Quality, quality);
                osc.queueInt(soundfont::SoundfontOscillator3Pin::OnOff, 1);
                int64_t nonZero = 0;
                for (int block = 0; block < 80; ++block) {
                    osc.processBlock(64);
                    const auto left = osc.outputSamples(soundfont::SoundfontOscillator3Pin::LeftMono, 64);
                    for (float x : left) nonZero += x != 0.0f ? 1 : 0;
                    if (program != 1) digest.add(left);
                }
                if (program == 1) out.damagedNonZero = std::max(out.damagedNonZero, nonZero);
            }
        }
    }
    out.audio = digest.value;
    return out;
}

// The digest the Linux build gives; the Windows build must give the same.
// (Moved from ed82ee769ff8e319 with the loop-wrap mend: the fixture's notes
// loop, and sinc taps across a wrap now read the looped sound.)
inline constexpr uint64_t kSf3FixtureDigest = 0x4a275847a5a0b45bull;

}  // namespace ostra::test
