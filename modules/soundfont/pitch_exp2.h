// The oscillator's power of two and the fixed-point increments built on it.
//
// pitchExp2 is 2^x correctly rounded to float (round to nearest, ties to
// even) for every float x, with the same bits on every platform and in
// every form: it calls no run-time library function whose last bit may
// differ, only IEEE float/double operations (and binary128 in its rare
// careful path, which is exactly rounded software arithmetic). So a patch
// whose pitch streams renders the same on Linux and on Windows.
//
// Edges: NaN gives NaN, x >= 128 gives +inf, x <= -150 gives +0; results
// below 2^-126 are the correctly rounded subnormals, built from their bits,
// so they do not depend on the processor's flush-to-zero mode.
//
// The eight-lane forms give exactly the scalar bits; the AVX2 forms (which
// also use FMA) are chosen at run time when the processor has both.
#pragma once

#include <cstdint>

namespace ostra::soundfont {

// The highest increment: 128 source samples per output sample, the most the
// 24-bit fixed point holds in a signed 32-bit value.
inline constexpr int32_t kMaxRateIncrement = 0x7FFFFFFF;

float pitchExp2(float x) noexcept;

// 2^octaves x rateRatio x 2^24, formed in float in that order, truncated
// toward zero and clamped to 0 .. kMaxRateIncrement (NaN gives 0).
int32_t incrementFor(float octaves, float rateRatio) noexcept;

// out[i] = pitchExp2(x[i]) for eight lanes.
using PitchExp2Lanes = void (*)(const float* x, float* out) noexcept;
// The same, evaluated around the multiple of 1/64 nearest base (+-1/64
// taking 0 or +-2/64), as the increment forms do around a base near a
// block's pitches (lanes too far from it, or a base out of range, take the
// general form): for the exhaustive check.
using PitchExp2NearLanes = void (*)(const float* x, float base, float* out) noexcept;
// out[i] = incrementFor(octaves[i], rateRatio) for count >= 0 elements.
using IncrementsKernel = void (*)(const float* octaves, int32_t count, float rateRatio, int32_t* out) noexcept;

// out[i] = incrementFor((mod[i] + pitch[i] - reference) * scale, rateRatio),
// the octaves rounded to float at each step as that expression is, for
// count >= 0 elements.
using PitchIncrementsKernel = void (*)(const float* pitch, const float* mod, float reference, float scale,
                                       int32_t count, float rateRatio, int32_t* out) noexcept;

// The same increments into increments, and their position sums:
// sums[e] = at + increments[0] + .. + increments[e] (taken as unsigned).
using PitchStepsKernel = void (*)(const float* pitch, const float* mod, float reference, float scale, int32_t count,
                                  float rateRatio, uint64_t at, int32_t* increments, uint64_t* sums) noexcept;

struct PitchForms {
    PitchExp2Lanes exp2Lanes;
    PitchExp2NearLanes exp2LanesNear;
    IncrementsKernel increments;
    PitchIncrementsKernel pitchIncrements;
    PitchStepsKernel pitchSteps;
};

// The forms for this processor, decided once.
const PitchForms& pitchForms() noexcept;
const PitchForms& baselinePitchForms() noexcept;
// Null when the processor lacks AVX2 or FMA.
const PitchForms* avx2PitchForms() noexcept;

// The chosen forms, called directly.
inline void pitchExp2Lanes(const float* x, float* out) noexcept { pitchForms().exp2Lanes(x, out); }
inline void incrementsFor(const float* octaves, int32_t count, float rateRatio, int32_t* out) noexcept {
    pitchForms().increments(octaves, count, rateRatio, out);
}
inline void pitchIncrementsFor(const float* pitch, const float* mod, float reference, float scale, int32_t count,
                               float rateRatio, int32_t* out) noexcept {
    pitchForms().pitchIncrements(pitch, mod, reference, scale, count, rateRatio, out);
}

inline void pitchStepsFor(const float* pitch, const float* mod, float reference, float scale, int32_t count,
                          float rateRatio, uint64_t at, int32_t* increments, uint64_t* sums) noexcept {
    pitchForms().pitchSteps(pitch, mod, reference, scale, count, rateRatio, at, increments, sums);
}

}  // namespace ostra::soundfont
