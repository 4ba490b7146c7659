// The SF3 fixture: two short looped tones stored as Ogg Vorbis streams, with
// a damaged copy of the first between them, and the same font in SF2 form.
// The tests play both forms, the Windows driver the SF3 one, and the fuzzers
// start from it (fuzz/corpus_writer.cpp). Header-only, like sf2_writer.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "testkit/sf2_writer.h"
#include "testkit/sf3_fixture_data.h"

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

}  // namespace ostra::test
