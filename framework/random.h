// The process-wide pseudo-random generator: results 0 to 32767, the range
// and sequence of the Windows run-time library's rand(), on every platform.
// Sample ID draws, the program-change initialiser and the voice reset all
// draw from this one sequence; the initialiser reseeds it with the clock.
//
// Tests replace the result source or the clock in-process through the two
// setters below; everything in the library draws through randomInt(), so
// there is no second path to keep in step.
#pragma once

#include <cstdint>

namespace ostra {

inline constexpr int32_t kRandomMax = 32767;

// The next result, 0 to 32767. Safe to call from the audio thread.
int32_t randomInt() noexcept;
// Restarts the sequence. Seed 1 is the sequence at load.
void seedRandom(uint32_t seed) noexcept;
// Seeds with the current time in whole seconds.
void seedRandomFromClock() noexcept;

// Seams for tests. A null argument restores the built-in one; each setter
// returns the one it replaces. Set them before modules run, not while.
using RandomSource = int32_t (*)();
using SecondsClock = int64_t (*)();
RandomSource setRandomSource(RandomSource source) noexcept;
SecondsClock setSecondsClock(SecondsClock clock) noexcept;

}  // namespace ostra
