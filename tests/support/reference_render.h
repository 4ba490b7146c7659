// One short render of every part of the pack that computes audio or MIDI,
// through the reference host, reduced to a digest. The Linux tests and the
// Windows driver run the same code against their own build of the library:
// equal digests show that both compilers and run-time libraries give the
// same results, bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "host/reference_host.h"
#include "modules/soundfont/soundfont_pins.h"
#include "tests/oscillator/tiny_sf2.h"

namespace ostra::test {

struct RenderDigest {
    uint64_t value = 1469598103934665603ull;  // FNV-1a
    void add(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            value ^= p[i];
            value *= 1099511628211ull;
        }
    }
    void add(const std::vector<float>& v) { add(v.data(), v.size() * sizeof(float)); }
};

// A looping sample whose values are easy to follow, played at a rate that is
// not a whole number of samples per output sample.
inline tinysf2::Font referenceFont() {
    tinysf2::Font f;
    f.data.assign(1200, 0);
    for (uint32_t k = 0; k < 1000; ++k) {
        f.data[100 + k] = static_cast<int16_t>((static_cast<int32_t>(k * 7919u % 4001u) - 2000) * 8);
    }
    f.samples = {{100, 1100, 300, 900, 44100, 60, 0, 1}};
    f.instruments = {{{tinysf2::gen(54, 1), tinysf2::gen(53, 0)}}};
    return f;
}

// "Pitch" values (float bit patterns) at which glibc's powf misrounds the
// increment's power of two for the reference font's voice (key 59, where the
// note starts on the vibrato's low point: octaves (pitch - 0.42499998) x 10).
// The streaming render plays them, so that a run-time library's power
// function would show in its digest.
inline constexpr uint32_t kMisroundedPitches[] = {
    0x3ed99e37u, 0x3ed9ed2du, 0x3eda3ce5u, 0x3eda9520u, 0x3edb155du, 0x3edb6b44u,
    0x3edbc1b8u, 0x3edc2e67u, 0x3edc7d7au, 0x3edcfb69u, 0x3edd4c7fu, 0x3edd9eaau,
    0x3eddef1bu, 0x3edea376u, 0x3edf02b0u, 0x3edf5439u, 0x3edfabfbu, 0x3ee029d3u,
    0x3ee07809u, 0x3ee0c84du, 0x3ee11812u, 0x3ee1c98fu, 0x3ee2196cu, 0x3ee26de5u,
};

struct ReferenceResults {
    int32_t sampleId = -1;
    uint64_t audio = 0;  // oscillator outputs, every quality, two pitches
    uint64_t streaming = 0;  // every quality with "Pitch" and "Mod" streaming
    int64_t streamingNonZero = 0;
    uint64_t exactStart = 0;  // 1: the first samples play unchanged at the recorded rate
    int64_t nonZero = 0;      // output samples that are not silence
};

// Loader -> oscillator, both from `library`, the font written into `folder`.
inline ReferenceResults renderReference(const host::Library& library, const std::filesystem::path& folder) {
    using host::AudioModule;
    ReferenceResults out;
    const auto font = folder / "reference.sf2";
    referenceFont().write(font);

    host::HostSettings settings;
    settings.sampleRate = 44100.0f;
    settings.maxBlockSize = 64;
    settings.baseFolder = folder;
    AudioModule loader(library, "SampleLoader4Gui", settings);
    host::Records loaderSent(loader);
    loader.queueText(soundfont::SampleLoader3Pin::Filename, "reference.sf2");
    loader.queueInt(soundfont::SampleLoader3Pin::Bank, 0);
    loader.queueInt(soundfont::SampleLoader3Pin::Patch, 0);
    loader.processBlock(16);
    out.sampleId = loaderSent.lastInt(soundfont::SampleLoader3Pin::SampleId).value_or(-1);
    if (out.sampleId < 0) return out;

    RenderDigest digest;
    bool exact = true;
    for (int32_t quality : {0, 2, 4, 8}) {
        // Key 60 at its root plays at the recorded rate; a pitch a little
        // over a fifth up plays at a fractional rate.
        for (float pitch : {0.5f - 9.0f / 120.0f, 0.5f - 9.0f / 120.0f + 0.0587f}) {
            AudioModule osc(library, "SampleOscillator3", settings);
            osc.fillInput(soundfont::SoundfontOscillator3Pin::Pitch, pitch);
            osc.fillInput(soundfont::SoundfontOscillator3Pin::Trigger, 1.0f);
            osc.fillInput(soundfont::SoundfontOscillator3Pin::Gate, 1.0f);
            osc.fillInput(soundfont::SoundfontOscillator3Pin::Velocity, 0.8f);
            osc.fillInput(soundfont::SoundfontOscillator3Pin::Mod, 0.0f);
            osc.queueInt(soundfont::SoundfontOscillator3Pin::SampleId, out.sampleId);
            osc.queueInt(soundfont::SoundfontOscillator3Pin::Quality, quality);
            osc.queueInt(soundfont::SoundfontOscillator3Pin::OnOff, 1);
            for (int block = 0; block < 40; ++block) {
                osc.processBlock(64);
                const auto left = osc.outputSamples(soundfont::SoundfontOscillator3Pin::LeftMono, 64);
                digest.add(left);
                for (float x : left) out.nonZero += x != 0.0f ? 1 : 0;
                digest.add(osc.outputSamples(soundfont::SoundfontOscillator3Pin::Right, 64));
                if (block == 0 && pitch == 0.5f - 9.0f / 120.0f && quality != 8) {
                    // Nearest, linear and cubic read the sample itself at fraction 0.
                    const float first = static_cast<float>(referenceFont().data[100]) * (1.0f / 65536.0f);
                    exact = exact && left[0] != 0.0f && std::abs(left[0] - first * 0.70710677f) < 1e-6f;
                }
            }
        }
    }
    out.audio = digest.value;
    out.exactStart = exact ? 1 : 0;

    // Vibrato on "Pitch" (a triangle, 1.2 semitones deep, 256 samples a
    // cycle) and a slow bend on "Mod", both streaming, with the misrounded
    // pitches mixed in: the increment's power of two runs every sample. The inputs are formed from exact float steps
    // so that both builds feed the same values.
    RenderDigest streaming;
    for (int32_t quality : {0, 2, 4, 8}) {
        AudioModule osc(library, "SampleOscillator3", settings);
        osc.setInitialStreaming(soundfont::SoundfontOscillator3Pin::Pitch, true);
        osc.setInitialStreaming(soundfont::SoundfontOscillator3Pin::Mod, true);
        osc.fillInput(soundfont::SoundfontOscillator3Pin::Trigger, 1.0f);
        osc.fillInput(soundfont::SoundfontOscillator3Pin::Gate, 1.0f);
        osc.fillInput(soundfont::SoundfontOscillator3Pin::Velocity, 0.8f);
        osc.queueInt(soundfont::SoundfontOscillator3Pin::SampleId, out.sampleId);
        osc.queueInt(soundfont::SoundfontOscillator3Pin::Quality, quality);
        osc.queueInt(soundfont::SoundfontOscillator3Pin::OnOff, 1);
        int32_t n = 0;
        for (int block = 0; block < 40; ++block) {
            float* pitch = osc.input(soundfont::SoundfontOscillator3Pin::Pitch);
            float* mod = osc.input(soundfont::SoundfontOscillator3Pin::Mod);
            for (int32_t j = 0; j < 64; ++j, ++n) {
                const float phase = static_cast<float>(n % 256) * (1.0f / 128.0f);
                const float triangle = phase < 1.0f ? phase : 2.0f - phase;
                pitch[j] = (0.5f - 9.0f / 120.0f) + 0.01f * (triangle - 0.5f);
                mod[j] = static_cast<float>(n) * 1e-5f;
                if (n % 8 == 7) {  // every eighth sample one of the misrounded pitches, "Mod" at 0
                    uint32_t bits = kMisroundedPitches[(n / 8) % std::size(kMisroundedPitches)];
                    std::memcpy(&pitch[j], &bits, sizeof bits);
                    mod[j] = 0.0f;
                }
            }
            osc.processBlock(64);
            const auto left = osc.outputSamples(soundfont::SoundfontOscillator3Pin::LeftMono, 64);
            streaming.add(left);
            for (float x : left) out.streamingNonZero += x != 0.0f ? 1 : 0;
            streaming.add(osc.outputSamples(soundfont::SoundfontOscillator3Pin::Right, 64));
        }
    }
    out.streaming = streaming.value;
    return out;
}

// The digest the Linux build gives; the Windows build must give the same.
inline constexpr uint64_t kReferenceAudioDigest = 0x8ffb8d39b9a0d00full;
inline constexpr uint64_t kStreamingAudioDigest = 0x492868eed9a1d3cfull;

}  // namespace ostra::test
