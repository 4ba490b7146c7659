// The four sample interpolation kernels and the windowed-sinc table.
//
// A position is a pointer to one 16-bit sample plus a 24-bit fraction
// (0 .. 0xFFFFFF, 0x1000000 being one sample). Every kernel returns the
// interpolated value times 2^-16, so the oscillator can swap kernels freely.
// The float results are pinned: the operations below run in exactly this
// order, and the build forbids fused multiply-adds.
//
// Reach (samples that must be readable around the position):
//   nearest s[0]; linear s[0..1]; cubic s[-1..2]; sinc s[-3..4].
//
// All kernels run on the audio thread and only read shared data.
#pragma once

#include <cstdint>

namespace ostra::soundfont {

inline constexpr int kSincTaps = 8;
inline constexpr int kSincRows = 33;                             // phases 0/32 .. 32/32
inline constexpr int kSincTableSize = kSincRows * kSincTaps + 1;  // plus one unread float
inline constexpr int kKernelReachBefore = 3;                     // widest kernel: sinc
inline constexpr int kKernelReachAfter = 4;

// Builds the table on the first call (any thread, no lock: concurrent
// builders write the same values), then returns its address.
const float* buildSincTable() noexcept;

// The table the sinc kernel reads; set by the oscillator's activate.
extern const float* sincTablePointer;

inline constexpr float kScale16 = 1.0f / 65536.0f;                 // 2^-16
inline constexpr float kScale24 = 1.0f / 16777216.0f;              // 2^-24
inline constexpr float kScale35 = 1.0f / 34359738368.0f;           // 2^-35
inline constexpr float kScale40 = 1.0f / 1099511627776.0f;         // 2^-40

// The sample at or before the position; the fraction is ignored.
inline float nearestKernel(const int16_t* p, uint32_t) noexcept {
    return static_cast<float>(p[0]) * kScale16;
}

inline float linearKernel(const int16_t* p, uint32_t f) noexcept {
    const float wf = static_cast<float>(f);
    const float w0 = static_cast<float>(0x1000000u - f);
    return (static_cast<float>(p[0]) * w0 + static_cast<float>(p[1]) * wf) * kScale40;
}

// Four-point cubic through s[-1..2]; passes through s[0] and s[1] but is not
// Catmull-Rom (its slope at s[0] is s[1] - s[-1]).
inline float cubicKernel(const int16_t* p, uint32_t f) noexcept {
    const float sm1 = static_cast<float>(p[-1]);
    const float s0 = static_cast<float>(p[0]);
    const float s1 = static_cast<float>(p[1]);
    const float s2 = static_cast<float>(p[2]);
    const float m = static_cast<float>(f) * kScale24;
    const float m2 = m * m;
    const float a = s2 - s1 - sm1 + s0;
    return (((sm1 - s0 - a) + a * m) * m2 + (s1 - sm1) * m + s0) * kScale16;
}

// Eight taps, linear blend between the two table rows around the phase.
// Each sum runs in tap order; vector versions must keep that order per lane.
inline float sincKernelWith(const float* table, const int16_t* p, uint32_t f) noexcept {
    const uint32_t r = (f >> 19) & 31u;  // a stray high bit cannot leave the table
    const uint32_t g = f & 0x7FFFFu;
    const float* ra = table + r * kSincTaps;
    const float* rb = ra + kSincTaps;
    const int16_t* s = p - 3;
    float a = ra[0] * static_cast<float>(s[0]);
    float b = rb[0] * static_cast<float>(s[0]);
    for (int t = 1; t < kSincTaps; ++t) {
        const float x = static_cast<float>(s[t]);
        a += ra[t] * x;
        b += rb[t] * x;
    }
    return (static_cast<float>(0x80000u - g) * a + static_cast<float>(g) * b) * kScale35;
}

inline float sincKernel(const int16_t* p, uint32_t f) noexcept {
    return sincKernelWith(sincTablePointer, p, f);
}

}  // namespace ostra::soundfont
