// pitch-exp2-check: every float input of pitchExp2 against a reference.
//
// The reference is glibc's double exp2 rounded to float. Where that double
// lies within 2^-50 of a halfway point between two floats (too close for
// its own error to settle the rounding), exp2l (64-bit long double) decides;
// an input still within 2^-60 of a halfway point would be reported as
// unresolved. Every input also goes through the eight-lane forms (baseline
// and, where the processor has it, AVX2), which must give the scalar bits.
// The AVX2 increment forms' near-base path goes through every input with
// every base it may take for it. Where pitchExp2 differs from glibc's
// powf(2, x) and exp2f(x), the count and the first examples are printed.
//
// Usage: pitch-exp2-check [threads]   (about 80 s on 6 threads)
#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/soundfont/pitch_exp2.h"

using namespace ostra::soundfont;

namespace {

float nextUp(float f) { return std::nextafter(f, INFINITY); }

// The correctly rounded float of 2^x; false when the reference cannot tell.
bool reference(float x, float& out) {
    const double r = std::exp2(static_cast<double>(x));
    const float f = static_cast<float>(r);
    // Whole x (2^-150 is exactly halfway: ties to even), NaN, overflow, zero.
    if (std::floor(x) == x || std::isnan(r) || std::isinf(f) || r == 0.0) {
        out = f;
        return true;
    }
    const float below = static_cast<double>(f) <= r ? f : std::nextafter(f, 0.0f);
    const float above = nextUp(below);
    if (std::isinf(above)) {
        out = f;
        return true;
    }
    const double mid = (static_cast<double>(below) + static_cast<double>(above)) * 0.5;  // exact
    if (std::fabs(r - mid) > std::ldexp(r, -50)) {
        out = f;
        return true;
    }
    const long double rl = exp2l(static_cast<long double>(x));
    if (std::fabs(rl - static_cast<long double>(mid)) <= std::ldexp(rl, -60)) return false;
    out = rl > mid ? above : below;
    return true;
}

struct Tally {
    uint64_t wrong = 0, laneMismatch = 0, unresolved = 0, powfDiffers = 0, exp2fDiffers = 0;
    uint64_t nearLanes = 0, nearMismatch = 0;  // the near-base form, over every base within reach
    uint64_t powfByBinade[256] = {};  // powf differences by x's exponent field
    std::vector<uint32_t> wrongExamples, powfExamples, exp2fExamples, unresolvedExamples, nearExamples;
};

bool sameBits(float a, float b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

void keep(std::vector<uint32_t>& v, uint32_t bits) {
    if (v.size() < 16) v.push_back(bits);
}

// Examples spread over the inputs: the 1st, 2nd, 4th, 8th, .. of a tally.
void keepSpread(std::vector<uint32_t>& v, uint64_t count, uint32_t bits) {
    if ((count & (count - 1)) == 0) keep(v, bits);
}

// The near-base form: each of the eight inputs with every base k/64 (k in
// the form's range -8000 .. 8128) whose k lies within 1 of 64x, so that the
// lane takes the polynomial around that base, as an increment form's lane
// may. The lanes too far from k carry a copy of a near one, so that the
// whole vector stays on the near path.
void checkNear(const PitchForms& forms, const float* in, const float* ours, uint64_t b, Tally& t) {
    int kmin = 8129, kmax = -8001;
    for (int i = 0; i < 8; ++i) {
        if (!(in[i] >= -126.0f && in[i] <= 128.0f)) continue;
        const int k = static_cast<int>(std::nearbyint(in[i] * 64.0f));
        kmin = std::min(kmin, k - 1);
        kmax = std::max(kmax, k + 1);
    }
    kmin = std::max(kmin, -8000);
    kmax = std::min(kmax, 8128);
    alignas(32) float lanes[8], out[8];
    for (int k = kmin; k <= kmax; ++k) {
        const float kf = static_cast<float>(k);
        bool near[8];
        int some = -1;
        for (int i = 0; i < 8; ++i) {
            near[i] = std::fabs(in[i] * 64.0f - kf) <= 1.0f;
            if (near[i] && some < 0) some = i;
        }
        if (some < 0) continue;
        for (int i = 0; i < 8; ++i) lanes[i] = near[i] ? in[i] : in[some];
        forms.exp2LanesNear(lanes, kf / 64.0f, out);
        for (int i = 0; i < 8; ++i) {
            if (!near[i]) continue;
            ++t.nearLanes;
            if (!sameBits(out[i], ours[i])) {
                ++t.nearMismatch;
                keep(t.nearExamples, static_cast<uint32_t>(b + static_cast<uint64_t>(i)));
            }
        }
    }
}

void checkRange(uint64_t from, uint64_t to, Tally& t) {
    const PitchForms* avx2 = avx2PitchForms();
    alignas(32) float in[8], outBase[8], outAvx2[8], scalar[8];
    for (uint64_t b = from; b < to; b += 8) {
        for (int i = 0; i < 8; ++i) in[i] = std::bit_cast<float>(static_cast<uint32_t>(b + i));
        baselinePitchForms().exp2Lanes(in, outBase);
        if (avx2) avx2->exp2Lanes(in, outAvx2);
        for (int i = 0; i < 8; ++i) scalar[i] = pitchExp2(in[i]);
        if (avx2) checkNear(*avx2, in, scalar, b, t);
        for (int i = 0; i < 8; ++i) {
            const float x = in[i];
            const uint32_t bits = static_cast<uint32_t>(b + i);
            const float ours = scalar[i];
            if (!sameBits(ours, outBase[i]) || (avx2 && !sameBits(ours, outAvx2[i]))) ++t.laneMismatch;
            float ref;
            if (!reference(x, ref)) {
                ++t.unresolved;
                keep(t.unresolvedExamples, bits);
            } else if (!sameBits(ours, ref)) {
                ++t.wrong;
                keep(t.wrongExamples, bits);
            }
            if (!sameBits(ours, std::pow(2.0f, x))) {
                ++t.powfDiffers;
                ++t.powfByBinade[(bits >> 23) & 0xFF];
                keepSpread(t.powfExamples, t.powfDiffers, bits);
            }
            if (!sameBits(ours, std::exp2(x))) {
                ++t.exp2fDiffers;
                keepSpread(t.exp2fExamples, t.exp2fDiffers, bits);
            }
        }
    }
}

void print(const char* what, const std::vector<uint32_t>& v, bool withPowf) {
    for (uint32_t bits : v) {
        const float x = std::bit_cast<float>(bits);
        std::printf("  %s x = %a (%.9g, 0x%08" PRIx32 "): pitchExp2 %a", what, x, x, bits, pitchExp2(x));
        if (withPowf) std::printf(", powf %a, exp2f %a", std::pow(2.0f, x), std::exp2(x));
        std::printf(", exp2 %a\n", std::exp2(static_cast<double>(x)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::max(1, std::atoi(argv[1]))) : 6u;
    constexpr uint64_t kAll = uint64_t{1} << 32;
    constexpr uint64_t kChunk = uint64_t{1} << 22;
    std::atomic<uint64_t> next{0};
    Tally total;
    std::mutex m;
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back([&] {
            Tally t;
            for (uint64_t c; (c = next.fetch_add(kChunk)) < kAll;) checkRange(c, c + kChunk, t);
            std::lock_guard<std::mutex> lock(m);
            total.wrong += t.wrong;
            total.laneMismatch += t.laneMismatch;
            total.unresolved += t.unresolved;
            total.powfDiffers += t.powfDiffers;
            total.exp2fDiffers += t.exp2fDiffers;
            total.nearLanes += t.nearLanes;
            total.nearMismatch += t.nearMismatch;
            for (uint32_t b : t.nearExamples) keep(total.nearExamples, b);
            for (int e = 0; e < 256; ++e) total.powfByBinade[e] += t.powfByBinade[e];
            for (uint32_t b : t.wrongExamples) keep(total.wrongExamples, b);
            for (uint32_t b : t.unresolvedExamples) keep(total.unresolvedExamples, b);
            for (uint32_t b : t.powfExamples) keep(total.powfExamples, b);
            for (uint32_t b : t.exp2fExamples) keep(total.exp2fExamples, b);
        });
    }
    for (std::thread& t : pool) t.join();
    std::printf("inputs: %" PRIu64 " (every float bit pattern)\n", kAll);
    std::printf("eight-lane forms: baseline%s\n", avx2PitchForms() ? " and AVX2" : " only (no AVX2 here)");
    std::printf("not correctly rounded: %" PRIu64 "\n", total.wrong);
    print("wrong", total.wrongExamples, true);
    std::printf("lanes differing from the scalar form: %" PRIu64 "\n", total.laneMismatch);
    std::printf("near-base lanes (every input with every base within reach): %" PRIu64 ", differing: %" PRIu64 "\n",
                total.nearLanes, total.nearMismatch);
    print("near", total.nearExamples, false);
    std::printf("reference could not decide: %" PRIu64 "\n", total.unresolved);
    print("unresolved", total.unresolvedExamples, true);
    std::printf("differs from glibc powf(2, x): %" PRIu64 "\n", total.powfDiffers);
    print("powf", total.powfExamples, true);
    std::printf("  by |x| in [2^e, 2^(e+1)):");
    for (int e = 0; e < 256; ++e) {
        if (total.powfByBinade[e]) std::printf(" e=%d: %" PRIu64 ";", e - 127, total.powfByBinade[e]);
    }
    std::printf("\n");
    std::printf("differs from glibc exp2f(x): %" PRIu64 "\n", total.exp2fDiffers);
    print("exp2f", total.exp2fExamples, true);
    const bool ok = total.wrong == 0 && total.laneMismatch == 0 && total.unresolved == 0 && total.nearMismatch == 0 &&
                    (total.nearLanes > 0 || !avx2PitchForms());
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
