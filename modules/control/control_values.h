// Conversions shared by the control modules.
#pragma once

#include <cmath>
#include <cstdint>

#include "framework/random.h"

namespace ostra::control {

// A float truncated toward zero into 32 bits. Out-of-range values saturate
// and NaN gives 0: a plain cast of them is undefined behaviour.
inline int32_t truncToInt32(float x) noexcept {
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// The random value of generator result g: g x 65538 in single precision,
// truncated. The top results round to 2^31, which wraps to INT32_MIN as the
// x86 conversion gives it; patches depend on that value.
inline int32_t randomValue(int32_t g) noexcept {
    const float product = static_cast<float>(g) * 65538.0f;
    if (!(product < 2147483648.0f && product > -2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(product);
}

inline int32_t drawRandomValue() noexcept { return randomValue(randomInt()); }

}  // namespace ostra::control
