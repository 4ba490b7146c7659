// 2^x to float, correctly rounded, in the same bits everywhere.
//
// x = n + j/64 + s with |s| <= 1/128: 2^x = 2^n x 2^(j/64) x 2^s. A double
// evaluation (a 64-entry table, a degree-4 polynomial for 2^s - 1) is
// within 2^-43 of the true value, far closer than the 2^-24 a float holds.
// Its rounding to float is then right unless the double lies within that
// error of a halfway point between two floats: the bits below the float's
// 24 tell. Those few inputs (about one in 2^18) and the subnormal results
// take a careful path in binary128 (error below 2^-95, then rounded once).
// An exhaustive check over every float input (tools/exp2check)
// holds the result to a reference.
#include "modules/soundfont/pitch_exp2.h"

#include "modules/soundfont/processor_features.h"

#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#define OSTRA_HAVE_AVX2_FORMS 1
#include <immintrin.h>
#endif

#if !defined(__SIZEOF_FLOAT128__)
#error "pitch_exp2.cpp needs the binary128 type (__float128)"
#endif

namespace ostra::soundfont {

namespace {

using Quad = __float128;

// 2^(j/64), rounded to double.
alignas(64) constexpr double kTable[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};

// 2^(j/64) - kTable[j], rounded to double: the table to 106 bits.
constexpr double kTableLow[64] = {
    0x0.0p+0, -0x1.19083535b085dp-56, 0x1.d73e2a475b465p-55, 0x1.186be4bb284ffp-57,
    0x1.8a62e4adc610bp-54, 0x1.03a1727c57b53p-59, -0x1.6c51039449b3ap-54, -0x1.32fbf9af1369ep-54,
    -0x1.19041b9d78a76p-55, 0x1.e5b4c7b4968e4p-55, 0x1.e016e00a2643cp-54, 0x1.dc775814a8495p-55,
    0x1.9b07eb6c70573p-54, 0x1.2bd339940e9d9p-55, 0x1.612e8afad1255p-55, 0x1.0024754db41d5p-54,
    0x1.6f46ad23182e4p-55, 0x1.32721843659a6p-54, -0x1.63aeabf42eae2p-54, -0x1.5e436d661f5e3p-56,
    0x1.ada0911f09ebcp-55, -0x1.ef3691c309278p-58, 0x1.89b7a04ef80d0p-59, 0x1.3c1a3b69062f0p-56,
    0x1.d4397afec42e2p-56, -0x1.4b309d25957e3p-54, -0x1.07abe1db13cadp-55, 0x1.9bb2c011d93adp-54,
    0x1.6324c054647adp-54, 0x1.ba6f93080e65ep-54, -0x1.383c17e40b497p-54, -0x1.bb60987591c34p-54,
    -0x1.bdd3413b26456p-54, -0x1.bbe3a683c88abp-57, -0x1.16e4786887a99p-55, -0x1.0245957316dd3p-54,
    -0x1.41577ee04992fp-55, 0x1.05d02ba15797ep-56, -0x1.d4c1dd41532d8p-54, -0x1.fc6f89bd4f6bap-54,
    0x1.6e9f156864b27p-54, 0x1.5cc13a2e3976cp-55, -0x1.75fc781b57ebcp-57, -0x1.d185b7c1b85d1p-54,
    0x1.c7c46b071f2bep-56, -0x1.359495d1cd533p-54, -0x1.d2f6edb8d41e1p-54, 0x1.0fac90ef7fd31p-54,
    0x1.7a1cd345dcc81p-54, -0x1.2805e3084d708p-57, -0x1.5584f7e54ac3bp-56, 0x1.23dd07a2d9e84p-55,
    0x1.11065895048ddp-55, 0x1.2884dff483cadp-54, 0x1.503cbd1e949dbp-56, -0x1.cbc3743797a9cp-54,
    0x1.2ed02d75b3707p-55, 0x1.c2300696db532p-54, -0x1.1a5cd4f184b5cp-54, 0x1.39e8980a9cc8fp-55,
    -0x1.e9c23179c2893p-54, 0x1.dc7f486a4b6b0p-54, 0x1.9d3e12dd8a18bp-54, 0x1.74853f3a5931ep-55,
};

// ln2^k / k!, rounded to double: 2^s - 1 = s(c1 + s(c2 + s(c3 + s c4))),
// within 3.8e-14 for |s| <= 1/128.
constexpr double kC1 = 0x1.62e42fefa39efp-1;
constexpr double kC2 = 0x1.ebfbdff82c58fp-3;
constexpr double kC3 = 0x1.c6b08d704a0c0p-5;
constexpr double kC4 = 0x1.3b2ab6fba4e77p-7;

// ln 2 in three doubles (to 2^-160).
constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
constexpr double kLn2Mid = 0x1.abc9e3b39803fp-56;
constexpr double kLn2Low = 0x1.7b57a079a1934p-111;

// Adding and taking away 1.5 x 2^23 rounds a float below 2^22 in size to an
// integer, ties to even.
constexpr float kRoundFloat = 0x1.8p23f;

// The fast result is trusted unless its bits below the float's 24 lie
// within kMargin double units of the halfway point (2^28 of them): a
// double unit is at least 2^-53 of the value, so the margin covers 2^-43.
constexpr int64_t kMargin = 1024;
constexpr uint64_t kHalfwayShift = static_cast<uint64_t>(kMargin - (int64_t{1} << 28));
constexpr uint64_t kBelowFloat = (uint64_t{1} << 29) - 1u;

inline bool nearHalfway(uint64_t bits) noexcept { return ((bits + kHalfwayShift) & kBelowFloat) <= 2 * kMargin; }

double powerOfTwo(int n) noexcept {  // n in -1022 .. 1023
    return std::bit_cast<double>(static_cast<uint64_t>(n + 1023) << 52);
}

// x's split into k = round(64 x) and the exact rest s = x - k / 64, for
// |x| < 2^16.
struct Split {
    int k;
    float s;
};

inline Split split(float x) noexcept {
    const float t = x * 64.0f;                          // exact
    const float kf = (t + kRoundFloat) - kRoundFloat;  // round to nearest, ties to even
    return {static_cast<int>(kf), (t - kf) * 0x1p-6f};  // both exact
}

// The careful path, for x in (-150, 128): 2^x in binary128, rounded once.
float carefulExp2(float x) noexcept {
    const Split p = split(x);
    const int j = p.k & 63;
    const int n = p.k >> 6;
    const Quad ln2 = (static_cast<Quad>(kLn2Hi) + static_cast<Quad>(kLn2Mid)) + static_cast<Quad>(kLn2Low);
    const Quad u = static_cast<Quad>(p.s) * ln2;  // |u| <= 0.0055
    Quad e = 1;
    for (int i = 12; i >= 1; --i) e = 1 + e * u / i;  // e^u, to 2^-110
    const Quad value = (static_cast<Quad>(kTable[j]) + static_cast<Quad>(kTableLow[j])) * e;
    const Quad scaled = value * static_cast<Quad>(powerOfTwo(n + 149));  // in units of 2^-149
    if (scaled >= static_cast<Quad>(8388608.0)) return static_cast<float>(value * static_cast<Quad>(powerOfTwo(n)));
    // A subnormal (or the least normal): round to a whole number of units,
    // ties to even, and build the float from it.
    const Quad round = static_cast<Quad>(0x1.8p112);
    const Quad units = (scaled + round) - round;
    return std::bit_cast<float>(static_cast<uint32_t>(static_cast<double>(units)));
}

}  // namespace

float pitchExp2(float x) noexcept {
    if (x >= -126.0f && x < 128.0f) {
        const Split p = split(x);
        const double s = p.s;
        const double t = kTable[p.k & 63];
        const double d = t + t * (s * (kC1 + s * (kC2 + s * (kC3 + s * kC4))));
        const uint64_t bits = std::bit_cast<uint64_t>(d) + (static_cast<uint64_t>(static_cast<int64_t>(p.k >> 6)) << 52);
        if (!nearHalfway(bits)) return static_cast<float>(std::bit_cast<double>(bits));
        return carefulExp2(x);
    }
    if (x >= 128.0f) return std::bit_cast<float>(0x7F800000u);
    if (x != x) return x + x;
    if (x <= -150.0f) return 0.0f;  // 2^-150 is halfway to the least subnormal: ties to even
    return carefulExp2(x);
}

int32_t incrementFor(float octaves, float rateRatio) noexcept {
    const float x = pitchExp2(octaves) * rateRatio * 16777216.0f;
    if (!(x >= 0.0f)) return 0;
    // 2147483520 is the largest float below 2^31; anything above is clamped.
    if (x >= 2147483648.0f) return kMaxRateIncrement;
    return static_cast<int32_t>(x);
}

namespace {

void baselineExp2Lanes(const float* x, float* out) noexcept {
    for (int i = 0; i < 8; ++i) out[i] = pitchExp2(x[i]);
}

void baselineIncrements(const float* octaves, int32_t count, float rateRatio, int32_t* out) noexcept {
    for (int32_t i = 0; i < count; ++i) out[i] = incrementFor(octaves[i], rateRatio);
}

void baselinePitchIncrements(const float* pitch, const float* mod, float reference, float scale, int32_t count,
                             float rateRatio, int32_t* out) noexcept {
    for (int32_t i = 0; i < count; ++i) out[i] = incrementFor((mod[i] + pitch[i] - reference) * scale, rateRatio);
}

void baselineExp2LanesNear(const float* x, float, float* out) noexcept { baselineExp2Lanes(x, out); }

void baselinePitchSteps(const float* pitch, const float* mod, float reference, float scale, int32_t count,
                        float rateRatio, uint64_t at, int32_t* increments, uint64_t* sums) noexcept {
    baselinePitchIncrements(pitch, mod, reference, scale, count, rateRatio, increments);
    for (int32_t e = 0; e < count; ++e) sums[e] = at += static_cast<uint32_t>(increments[e]);
}

const PitchForms baselineForms = {&baselineExp2Lanes, &baselineExp2LanesNear, &baselineIncrements,
                                  &baselinePitchIncrements, &baselinePitchSteps};

#if OSTRA_HAVE_AVX2_FORMS

#define OSTRA_AVX2 __attribute__((target("avx2,fma")))

// The eight-lane form needs no table, so no gather (slow on some
// processors): x = n + f with n = round(x) and |f| <= 1/2, and 2^f as a
// degree-11 polynomial in f (ln2^k / k!, truncated within 2^-46.6 of 2^f;
// its fused steps add a few double units), so the double is within
// 2^-46 of the true value, inside the same halfway margin as the scalar
// form's. Its lanes near a halfway point take the careful path, so the
// float is the same correctly rounded one.
constexpr double kP[12] = {
    1.0,
    0x1.62e42fefa39efp-1, 0x1.ebfbdff82c58fp-3, 0x1.c6b08d704a0c0p-5, 0x1.3b2ab6fba4e77p-7,
    0x1.5d87fe78a6731p-10, 0x1.430912f86c787p-13, 0x1.ffcbfc588b0c7p-17, 0x1.62c0223a5c824p-20,
    0x1.b5253d395e7c4p-24, 0x1.e4cf5158b8ecap-28, 0x1.e8cac7351bb25p-32,
};

// kP[i] + kP[i + 1] s.
OSTRA_AVX2 __attribute__((always_inline)) inline __m256d pairAt(__m256d s, int i) noexcept {
    return _mm256_fmadd_pd(_mm256_set1_pd(kP[i + 1]), s, _mm256_set1_pd(kP[i]));
}

// 2^(n + f) in double for four lanes.
OSTRA_AVX2 __attribute__((always_inline)) inline __m256d fastQuarter(__m128 f, __m128i n) noexcept {
    const __m256d s = _mm256_cvtps_pd(f);
    // Estrin's scheme: four steps deep where Horner's would be eleven.
    const __m256d s2 = _mm256_mul_pd(s, s);
    const __m256d s4 = _mm256_mul_pd(s2, s2);
    const __m256d s8 = _mm256_mul_pd(s4, s4);
    const __m256d q0 = _mm256_fmadd_pd(pairAt(s, 2), s2, pairAt(s, 0));
    const __m256d q1 = _mm256_fmadd_pd(pairAt(s, 6), s2, pairAt(s, 4));
    const __m256d q2 = _mm256_fmadd_pd(pairAt(s, 10), s2, pairAt(s, 8));
    const __m256d q = _mm256_fmadd_pd(q2, s8, _mm256_fmadd_pd(q1, s4, q0));
    const __m256i scale = _mm256_slli_epi64(_mm256_cvtepi32_epi64(n), 52);
    return _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(q), scale));
}

// All eight lanes through the scalar form; out of line, so the loops stay
// tight.
OSTRA_AVX2 __attribute__((noinline)) __m256 scalarLanes(const float* in) noexcept {
    alignas(32) float lanes[8];
    for (int i = 0; i < 8; ++i) lanes[i] = pitchExp2(in[i]);
    return _mm256_load_ps(lanes);
}

// Eight lanes. Should any lane be one the fast path cannot settle (a near
// halfway result, or x outside -126 .. 128, NaN among them), all eight take
// the scalar form: that is rare (about one vector in 2^15 of pitches), and
// the test then needs only the low halves of the doubles, in one vector
// (the bits below the float's 24 lie in the low 29 of the 64, and carries
// in the halfway shift run only upwards).
// Within that range n lies in -126 .. 128 and 2^n x 2^f is a normal double.
OSTRA_AVX2 __attribute__((always_inline)) inline __m256 exp2Vector(const float* in) noexcept {
    const __m256 x = _mm256_loadu_ps(in);
    const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_set1_ps(-126.0f), _CMP_GE_OQ),
                                         _mm256_cmp_ps(x, _mm256_set1_ps(128.0f), _CMP_LT_OQ));
    const __m256 nf = _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);  // ties to even
    const __m256 f = _mm256_sub_ps(x, nf);                                                // exact
    const __m256i n = _mm256_cvttps_epi32(nf);
    const __m256d low = fastQuarter(_mm256_castps256_ps128(f), _mm256_castsi256_si128(n));
    const __m256d high = fastQuarter(_mm256_extractf128_ps(f, 1), _mm256_extracti128_si256(n, 1));
    const __m256i words = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castpd_ps(low), _mm256_castpd_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));  // lanes shuffled
    constexpr uint32_t kShift32 = static_cast<uint32_t>(kHalfwayShift & kBelowFloat);
    const __m256i below = _mm256_and_si256(_mm256_add_epi32(words, _mm256_set1_epi32(static_cast<int32_t>(kShift32))),
                                           _mm256_set1_epi32(static_cast<int32_t>(kBelowFloat)));
    const __m256i nearHalf = _mm256_cmpgt_epi32(_mm256_set1_epi32(2 * kMargin + 1), below);
    const __m256i bad = _mm256_or_si256(nearHalf, _mm256_xor_si256(_mm256_castps_si256(inRange), _mm256_set1_epi32(-1)));
    if (!_mm256_testz_si256(bad, bad)) [[unlikely]] return scalarLanes(in);
    return _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
}

OSTRA_AVX2 void avx2Exp2Lanes(const float* x, float* out) noexcept { _mm256_storeu_ps(out, exp2Vector(x)); }

// Near a base. Within a block a pitch mostly moves little, so the block
// takes a base b = k/64 near its pitches (2^b = kTable[k & 63] 2^(k >> 6),
// once) and a lane within 1/64 of b needs only 2^s for s = x - b: a degree-4
// polynomial with 2^b folded into its coefficients, no table, no gather.
// s is exact in float: b is 0 or |b| >= 2/64 (baseFor moves the bases
// +-1/64 to a neighbour), so a lane within 1/64 of b lies within a factor
// of two of it, and a lane whose difference rounds to below 1/64 truly lies
// below 1/64 (rounding never passes 1/64 itself; lanes at 1/64 count as
// far). The truncation error is below 2^(1/64) (ln2/64)^5 / 5! < 2^-39.5;
// the table's 2^-53, the coefficients' roundings (2^-52 of terms below
// 2^-6 of the value) and the fused steps' (2^-53 of each of the two sums
// near 2^b, less for the rest) keep the whole below 2^-39.4: 11500 double
// units at most, inside a margin of its own, kNearMargin. About one lane in
// 2^14 lies within that margin of a halfway point; lanes at 1/64 or more
// from the base, or near a halfway point, and bases out of range take the
// general form (exp2Vector).
constexpr int32_t kNearMargin = 16384;

struct Base {
    __m256 b;                // b, in every lane; NaN for none (every lane far)
    __m256d power;           // 2^b
    __m256d c1, c2, c3, c4;  // 2^b ln2^i / i!
};

// The base for x, within 1/64 of it: false when x lies outside -125 .. 127
// (then every lane within 1/64 of it is a normal float and double: no
// overflow, no subnormal).
OSTRA_AVX2 inline bool baseFor(float x, Base& b) noexcept {
    if (!(x >= -125.0f && x <= 127.0f)) return false;
    const float t = x * 64.0f;  // exact
    float kf = (t + kRoundFloat) - kRoundFloat;
    // Around +-1/64, x - b would round for the least x: 0 or +-2/64 instead.
    if (kf == 1.0f) kf = t < 1.0f ? 0.0f : 2.0f;
    if (kf == -1.0f) kf = t > -1.0f ? 0.0f : -2.0f;
    const int k = static_cast<int>(kf);
    const double power = kTable[k & 63] * powerOfTwo(k >> 6);
    b.b = _mm256_set1_ps(kf * 0x1p-6f);  // exact
    b.power = _mm256_set1_pd(power);
    b.c1 = _mm256_set1_pd(power * kP[1]);
    b.c2 = _mm256_set1_pd(power * kP[2]);
    b.c3 = _mm256_set1_pd(power * kP[3]);
    b.c4 = _mm256_set1_pd(power * kP[4]);
    return true;
}

// 2^b 2^s for four lanes of s, as (c0 + c1 s) + s^2 ((c2 + c3 s) + c4 s^2):
// three steps deep from s.
OSTRA_AVX2 __attribute__((always_inline)) inline __m256d nearQuarter(__m128 sf, const Base& b) noexcept {
    const __m256d s = _mm256_cvtps_pd(sf);
    const __m256d s2 = _mm256_mul_pd(s, s);
    const __m256d a = _mm256_fmadd_pd(b.c1, s, b.power);
    const __m256d c = _mm256_fmadd_pd(b.c3, s, b.c2);
    return _mm256_fmadd_pd(_mm256_fmadd_pd(b.c4, s2, c), s2, a);
}

// 2^(b + s) of eight lanes near the base into y, from the halves of their
// differences s (each below 1/64), and their halfway keys: the bits below
// the float's, shifted to the top of a word, lie within 8 kNearMargin of
// 2^31 (either side) exactly when their absolute value as a signed word, the
// key, lies within 8 kNearMargin of 2^31 from below. Keys gather by their
// unsigned maximum.
OSTRA_AVX2 __attribute__((always_inline)) inline __m256i nearOfDifferences(__m128 lowHalf, __m128 highHalf, const Base& b,
                                                                         __m256& y) noexcept {
    const __m256d low = nearQuarter(lowHalf, b);
    const __m256d high = nearQuarter(highHalf, b);
    const __m256i words = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castpd_ps(low), _mm256_castpd_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
    y = _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
    return _mm256_abs_epi32(_mm256_slli_epi32(words, 3));
}

// The lanes of a halfway key that lie near a halfway point and need the
// general form, as sign bits.
OSTRA_AVX2 __attribute__((always_inline)) inline __m256i nearHalfway(__m256i key) noexcept {
    return _mm256_add_epi32(key, _mm256_set1_epi32(8 * kNearMargin));
}

// 2^x of eight lanes near the base into y; a lane's sign bit is set when it
// needs the general form (then y is not to be used): 1/64 or more from the
// base, NaN, or near a halfway point.
OSTRA_AVX2 __attribute__((always_inline)) inline __m256i nearVector(__m256 x, const Base& b, __m256& y) noexcept {
    const __m256 s = _mm256_sub_ps(x, b.b);
    const __m256 far = _mm256_cmp_ps(_mm256_mul_ps(s, s), _mm256_set1_ps(0x1p-12f), _CMP_NLT_UQ);  // NaN too
    const __m256i key = nearOfDifferences(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1), b, y);
    return _mm256_or_si256(nearHalfway(key), _mm256_castps_si256(far));
}

// Whether any lane of nearVector's answer needs the general form.
OSTRA_AVX2 __attribute__((always_inline)) inline bool anyFar(__m256i bad) noexcept {
    return !_mm256_testz_ps(_mm256_castsi256_ps(bad), _mm256_castsi256_ps(bad));
}

OSTRA_AVX2 void avx2Exp2LanesNear(const float* x, float base, float* out) noexcept {
    Base b;
    __m256 y = _mm256_setzero_ps();
    if (baseFor(base, b)) {
        if (!anyFar(nearVector(_mm256_loadu_ps(x), b, y))) {
            _mm256_storeu_ps(out, y);
            return;
        }
    }
    _mm256_storeu_ps(out, exp2Vector(x));
}

OSTRA_AVX2 __attribute__((always_inline)) inline __m256i incrementOf(__m256 power, __m256 rateRatio) noexcept {
    const __m256 x = _mm256_mul_ps(_mm256_mul_ps(power, rateRatio), _mm256_set1_ps(16777216.0f));
    const __m256i valid = _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GE_OQ));  // NaN: no
    const __m256i big = _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ));
    const __m256i truncated = _mm256_cvttps_epi32(x);
    return _mm256_and_si256(_mm256_blendv_epi8(truncated, _mm256_set1_epi32(kMaxRateIncrement), big), valid);
}

OSTRA_AVX2 __attribute__((always_inline)) inline __m256i incrementVector(const float* octaves, __m256 rateRatio) noexcept {
    return incrementOf(exp2Vector(octaves), rateRatio);
}

// The same with rateRatio x 2^24 in one factor, scaled: the same bits
// whenever that factor is finite and not negative (a product that
// underflows either way truncates to 0, one that overflows clamps either
// way). For the lanes near a base only: their powers are positive and
// finite, so no product is NaN or negative, and a lane at 2^31 or above
// truncates to 0x80000000, which its sign turns into the clamp.
OSTRA_AVX2 __attribute__((always_inline)) inline __m256i scaledIncrementOf(__m256 power, __m256 scaledRatio) noexcept {
    const __m256i truncated = _mm256_cvttps_epi32(_mm256_mul_ps(power, scaledRatio));
    return _mm256_add_epi32(truncated, _mm256_srai_epi32(truncated, 31));
}

// Whether every lane near the base stays below the clamp at this scaled
// ratio, so that it needs no clamping: such a power is below 2^b 2^(1/64)
// (1 + 2^-46) and rounds to float once, the product once more, all within
// 2^b x 1.011.
OSTRA_AVX2 inline bool belowClamp(const Base& b, float scaledRatio) noexcept {
    return _mm256_cvtsd_f64(b.power) * 1.011 * static_cast<double>(scaledRatio) < 2147483648.0;
}

OSTRA_AVX2 void avx2Increments(const float* octaves, int32_t count, float rateRatio, int32_t* out) noexcept {
    const __m256 ratio = _mm256_set1_ps(rateRatio);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), incrementVector(octaves + i, ratio));
    }
    if (i < count) {  // the rest through one more vector, its spare lanes at 0 octaves
        alignas(32) float rest[8] = {};
        alignas(32) int32_t restOut[8];
        std::memcpy(rest, octaves + i, sizeof(float) * static_cast<size_t>(count - i));
        _mm256_store_si256(reinterpret_cast<__m256i*>(restOut), incrementVector(rest, ratio));
        std::memcpy(out + i, restOut, sizeof(int32_t) * static_cast<size_t>(count - i));
    }
}

OSTRA_AVX2 __attribute__((always_inline)) inline __m256 octavesVector(const float* pitch, const float* mod, __m256 reference,
                                                                     __m256 scale) noexcept {
    const __m256 sum = _mm256_add_ps(_mm256_loadu_ps(mod), _mm256_loadu_ps(pitch));
    return _mm256_mul_ps(_mm256_sub_ps(sum, reference), scale);
}

// The position sums of eight increments, in scalar code: beside the
// vector work of the next eight, on the integer units.
inline uint64_t sumsOf(const int32_t* increments, uint64_t at, uint64_t* sums) noexcept {
#pragma GCC unroll 8
    for (int e = 0; e < 8; ++e) sums[e] = at += static_cast<uint32_t>(increments[e]);
    return at;
}

// A vector the steady path cannot settle (a lane off the base or near a
// halfway point, or no base yet): a base near its first lane, else the
// general form. The base is kept for the vectors after it, as none when
// its increments could reach the clamp (those take this path).
OSTRA_AVX2 __attribute__((always_inline)) inline void rebasedIncrements(__m256 x, float rateRatio, Base& base,
                                                                       int32_t* out) noexcept {
    alignas(32) float octaves[8];
    _mm256_store_ps(octaves, x);
    const float scaledRatio = rateRatio * 16777216.0f;
    // Where the pitch moves, a base ahead of the first lane (by 0.9/128,
    // so that the lane stays within 1/64 of it) holds the vectors after it
    // longer. A vector that jumps (its ends 1/32 or more apart) cannot lie
    // near one: the general form, and a base from its last lane.
    const float motion = octaves[7] - octaves[0];
    const float ahead = motion > 0.0f ? 0.9f / 128.0f : motion < 0.0f ? -0.9f / 128.0f : 0.0f;
    __m256i increments;
    if (std::fabs(motion) >= 1.0f / 32.0f) {
        increments = incrementVector(octaves, _mm256_set1_ps(rateRatio));
        if (!(baseFor(octaves[7], base) && belowClamp(base, scaledRatio))) {
            base.b = _mm256_set1_ps(std::bit_cast<float>(0x7FC00000u));
        }
    } else if (baseFor(octaves[0] + ahead, base)) {
        __m256 y;
        const bool settled = !anyFar(nearVector(x, base, y));
        increments = settled ? scaledIncrementOf(y, _mm256_set1_ps(scaledRatio))
                             : incrementVector(octaves, _mm256_set1_ps(rateRatio));
        if (!belowClamp(base, scaledRatio)) base.b = _mm256_set1_ps(std::bit_cast<float>(0x7FC00000u));
    } else {
        base.b = _mm256_set1_ps(std::bit_cast<float>(0x7FC00000u));
        increments = incrementVector(octaves, _mm256_set1_ps(rateRatio));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), increments);
}

// One vector through the general form. Out of line, so that the steady
// loops keep their constants in registers.
OSTRA_AVX2 __attribute__((noinline)) void generalIncrements(const float* octaves, float rateRatio, int32_t* out) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), incrementVector(octaves, _mm256_set1_ps(rateRatio)));
}

// The increments of count (a multiple of 8) elements, and with Sums also
// sums[e] = at + out[0] + .. + out[e] (out taken as unsigned), each
// vector's sums formed two vectors after its increments, beside their
// vector work; gives the last sum. Vector by vector, each near the base of
// the one before where it can be (from carried, left with the last), else
// rebased. For a scaled ratio that is finite and not negative, as the
// forms below. Out of line: the steady passes keep their registers.
template <bool Sums>
OSTRA_AVX2 __attribute__((noinline)) uint64_t stepsByVector(const float* pitch, const float* mod, float reference,
                                                          float scale, int32_t count, float rateRatio, int32_t* out,
                                                          uint64_t at, uint64_t* sums, Base& carried) noexcept {
    const __m256 ratio = _mm256_set1_ps(rateRatio * 16777216.0f);
    const __m256 r = _mm256_set1_ps(reference);
    const __m256 g = _mm256_set1_ps(scale);
    Base base = carried;
    int32_t i = 0;
    while (i < count) {
        __m256 x;
        for (; i < count; i += 8) {
            // A vector off the base skips the polynomial: a pitch moving
            // fast leaves it at most vectors.
            x = octavesVector(pitch + i, mod + i, r, g);
            const __m256 s = _mm256_sub_ps(x, base.b);
            const __m256 far = _mm256_cmp_ps(_mm256_mul_ps(s, s), _mm256_set1_ps(0x1p-12f), _CMP_NLT_UQ);  // NaN too
            if (anyFar(_mm256_castps_si256(far))) [[unlikely]] break;
            __m256 y;
            const __m256i key = nearOfDifferences(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1), base, y);
            if (anyFar(nearHalfway(key))) [[unlikely]] break;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvttps_epi32(_mm256_mul_ps(y, ratio)));
            if constexpr (Sums) {
                if (i >= 16) at = sumsOf(out + i - 16, at, sums + i - 16);
            }
        }
        if (i >= count) break;
        rebasedIncrements(x, rateRatio, base, out + i);
        if constexpr (Sums) {
            if (i >= 16) at = sumsOf(out + i - 16, at, sums + i - 16);
        }
        i += 8;
    }
    if constexpr (Sums) {
        for (int32_t j = i >= 16 ? i - 16 : 0; j < i; j += 8) at = sumsOf(out + j, at, sums + j);
    }
    carried = base;
    return at;
}

// The increments of eight lanes from their differences d into out, and
// their halfway key.
OSTRA_AVX2 __attribute__((always_inline)) inline __m256i powersOf(const float* d, const Base& base, __m256 ratio,
                                                                 int32_t* out) noexcept {
    __m256 y;
    const __m256i bad = nearOfDifferences(_mm_load_ps(d), _mm_load_ps(d + 4), base, y);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvttps_epi32(_mm256_mul_ps(y, ratio)));
    return bad;
}

// The most elements the two passes below take at once.
constexpr int32_t kNearBlock = 256;

// The same for count (a multiple of 8, at most kNearBlock) elements that
// all lie near one base, in two passes: the differences from the base
// (false, having written nothing, when any lies 1/64 or more from it, or
// is NaN), then their powers. Each pass is a short chain of steps; as one
// loop their chain was long enough to hold up the processor's window.
template <bool Sums>
OSTRA_AVX2 __attribute__((always_inline)) inline bool stepsNearBase(const float* pitch, const float* mod, __m256 r,
                                                                   __m256 g, __m256 ratio, const Base& base,
                                                                   int32_t count, float reference, float scale,
                                                                   float rateRatio, int32_t* out, uint64_t& at,
                                                                   uint64_t* sums) noexcept {
    alignas(32) float differences[kNearBlock];
    // |s| with its sign shifted out lies below 121 << 24 exactly when
    // |s| < 2^-6; NaN and inf lie above.
    __m256i widest = _mm256_setzero_si256();
    for (int32_t i = 0; i < count; i += 8) {
        const __m256 s = _mm256_sub_ps(octavesVector(pitch + i, mod + i, r, g), base.b);  // exact where near
        _mm256_store_ps(differences + i, s);
        widest = _mm256_max_epu32(widest, _mm256_slli_epi32(_mm256_castps_si256(s), 1));
    }
    const __m256i limit = _mm256_set1_epi32((121 << 24) - 1);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(widest, limit), limit)) != -1) return false;
    // The powers, their halfway keys gathered and looked at once: a branch
    // on each vector's would wait for the end of its chain. About one block
    // in 64 holds a lane near a halfway point, and is then done again vector
    // by vector. The first two vectors' sums wait for the third.
    const uint64_t from = at;
    __m256i nearHalf = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i < count && i < 16; i += 8) {
        nearHalf = _mm256_max_epu32(nearHalf, powersOf(differences + i, base, ratio, out + i));
    }
    for (; i < count; i += 8) {
        nearHalf = _mm256_max_epu32(nearHalf, powersOf(differences + i, base, ratio, out + i));
        if constexpr (Sums) at = sumsOf(out + i - 16, at, sums + i - 16);
    }
    if constexpr (Sums) {
        for (int32_t j = count >= 16 ? count - 16 : 0; j < count; j += 8) at = sumsOf(out + j, at, sums + j);
    }
    if (!anyFar(nearHalfway(nearHalf))) [[likely]] return true;
    at = from;
    alignas(32) float octaves[8];
    i = 0;
    while (i < count) {
        for (; i < count; i += 8) {
            __m256 y;
            const __m256i bad =
                nearHalfway(nearOfDifferences(_mm_load_ps(differences + i), _mm_load_ps(differences + i + 4), base, y));
            if (anyFar(bad)) [[unlikely]] break;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvttps_epi32(_mm256_mul_ps(y, ratio)));
            if constexpr (Sums) {
                if (i >= 16) at = sumsOf(out + i - 16, at, sums + i - 16);
            }
        }
        if (i >= count) break;
        // Near a halfway point.
        for (int32_t j = 0; j < 8; ++j) octaves[j] = (mod[i + j] + pitch[i + j] - reference) * scale;
        generalIncrements(octaves, rateRatio, out + i);
        if constexpr (Sums) {
            if (i >= 16) at = sumsOf(out + i - 16, at, sums + i - 16);
        }
        i += 8;
    }
    if constexpr (Sums) {
        for (int32_t j = i >= 16 ? i - 16 : 0; j < i; j += 8) at = sumsOf(out + j, at, sums + j);
    }
    return true;
}

// The pieces a block that does not lie near one base tries.
constexpr int32_t kNearPiece = 128;

// A base for count elements whose first, middle and last pitches lie close
// enough for them all to lie near one, between the first and last, and
// whose increments stay below the clamp.
OSTRA_AVX2 inline bool baseOver(const float* pitch, const float* mod, int32_t count, float reference, float scale,
                                float scaledRatio, Base& base) noexcept {
    const float first = (mod[0] + pitch[0] - reference) * scale;
    const float middle = (mod[count / 2] + pitch[count / 2] - reference) * scale;
    const float last = (mod[count - 1] + pitch[count - 1] - reference) * scale;
    const float centre = (first + last) * 0.5f;
    return std::fabs(last - first) < 3.0f / 128.0f && std::fabs(middle - centre) < 1.0f / 128.0f &&
           baseFor(centre, base) && belowClamp(base, scaledRatio);
}

// The increments, and with Sums their sums, of count & ~7 elements, in
// blocks: each near a base between its first and last pitches where it all
// lies near one; else in pieces of kNearPiece, each near a base of its own
// or vector by vector. A block or piece whose ends lie 3/128 apart or more
// cannot lie near one base and skips the attempt.
template <bool Sums>
OSTRA_AVX2 __attribute__((always_inline)) inline void pitchIncrementsScaled(const float* pitch, const float* mod,
                                                                           float reference, float scale, int32_t count,
                                                                           float rateRatio, int32_t* out, uint64_t at,
                                                                           uint64_t* sums) noexcept {
    const float scaledRatio = rateRatio * 16777216.0f;
    const __m256 ratio = _mm256_set1_ps(scaledRatio);
    const __m256 r = _mm256_set1_ps(reference);
    const __m256 g = _mm256_set1_ps(scale);
    // The base of the pieces taken vector by vector, kept from one run of
    // them to the next.
    Base carried;
    carried.b = _mm256_set1_ps(std::bit_cast<float>(0x7FC00000u));
    carried.power = carried.c1 = carried.c2 = carried.c3 = carried.c4 = _mm256_setzero_pd();
    const int32_t full = count & ~int32_t{7};
    for (int32_t i = 0; i < full; i += kNearBlock) {
        const int32_t n = full - i < kNearBlock ? full - i : kNearBlock;
        Base base;
        if (baseOver(pitch + i, mod + i, n, reference, scale, scaledRatio, base) &&
            stepsNearBase<Sums>(pitch + i, mod + i, r, g, ratio, base, n, reference, scale, rateRatio, out + i, at,
                                Sums ? sums + i : nullptr)) {
            continue;
        }
        // The pieces not near a base of their own go vector by vector, in
        // runs, each as one call from pending.
        int32_t pending = i;
        for (int32_t j = i; j < i + n && n > kNearPiece; j += kNearPiece) {
            const int32_t m = i + n - j < kNearPiece ? i + n - j : kNearPiece;
            if (!baseOver(pitch + j, mod + j, m, reference, scale, scaledRatio, base)) continue;
            if (pending < j) {
                at = stepsByVector<Sums>(pitch + pending, mod + pending, reference, scale, j - pending, rateRatio,
                                         out + pending, at, Sums ? sums + pending : nullptr, carried);
            }
            pending = stepsNearBase<Sums>(pitch + j, mod + j, r, g, ratio, base, m, reference, scale, rateRatio,
                                          out + j, at, Sums ? sums + j : nullptr)
                          ? j + m
                          : j;
        }
        if (pending < i + n) {
            at = stepsByVector<Sums>(pitch + pending, mod + pending, reference, scale, i + n - pending, rateRatio,
                                     out + pending, at, Sums ? sums + pending : nullptr, carried);
        }
    }
}

// The same for any other ratio (negative, infinite, NaN): the general form
// throughout.
template <bool Sums>
OSTRA_AVX2 __attribute__((always_inline)) inline void pitchIncrementsUnscaled(const float* pitch, const float* mod,
                                                                             float reference, float scale,
                                                                             int32_t count, float rateRatio,
                                                                             int32_t* out, uint64_t at,
                                                                             uint64_t* sums) noexcept {
    const __m256 ratio = _mm256_set1_ps(rateRatio);
    const __m256 r = _mm256_set1_ps(reference);
    const __m256 g = _mm256_set1_ps(scale);
    alignas(32) float octaves[8];
    for (int32_t i = 0; i + 8 <= count; i += 8) {
        _mm256_store_ps(octaves, octavesVector(pitch + i, mod + i, r, g));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), incrementVector(octaves, ratio));
        if constexpr (Sums) at = sumsOf(out + i, at, sums + i);
    }
}

template <bool Sums>
OSTRA_AVX2 inline void pitchIncrementsWith(const float* pitch, const float* mod, float reference, float scale,
                                           int32_t count, float rateRatio, int32_t* out, uint64_t at,
                                           uint64_t* sums) noexcept {
    const float scaled = rateRatio * 16777216.0f;
    if (scaled >= 0.0f && scaled < std::bit_cast<float>(0x7F800000u)) {
        pitchIncrementsScaled<Sums>(pitch, mod, reference, scale, count, rateRatio, out, at, sums);
    } else {
        pitchIncrementsUnscaled<Sums>(pitch, mod, reference, scale, count, rateRatio, out, at, sums);
    }
    const int32_t i = count & ~int32_t{7};
    if (i < count) {  // the rest through one more vector, its spare lanes at 0 octaves
        if constexpr (Sums) {
            at = i > 0 ? sums[i - 1] : at;
        }
        alignas(32) float octaves[8];
        const size_t rest = static_cast<size_t>(count - i);
        const size_t from = static_cast<size_t>(i);
        for (size_t j = 0; j < 8; ++j) octaves[j] = j < rest ? (mod[from + j] + pitch[from + j] - reference) * scale : 0.0f;
        alignas(32) int32_t restOut[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(restOut), incrementVector(octaves, _mm256_set1_ps(rateRatio)));
        std::memcpy(out + i, restOut, sizeof(int32_t) * rest);
        if constexpr (Sums) {
            for (size_t j = 0; j < rest; ++j) sums[static_cast<size_t>(i) + j] = at += static_cast<uint32_t>(restOut[j]);
        }
    }
}

OSTRA_AVX2 void avx2PitchIncrements(const float* pitch, const float* mod, float reference, float scale, int32_t count,
                                    float rateRatio, int32_t* out) noexcept {
    pitchIncrementsWith<false>(pitch, mod, reference, scale, count, rateRatio, out, 0, nullptr);
}

OSTRA_AVX2 void avx2PitchSteps(const float* pitch, const float* mod, float reference, float scale, int32_t count,
                               float rateRatio, uint64_t at, int32_t* increments, uint64_t* sums) noexcept {
    pitchIncrementsWith<true>(pitch, mod, reference, scale, count, rateRatio, increments, at, sums);
}

const PitchForms avx2Forms = {&avx2Exp2Lanes, &avx2Exp2LanesNear, &avx2Increments, &avx2PitchIncrements,
                              &avx2PitchSteps};

#endif

}  // namespace

const PitchForms& baselinePitchForms() noexcept { return baselineForms; }

const PitchForms* avx2PitchForms() noexcept {
#if OSTRA_HAVE_AVX2_FORMS
    return processorHasAvx2AndFma() ? &avx2Forms : nullptr;
#else
    return nullptr;
#endif
}

const PitchForms& pitchForms() noexcept {
    static const PitchForms& chosen = avx2PitchForms() ? *avx2PitchForms() : baselineForms;
    return chosen;
}

}  // namespace ostra::soundfont
