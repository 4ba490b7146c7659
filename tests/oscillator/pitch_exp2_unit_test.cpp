// The oscillator's power of two: correctly rounded on a sample of every
// float (tools/exp2check holds all of them), the same bits in every form,
// and the increments the oscillator forms from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "modules/soundfont/pitch_exp2.h"

namespace sf = ostra::soundfont;

namespace {

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
float fromBits(uint32_t b) { return std::bit_cast<float>(b); }

bool sameBits(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bitsOf(a) == bitsOf(b); }

// 2^x correctly rounded to float: glibc's double exp2, and exp2l where the
// double is too close to a halfway point to tell. Fails the test when even
// that cannot decide.
float reference(float x) {
    const double r = std::exp2(static_cast<double>(x));
    const float f = static_cast<float>(r);
    if (std::floor(x) == x || std::isnan(r) || std::isinf(f) || r == 0.0) return f;
    const float below = static_cast<double>(f) <= r ? f : std::nextafter(f, 0.0f);
    const float above = std::nextafter(below, std::numeric_limits<float>::infinity());
    if (std::isinf(above)) return f;
    const double mid = (static_cast<double>(below) + static_cast<double>(above)) * 0.5;
    if (std::fabs(r - mid) > std::ldexp(r, -50)) return f;
    const long double rl = exp2l(static_cast<long double>(x));
    EXPECT_GT(std::fabs(rl - static_cast<long double>(mid)), std::ldexp(rl, -60)) << "reference undecided at " << x;
    return rl > mid ? above : below;
}

// Every 2039th bit pattern (all signs and exponents), a dense run of pitch
// octaves, and the edges of the range.
std::vector<float> sampleInputs() {
    std::vector<float> xs;
    for (uint64_t b = 0; b < (uint64_t{1} << 32); b += 2039) xs.push_back(fromBits(static_cast<uint32_t>(b)));
    std::mt19937 rng(16u);
    std::uniform_real_distribution<float> octaves(-12.0f, 12.0f);
    for (int i = 0; i < 300000; ++i) xs.push_back(octaves(rng));
    for (float edge : {-150.0f, -149.5f, -149.0f, -127.0f, -126.0f, -125.5f, 127.0f, 128.0f, 0.0f, -0.0f}) {
        uint32_t b = bitsOf(edge);
        for (uint32_t d = 0; d < 2000; ++d) {
            xs.push_back(fromBits(b + d));
            xs.push_back(fromBits(b - d));
        }
    }
    return xs;
}

// Every input (of all 2^32) whose double evaluation rounds to the wrong
// float: only the careful path gets them right. {x, 2^x} bit patterns.
// The AVX2 form's table-free polynomial misrounds only one of all inputs,
// -0x1.e7526ep-6, which is among these.
const uint32_t kCarefulCases[][2] = {
    {0x3b429d37u, 0x3f804385u}, // 0x1.853a6ep-9 -> 0x1.00870ap+0
    {0x3bdcafdfu, 0x3f809954u}, // 0x1.b95fbep-8 -> 0x1.0132a8p+0
    {0x3bf689e9u, 0x3f80ab56u}, // 0x1.ed13d2p-8 -> 0x1.0156acp+0
    {0x3c02a9adu, 0x3f80b5a3u}, // 0x1.05535ap-7 -> 0x1.016b46p+0
    {0x3dc9abe2u, 0x3f890ab5u}, // 0x1.9357c4p-4 -> 0x1.12156ap+0
    {0x3deb2f8eu, 0x3f8a9aeau}, // 0x1.d65f1cp-4 -> 0x1.1535d4p+0
    {0x3e196c0eu, 0x3f8e01feu}, // 0x1.32d81cp-3 -> 0x1.1c03fcp+0
    {0x3eb45df3u, 0x3fa366d6u}, // 0x1.68bbe6p-2 -> 0x1.46cdacp+0
    {0x3f05f315u, 0x3fb7f581u}, // 0x1.0be62ap-1 -> 0x1.6feb02p+0
    {0xbcaf4d02u, 0x3f7c3b19u}, // -0x1.5e9a04p-6 -> 0x1.f87632p-1
    {0xbcf3a937u, 0x3f7ac6b1u}, // -0x1.e7526ep-6 -> 0x1.f58d62p-1
    {0xbd25a167u, 0x3f78ec9bu}, // -0x1.4b42cep-5 -> 0x1.f1d936p-1
    {0xbef419d6u, 0x3f37f581u}, // -0x1.e833acp-2 -> 0x1.6feb02p-1
};

struct Forms {
    const char* name;
    const sf::PitchForms* forms;
};

std::vector<Forms> everyForm() {
    std::vector<Forms> f = {{"baseline", &sf::baselinePitchForms()}};
    if (sf::avx2PitchForms()) f.push_back({"avx2", sf::avx2PitchForms()});
    return f;
}

// The lane forms over xs, eight at a time (the rest padded with zeros).
std::vector<float> throughLanes(const sf::PitchForms& forms, const std::vector<float>& xs) {
    std::vector<float> in(xs), out((xs.size() + 7) / 8 * 8);
    in.resize(out.size(), 0.0f);
    for (size_t i = 0; i < in.size(); i += 8) forms.exp2Lanes(in.data() + i, out.data() + i);
    out.resize(xs.size());
    return out;
}

}  // namespace

TEST(PitchExp2, CorrectlyRoundedOnASampleOfEveryFloat) {
    int wrong = 0;
    for (float x : sampleInputs()) {
        const float got = sf::pitchExp2(x);
        const float want = reference(x);
        if (!sameBits(got, want) && ++wrong <= 10) {
            ADD_FAILURE() << "2^" << std::hexfloat << x << ": " << got << ", correctly rounded " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(PitchExp2, InputsTheDoubleEvaluationMisroundsTakeTheCarefulPath) {
    std::vector<float> xs;
    for (const auto& c : kCarefulCases) {
        const float x = fromBits(c[0]);
        xs.push_back(x);
        EXPECT_EQ(bitsOf(sf::pitchExp2(x)), c[1]) << std::hexfloat << x;
        EXPECT_EQ(bitsOf(reference(x)), c[1]) << std::hexfloat << x;
    }
    for (const Forms& f : everyForm()) {
        const std::vector<float> out = throughLanes(*f.forms, xs);
        for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(bitsOf(out[i]), kCarefulCases[i][1]) << f.name;
    }
}

TEST(PitchExp2, Edges) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float x;
        uint32_t want;
    } cases[] = {
        {0.0f, 0x3F800000u},           {-0.0f, 0x3F800000u},          {1.0f, 0x40000000u},
        {-1.0f, 0x3F000000u},          {127.0f, 0x7F000000u},         {127.99999f, 0x7F7FFFA7u},
        {128.0f, 0x7F800000u},         {1e30f, 0x7F800000u},          {inf, 0x7F800000u},
        {-126.0f, 0x00800000u},        {-127.0f, 0x00400000u},        {-149.0f, 0x00000001u},
        {-149.99998f, 0x00000001u},    {-150.0f, 0x00000000u},        {-1e30f, 0x00000000u},
        {-inf, 0x00000000u},           {fromBits(1u), 0x3F800000u},   {fromBits(0x80000001u), 0x3F800000u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bitsOf(sf::pitchExp2(c.x)), c.want) << std::hexfloat << c.x;
        EXPECT_EQ(bitsOf(reference(c.x)), c.want) << std::hexfloat << c.x << " (reference)";
    }
    EXPECT_TRUE(std::isnan(sf::pitchExp2(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(sf::pitchExp2(-std::numeric_limits<float>::quiet_NaN())));
}

#if defined(__x86_64__)
TEST(PitchExp2, SubnormalResultsIgnoreFlushToZero) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u);  // flush to zero, denormals are zero
    const float a = sf::pitchExp2(-140.0f);
    const float b = sf::pitchExp2(-149.0f);
    float lanes[8];
    const float in[8] = {-140.0f, -149.0f, -127.5f, -126.0f, 0.5f, -130.25f, -148.0f, -1.0f};
    for (const Forms& f : everyForm()) {
        f.forms->exp2Lanes(in, lanes);
        EXPECT_EQ(bitsOf(lanes[0]), 0x00000200u) << f.name;
        EXPECT_EQ(bitsOf(lanes[5]), bitsOf(sf::pitchExp2(-130.25f))) << f.name;
        EXPECT_NE(bitsOf(lanes[5]), 0u) << f.name;
    }
    _mm_setcsr(saved);
    EXPECT_EQ(bitsOf(a), 0x00000200u);  // 2^-140 = 2^9 units of 2^-149
    EXPECT_EQ(bitsOf(b), 0x00000001u);
}
#endif

TEST(PitchExp2, LaneFormsGiveTheScalarBits) {
    const std::vector<float> xs = sampleInputs();
    for (const Forms& f : everyForm()) {
        const std::vector<float> out = throughLanes(*f.forms, xs);
        int mismatches = 0;
        for (size_t i = 0; i < xs.size(); ++i) mismatches += sameBits(out[i], sf::pitchExp2(xs[i])) ? 0 : 1;
        EXPECT_EQ(mismatches, 0) << f.name;
    }
    if (sf::avx2PitchForms()) {
        EXPECT_EQ(&sf::pitchForms(), sf::avx2PitchForms());
    } else {
        EXPECT_EQ(&sf::pitchForms(), &sf::baselinePitchForms());
    }
}

TEST(PitchExp2, IncrementEdges) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float octaves, ratio;
        int32_t want;
    } cases[] = {
        {0.0f, 1.0f, 16777216},             // one sample per sample
        {1.0f, 0.5f, 16777216},             //
        {-1.0f, 1.0f, 8388608},             //
        {6.9999995f, 1.0f, 2147482880},     // just below the limit
        {7.0f, 1.0f, 0x7FFFFFFF},           // 2^31: clamped
        {100.0f, 1.0f, 0x7FFFFFFF},         //
        {inf, 1.0f, 0x7FFFFFFF},            //
        {-24.0f, 1.0f, 1},                  // the least step
        {-24.000002f, 1.0f, 0},             //
        {-inf, 1.0f, 0},                    //
        {nan, 1.0f, 0},                     //
        {inf, 0.0f, 0},                     // inf x 0 is NaN
        {0.0f, nan, 0},                     //
        {0.0f, -1.0f, 0},                   //
        {0.0f, inf, 0x7FFFFFFF},            //
        {0.5f, 1.0f, 23726566},             // 2^24.5 truncated
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sf::incrementFor(c.octaves, c.ratio), c.want) << c.octaves << " octaves at ratio " << c.ratio;
    }
}

TEST(PitchExp2, IncrementFormsMatchTheScalarIncrement) {
    std::mt19937 rng(2026u);
    std::uniform_real_distribution<float> octaves(-30.0f, 10.0f);
    std::vector<float> in(1003);
    for (float& x : in) x = octaves(rng);
    in[3] = std::numeric_limits<float>::quiet_NaN();
    in[4] = std::numeric_limits<float>::infinity();
    in[5] = -std::numeric_limits<float>::infinity();
    in[6] = 7.0f;
    in[7] = -150.0f;
    for (size_t i = 0; i < std::size(kCarefulCases); ++i) in[10 + i] = fromBits(kCarefulCases[i][0]);
    for (const Forms& f : everyForm()) {
        for (float ratio : {1.0f, 0.5442177f, 1.0884354f, 0.0f, 3e38f, std::numeric_limits<float>::infinity()}) {
            for (int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, 1003}) {
                std::vector<int32_t> out(static_cast<size_t>(count) + 1, -5);
                f.forms->increments(in.data(), count, ratio, out.data());
                int mismatches = 0;
                for (int32_t i = 0; i < count; ++i) mismatches += out[i] == sf::incrementFor(in[i], ratio) ? 0 : 1;
                EXPECT_EQ(mismatches, 0) << f.name << " ratio " << ratio << " count " << count;
                EXPECT_EQ(out[count], -5) << f.name << ": wrote past the end";
            }
        }
    }
}

// The fused form forms each octave value as the scalar expression does (no
// fused multiply-add, the sum before the difference), lanes and tail alike.
TEST(PitchExp2, PitchIncrementFormsMatchTheScalarExpression) {
    std::mt19937 rng(1222u);
    std::uniform_real_distribution<float> pitch(-6.0f, 6.0f), mod(-2.0f, 2.0f);
    std::vector<float> p(1003), m(1003);
    for (float& x : p) x = pitch(rng);
    for (float& x : m) x = mod(rng);
    m[2] = std::numeric_limits<float>::quiet_NaN();
    p[3] = 1e30f;
    // A sum that rounds: 1 + 2^-24 is 1 in float, so mod + pitch - reference
    // differs from mod + (pitch - reference).
    p[9] = 1.0f;
    m[9] = 0x1p-24f;
    for (size_t i = 0; i < std::size(kCarefulCases); ++i) {  // octaves exactly the careful inputs
        p[20 + i] = fromBits(kCarefulCases[i][0]);
        m[20 + i] = 0.0f;
    }
    const struct {
        float reference, scale, ratio;
    } settings[] = {{0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 0.5442177f}, {5.0f / 12.0f, 0.833333f, 1.0884354f}};
    for (const Forms& f : everyForm()) {
        for (const auto& c : settings) {
            for (int32_t count : {0, 1, 7, 8, 9, 17, 64, 1003}) {
                std::vector<int32_t> out(static_cast<size_t>(count) + 1, -5);
                f.forms->pitchIncrements(p.data(), m.data(), c.reference, c.scale, count, c.ratio, out.data());
                int mismatches = 0;
                for (int32_t i = 0; i < count; ++i) {
                    const float octaves = (m[i] + p[i] - c.reference) * c.scale;
                    mismatches += out[i] == sf::incrementFor(octaves, c.ratio) ? 0 : 1;
                }
                EXPECT_EQ(mismatches, 0) << f.name << " reference " << c.reference << " count " << count;
                EXPECT_EQ(out[count], -5) << f.name << ": wrote past the end";
            }
        }
    }
}

// The increment forms evaluate a chunk around a base near its first pitch:
// a slow vibrato stays near it, a glide moves off it (a new base), a jump
// leaves it at once (the general form), and lanes near halfway points or
// out of range leave it too; near the clamp at 2^31 it stays. Every lane still gives the scalar increment.
TEST(PitchExp2, PitchIncrementFormsMatchTheScalarExpressionNearABase) {
    std::vector<float> p(5120), m(5120, 0.0f);
    for (size_t i = 0; i < p.size(); ++i) {
        const double t = static_cast<double>(i);
        if (i < 1024) {
            p[i] = static_cast<float>(0.5 + 0.5 / 120.0 * std::sin(t * 0.0015));  // vibrato
        } else if (i < 2048) {
            p[i] = static_cast<float>(0.2 + (t - 1024.0) * 0.0003);  // glide: an octave in 280 samples
        } else if (i < 3072) {
            p[i] = (i / 37) % 2 ? 0.9f : 0.1f;  // jumps
        } else if (i < 4096) {
            p[i] = static_cast<float>(-13.0 + (t - 3072.0) * 0.014);  // through the base's range edges
        } else {
            p[i] = static_cast<float>(1.2 + 0.002 * std::sin(t * 0.01));  // about the clamp, at ratio 1
        }
    }
    for (size_t i = 0; i < std::size(kCarefulCases); ++i) p[1500 + 3 * i] = fromBits(kCarefulCases[i][0]);
    const struct {
        float reference, scale, ratio;
    } settings[] = {{0.5f, 10.0f, 1.0f},   {0.45f, 10.0f, 0.5442177f}, {0.0f, 1.0f, 1.0884354f},
                    {0.5f, 10.0f, 0.0f},   {0.5f, 10.0f, 3e38f},        {0.5f, 10.0f, -1.0f},
                    {0.0f, 10.0f, 1e-40f}, {0.5f, 10.0f, std::numeric_limits<float>::quiet_NaN()}};
    for (const Forms& f : everyForm()) {
        for (const auto& c : settings) {
            std::vector<int32_t> out(p.size());
            for (size_t at = 0; at < p.size(); at += 64) {
                f.forms->pitchIncrements(p.data() + at, m.data() + at, c.reference, c.scale, 64, c.ratio, out.data() + at);
            }
            int mismatches = 0;
            for (size_t i = 0; i < p.size(); ++i) {
                mismatches += out[i] == sf::incrementFor((m[i] + p[i] - c.reference) * c.scale, c.ratio) ? 0 : 1;
            }
            EXPECT_EQ(mismatches, 0) << f.name << " reference " << c.reference << " ratio " << c.ratio;
        }
    }
}

// The near form against the scalar bits on a sample (every input with every
// base in reach: tools/exp2check), the lanes copies of one input so that
// none leaves the base.
TEST(PitchExp2, NearFormGivesTheScalarBitsOnASample) {
    std::vector<float> xs;
    for (uint64_t b = 0; b < (uint64_t{1} << 32); b += 4093) {
        const float x = fromBits(static_cast<uint32_t>(b));
        if (x >= -126.0f && x <= 128.0f) xs.push_back(x);
    }
    for (const auto& c : kCarefulCases) xs.push_back(fromBits(c[0]));
    for (const Forms& f : everyForm()) {
        int mismatches = 0, tried = 0;
        for (float x : xs) {
            const float k = std::nearbyint(x * 64.0f);
            for (float base : {k - 1.0f, k, k + 1.0f}) {
                if (!(std::fabs(x * 64.0f - base) <= 1.0f)) continue;
                float in[8], out[8];
                std::fill(std::begin(in), std::end(in), x);
                f.forms->exp2LanesNear(in, base / 64.0f, out);
                ++tried;
                for (float y : out) mismatches += sameBits(y, sf::pitchExp2(x)) ? 0 : 1;
            }
        }
        EXPECT_GT(tried, 1000000) << f.name;
        EXPECT_EQ(mismatches, 0) << f.name;
    }
}

// The steps form: the same increments as the increments form, and their
// 64-bit position sums from any start (a fresh note's fraction near 2^32,
// a fraction, 0), lanes and tail alike, near a base and off it, up to the
// clamp.
TEST(PitchExp2, PitchStepsGiveTheIncrementsAndTheirSums) {
    std::mt19937 rng(1900u);
    std::vector<float> p(300), m(300, 0.0f);
    for (size_t i = 0; i < p.size(); ++i) {
        p[i] = i < 150 ? static_cast<float>(0.5 + 0.004 * std::sin(static_cast<double>(i) * 0.05))
                       : std::uniform_real_distribution<float>(-1.0f, 1.3f)(rng);
    }
    p[7] = std::numeric_limits<float>::quiet_NaN();
    for (const Forms& f : everyForm()) {
        for (uint64_t at : {uint64_t{0}, uint64_t{0x123456}, uint64_t{0xFFFFFFFFu} - 0xFFFFFFu}) {
            for (int32_t count : {0, 1, 7, 8, 9, 16, 17, 150, 300}) {
                std::vector<int32_t> increments(static_cast<size_t>(count) + 1, -5), want(static_cast<size_t>(count));
                std::vector<uint64_t> sums(static_cast<size_t>(count) + 1, 77u);
                f.forms->pitchSteps(p.data(), m.data(), 0.5f, 10.0f, count, 1.0f, at, increments.data(), sums.data());
                f.forms->pitchIncrements(p.data(), m.data(), 0.5f, 10.0f, count, 1.0f, want.data());
                uint64_t sum = at;
                int mismatches = 0;
                for (size_t e = 0; e < static_cast<size_t>(count); ++e) {
                    sum += static_cast<uint32_t>(want[e]);
                    mismatches += increments[e] == want[e] && sums[e] == sum ? 0 : 1;
                    mismatches += want[e] == sf::incrementFor((m[e] + p[e] - 0.5f) * 10.0f, 1.0f) ? 0 : 1;
                }
                EXPECT_EQ(mismatches, 0) << f.name << " from " << at << " count " << count;
                EXPECT_EQ(increments[static_cast<size_t>(count)], -5) << f.name << ": wrote past the end";
                EXPECT_EQ(sums[static_cast<size_t>(count)], 77u) << f.name << ": wrote past the end";
            }
        }
    }
}

namespace {

// The steps form over octaves (pitch = octaves, no mod, reference 0, scale
// 1) in chunks of at most chunk elements, against the scalar increment and
// a running sum: the count of elements differing.
int stepMismatches(const sf::PitchForms& forms, const std::vector<float>& octaves, size_t chunk, float ratio) {
    const std::vector<float> mod(octaves.size(), 0.0f);
    std::vector<int32_t> increments(octaves.size());
    std::vector<uint64_t> sums(octaves.size());
    uint64_t at = 0x123456, want = at;
    int mismatches = 0;
    for (size_t i = 0; i < octaves.size(); i += chunk) {
        const int32_t n = static_cast<int32_t>(std::min(chunk, octaves.size() - i));
        forms.pitchSteps(octaves.data() + i, mod.data() + i, 0.0f, 1.0f, n, ratio, at, increments.data() + i,
                         sums.data() + i);
        at = sums[i + static_cast<size_t>(n) - 1];
        for (size_t e = i; e < i + static_cast<size_t>(n); ++e) {
            const int32_t inc = sf::incrementFor(octaves[e], ratio);
            want += static_cast<uint32_t>(inc);
            mismatches += increments[e] == inc && sums[e] == want ? 0 : 1;
        }
    }
    return mismatches;
}

}  // namespace

// Steady stretches of pitch, which the AVX2 form takes near one base in
// two passes: through points near a halfway point (the careful inputs in a
// slow ramp; a run of consecutive floats, some within 2^-38 of one, which
// the near-base polynomial cannot settle), and about the least bases, where
// a lane's difference from a base of 1/64 would round (the bases move to 0
// and 2/64), in steady blocks and in blocks that leave their base, and
// ramps too wide for one base.
TEST(PitchExp2, PitchStepsOverSteadyStretchesGiveTheScalarSteps) {
    std::vector<float> careful;
    for (const auto& c : kCarefulCases) {
        for (int j = 0; j < 256; ++j) careful.push_back(fromBits(c[0]) + static_cast<float>(j - 37) * 0x1p-20f);
        careful[careful.size() - 256 + 37] = fromBits(c[0]);
    }
    std::vector<float> run;
    int nearHalfway = 0;
    for (uint32_t b = bitsOf(0.3f); run.size() < (size_t{1} << 18); ++b) {
        run.push_back(fromBits(b));
        const long double r = exp2l(static_cast<long double>(fromBits(b)));
        const float f = static_cast<float>(r);
        const float below = static_cast<long double>(f) <= r ? f : std::nextafter(f, 0.0f);
        const long double mid = (static_cast<long double>(below) + std::nextafter(below, 2.0f)) / 2;
        nearHalfway += std::fabs(r - mid) < std::ldexp(r, -38) ? 1 : 0;
    }
    EXPECT_GE(nearHalfway, 4) << "the run should hold points the near-base polynomial cannot settle";
    std::mt19937 rng(64u);
    std::uniform_real_distribution<float> tiny(0.0f, 0x1p-9f);
    std::vector<float> small, smallLeaving;
    for (float sign : {1.0f, -1.0f}) {
        for (int block = 0; block < 16; ++block) {
            for (int j = 0; j < 256; ++j) small.push_back(sign * (j == 0 ? 1.8f / 64.0f : j == 255 ? 0.0f : tiny(rng)));
            for (int j = 0; j < 256; ++j) {
                smallLeaving.push_back(sign * (j == 255 ? 0.5f : j % 8 == 0 ? 0.9f / 64.0f : tiny(rng)));
            }
        }
    }
    // Ramps over 3/64 of an octave: their ends lie beyond the reach of a
    // base between them.
    std::vector<float> wide;
    for (int block = 0; block < 256; ++block) {
        const float centre = 0.2f + static_cast<float>(block) * 0.0037f;
        for (int j = 0; j < 256; ++j) wide.push_back(centre + (static_cast<float>(j) - 127.5f) * (1.5f / 64.0f / 127.5f));
    }
    const struct {
        const char* name;
        const std::vector<float>& octaves;
    } cases[] = {{"careful inputs", careful}, {"consecutive floats", run}, {"least bases", small},
                 {"least bases, leaving", smallLeaving}, {"wide ramps", wide}};
    for (const Forms& f : everyForm()) {
        for (const auto& c : cases) {
            for (size_t chunk : {size_t{256}, size_t{100}}) {
                for (float ratio : {1.0f, 0.5442177f}) {
                    EXPECT_EQ(stepMismatches(*f.forms, c.octaves, chunk, ratio), 0)
                        << f.name << ", " << c.name << ", chunks of " << chunk << ", ratio " << ratio;
                }
            }
        }
    }
}
