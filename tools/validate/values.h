// Random but reproducible inputs: pin values of every datatype, within and
// outside their ranges, and MIDI messages of every shape.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/pin_values.h"
#include "host/plugin_list.h"

namespace ostra::validate {

using Bytes = std::vector<uint8_t>;

class Rng {
public:
    explicit Rng(uint64_t seed) : engine_(seed) {}
    uint64_t next() { return engine_(); }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(engine_() % static_cast<uint64_t>(hi - lo + 1));
    }
    double uniform() { return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0); }
    bool chance(double p) { return uniform() < p; }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[static_cast<size_t>(range(0, static_cast<int64_t>(items.size()) - 1))];
    }

private:
    std::mt19937_64 engine_;
};

// One run's generator seed, from the run seed, the side's name and the run.
uint64_t runSeed(uint64_t seed, std::string_view side, uint64_t run);

// What the plug-in list says a pin accepts.
struct PinModel {
    const host::PinInfo* info = nullptr;
    std::vector<int32_t> listed;  // enum values of the metadata
    bool hasRange = false;        // "range lo,hi"
    int32_t lo = 0, hi = 0;
};
PinModel modelOf(const host::PinInfo& pin);

struct Value {
    Bytes bytes;
    // False when a float in it is not finite, or so large or so small (a
    // subnormal) that plain arithmetic on it may overflow or underflow:
    // outputs are checked only while every input is tame.
    bool tame = true;
};

// A value for a control pin of the model's datatype. names are file names
// worth trying on string pins (fixtures), used now and then.
Value randomValue(Rng& rng, const PinModel& pin, const std::vector<std::string>& names);

// A MIDI message: channel messages, running-status fragments, 0-byte,
// truncated, real-time, and short and long system-exclusive messages.
Bytes randomMidi(Rng& rng);

// An audio sample: finite, mostly within [-1, 1], sometimes much larger.
float randomSample(Rng& rng, float amplitude);
float randomAmplitude(Rng& rng);

using host::bytesOfFloat;  // the host's value codec (host/pin_values.h)
using host::bytesOfInt;
using host::bytesOfText;

}  // namespace ostra::validate
