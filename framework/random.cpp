#include "framework/random.h"

#include <atomic>
#include <ctime>

namespace ostra {
namespace {

// One state for the whole process, used from the audio and the UI thread.
// Relaxed loads and stores keep that free of data races and cost nothing;
// two draws at the very same moment may give the same result, which no
// user of these numbers can tell from chance.
std::atomic<uint32_t> state{1};

int32_t builtInSource() {
    const uint32_t next = state.load(std::memory_order_relaxed) * 214013u + 2531011u;
    state.store(next, std::memory_order_relaxed);
    return static_cast<int32_t>((next >> 16) & 0x7fffu);
}

int64_t builtInClock() { return static_cast<int64_t>(std::time(nullptr)); }

RandomSource source = &builtInSource;
SecondsClock secondsClock = &builtInClock;

}  // namespace

int32_t randomInt() noexcept { return source(); }

void seedRandom(uint32_t seed) noexcept { state.store(seed, std::memory_order_relaxed); }

// Like srand(time(NULL)): the seconds, cut to the generator's 32 bits.
void seedRandomFromClock() noexcept { seedRandom(static_cast<uint32_t>(secondsClock())); }

RandomSource setRandomSource(RandomSource replacement) noexcept {
    const RandomSource previous = source;
    source = replacement ? replacement : &builtInSource;
    return previous;
}

SecondsClock setSecondsClock(SecondsClock replacement) noexcept {
    const SecondsClock previous = secondsClock;
    secondsClock = replacement ? replacement : &builtInClock;
    return previous;
}

}  // namespace ostra
