// The SF3 fixture: two short looped tones stored as Ogg Vorbis streams, with
// a damaged copy of the first between them, and the same font in SF2 form.
// The Linux tests and the Windows driver play it and compare digests: equal
// digests mean both builds decode (libvorbis, float math) and play the same
// samples, bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/reference_host.h"
#include "modules/soundfont/soundfont_pins.h"
#include "tests/oscillator/tiny_sf2.h"
#include "tests/support/reference_render.h"
#include "tests/support/sf3_fixture_data.h"

namespace ostra::test {

// A tone of the given period in samples: a sine with its third harmonic,
// about -8 dB below full scale. A whole number of periods fits each loop.
inline std::vector<int16_t> sf3Tone(uint32_t period, uint32_t length) {
    std::vector<int16_t> v(length);
    const double pi = 3.14159265358979323846;
    for (uint32_t i = 0; i < length; ++i) {
        const double phase = 2 * pi * (i % period) / period;
        v[i] = static_cast<int16_t>(std::lround(10000 * std::sin(phase) + 3000 * std::sin(3 * phase)));
    }
    return v;
}

// Tone A: period 100 (441 Hz at 44.1 kHz), 2400 samples, loop 800..2000.
// Tone B: period 64, 1600 samples, loop 320..1600. Root key 69, so "Pitch"
// 0.5 plays both at their recorded rate.
struct Sf3Tones {
    static constexpr uint32_t kPeriodA = 100, kLengthA = 2400, kLoopStartA = 800, kLoopEndA = 2000;
    static constexpr uint32_t kPeriodB = 64, kLengthB = 1600, kLoopStartB = 320, kLoopEndB = 1600;
    static std::vector<int16_t> a() { return sf3Tone(kPeriodA, kLengthA); }
    static std::vector<int16_t> b() { return sf3Tone(kPeriodB, kLengthB); }
};

// Programs of both forms: 0 plays A, 1 the damaged stream, 2 plays B; all loop.
inline std::vector<tinysf2::Instrument> sf3Instruments() {
    using tinysf2::gen;
    return {{{gen(54, 1), gen(53, 0)}}, {{gen(54, 1), gen(53, 1)}}, {{gen(54, 1), gen(53, 2)}}};
}

// The SF3 form, from the streams of A and B. The middle stream is A with one
// byte of its audio changed, which its page checksum catches.
inline tinysf2::Font sf3Font(const std::vector<uint8_t>& streamA, const std::vector<uint8_t>& streamB) {
    tinysf2::Font f;
    std::vector<uint8_t> damaged = streamA;
    damaged[damaged.size() - 40] ^= 0x5A;
    const uint32_t a = static_cast<uint32_t>(streamA.size()), b = static_cast<uint32_t>(streamB.size());
    // One unused byte before B when needed, so that the data has an odd
    // size (and B may start at an odd offset), as in real SF3 files.
    const uint32_t gap = (2 * a + b) % 2 == 0 ? 1 : 0;
    f.compressedData = streamA;
    f.compressedData.insert(f.compressedData.end(), damaged.begin(), damaged.end());
    f.compressedData.insert(f.compressedData.end(), gap, 0);
    f.compressedData.insert(f.compressedData.end(), streamB.begin(), streamB.end());
    using T = Sf3Tones;
    // Compressed: start and end in bytes, loop points from the sample's start.
    const uint32_t startB = 2 * a + gap;
    f.samples = {{0, a, T::kLoopStartA, T::kLoopEndA, 44100, 69, 0, 0x11},
                 {a, 2 * a, T::kLoopStartA, T::kLoopEndA, 44100, 69, 0, 0x11},
                 {startB, startB + b, T::kLoopStartB, T::kLoopEndB, 44100, 69, 0, 0x11}};
    f.instruments = sf3Instruments();
    return f;
}

// The same tones in SF2 form (the damaged sample is silence there).
inline tinysf2::Font sf3TwinSf2() {
    using T = Sf3Tones;
    tinysf2::Font f;
    const auto a = T::a(), b = T::b();
    constexpr uint32_t kB = T::kLengthA + 46 + 46;
    f.data.assign(kB + T::kLengthB + 46, 0);
    std::copy(a.begin(), a.end(), f.data.begin());
    std::copy(b.begin(), b.end(), f.data.begin() + kB);
    f.samples = {{0, T::kLengthA, T::kLoopStartA, T::kLoopEndA, 44100, 69, 0, 1},
                 {T::kLengthA + 46, T::kLengthA + 46, T::kLengthA + 46, T::kLengthA + 46, 44100, 69, 0, 1},
                 {kB, kB + T::kLengthB, kB + T::kLoopStartB, kB + T::kLoopEndB, 44100, 69, 0, 1}};
    f.instruments = sf3Instruments();
    return f;
}

// The committed fixture (streams encoded once by tests/support/vorbis_encode.h).
inline tinysf2::Font sf3Fixture() {
    return sf3Font(std::vector<uint8_t>(std::begin(kSf3StreamA), std::end(kSf3StreamA)),
                   std::vector<uint8_t>(std::begin(kSf3StreamB), std::end(kSf3StreamB)));
}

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
        loader.queueText(soundfont::SampleLoader3Pin::Filename, "fixture.sf3");
        loader.queueInt(soundfont::SampleLoader3Pin::Bank, 0);
        loader.queueInt(soundfont::SampleLoader3Pin::Patch, program);
        loader.processBlock(16);
        const int32_t id = loader.lastInt(soundfont::SampleLoader3Pin::SampleId).value_or(-1);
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
