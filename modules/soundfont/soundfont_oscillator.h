// The sample oscillator: plays the zones of a Sample ID from the store at the
// pitch of its input. A rising gate (or a rising trigger while the gate is
// high) starts a note; every zone that covers the key and velocity becomes a
// voice; voices are read through the kernel chosen by "Quality", panned or
// paired, summed onto "Left (mono)" and "Right", and loop by their sample
// modes. Everything here runs on the host's audio thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/mp_base.h"
#include "framework/mp_pins.h"
#include "modules/soundfont/interpolation_batch.h"
#include "modules/soundfont/soundfont_store.h"

class SoundfontOscillator3 : public gmpi::MpBase, public soundfontUser {
public:
    SoundfontOscillator3();
    ~SoundfontOscillator3() override;

    int32_t activate() override;
    void pinsChanged() override;
    void graphStarted() override;

    // Kernels by "Quality": 0 nearest, 4 cubic, 8 sinc, anything else linear.
    enum Kernel { Nearest, Linear, Cubic, Sinc };
    static Kernel kernelFor(int32_t quality) noexcept;

    // The highest increment kept: 128 source samples per output sample, the
    // most the 24-bit fixed point holds in a signed 32-bit value.
    static constexpr int32_t kMaxIncrement = 0x7FFFFFFF;
    // 2^(octaves) x rateRatio x 2^24 as a fixed-point increment, clamped to
    // 0 .. kMaxIncrement (NaN gives 0) so the conversion is always defined.
    static int32_t incrementFor(float octaves, float rateRatio) noexcept;

    // One voice over n output samples at its fixed increment, stored into
    // (first) or added to left/right; gate is the level mode 3 loops on.
    // With forms, runs of steps that cannot reach the voice's limit take the
    // fast path (no limit test per sample, the forms' run kernels); without,
    // every sample takes the careful single step and the scalar kernel.
    // Both give the same bits; the routines use the first, tests compare.
    static void renderFixedRate(Kernel k, const ostra::soundfont::BatchKernels* forms, const float* table,
                                SampleVoice& v, bool gate, float* left, float* right, int32_t n, bool first) noexcept;

    // One voice over n output samples whose increment follows "Pitch" and
    // "Mod" sample by sample (pitch[j], mod[j]), stored into (first) or added
    // to left/right. With forms, the increments come eight at a time, the
    // positions step in runs between the limit tests, and the forms' eight-
    // lane kernels read them; without, every sample takes the scalar
    // increment, the careful step and the scalar kernel. Same bits; the
    // routines use the first, tests compare.
    static void renderPerSample(Kernel k, const ostra::soundfont::BatchKernels* forms, const float* table,
                                SampleVoice& v, bool gate, const float* pitch, const float* mod, float* left,
                                float* right, int32_t n, bool first) noexcept;

    // Fills a voice's loop seams from its loop, when it has one long enough
    // (kMinSeamLoop samples) for its runs to read through a wrap from them;
    // else marks it unseamed, and the samples within reach of a wrap go one
    // by one through a wrap-aware tap window instead. Same bits either way.
    static constexpr ptrdiff_t kMinSeamLoop = 8;
    static void fillLoopSeams(SampleVoice& v) noexcept;

private:
    void silenceRoutine(int32_t s, int32_t n);
    void edgeSplitter(int32_t s, int32_t n);
    template <Kernel K>
    void fixedRateRoutine(int32_t s, int32_t n);
    template <Kernel K>
    void perSampleRoutine(int32_t s, int32_t n);

    void noteStart(int32_t p);
    void chooseRoutine(int32_t p);
    void installRoutine();
    bool noteStartCondition(bool newGate, bool newTrigger) const noexcept;
    static void advance(SampleVoice& v, bool gate) noexcept;
    static void loopOrStop(SampleVoice& v, int64_t pastLimit, bool gate) noexcept;
    static void stepOver(SampleVoice& v, int32_t count, bool gate) noexcept;
    template <Kernel K>
    static void renderStreaming(const ostra::soundfont::BatchKernels* forms, const float* table, SampleVoice& v,
                                bool gate, const float* pitch, const float* mod, float* left, float* right, int32_t n,
                                bool first) noexcept;
    template <Kernel K>
    static void renderVoice(const ostra::soundfont::BatchKernels* forms, const float* table, SampleVoice& v, bool gate,
                            float* left, float* right, int32_t n, bool first) noexcept;
    void afterVoice(size_t& index, bool stopped);
    float voicePitch(int32_t p) const;

    gmpi::IntInPin pinSampleId;
    gmpi::AudioInPin pinPitch;
    gmpi::AudioInPin pinTrigger;
    gmpi::AudioInPin pinGate;
    gmpi::AudioInPin pinVelocity;
    gmpi::EnumInPin pinQuality;
    gmpi::AudioOutPin pinLeftMono;
    gmpi::AudioOutPin pinRight;
    gmpi::IntInPin pinOnOff;
    gmpi::AudioInPin pinMod;
    gmpi::EnumInPin pinSampleTracking;

    bool gateState = false;
    bool triggerState = false;
    ProcessFunction chosenRoutine;
    bool active = false;
    float sampleRate = 44100.0f;
};
