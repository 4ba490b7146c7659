// The voice renderer: steps one voice (SampleVoice) through its sample and
// its loop, output sample by output sample, and reads it through one of the
// interpolation kernels into a left and a right buffer. It knows nothing of
// pins or notes: the oscillator module sets a voice's increment and calls it
// each block; the tests and the oscillator benchmark call it directly.
// Everything here runs on the host's audio thread, allocates nothing and
// takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/soundfont/interpolation_batch.h"
#include "modules/soundfont/sample_voice.h"

namespace ostra::soundfont {

// Kernels by "Quality": 0 nearest, 4 cubic, 8 sinc, anything else linear.
enum Kernel { Nearest, Linear, Cubic, Sinc };
Kernel kernelFor(int32_t quality) noexcept;

// Fills a voice's loop seams from its loop, when it has one long enough
// (kMinSeamLoop samples) for its runs to read through a wrap from them;
// else marks it unseamed, and the samples within reach of a wrap go one
// by one through a wrap-aware tap window instead. Same bits either way.
constexpr ptrdiff_t kMinSeamLoop = 8;
void fillLoopSeams(SampleVoice& v) noexcept;

// Whether the voice has played to its end: it then reads zeros and keeps an
// increment of 0. The templated renderers below return the opposite.
bool voiceStopped(const SampleVoice& v) noexcept;

// One voice over n output samples at its fixed increment, stored into
// (first) or added to left/right; gate is the level mode 3 loops on.
// With forms, runs of steps that cannot reach the voice's limit take the
// fast path (no limit test per sample, the forms' run kernels); without,
// every sample takes the careful single step and the scalar kernel.
// Both give the same bits; the module uses the first, tests compare.
// Returns whether the voice still sounds.
template <Kernel K>
bool renderFixedRate(const BatchKernels* forms, const float* table, SampleVoice& v, bool gate, float* left,
                     float* right, int32_t n, bool first) noexcept;
void renderFixedRate(Kernel k, const BatchKernels* forms, const float* table, SampleVoice& v, bool gate, float* left,
                     float* right, int32_t n, bool first) noexcept;

// One voice over n output samples whose increment follows "Pitch" and
// "Mod" sample by sample (pitch[j], mod[j]), stored into (first) or added
// to left/right. With forms, the increments come eight at a time, the
// positions step in runs between the limit tests, and the forms' eight-
// lane kernels read them; without, every sample takes the scalar
// increment, the careful step and the scalar kernel. Same bits; the
// module uses the first, tests compare. Returns whether the voice still
// sounds.
template <Kernel K>
bool renderStreaming(const BatchKernels* forms, const float* table, SampleVoice& v, bool gate, const float* pitch,
                     const float* mod, float* left, float* right, int32_t n, bool first) noexcept;
void renderStreaming(Kernel k, const BatchKernels* forms, const float* table, SampleVoice& v, bool gate,
                     const float* pitch, const float* mod, float* left, float* right, int32_t n, bool first) noexcept;

}  // namespace ostra::soundfont
