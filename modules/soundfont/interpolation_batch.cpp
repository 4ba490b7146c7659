// Eight-lane kernels: a portable form built on the scalar kernels and an
// AVX2 form. Both give each lane exactly the scalar result.
//
// The AVX2 form loads each lane's samples on their own (gathers were no
// faster), multiplies them by that lane's table rows and transposes the
// products, so that each lane's sum is still formed tap after tap. A stereo
// pair's sinc run turns that round: it transposes the table rows once for
// both streams, then each stream's samples.
#include "modules/soundfont/interpolation_batch.h"

#include "modules/soundfont/interpolation.h"
#include "modules/soundfont/processor_features.h"

#if defined(__x86_64__) || defined(_M_X64)
#define OSTRA_HAVE_AVX2_FORMS 1
#include <immintrin.h>
#endif

namespace ostra::soundfont {

namespace {

template <float (*K)(const int16_t*, uint32_t)>
void baselineBatch(const float*, const int16_t* const* positions, const uint32_t* fractions, float* out) noexcept {
    for (int i = 0; i < kBatchLanes; ++i) out[i] = K(positions[i], fractions[i]);
}

void baselineSinc(const float* table, const int16_t* const* positions, const uint32_t* fractions, float* out) noexcept {
    for (int i = 0; i < kBatchLanes; ++i) out[i] = sincKernelWith(table, positions[i], fractions[i]);
}

// The scalar kernels in one signature, for the run forms.
inline float nearestAt(const float*, const int16_t* p, uint32_t f) noexcept { return nearestKernel(p, f); }
inline float linearAt(const float*, const int16_t* p, uint32_t f) noexcept { return linearKernel(p, f); }
inline float cubicAt(const float*, const int16_t* p, uint32_t f) noexcept { return cubicKernel(p, f); }
inline float sincAt(const float* table, const int16_t* p, uint32_t f) noexcept { return sincKernelWith(table, p, f); }

using ScalarAt = float (*)(const float*, const int16_t*, uint32_t) noexcept;

template <ScalarAt K>
void baselineRun(const float* table, const int16_t* base, uint64_t first, uint32_t increment, int32_t count,
                 float* out) noexcept {
    uint64_t at = first;
    for (int32_t k = 0; k < count; ++k, at += increment) {
        out[k] = K(table, base + (at >> 24), static_cast<uint32_t>(at) & 0xFFFFFFu);
    }
}

void baselineMixMono(float* left, float* right, const float* y, float leftGain, float rightGain, int32_t count,
                     bool store) noexcept {
    if (store) {
        for (int32_t k = 0; k < count; ++k) {
            left[k] = y[k] * leftGain;
            right[k] = y[k] * rightGain;
        }
    } else {
        for (int32_t k = 0; k < count; ++k) {
            left[k] += y[k] * leftGain;
            right[k] += y[k] * rightGain;
        }
    }
}

void baselineMixPair(float* left, float* right, const float* yLeft, const float* yRight, int32_t count,
                     bool store) noexcept {
    if (store) {
        for (int32_t k = 0; k < count; ++k) {
            left[k] = yLeft[k];
            right[k] = yRight[k];
        }
    } else {
        for (int32_t k = 0; k < count; ++k) {
            left[k] += yLeft[k];
            right[k] += yRight[k];
        }
    }
}

// Output k of a baseline run: the first voice stores, the others add.
inline void putMix(float* left, float* right, int32_t k, float l, float r, bool store) noexcept {
    if (store) {
        left[k] = l;
        right[k] = r;
    } else {
        left[k] += l;
        right[k] += r;
    }
}

template <ScalarAt K>
void baselineMixRun(const float* table, const int16_t* base, uint64_t first, uint32_t increment, int32_t count,
                    float* left, float* right, float leftGain, float rightGain, bool store) noexcept {
    uint64_t at = first;
    for (int32_t k = 0; k < count; ++k, at += increment) {
        const float y = K(table, base + (at >> 24), static_cast<uint32_t>(at) & 0xFFFFFFu);
        putMix(left, right, k, y * leftGain, y * rightGain, store);
    }
}

template <ScalarAt K>
void baselinePairMixRun(const float* table, const int16_t* base, ptrdiff_t offset, uint64_t first,
                        uint32_t increment, int32_t count, float* left, float* right, bool store) noexcept {
    uint64_t at = first;
    for (int32_t k = 0; k < count; ++k, at += increment) {
        const int16_t* p = base + (at >> 24);
        const uint32_t f = static_cast<uint32_t>(at) & 0xFFFFFFu;
        const float y = K(table, p, f);
        const float yPartner = K(table, p + offset, f);
        putMix(left, right, k, yPartner, y, store);
    }
}

template <ScalarAt K>
void baselineStreamMix(const float* table, const int16_t* base, uint64_t bias, const uint64_t* sums, int32_t count,
                       float* left, float* right, float leftGain, float rightGain, bool store) noexcept {
    for (int32_t k = 0; k < count; ++k) {
        const uint64_t at = sums[k] + bias;
        const float y = K(table, base + (at >> 24), static_cast<uint32_t>(at) & 0xFFFFFFu);
        putMix(left, right, k, y * leftGain, y * rightGain, store);
    }
}

template <ScalarAt K>
void baselineStreamPairMix(const float* table, const int16_t* base, ptrdiff_t offset, uint64_t bias,
                           const uint64_t* sums, int32_t count, float* left, float* right, bool store) noexcept {
    for (int32_t k = 0; k < count; ++k) {
        const uint64_t at = sums[k] + bias;
        const int16_t* p = base + (at >> 24);
        const uint32_t f = static_cast<uint32_t>(at) & 0xFFFFFFu;
        const float y = K(table, p, f);
        const float yPartner = K(table, p + offset, f);
        putMix(left, right, k, yPartner, y, store);
    }
}

const BatchKernels baselineForms = {
    &baselineBatch<nearestKernel>,           &baselineBatch<linearKernel>,
    &baselineBatch<cubicKernel>,             &baselineSinc,
    &baselineRun<nearestAt>,                 &baselineRun<linearAt>,
    &baselineRun<cubicAt>,                   &baselineRun<sincAt>,
    &baselineMixRun<nearestAt>,              &baselineMixRun<linearAt>,
    &baselineMixRun<cubicAt>,                &baselineMixRun<sincAt>,
    &baselinePairMixRun<nearestAt>,          &baselinePairMixRun<linearAt>,
    &baselinePairMixRun<cubicAt>,            &baselinePairMixRun<sincAt>,
    &baselineStreamMix<nearestAt>,           &baselineStreamMix<linearAt>,
    &baselineStreamMix<cubicAt>,             &baselineStreamMix<sincAt>,
    &baselineStreamPairMix<nearestAt>,       &baselineStreamPairMix<linearAt>,
    &baselineStreamPairMix<cubicAt>,         &baselineStreamPairMix<sincAt>,
};

#if OSTRA_HAVE_AVX2_FORMS

#define OSTRA_AVX2 __attribute__((target("avx2")))
// The sinc runs' helpers are forced inline with their loops unrolled, so
// that their small arrays live in registers.
#define OSTRA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

OSTRA_AVX2 inline int32_t load32(const int16_t* p) noexcept {
    int32_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

OSTRA_AVX2 inline __m256i loadFractions(const uint32_t* f) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f));
}

// The lane forms: each takes the eight positions and their 24-bit fractions
// (exact as int32 and as float) and gives the eight results.

// Sample 0 of eight lanes as int32: inserted as 16-bit words, lanes 0..3
// and 4..7 apart, then widened once.
template <class At>
OSTRA_AVX2_INLINE __m256i eightSamples(At at) noexcept {
    __m128i low = _mm_cvtsi32_si128(static_cast<uint16_t>(at(0)[0]));
    __m128i high = _mm_cvtsi32_si128(static_cast<uint16_t>(at(4)[0]));
    low = _mm_insert_epi16(low, at(1)[0], 1);
    high = _mm_insert_epi16(high, at(5)[0], 1);
    low = _mm_insert_epi16(low, at(2)[0], 2);
    high = _mm_insert_epi16(high, at(6)[0], 2);
    low = _mm_insert_epi16(low, at(3)[0], 3);
    high = _mm_insert_epi16(high, at(7)[0], 3);
    return _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(low, high));
}

OSTRA_AVX2 inline __m256 nearestLanes(const float*, const int16_t* const* p, __m256i) noexcept {
    const __m256i s = eightSamples([&](int i) { return p[i]; });
    return _mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(kScale16));
}

OSTRA_AVX2 inline __m256 linearLanes(const float*, const int16_t* const* p, __m256i fi) noexcept {
    // One 32-bit load per lane holds s[0] (low half) and s[1] (high half).
    const __m256i pairs = _mm256_setr_epi32(load32(p[0]), load32(p[1]), load32(p[2]), load32(p[3]), load32(p[4]),
                                            load32(p[5]), load32(p[6]), load32(p[7]));
    const __m256 s0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
    const __m256 s1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, 16));
    const __m256 wf = _mm256_cvtepi32_ps(fi);
    const __m256 w0 = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(0x1000000), fi));
    const __m256 sum = _mm256_add_ps(_mm256_mul_ps(s0, w0), _mm256_mul_ps(s1, wf));
    return _mm256_mul_ps(sum, _mm256_set1_ps(kScale40));
}

// Lanes i and i + 4's four samples s[-1..2] as floats, in the low and high
// halves: both loads side by side, widened and converted once.
OSTRA_AVX2_INLINE __m256 laneSamplePair(const int16_t* low, const int16_t* high) noexcept {
    const __m128i both = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low - 1))),
                     reinterpret_cast<const double*>(high - 1)));
    return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(both));
}

// Lane i's four samples s[-1..2] as int32, in a 128-bit half. A pair's
// cubic run builds its rows from these, two lanes converted at once: timed,
// that beats the paired load above there (whose 128-bit insert from memory
// and 256-bit widening cost more than their instructions).
OSTRA_AVX2 inline __m128i fourSamples(const int16_t* p) noexcept {
    return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 1)));
}

// Lanes i (low half) and i + 4 (high half) from those, converted once.
OSTRA_AVX2_INLINE __m256 fourSamplePair(const int16_t* low, const int16_t* high) noexcept {
    return _mm256_cvtepi32_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(fourSamples(low)), fourSamples(high), 1));
}

OSTRA_AVX2 inline __m256 cubicLanes(const float*, const int16_t* const* p, __m256i fi) noexcept {
    // Row k holds lanes k (low half) and k + 4 (high half); a 4x4 transpose
    // in each half then gives one vector per tap, lanes 0..7 in order.
    const __m256 r0 = laneSamplePair(p[0], p[4]);
    const __m256 r1 = laneSamplePair(p[1], p[5]);
    const __m256 r2 = laneSamplePair(p[2], p[6]);
    const __m256 r3 = laneSamplePair(p[3], p[7]);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 sm1 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s1 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0xEE);

    const __m256 m = _mm256_mul_ps(_mm256_cvtepi32_ps(fi), _mm256_set1_ps(kScale24));
    const __m256 m2 = _mm256_mul_ps(m, m);
    const __m256 a = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(s2, s1), sm1), s0);
    const __m256 c2 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(sm1, s0), a), _mm256_mul_ps(a, m));
    const __m256 c1 = _mm256_mul_ps(_mm256_sub_ps(s1, sm1), m);
    const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c2, m2), c1), s0);
    return _mm256_mul_ps(y, _mm256_set1_ps(kScale16));
}

// In-place 8x8 transpose: afterwards v[t] holds element t of every input row.
OSTRA_AVX2 inline void transpose8(__m256* v) noexcept {
    const __m256 a0 = _mm256_unpacklo_ps(v[0], v[1]);
    const __m256 a1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 a2 = _mm256_unpacklo_ps(v[2], v[3]);
    const __m256 a3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 a4 = _mm256_unpacklo_ps(v[4], v[5]);
    const __m256 a5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 a6 = _mm256_unpacklo_ps(v[6], v[7]);
    const __m256 a7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44);
    const __m256 b1 = _mm256_shuffle_ps(a0, a2, 0xEE);
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44);
    const __m256 b3 = _mm256_shuffle_ps(a1, a3, 0xEE);
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44);
    const __m256 b5 = _mm256_shuffle_ps(a4, a6, 0xEE);
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44);
    const __m256 b7 = _mm256_shuffle_ps(a5, a7, 0xEE);
    v[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
    v[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
    v[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
    v[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
    v[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
    v[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
    v[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
    v[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}

// The sinc kernel for eight lanes: lane i reads the samples from
// samplesAt(i) (its s[-3]) and the table rows from rowAt(i). Each lane's
// eight samples are multiplied by its rows, then the products are
// transposed so that each lane's sums still run tap after tap.
template <class SamplesAt, class RowAt>
OSTRA_AVX2_INLINE __m256 sincProductLanes(SamplesAt samplesAt, RowAt rowAt, __m256i fi) noexcept {
    __m256 pa[kBatchLanes];
    __m256 pb[kBatchLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kBatchLanes; ++i) {
        const __m256 s = _mm256_cvtepi32_ps(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samplesAt(i)))));
        const float* row = rowAt(i);
        pa[i] = _mm256_mul_ps(_mm256_loadu_ps(row), s);
        pb[i] = _mm256_mul_ps(_mm256_loadu_ps(row + kSincTaps), s);
    }
    transpose8(pa);
    transpose8(pb);
    __m256 a = pa[0];
    __m256 b = pb[0];
#pragma GCC unroll 8
    for (int t = 1; t < kSincTaps; ++t) {
        a = _mm256_add_ps(a, pa[t]);
        b = _mm256_add_ps(b, pb[t]);
    }
    const __m256i g = _mm256_and_si256(fi, _mm256_set1_epi32(0x7FFFF));
    const __m256 wb = _mm256_cvtepi32_ps(g);
    const __m256 wa = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(0x80000), g));
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(wa, a), _mm256_mul_ps(wb, b));
    return _mm256_mul_ps(y, _mm256_set1_ps(kScale35));
}

OSTRA_AVX2 inline __m256 sincLanes(const float* table, const int16_t* const* p, __m256i fi) noexcept {
    uint32_t f[kBatchLanes];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(f), fi);
    return sincProductLanes([&](int i) { return p[i] - 3; },
                            [&](int i) { return table + ((f[i] >> 19) & 31u) * kSincTaps; }, fi);
}

inline constexpr uint32_t kRowBytesMask = 31u * kSincTaps * sizeof(float);  // a position's bits 19..23, in bytes

// A run's lanes: offsets in samples from the batch's first position and
// table rows in bytes, which keeps the eight lanes in few registers.
OSTRA_AVX2_INLINE __m256 sincOffsetLanes(const int16_t* from, const ptrdiff_t* offsets, const char* table,
                                         const size_t* rowBytes, __m256i fi) noexcept {
    return sincProductLanes([&](int i) { return from + offsets[i] - 3; },
                            [&](int i) { return reinterpret_cast<const float*>(table + rowBytes[i]); }, fi);
}

// The low 32 bits of at + i * increment in lane i: enough for the
// fractions, which only need the bits below 24.
OSTRA_AVX2_INLINE __m256i laneSums(uint64_t at, uint32_t increment) noexcept {
    return _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(at)),
                            _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(increment)),
                                               _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// The 24-bit fractions of the eight lanes starting at at.
OSTRA_AVX2_INLINE __m256i laneFractions(uint64_t at, uint32_t increment) noexcept {
    return _mm256_and_si256(laneSums(at, increment), _mm256_set1_epi32(0xFFFFFF));
}

// The lanes of a last, partial batch of rest (< 8) outputs at at, at +
// increment, ..; the spare lanes repeat the last one (a valid read).
inline void partialLanes(uint64_t at, uint32_t increment, int32_t rest, ptrdiff_t* offsets,
                         size_t* rowBytes) noexcept {
    const uint64_t whole = at >> 24;
    for (int i = 0; i < rest; ++i, at += increment) {
        offsets[i] = static_cast<ptrdiff_t>((at >> 24) - whole);
        rowBytes[i] = static_cast<size_t>((at >> 14) & kRowBytesMask);
    }
    for (int i = rest; i < kBatchLanes; ++i) {
        offsets[i] = offsets[rest - 1];
        rowBytes[i] = rowBytes[rest - 1];
    }
}

using Lanes = __m256 (*)(const float*, const int16_t* const*, __m256i) noexcept;

template <Lanes L>
OSTRA_AVX2 void avx2Batch(const float* table, const int16_t* const* p, const uint32_t* f, float* out) noexcept {
    _mm256_storeu_ps(out, L(table, p, loadFractions(f)));
}

// Positions step in scalar code (they need the bits above 32); the
// fractions only need the low 32 bits of each lane's sum, so they step as a
// vector. A last, partial batch repeats its last position in the spare
// lanes (a valid read) and keeps only the lanes asked for.
template <Lanes L>
OSTRA_AVX2 void avx2Run(const float* table, const int16_t* base, uint64_t first, uint32_t increment, int32_t count,
                        float* out) noexcept {
    uint64_t at = first;
    const __m256i mask = _mm256_set1_epi32(0xFFFFFF);
    const __m256i eightSteps = _mm256_set1_epi32(static_cast<int32_t>(increment * 8u));
    __m256i low = laneSums(first, increment);
    int32_t k = 0;
    for (; k + kBatchLanes <= count; k += kBatchLanes) {
        const int16_t* p[kBatchLanes];
        for (int i = 0; i < kBatchLanes; ++i, at += increment) p[i] = base + (at >> 24);
        _mm256_storeu_ps(out + k, L(table, p, _mm256_and_si256(low, mask)));
        low = _mm256_add_epi32(low, eightSteps);
    }
    const int32_t rest = count - k;
    if (rest > 0) {
        const int16_t* p[kBatchLanes];
        for (int i = 0; i < rest; ++i, at += increment) p[i] = base + (at >> 24);
        for (int i = rest; i < kBatchLanes; ++i) p[i] = p[rest - 1];
        float y[kBatchLanes];
        _mm256_storeu_ps(y, L(table, p, _mm256_and_si256(low, mask)));
        for (int i = 0; i < rest; ++i) out[k + i] = y[i];
    }
}

// Eight results go from the registers straight into the outputs: times
// each gain, then stored or added, as the scalar mix does per sample.
template <bool Store>
OSTRA_AVX2 inline void mixLanes(float* left, float* right, __m256 y, __m256 gl, __m256 gr) noexcept {
    if constexpr (Store) {
        _mm256_storeu_ps(left, _mm256_mul_ps(y, gl));
        _mm256_storeu_ps(right, _mm256_mul_ps(y, gr));
    } else {
        _mm256_storeu_ps(left, _mm256_add_ps(_mm256_loadu_ps(left), _mm256_mul_ps(y, gl)));
        _mm256_storeu_ps(right, _mm256_add_ps(_mm256_loadu_ps(right), _mm256_mul_ps(y, gr)));
    }
}

// A partial last batch: only the lanes asked for reach the outputs.
OSTRA_AVX2 inline void mixRest(float* left, float* right, __m256 y, float leftGain, float rightGain, int32_t rest,
                               bool store) noexcept {
    float v[kBatchLanes];
    _mm256_storeu_ps(v, y);
    baselineMixMono(left, right, v, leftGain, rightGain, rest, store);
}

template <Lanes L, bool Store>
OSTRA_AVX2 void avx2MixRunAs(const float* table, const int16_t* base, uint64_t first, uint32_t increment,
                             int32_t count, float* left, float* right, float leftGain, float rightGain) noexcept {
    uint64_t at = first;
    const __m256i mask = _mm256_set1_epi32(0xFFFFFF);
    const __m256i eightSteps = _mm256_set1_epi32(static_cast<int32_t>(increment * 8u));
    __m256i low = laneSums(first, increment);
    const __m256 gl = _mm256_set1_ps(leftGain);
    const __m256 gr = _mm256_set1_ps(rightGain);
    int32_t k = 0;
    for (; k + kBatchLanes <= count; k += kBatchLanes) {
        const int16_t* p[kBatchLanes];
        for (int i = 0; i < kBatchLanes; ++i, at += increment) p[i] = base + (at >> 24);
        mixLanes<Store>(left + k, right + k, L(table, p, _mm256_and_si256(low, mask)), gl, gr);
        low = _mm256_add_epi32(low, eightSteps);
    }
    const int32_t rest = count - k;
    if (rest > 0) {
        const int16_t* p[kBatchLanes];
        for (int i = 0; i < rest; ++i, at += increment) p[i] = base + (at >> 24);
        for (int i = rest; i < kBatchLanes; ++i) p[i] = p[rest - 1];
        mixRest(left + k, right + k, L(table, p, _mm256_and_si256(low, mask)), leftGain, rightGain, rest, Store);
    }
}

template <Lanes L>
OSTRA_AVX2 void avx2MixRun(const float* table, const int16_t* base, uint64_t first, uint32_t increment,
                           int32_t count, float* left, float* right, float leftGain, float rightGain,
                           bool store) noexcept {
    if (store) {
        avx2MixRunAs<L, true>(table, base, first, increment, count, left, right, leftGain, rightGain);
    } else {
        avx2MixRunAs<L, false>(table, base, first, increment, count, left, right, leftGain, rightGain);
    }
}

// The last, partial batch of a mono sinc run, out of line so that it
// leaves the main loop's registers alone.
__attribute__((target("avx2"), noinline)) void avx2SincMixRest(const float* table, const int16_t* base, uint64_t at,
                                                                uint32_t increment, int32_t rest, float* left,
                                                                float* right, float leftGain, float rightGain,
                                                                bool store) noexcept {
    ptrdiff_t offsets[kBatchLanes];
    size_t rowBytes[kBatchLanes];
    partialLanes(at, increment, rest, offsets, rowBytes);
    const __m256 y = sincOffsetLanes(base + (at >> 24), offsets, reinterpret_cast<const char*>(table), rowBytes,
                                     laneFractions(at, increment));
    mixRest(left, right, y, leftGain, rightGain, rest, store);
}

// The sinc form finds each lane's table row from the scalar position sum
// it steps anyway (bits 19..23 are the fraction's top five).
template <bool Store>
OSTRA_AVX2 void avx2SincMixRunAs(const float* table, const int16_t* base, uint64_t first, uint32_t increment,
                                 int32_t count, float* left, float* right, float leftGain, float rightGain) noexcept {
    uint64_t at = first;
    const __m256i mask = _mm256_set1_epi32(0xFFFFFF);
    const __m256i eightSteps = _mm256_set1_epi32(static_cast<int32_t>(increment * 8u));
    __m256i low = laneSums(first, increment);
    const __m256 gl = _mm256_set1_ps(leftGain);
    const __m256 gr = _mm256_set1_ps(rightGain);
    int32_t k = 0;
    for (; k + kBatchLanes <= count; k += kBatchLanes) {
        const int16_t* from = base + (at >> 24);
        ptrdiff_t offsets[kBatchLanes];
        size_t rowBytes[kBatchLanes];
        uint64_t f = at & 0xFFFFFFu;  // lane i reads at f + i * increment past from
#pragma GCC unroll 8
        for (int i = 0; i < kBatchLanes; ++i, f += increment) {
            offsets[i] = static_cast<ptrdiff_t>(f >> 24);
            rowBytes[i] = static_cast<size_t>((f >> 14) & kRowBytesMask);
        }
        at += static_cast<uint64_t>(increment) * kBatchLanes;
        const __m256i fi = _mm256_and_si256(low, mask);
        low = _mm256_add_epi32(low, eightSteps);
        const __m256 y = sincOffsetLanes(from, offsets, reinterpret_cast<const char*>(table), rowBytes, fi);
        mixLanes<Store>(left + k, right + k, y, gl, gr);
    }
    if (k < count) avx2SincMixRest(table, base, at, increment, count - k, left + k, right + k, leftGain, rightGain, Store);
}

OSTRA_AVX2 void avx2SincMixRun(const float* table, const int16_t* base, uint64_t first, uint32_t increment,
                               int32_t count, float* left, float* right, float leftGain, float rightGain,
                               bool store) noexcept {
    if (store) {
        avx2SincMixRunAs<true>(table, base, first, increment, count, left, right, leftGain, rightGain);
    } else {
        avx2SincMixRunAs<false>(table, base, first, increment, count, left, right, leftGain, rightGain);
    }
}

// A stereo pair's two results go straight into the outputs: the partner's
// on the left, the first stream's on the right, stored or added.
template <bool Store>
OSTRA_AVX2 inline void mixPairLanes(float* left, float* right, __m256 yLeft, __m256 yRight) noexcept {
    if constexpr (Store) {
        _mm256_storeu_ps(left, yLeft);
        _mm256_storeu_ps(right, yRight);
    } else {
        _mm256_storeu_ps(left, _mm256_add_ps(_mm256_loadu_ps(left), yLeft));
        _mm256_storeu_ps(right, _mm256_add_ps(_mm256_loadu_ps(right), yRight));
    }
}

OSTRA_AVX2 inline void mixPairRest(float* left, float* right, __m256 yLeft, __m256 yRight, int32_t rest,
                                   bool store) noexcept {
    float a[kBatchLanes], b[kBatchLanes];
    _mm256_storeu_ps(a, yLeft);
    _mm256_storeu_ps(b, yRight);
    baselineMixPair(left, right, a, b, rest, store);
}

template <Lanes L, bool Store>
OSTRA_AVX2 void avx2PairMixRunAs(const float* table, const int16_t* base, ptrdiff_t offset, uint64_t first,
                                 uint32_t increment, int32_t count, float* left, float* right) noexcept {
    uint64_t at = first;
    const __m256i mask = _mm256_set1_epi32(0xFFFFFF);
    const __m256i eightSteps = _mm256_set1_epi32(static_cast<int32_t>(increment * 8u));
    __m256i low = laneSums(first, increment);
    int32_t k = 0;
    const int16_t* p[kBatchLanes];
    const int16_t* q[kBatchLanes];
    for (; k + kBatchLanes <= count; k += kBatchLanes) {
        for (int i = 0; i < kBatchLanes; ++i, at += increment) {
            p[i] = base + (at >> 24);
            q[i] = p[i] + offset;
        }
        const __m256i fi = _mm256_and_si256(low, mask);
        mixPairLanes<Store>(left + k, right + k, L(table, q, fi), L(table, p, fi));
        low = _mm256_add_epi32(low, eightSteps);
    }
    const int32_t rest = count - k;
    if (rest > 0) {
        for (int i = 0; i < rest; ++i, at += increment) p[i] = base + (at >> 24);
        for (int i = rest; i < kBatchLanes; ++i) p[i] = p[rest - 1];
        for (int i = 0; i < kBatchLanes; ++i) q[i] = p[i] + offset;
        const __m256i fi = _mm256_and_si256(low, mask);
        mixPairRest(left + k, right + k, L(table, q, fi), L(table, p, fi), rest, Store);
    }
}

template <Lanes L>
OSTRA_AVX2 void avx2PairMixRun(const float* table, const int16_t* base, ptrdiff_t offset, uint64_t first,
                               uint32_t increment, int32_t count, float* left, float* right, bool store) noexcept {
    if (store) {
        avx2PairMixRunAs<L, true>(table, base, offset, first, increment, count, left, right);
    } else {
        avx2PairMixRunAs<L, false>(table, base, offset, first, increment, count, left, right);
    }
}

// The pair runs of the nearest, linear and cubic kernels. Both streams read
// at the same offsets from their batch's first position, so those are
// formed once, as small numbers from the batch's first sample, and the
// fraction's weights once; each stream only loads its samples and forms
// its sums, in the scalar kernel's order, from the shared weights.
struct NearestPair {
    struct Weights {};
    OSTRA_AVX2_INLINE static Weights weights(__m256i) noexcept { return {}; }
    template <class At>
    OSTRA_AVX2_INLINE static __m256 lanes(At at, const Weights&) noexcept {
        const __m256i s = eightSamples(at);
        return _mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_set1_ps(kScale16));
    }
};

// The fixed-rate nearest pair: a 32-bit load per lane (s[0] in its low
// half), as the linear kernel loads, in place of sixteen 16-bit inserts.
struct NearestRunPair {
    struct Weights {};
    OSTRA_AVX2_INLINE static Weights weights(__m256i) noexcept { return {}; }
    template <class At>
    OSTRA_AVX2_INLINE static __m256 lanes(At at, const Weights&) noexcept {
        const __m256i pairs = _mm256_setr_epi32(load32(at(0)), load32(at(1)), load32(at(2)), load32(at(3)),
                                                load32(at(4)), load32(at(5)), load32(at(6)), load32(at(7)));
        const __m256 s0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
        return _mm256_mul_ps(s0, _mm256_set1_ps(kScale16));
    }
};

struct LinearPair {
    struct Weights {
        __m256 w0, wf;
    };
    OSTRA_AVX2_INLINE static Weights weights(__m256i fi) noexcept {
        return {_mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(0x1000000), fi)), _mm256_cvtepi32_ps(fi)};
    }
    template <class At>
    OSTRA_AVX2_INLINE static __m256 lanes(At at, const Weights& w) noexcept {
        const __m256i pairs = _mm256_setr_epi32(load32(at(0)), load32(at(1)), load32(at(2)), load32(at(3)),
                                                load32(at(4)), load32(at(5)), load32(at(6)), load32(at(7)));
        const __m256 s0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
        const __m256 s1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, 16));
        const __m256 sum = _mm256_add_ps(_mm256_mul_ps(s0, w.w0), _mm256_mul_ps(s1, w.wf));
        return _mm256_mul_ps(sum, _mm256_set1_ps(kScale40));
    }
};

struct CubicPair {
    struct Weights {
        __m256 m, m2;
    };
    OSTRA_AVX2_INLINE static Weights weights(__m256i fi) noexcept {
        const __m256 m = _mm256_mul_ps(_mm256_cvtepi32_ps(fi), _mm256_set1_ps(kScale24));
        return {m, _mm256_mul_ps(m, m)};
    }
    template <class At>
    OSTRA_AVX2_INLINE static __m256 lanes(At at, const Weights& w) noexcept {
        const __m256 r0 = fourSamplePair(at(0), at(4));
        const __m256 r1 = fourSamplePair(at(1), at(5));
        const __m256 r2 = fourSamplePair(at(2), at(6));
        const __m256 r3 = fourSamplePair(at(3), at(7));
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
        const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
        const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 sm1 = _mm256_shuffle_ps(t0, t2, 0x44);
        const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 s1 = _mm256_shuffle_ps(t1, t3, 0x44);
        const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 a = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(s2, s1), sm1), s0);
        const __m256 c2 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(sm1, s0), a), _mm256_mul_ps(a, w.m));
        const __m256 c1 = _mm256_mul_ps(_mm256_sub_ps(s1, sm1), w.m);
        const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c2, w.m2), c1), s0);
        return _mm256_mul_ps(y, _mm256_set1_ps(kScale16));
    }
};

template <class K, Lanes L, bool Store>
OSTRA_AVX2_INLINE void sharedPairMixRunBody(const int16_t* base, ptrdiff_t offset, uint64_t first,
                                            uint32_t increment, int32_t count, float* left, float* right) noexcept {
    uint64_t at = first;
    const __m256i mask = _mm256_set1_epi32(0xFFFFFF);
    const __m256i eightSteps = _mm256_set1_epi32(static_cast<int32_t>(increment * 8u));
    __m256i low = laneSums(first, increment);
    int32_t k = 0;
    for (; k + kBatchLanes <= count; k += kBatchLanes) {
        const int16_t* from = base + (at >> 24);
        const int16_t* partner = from + offset;
        ptrdiff_t offsets[kBatchLanes];
        uint64_t f = at & 0xFFFFFFu;  // lane i reads at f + i * increment past from
#pragma GCC unroll 8
        for (int i = 0; i < kBatchLanes; ++i, f += increment) offsets[i] = static_cast<ptrdiff_t>(f >> 24);
        at += static_cast<uint64_t>(increment) * kBatchLanes;
        const typename K::Weights w = K::weights(_mm256_and_si256(low, mask));
        low = _mm256_add_epi32(low, eightSteps);
        const __m256 yRight = K::lanes([&](int i) { return from + offsets[i]; }, w);
        const __m256 yLeft = K::lanes([&](int i) { return partner + offsets[i]; }, w);
        mixPairLanes<Store>(left + k, right + k, yLeft, yRight);
    }
    const int32_t rest = count - k;
    if (rest > 0) {
        const int16_t* p[kBatchLanes];
        const int16_t* q[kBatchLanes];
        for (int i = 0; i < rest; ++i, at += increment) p[i] = base + (at >> 24);
        for (int i = rest; i < kBatchLanes; ++i) p[i] = p[rest - 1];
        for (int i = 0; i < kBatchLanes; ++i) q[i] = p[i] + offset;
        const __m256i fi = _mm256_and_si256(low, mask);
        mixPairRest(left + k, right + k, L(nullptr, q, fi), L(nullptr, p, fi), rest, Store);
    }
}

template <class K, Lanes L, bool Store>
OSTRA_AVX2 void avx2SharedPairMixRunAs(const int16_t* base, ptrdiff_t offset, uint64_t first, uint32_t increment,
                                       int32_t count, float* left, float* right) noexcept {
    sharedPairMixRunBody<K, L, Store>(base, offset, first, increment, count, left, right);
}

template <class K, Lanes L>
OSTRA_AVX2 void avx2SharedPairMixRun(const float*, const int16_t* base, ptrdiff_t offset, uint64_t first,
                                     uint32_t increment, int32_t count, float* left, float* right, bool store) noexcept {
    if (store) {
        avx2SharedPairMixRunAs<K, L, true>(base, offset, first, increment, count, left, right);
    } else {
        avx2SharedPairMixRunAs<K, L, false>(base, offset, first, increment, count, left, right);
    }
}

// A stereo pair transposes the other way round: the table rows before the
// products (once, for both streams), then each stream's samples. A
// sample transpose is cheap: the samples travel as 32-bit units of two taps,
// lane i in the low and lane i + 4 in the high 128 bits, so in-lane
// shuffles suffice.

// Taps from .. from + 3 of the rows at the eight byte offsets, one vector
// per tap, lanes 0..7 in order.
OSTRA_AVX2_INLINE void rowQuarter(const char* table, const size_t* rowBytes, int from, __m256* out) noexcept {
    __m256 v[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        const float* lo = reinterpret_cast<const float*>(table + rowBytes[i]) + from;
        const float* hi = reinterpret_cast<const float*>(table + rowBytes[i + 4]) + from;
        v[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
    }
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]);
    const __m256 t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]);
    const __m256 t3 = _mm256_unpackhi_ps(v[2], v[3]);
    out[0] = _mm256_shuffle_ps(t0, t2, 0x44);
    out[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
    out[2] = _mm256_shuffle_ps(t1, t3, 0x44);
    out[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// Tap t of lanes 0..7 as floats times 2^16, from u[t / 2]: the unit's high
// half already sits at 2^16, the low half is shifted there. Scaling by a
// power of two changes no rounding while every value stays normal, and
// here they do: products are at least the smallest table entry (5e-23),
// sums at most 2^51 after the blend weights. So the result, scaled back by
// 2^-51 in place of 2^-35, is bit for bit the scalar kernel's.
OSTRA_AVX2_INLINE __m256 scaledTap(const __m256i* u, int t) noexcept {
    const __m256i unit = u[t >> 1];
    return _mm256_cvtepi32_ps((t & 1) ? _mm256_and_si256(unit, _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u)))
                                      : _mm256_slli_epi32(unit, 16));
}

inline constexpr float kScale51 = 1.0f / 2251799813685248.0f;  // 2^-51

// The fixed-rate cubic pair reads each lane's samples as the sinc pair
// does: one 128-bit load (eight samples from s[-1], four past the kernel's
// reach: every sample's guard and the loop seams' slack hold them), lane i
// and i + 4 side by side, then 32-bit units of two taps, shuffled in-lane.
// Its samples are at 2^16, as the sinc pair's: every value stays normal
// (the smallest non-zero one, a coefficient times the fraction's square,
// is above 2^-80), so the result scaled back by 2^-32 in place of 2^-16 is
// bit for bit the scalar kernel's.
inline constexpr float kScale32 = 1.0f / 4294967296.0f;  // 2^-32

struct CubicRunPair {
    using Weights = CubicPair::Weights;
    OSTRA_AVX2_INLINE static Weights weights(__m256i fi) noexcept { return CubicPair::weights(fi); }
    template <class At>
    OSTRA_AVX2_INLINE static __m256 lanes(At at, const Weights& w) noexcept {
        __m256i v[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            v[i] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at(i) - 1))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(at(i + 4) - 1)), 1);
        }
        const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]);
        const __m256i u[2] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2)};
        const __m256 sm1 = scaledTap(u, 0);
        const __m256 s0 = scaledTap(u, 1);
        const __m256 s1 = scaledTap(u, 2);
        const __m256 s2 = scaledTap(u, 3);
        const __m256 a = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(s2, s1), sm1), s0);
        const __m256 c2 = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(sm1, s0), a), _mm256_mul_ps(a, w.m));
        const __m256 c1 = _mm256_mul_ps(_mm256_sub_ps(s1, sm1), w.m);
        const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c2, w.m2), c1), s0);
        return _mm256_mul_ps(y, _mm256_set1_ps(kScale32));
    }
};

// GCC's first scheduling pass (on for this file, which the sinc runs need)
// makes the cubic pair's loop slower: timed on Zen 2, 1.38 ns per output
// with it, 1.30 without. So its loop is compiled without that pass.
#if defined(__GNUC__) && !defined(__clang__)
#define OSTRA_AVX2_UNSCHEDULED __attribute__((target("avx2"), optimize("no-schedule-insns")))
#else
#define OSTRA_AVX2_UNSCHEDULED OSTRA_AVX2
#endif

// The fixed-rate sinc pair's loop gains from GCC renaming registers after
// allocation (which it does not at -O3 without unrolling): the second
// scheduling pass is then free of false dependencies between reused
// registers. Timed on Zen 2, 3.05 -> 3.02 ns per voice-sample.
#if defined(__GNUC__) && !defined(__clang__)
#define OSTRA_AVX2_RENAMED __attribute__((target("avx2"), optimize("rename-registers")))
#else
#define OSTRA_AVX2_RENAMED OSTRA_AVX2
#endif

template <>
OSTRA_AVX2_UNSCHEDULED void avx2SharedPairMixRunAs<CubicRunPair, cubicLanes, true>(
    const int16_t* base, ptrdiff_t offset, uint64_t first, uint32_t increment, int32_t count, float* left,
    float* right) noexcept {
    sharedPairMixRunBody<CubicRunPair, cubicLanes, true>(base, offset, first, increment, count, left, right);
}

template <>
OSTRA_AVX2_UNSCHEDULED void avx2SharedPairMixRunAs<CubicRunPair, cubicLanes, false>(
    const int16_t* base, ptrdiff_t offset, uint64_t first, uint32_t increment, int32_t count, float* left,
    float* right) noexcept {
    sharedPairMixRunBody<CubicRunPair, cubicLanes, false>(base, offset, first, increment, count, left, right);
}

// Four lanes' rows of eight taps (lane i in v[i]'s low, lane i + 4 in its
// high 128 bits) turned into 32-bit units: u[k] holds taps 2k and 2k + 1.
OSTRA_AVX2_INLINE void unitsOfRows(const __m256i* v, __m256i* u) noexcept {
    const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]);
    const __m256i t1 = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]);
    const __m256i t3 = _mm256_unpackhi_epi32(v[2], v[3]);
    u[0] = _mm256_unpacklo_epi64(t0, t2);
    u[1] = _mm256_unpackhi_epi64(t0, t2);
    u[2] = _mm256_unpacklo_epi64(t1, t3);
    u[3] = _mm256_unpackhi_epi64(t1, t3);
}

// Stream samples as 32-bit units: u[k] holds taps 2k and 2k + 1 of lanes
// 0..7 (lane i in the low, lane i + 4 in the high 128 bits).
OSTRA_AVX2_INLINE void sampleUnits(const int16_t* from, const ptrdiff_t* offsets, __m256i* u) noexcept {
    __m256i v[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offsets[i] - 3))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offsets[i + 4] - 3)), 1);
    }
    unitsOfRows(v, u);
}

// The same units for the fixed-rate pair run, whose lane i + 4 comes in as a
// broadcast load and a blend in place of a 128-bit insert: the blend runs on
// any vector pipe, the insert only where the shuffles run. Timed on Zen 3,
// 1.5% off that run; the rows' inserts gained nothing that way.
OSTRA_AVX2_INLINE void sampleUnitsBlended(const int16_t* from, const ptrdiff_t* offsets, __m256i* u) noexcept {
    __m256i v[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_blend_epi32(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offsets[i] - 3))),
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offsets[i + 4] - 3))),
            0xF0);
    }
    unitsOfRows(v, u);
}

// Both streams' row sums (a of the first row, b of the second). The work
// runs by quarters of the table (first row taps 0..3, second row taps 0..3,
// then taps 4..7), each quarter's row vectors serving both streams, so few
// registers are live at a time.
struct PairSums {
    __m256 a1, a2, b1, b2;
};

OSTRA_AVX2_INLINE PairSums sincPairSums(const __m256i* u1, const __m256i* u2, const char* table,
                                        const size_t* rowBytes) noexcept {
    __m256 r[4];
    PairSums s;
    rowQuarter(table, rowBytes, 0, r);
    s.a1 = _mm256_mul_ps(r[0], scaledTap(u1, 0));
    s.a2 = _mm256_mul_ps(r[0], scaledTap(u2, 0));
#pragma GCC unroll 4
    for (int t = 1; t < 4; ++t) {
        s.a1 = _mm256_add_ps(s.a1, _mm256_mul_ps(r[t], scaledTap(u1, t)));
        s.a2 = _mm256_add_ps(s.a2, _mm256_mul_ps(r[t], scaledTap(u2, t)));
    }
    rowQuarter(table, rowBytes, kSincTaps, r);
    s.b1 = _mm256_mul_ps(r[0], scaledTap(u1, 0));
    s.b2 = _mm256_mul_ps(r[0], scaledTap(u2, 0));
#pragma GCC unroll 4
    for (int t = 1; t < 4; ++t) {
        s.b1 = _mm256_add_ps(s.b1, _mm256_mul_ps(r[t], scaledTap(u1, t)));
        s.b2 = _mm256_add_ps(s.b2, _mm256_mul_ps(r[t], scaledTap(u2, t)));
    }
    rowQuarter(table, rowBytes, 4, r);
#pragma GCC unroll 4
    for (int t = 4; t < 8; ++t) {
        s.a1 = _mm256_add_ps(s.a1, _mm256_mul_ps(r[t - 4], scaledTap(u1, t)));
        s.a2 = _mm256_add_ps(s.a2, _mm256_mul_ps(r[t - 4], scaledTap(u2, t)));
    }
    rowQuarter(table, rowBytes, kSincTaps + 4, r);
#pragma GCC unroll 4
    for (int t = 4; t < 8; ++t) {
        s.b1 = _mm256_add_ps(s.b1, _mm256_mul_ps(r[t - 4], scaledTap(u1, t)));
        s.b2 = _mm256_add_ps(s.b2, _mm256_mul_ps(r[t - 4], scaledTap(u2, t)));
    }
    return s;
}

// The fixed-rate run's sums go tap by tap over both rows' quarters at once
// (each stream's tap converted once, then used for both rows): the same
// sums in the same order, a shorter life for each converted tap. Timed on
// Zen 2, 3.08 -> 3.05 ns per voice-sample.
OSTRA_AVX2_INLINE PairSums sincPairSumsByTap(const __m256i* u1, const __m256i* u2, const char* table,
                                             const size_t* rowBytes) noexcept {
    __m256 ra[4], rb[4];
    PairSums s;
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        rowQuarter(table, rowBytes, 4 * half, ra);
        rowQuarter(table, rowBytes, kSincTaps + 4 * half, rb);
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            const int t = 4 * half + q;
            const __m256 x1 = scaledTap(u1, t);
            const __m256 x2 = scaledTap(u2, t);
            if (t == 0) {
                s.a1 = _mm256_mul_ps(ra[0], x1);
                s.a2 = _mm256_mul_ps(ra[0], x2);
                s.b1 = _mm256_mul_ps(rb[0], x1);
                s.b2 = _mm256_mul_ps(rb[0], x2);
            } else {
                s.a1 = _mm256_add_ps(s.a1, _mm256_mul_ps(ra[q], x1));
                s.a2 = _mm256_add_ps(s.a2, _mm256_mul_ps(ra[q], x2));
                s.b1 = _mm256_add_ps(s.b1, _mm256_mul_ps(rb[q], x1));
                s.b2 = _mm256_add_ps(s.b2, _mm256_mul_ps(rb[q], x2));
            }
        }
    }
    return s;
}

// Both streams of a pair: the row sums blended by the fractions' low 19
// bits and scaled back.
OSTRA_AVX2_INLINE void sincPairLanes(const __m256i* u1, const __m256i* u2, const char* table, const size_t* rowBytes,
                                     __m256i fi, __m256& yFirst, __m256& ySecond) noexcept {
    const PairSums s = sincPairSums(u1, u2, table, rowBytes);
    const __m256i g = _mm256_and_si256(fi, _mm256_set1_epi32(0x7FFFF));
    const __m256 wb = _mm256_cvtepi32_ps(g);
    const __m256 wa = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_set1_epi32(0x80000), g));
    const __m256 scale = _mm256_set1_ps(kScale51);
    yFirst = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(wa, s.a1), _mm256_mul_ps(wb, s.b1)), scale);
    ySecond = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(wa, s.a2), _mm256_mul_ps(wb, s.b2)), scale);
}

// The same for the fixed-rate run, whose first weight is 2^19 minus the
// second taken in floats: both are whole numbers below 2^24, so the
// difference is exact, and it saves a conversion (timed on Zen 2, 3.13 ->
// 3.07 ns per voice-sample).
OSTRA_AVX2_INLINE void sincPairRunLanes(const __m256i* u1, const __m256i* u2, const char* table,
                                        const size_t* rowBytes, __m256i fi, __m256& yFirst, __m256& ySecond) noexcept {
    const PairSums s = sincPairSumsByTap(u1, u2, table, rowBytes);
    const __m256 wb = _mm256_cvtepi32_ps(_mm256_and_si256(fi, _mm256_set1_epi32(0x7FFFF)));
    const __m256 wa = _mm256_sub_ps(_mm256_set1_ps(524288.0f), wb);
    const __m256 scale = _mm256_set1_ps(kScale51);
    yFirst = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(wa, s.a1), _mm256_mul_ps(wb, s.b1)), scale);
    ySecond = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(wa, s.a2), _mm256_mul_ps(wb, s.b2)), scale);
}

// The last, partial batch of a pair's sinc run, out of line so that it
// leaves the main loop's registers alone.
__attribute__((target("avx2"), noinline)) void avx2SincPairRest(const float* table, const int16_t* base,
                                                                 ptrdiff_t offset, uint64_t at, uint32_t increment,
                                                                 int32_t rest, float* left, float* right,
                                                                 bool store) noexcept {
    ptrdiff_t offsets[kBatchLanes];
    size_t rowBytes[kBatchLanes];
    partialLanes(at, increment, rest, offsets, rowBytes);
    const int16_t* from = base + (at >> 24);
    __m256i uLeft[4], uRight[4];
    sampleUnits(from + offset, offsets, uLeft);
    sampleUnits(from, offsets, uRight);
    __m256 yLeft, yRight;
    sincPairLanes(uLeft, uRight, reinterpret_cast<const char*>(table), rowBytes, laneFractions(at, increment), yLeft,
                  yRight);
    mixPairRest(left, right, yLeft, yRight, rest, store);
}

template <bool Store>
OSTRA_AVX2_RENAMED void avx2SincPairMixRunAs(const float* table, const int16_t* base, ptrdiff_t offset,
                                             uint64_t first, uint32_t increment, int32_t count, float* left,
                                             float* right) noexcept {
    uint64_t at = first;
    const char* tableBytes = reinterpret_cast<const char*>(table);
    const __m256i mask = _mm256_set1_epi32(0xFFFFFF);
    const __m256i eightSteps = _mm256_set1_epi32(static_cast<int32_t>(increment * 8u));
    __m256i low = laneSums(first, increment);
    int32_t k = 0;
    for (; k + kBatchLanes <= count; k += kBatchLanes) {
        // The samples first, then the rows: the lanes' offsets are dead
        // before their rows are needed, which saves registers.
        const int16_t* from = base + (at >> 24);
        const uint64_t f0 = at & 0xFFFFFFu;  // lane i reads at f0 + i * increment past from
        at += static_cast<uint64_t>(increment) * kBatchLanes;
        ptrdiff_t offsets[kBatchLanes];
        uint64_t f = f0;
#pragma GCC unroll 8
        for (int i = 0; i < kBatchLanes; ++i, f += increment) offsets[i] = static_cast<ptrdiff_t>(f >> 24);
        __m256i uLeft[4], uRight[4];
        sampleUnitsBlended(from + offset, offsets, uLeft);
        sampleUnitsBlended(from, offsets, uRight);
        size_t rowBytes[kBatchLanes];
        f = f0;
#pragma GCC unroll 8
        for (int i = 0; i < kBatchLanes; ++i, f += increment) rowBytes[i] = static_cast<size_t>((f >> 14) & kRowBytesMask);
        const __m256i fi = _mm256_and_si256(low, mask);
        low = _mm256_add_epi32(low, eightSteps);
        __m256 yLeft, yRight;
        sincPairRunLanes(uLeft, uRight, tableBytes, rowBytes, fi, yLeft, yRight);
        mixPairLanes<Store>(left + k, right + k, yLeft, yRight);
    }
    if (k < count) {
        avx2SincPairRest(table, base, offset, at, increment, count - k, left + k, right + k, Store);
    }
}

OSTRA_AVX2 void avx2SincPairMixRun(const float* table, const int16_t* base, ptrdiff_t offset, uint64_t first,
                                   uint32_t increment, int32_t count, float* left, float* right, bool store) noexcept {
    if (store) {
        avx2SincPairMixRunAs<true>(table, base, offset, first, increment, count, left, right);
    } else {
        avx2SincPairMixRunAs<false>(table, base, offset, first, increment, count, left, right);
    }
}

// A stream run's last outputs, as one more full batch ending at the run's
// end (count >= 8): lanes below the first fresh one repeat outputs already
// mixed and keep them, blended back in.
OSTRA_AVX2_INLINE __m256 freshLanes(int32_t first) noexcept {
    return _mm256_castsi256_ps(
        _mm256_cmpgt_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(first - 1)));
}

template <bool Store>
OSTRA_AVX2_INLINE void mixTail(float* out, __m256 y, __m256 fresh) noexcept {
    const __m256 was = _mm256_loadu_ps(out);
    _mm256_storeu_ps(out, _mm256_blendv_ps(was, Store ? y : _mm256_add_ps(was, y), fresh));
}

// Streaming rates: each lane's position from its own sum. The bias moves
// whole samples only (a multiple of 2^24), so the fractions, the table rows
// and the offsets between lanes need none of it. The fractions are the low
// 24 bits of the sums, gathered from both halves of each pair of 64-bit
// lanes.
OSTRA_AVX2_INLINE __m256i streamFractions(const uint64_t* sums) noexcept {
    const __m256 lo = _mm256_loadu_ps(reinterpret_cast<const float*>(sums));
    const __m256 hi = _mm256_loadu_ps(reinterpret_cast<const float*>(sums + 4));
    // The low halves as sums 0, 1, 4, 5, 2, 3, 6, 7, then in order.
    const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm256_and_si256(_mm256_permute4x64_epi64(low, _MM_SHUFFLE(3, 1, 2, 0)), _mm256_set1_epi32(0xFFFFFF));
}

template <class K>
OSTRA_AVX2_INLINE __m256 sharedStreamLanes(const int16_t* base, uint64_t bias, const uint64_t* s) noexcept {
    return K::lanes([&](int i) { return base + ((s[i] + bias) >> 24); }, K::weights(streamFractions(s)));
}

// The full batches read as the pair runs' shared forms do (the same bits as
// the lane forms), each lane's address formed where it is read, from its
// sum: no array of pointers between them.
template <class K, Lanes L, bool Store>
OSTRA_AVX2 void avx2StreamMixAs(const float* table, const int16_t* base, uint64_t bias, const uint64_t* sums,
                                int32_t count, float* left, float* right, float leftGain, float rightGain) noexcept {
    const __m256 gl = _mm256_set1_ps(leftGain);
    const __m256 gr = _mm256_set1_ps(rightGain);
    int32_t k = 0;
    const int16_t* p[kBatchLanes];
    for (; k + kBatchLanes <= count; k += kBatchLanes) mixLanes<Store>(left + k, right + k, sharedStreamLanes<K>(base, bias, sums + k), gl, gr);
    const int32_t rest = count - k;
    if (rest > 0 && k > 0) {
        const int32_t last = count - kBatchLanes;
        const __m256 y = sharedStreamLanes<K>(base, bias, sums + last);
        const __m256 fresh = freshLanes(k - last);
        mixTail<Store>(left + last, _mm256_mul_ps(y, gl), fresh);
        mixTail<Store>(right + last, _mm256_mul_ps(y, gr), fresh);
    } else if (rest > 0) {
        uint64_t last[kBatchLanes];
        for (int i = 0; i < kBatchLanes; ++i) last[i] = sums[k + (i < rest ? i : rest - 1)];
        for (int i = 0; i < kBatchLanes; ++i) p[i] = base + ((last[i] + bias) >> 24);
        mixRest(left + k, right + k, L(table, p, streamFractions(last)), leftGain, rightGain, rest, Store);
    }
}

template <class K, Lanes L>
OSTRA_AVX2 void avx2StreamMix(const float* table, const int16_t* base, uint64_t bias, const uint64_t* sums,
                              int32_t count, float* left, float* right, float leftGain, float rightGain,
                              bool store) noexcept {
    if (store) {
        avx2StreamMixAs<K, L, true>(table, base, bias, sums, count, left, right, leftGain, rightGain);
    } else {
        avx2StreamMixAs<K, L, false>(table, base, bias, sums, count, left, right, leftGain, rightGain);
    }
}

// Eight outputs from their sums, each lane's samples and row formed from
// its sum where they are read.
OSTRA_AVX2_INLINE __m256 sincStreamLanes(const char* tableBytes, const int16_t* base, uint64_t bias,
                                         const uint64_t* s) noexcept {
    return sincProductLanes(
        [&](int i) { return base + ((s[i] + bias) >> 24) - 3; },
        [&](int i) { return reinterpret_cast<const float*>(tableBytes + ((s[i] >> 14) & kRowBytesMask)); },
        streamFractions(s));
}

// The last, partial batch of a mono sinc stream (and the whole of a short
// run, such as one over a loop's seam), out of line so that it leaves the
// main loop's registers alone; the spare lanes repeat the last output.
__attribute__((target("avx2"), noinline)) void avx2SincStreamRest(const float* table, const int16_t* base,
                                                                   uint64_t bias, const uint64_t* sums, int32_t rest,
                                                                   float* left, float* right, float leftGain,
                                                                   float rightGain, bool store) noexcept {
    uint64_t last[kBatchLanes];
    for (int i = 0; i < kBatchLanes; ++i) last[i] = sums[i < rest ? i : rest - 1];
    const uint64_t whole = (last[0] + bias) >> 24;
    ptrdiff_t offsets[kBatchLanes];
    size_t rowBytes[kBatchLanes];
    for (int i = 0; i < kBatchLanes; ++i) {
        offsets[i] = static_cast<ptrdiff_t>(((last[i] + bias) >> 24) - whole);
        rowBytes[i] = static_cast<size_t>((last[i] >> 14) & kRowBytesMask);
    }
    const __m256 y = sincOffsetLanes(base + whole, offsets, reinterpret_cast<const char*>(table), rowBytes,
                                     streamFractions(last));
    mixRest(left, right, y, leftGain, rightGain, rest, store);
}

// The sinc form finds each lane's sample offset and table row from its sum,
// as the fixed-rate sinc run does from its position sums.
template <bool Store>
OSTRA_AVX2 void avx2SincStreamMixAs(const float* table, const int16_t* base, uint64_t bias, const uint64_t* sums,
                                    int32_t count, float* left, float* right, float leftGain,
                                    float rightGain) noexcept {
    const __m256 gl = _mm256_set1_ps(leftGain);
    const __m256 gr = _mm256_set1_ps(rightGain);
    const char* tableBytes = reinterpret_cast<const char*>(table);
    if (count < kBatchLanes) {
        if (count > 0) avx2SincStreamRest(table, base, bias, sums, count, left, right, leftGain, rightGain, Store);
        return;
    }
    int32_t k = 0;
    for (; k + kBatchLanes <= count; k += kBatchLanes) mixLanes<Store>(left + k, right + k, sincStreamLanes(tableBytes, base, bias, sums + k), gl, gr);
    if (k < count) {
        // The last outputs through one more full batch, ending at the run's
        // end: its first lanes repeat outputs already mixed, and keep them.
        const int32_t last = count - kBatchLanes;
        const __m256 y = sincStreamLanes(tableBytes, base, bias, sums + last);
        const __m256 fresh = freshLanes(k - last);
        mixTail<Store>(left + last, _mm256_mul_ps(y, gl), fresh);
        mixTail<Store>(right + last, _mm256_mul_ps(y, gr), fresh);
    }
}

OSTRA_AVX2 void avx2SincStreamMix(const float* table, const int16_t* base, uint64_t bias, const uint64_t* sums,
                                  int32_t count, float* left, float* right, float leftGain, float rightGain,
                                  bool store) noexcept {
    if (store) {
        avx2SincStreamMixAs<true>(table, base, bias, sums, count, left, right, leftGain, rightGain);
    } else {
        avx2SincStreamMixAs<false>(table, base, bias, sums, count, left, right, leftGain, rightGain);
    }
}

// A pair at streaming rates, as the fixed-rate pair runs do: each lane's
// sample index and the fraction's weights once for both streams.
template <class K, bool Store>
OSTRA_AVX2 void avx2SharedStreamPairMixAs(const int16_t* base, ptrdiff_t offset, uint64_t bias, const uint64_t* sums,
                                          int32_t count, float* left, float* right) noexcept {
    const int16_t* partner = base + offset;
    int32_t k = 0;
    for (; k + kBatchLanes <= count; k += kBatchLanes) {
        ptrdiff_t index[kBatchLanes];
#pragma GCC unroll 8
        for (int i = 0; i < kBatchLanes; ++i) index[i] = static_cast<ptrdiff_t>((sums[k + i] + bias) >> 24);
        const typename K::Weights w = K::weights(streamFractions(sums + k));
        const __m256 yRight = K::lanes([&](int i) { return base + index[i]; }, w);
        const __m256 yLeft = K::lanes([&](int i) { return partner + index[i]; }, w);
        mixPairLanes<Store>(left + k, right + k, yLeft, yRight);
    }
    const int32_t rest = count - k;
    if (rest > 0) {
        uint64_t last[kBatchLanes];
        ptrdiff_t index[kBatchLanes];
        for (int i = 0; i < kBatchLanes; ++i) last[i] = sums[k + (i < rest ? i : rest - 1)];
        for (int i = 0; i < kBatchLanes; ++i) index[i] = static_cast<ptrdiff_t>((last[i] + bias) >> 24);
        const typename K::Weights w = K::weights(streamFractions(last));
        const __m256 yRight = K::lanes([&](int i) { return base + index[i]; }, w);
        const __m256 yLeft = K::lanes([&](int i) { return partner + index[i]; }, w);
        mixPairRest(left + k, right + k, yLeft, yRight, rest, Store);
    }
}

template <class K>
OSTRA_AVX2 void avx2SharedStreamPairMix(const float*, const int16_t* base, ptrdiff_t offset, uint64_t bias,
                                        const uint64_t* sums, int32_t count, float* left, float* right,
                                        bool store) noexcept {
    if (store) {
        avx2SharedStreamPairMixAs<K, true>(base, offset, bias, sums, count, left, right);
    } else {
        avx2SharedStreamPairMixAs<K, false>(base, offset, bias, sums, count, left, right);
    }
}

// The sinc pair at streaming rates: the table rows transposed once for both
// streams, as the fixed-rate pair run does; the lanes' indices and rows from
// their own sums.
OSTRA_AVX2_INLINE void streamLanes(const uint64_t* sums, uint64_t bias, ptrdiff_t* index, size_t* rowBytes) noexcept {
#pragma GCC unroll 8
    for (int i = 0; i < kBatchLanes; ++i) {
        index[i] = static_cast<ptrdiff_t>((sums[i] + bias) >> 24);
        rowBytes[i] = static_cast<size_t>((sums[i] >> 14) & kRowBytesMask);
    }
}

__attribute__((target("avx2"), noinline)) void avx2SincStreamPairRest(const float* table, const int16_t* base,
                                                                       ptrdiff_t offset, uint64_t bias,
                                                                       const uint64_t* sums, int32_t rest, float* left,
                                                                       float* right, bool store) noexcept {
    uint64_t last[kBatchLanes];
    for (int i = 0; i < kBatchLanes; ++i) last[i] = sums[i < rest ? i : rest - 1];
    ptrdiff_t index[kBatchLanes];
    size_t rowBytes[kBatchLanes];
    streamLanes(last, bias, index, rowBytes);
    __m256i uLeft[4], uRight[4];
    sampleUnits(base + offset, index, uLeft);
    sampleUnits(base, index, uRight);
    __m256 yLeft, yRight;
    sincPairLanes(uLeft, uRight, reinterpret_cast<const char*>(table), rowBytes, streamFractions(last), yLeft,
                  yRight);
    mixPairRest(left, right, yLeft, yRight, rest, store);
}

template <bool Store>
OSTRA_AVX2 void avx2SincStreamPairMixAs(const float* table, const int16_t* base, ptrdiff_t offset, uint64_t bias,
                                        const uint64_t* sums, int32_t count, float* left, float* right) noexcept {
    const char* tableBytes = reinterpret_cast<const char*>(table);
    int32_t k = 0;
    for (; k + kBatchLanes <= count; k += kBatchLanes) {
        ptrdiff_t index[kBatchLanes];
        size_t rowBytes[kBatchLanes];
        streamLanes(sums + k, bias, index, rowBytes);
        __m256i uLeft[4], uRight[4];
        sampleUnits(base + offset, index, uLeft);
        sampleUnits(base, index, uRight);
        __m256 yLeft, yRight;
        sincPairLanes(uLeft, uRight, tableBytes, rowBytes, streamFractions(sums + k), yLeft, yRight);
        mixPairLanes<Store>(left + k, right + k, yLeft, yRight);
    }
    if (k < count) avx2SincStreamPairRest(table, base, offset, bias, sums + k, count - k, left + k, right + k, Store);
}

OSTRA_AVX2 void avx2SincStreamPairMix(const float* table, const int16_t* base, ptrdiff_t offset, uint64_t bias,
                                      const uint64_t* sums, int32_t count, float* left, float* right,
                                      bool store) noexcept {
    if (store) {
        avx2SincStreamPairMixAs<true>(table, base, offset, bias, sums, count, left, right);
    } else {
        avx2SincStreamPairMixAs<false>(table, base, offset, bias, sums, count, left, right);
    }
}

const BatchKernels avx2Forms = {
    &avx2Batch<nearestLanes>,          &avx2Batch<linearLanes>,          &avx2Batch<cubicLanes>,
    &avx2Batch<sincLanes>,             &avx2Run<nearestLanes>,           &avx2Run<linearLanes>,
    &avx2Run<cubicLanes>,              &avx2Run<sincLanes>,              &avx2MixRun<nearestLanes>,
    &avx2MixRun<linearLanes>,          &avx2MixRun<cubicLanes>,          &avx2SincMixRun,
    &avx2SharedPairMixRun<NearestRunPair, nearestLanes>, &avx2SharedPairMixRun<LinearPair, linearLanes>,
    &avx2SharedPairMixRun<CubicRunPair, cubicLanes>,
    &avx2SincPairMixRun,
    &avx2StreamMix<NearestPair, nearestLanes>, &avx2StreamMix<LinearPair, linearLanes>,
    &avx2StreamMix<CubicPair, cubicLanes>,
    &avx2SincStreamMix,                &avx2SharedStreamPairMix<NearestPair>,
    &avx2SharedStreamPairMix<LinearPair>, &avx2SharedStreamPairMix<CubicPair>,
    &avx2SincStreamPairMix,
};

#endif

}  // namespace

const BatchKernels& baselineBatchKernels() noexcept { return baselineForms; }

const BatchKernels* avx2BatchKernels() noexcept {
#if OSTRA_HAVE_AVX2_FORMS
    return processorHasAvx2() ? &avx2Forms : nullptr;
#else
    return nullptr;
#endif
}

const BatchKernels& batchKernels() noexcept {
    static const BatchKernels& chosen = avx2BatchKernels() ? *avx2BatchKernels() : baselineForms;
    return chosen;
}

}  // namespace ostra::soundfont
