// The kernels applied to eight positions at once, for the oscillator's
// fixed-rate routines. Each lane's result is bit-identical to the scalar
// kernel of interpolation.h: every lane does the same float operations in
// the same order (sums in tap order, no fused multiply-adds).
//
// The AVX2 forms are chosen at run time when the processor has AVX2; the
// baseline forms run on any x86-64 processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostra::soundfont {

inline constexpr int kBatchLanes = 8;

// out[i] = kernel(positions[i], fractions[i]); fractions are 24-bit.
// table is the sinc table (read by the sinc form only).
using BatchKernel = void (*)(const float* table, const int16_t* const* positions, const uint32_t* fractions,
                             float* out) noexcept;

// A run of count outputs (count >= 1) at a fixed rate, where no position can
// reach a limit: output k reads at first + k * increment past base, in 24-bit
// fixed point (the sample base + (x >> 24), the fraction x & 0xFFFFFF).
// first < 2^33, 0 <= increment < 2^31, so no sum overflows 64 bits.
using RunKernel = void (*)(const float* table, const int16_t* base, uint64_t first, uint32_t increment, int32_t count,
                           float* out) noexcept;

// A mono run mixed straight into the outputs: left[k] = y_k * leftGain
// (stored, or added to what is there), right likewise; y_k as a run gives.
using MixRunKernel = void (*)(const float* table, const int16_t* base, uint64_t first, uint32_t increment,
                              int32_t count, float* left, float* right, float leftGain, float rightGain,
                              bool store) noexcept;

// A stereo pair's run mixed straight into the outputs: right[k] gets the
// first stream's y_k, left[k] the second's (offset samples on), each
// stored or added to what is there. The AVX2 nearest form reads s[1] too,
// and the cubic form s[3..6]: the samples' guards and the loop seams' slack
// keep those readable.
using PairMixRunKernel = void (*)(const float* table, const int16_t* base, ptrdiff_t offset, uint64_t first,
                                  uint32_t increment, int32_t count, float* left, float* right, bool store) noexcept;

// Streaming rates: output k reads at (sums[k] + bias) past base, in 24-bit
// fixed point (modulo 2^64, so bias may move base back; it is a multiple of
// 2^24, moving whole samples only), for count >= 1
// outputs; a mono stream mixed as a MixRunKernel does, a pair as a
// PairMixRunKernel does.
using StreamMixKernel = void (*)(const float* table, const int16_t* base, uint64_t bias, const uint64_t* sums,
                                 int32_t count, float* left, float* right, float leftGain, float rightGain,
                                 bool store) noexcept;
using StreamPairMixKernel = void (*)(const float* table, const int16_t* base, ptrdiff_t offset, uint64_t bias,
                                     const uint64_t* sums, int32_t count, float* left, float* right,
                                     bool store) noexcept;

struct BatchKernels {
    BatchKernel nearest;
    BatchKernel linear;
    BatchKernel cubic;
    BatchKernel sinc;
    RunKernel nearestRun;
    RunKernel linearRun;
    RunKernel cubicRun;
    RunKernel sincRun;
    MixRunKernel nearestMixRun;
    MixRunKernel linearMixRun;
    MixRunKernel cubicMixRun;
    MixRunKernel sincMixRun;
    PairMixRunKernel nearestPairMixRun;
    PairMixRunKernel linearPairMixRun;
    PairMixRunKernel cubicPairMixRun;
    PairMixRunKernel sincPairMixRun;
    StreamMixKernel nearestStreamMix;
    StreamMixKernel linearStreamMix;
    StreamMixKernel cubicStreamMix;
    StreamMixKernel sincStreamMix;
    StreamPairMixKernel nearestStreamPairMix;
    StreamPairMixKernel linearStreamPairMix;
    StreamPairMixKernel cubicStreamPairMix;
    StreamPairMixKernel sincStreamPairMix;
};

// The forms for this processor, decided once.
const BatchKernels& batchKernels() noexcept;
const BatchKernels& baselineBatchKernels() noexcept;
// Null when the processor lacks AVX2.
const BatchKernels* avx2BatchKernels() noexcept;

}  // namespace ostra::soundfont
