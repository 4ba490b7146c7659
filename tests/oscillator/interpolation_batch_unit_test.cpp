// The eight-lane kernels against the scalar ones, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "modules/soundfont/interpolation.h"
#include "modules/soundfont/interpolation_batch.h"

namespace sf = ostra::soundfont;

namespace {

// Runs blocks of noise and full-scale samples through a table of vector kernels and compares the
// bytes of the floats that come out with what the scalar kernel gives at the same position. Three
// helpers take a kernel table and a label: one for separate positions, one for runs at a fixed
// increment, one for positions given as running sums. The tests hand the baseline and the AVX2
// table to all three. Each helper seeds its own generator and prints the seed on failure. The sinc
// adapter here supplies the table, so that sinc has the same signature as the other scalar
// kernels.
float scalarSinc(const int16_t* p, uint32_t f) { return sf::sincKernelWith(sf::buildSincTable(), p, f); }

struct Form {
    const char* name;
    // A pointer to member, so one list of kernels serves whichever table the caller passes in.
    sf::BatchKernel sf::BatchKernels::*batch;
    float (*scalar)(const int16_t*, uint32_t);
};

// The lanes of a call are independent, each with its own position and fraction. A kernel stops
// after its first round with a mismatch, but that round still reports each lane that differs, and
// the next kernel is still tried.
void expectIdentical(const sf::BatchKernels& forms, const char* formsName) {
    const float* table = sf::buildSincTable();
    const Form kernels[] = {
        {"nearest", &sf::BatchKernels::nearest, sf::nearestKernel},
        {"linear", &sf::BatchKernels::linear, sf::linearKernel},
        {"cubic", &sf::BatchKernels::cubic, sf::cubicKernel},
        {"sinc", &sf::BatchKernels::sinc, scalarSinc},
    };
    const uint32_t seed = 20240611u;
    std::mt19937 rng(seed);
    std::vector<int16_t> data(4096);
    for (int16_t& s : data) s = static_cast<int16_t>(rng());
    // The two extremes lie side by side, and round 0 puts all lanes on index 100, so interpolation
    // crosses the widest step two samples can make.
    data[100] = -32768;
    data[101] = 32767;
    // Kernels may read from p[-3] to p[4]. The bounds are inclusive: position 3 reaches back to
    // index 0, and 4091 reaches forward to 4095, the last element.
    std::uniform_int_distribution<int> where(3, static_cast<int>(data.size()) - 5);
    for (const Form& k : kernels) {
        int mismatches = 0;
        for (int round = 0; round < 4000 && mismatches == 0; ++round) {
            const int16_t* positions[sf::kBatchLanes];
            uint32_t fractions[sf::kBatchLanes];
            for (int i = 0; i < sf::kBatchLanes; ++i) {
                positions[i] = data.data() + (round == 0 ? 100 : where(rng));
                // Edges of the fraction range and of the sinc's row blend too.
                const uint32_t edges[] = {0u, 0xFFFFFFu, 0x7FFFFu, 0x80000u, 0x800000u};
                // Over the first five rounds each lane meets all five edges: lane 3 in round 4
                // takes edges[7 % 5], which is 0x7FFFF. Later rounds mask to 24 bits, the width of
                // a fraction.
                fractions[i] = round < 5 ? edges[(round + i) % 5] : rng() & 0xFFFFFFu;
            }
            float out[sf::kBatchLanes];
            (forms.*(k.batch))(table, positions, fractions, out);
            for (int i = 0; i < sf::kBatchLanes; ++i) {
                const float want = k.scalar(positions[i], fractions[i]);
                // Comparing bytes tells 0.0 from -0.0, which == would accept as equal.
                if (std::memcmp(&want, &out[i], sizeof want) != 0) {
                    ADD_FAILURE() << formsName << " " << k.name << " lane " << i << " fraction " << fractions[i]
                                  << ": " << out[i] << " != " << want << " (seed " << seed << ")";
                    ++mismatches;
                }
            }
        }
    }
}

// A run's output k reads at first + k * increment past its base; counts
// that leave a partial batch too.
void expectRunsIdentical(const sf::BatchKernels& forms, const char* formsName) {
    const float* table = sf::buildSincTable();
    const struct {
        const char* name;
        sf::RunKernel sf::BatchKernels::*run;
        sf::MixRunKernel sf::BatchKernels::*mixRun;
        // Takes no gains, unlike the mono mix: the two streams go to the outputs unscaled.
        sf::PairMixRunKernel sf::BatchKernels::*pairMixRun;
        float (*scalar)(const int16_t*, uint32_t);
    } kernels[] = {
        {"nearest", &sf::BatchKernels::nearestRun, &sf::BatchKernels::nearestMixRun,
         &sf::BatchKernels::nearestPairMixRun, sf::nearestKernel},
        {"linear", &sf::BatchKernels::linearRun, &sf::BatchKernels::linearMixRun,
         &sf::BatchKernels::linearPairMixRun, sf::linearKernel},
        {"cubic", &sf::BatchKernels::cubicRun, &sf::BatchKernels::cubicMixRun,
         &sf::BatchKernels::cubicPairMixRun, sf::cubicKernel},
        {"sinc", &sf::BatchKernels::sincRun, &sf::BatchKernels::sincMixRun,
         &sf::BatchKernels::sincPairMixRun, scalarSinc},
    };
    const uint32_t seed = 20240918u;
    std::mt19937 rng(seed);
    std::vector<int16_t> data(1 << 14);
    for (int16_t& s : data) s = static_cast<int16_t>(rng());
    // Full-scale stretches where runs read: the extreme samples convert exactly in every form.
    for (int i = 0; i < 24; ++i) {
        data[40 + i] = -32768;
        data[140 + i] = 32767;
        data[240 + i] = i % 2 ? -32768 : 32767;
    }
    for (const auto& k : kernels) {
        for (int round = 0; round < 500; ++round) {
            // From 1 to 40 outputs, so some runs are shorter than a batch, some are whole batches
            // and some leave a remainder. The output arrays below hold 40 and must grow if this
            // does.
            const int32_t count = 1 + static_cast<int32_t>(rng() % 40);
            // Positions are 24-bit fixed point, whole samples above the fraction. Odd rounds start
            // within the first sample, even rounds up to 128 samples further on.
            const uint64_t first = (rng() & 0xFFFFFFu) + (round % 2 ? 0u : rng() % 0x80000000u);
            // Round 0 steps just under 128 samples per output, round 1 stays on one place, and the
            // rest step less than 6 samples.
            const uint32_t increment = round == 0 ? 0x7FFFFFFFu : round == 1 ? 0u : rng() % 0x6000000u;
            const int16_t* base = data.data() + 3;  // 128 + 40 steps of up to 128 samples stay inside
            const ptrdiff_t offset = 7000 + static_cast<ptrdiff_t>(round % 3);  // a pair's second stream
            float out[40];
            (forms.*(k.run))(table, base, first, increment, count, out);
            // A mono run mixed into outputs that hold earlier voices (or are overwritten).
            const bool store = (round / 2) % 2 == 0;
            // Dividing by 997 and 991 gives gains that are mostly inexact, so the products round
            // and a different order of arithmetic can show in the bits. The gains differ, so
            // swapped sides show too.
            const float gl = static_cast<float>(rng() % 1000) / 997.0f, gr = static_cast<float>(rng() % 1000) / 991.0f;
            // The kernels write in place, so the earlier contents are kept in was to work out the
            // added results afterwards.
            float was[2][40], mixed[2][40], pairMixed[2][40];
            for (int32_t i = 0; i < count; ++i) {
                for (int c = 0; c < 2; ++c) {
                    // Both mixes start from the same noise. When storing, none of it may survive
                    // in the result.
                    pairMixed[c][i] = mixed[c][i] = was[c][i] = static_cast<float>(static_cast<int16_t>(rng())) / 32768.0f;
                }
            }
            (forms.*(k.mixRun))(table, base, first, increment, count, mixed[0], mixed[1], gl, gr, store);
            (forms.*(k.pairMixRun))(table, base, offset, first, increment, count, pairMixed[0], pairMixed[1], store);
            // Needs 64 bits: 39 steps of nearly 2^31 go far past 2^32.
            uint64_t at = first;
            for (int32_t i = 0; i < count; ++i, at += increment) {
                // For example, at = 0x2800000 reads at base + 2 with fraction 0x800000, halfway to
                // the next sample.
                const float want = k.scalar(base + (at >> 24), static_cast<uint32_t>(at) & 0xFFFFFFu);
                const float partner = k.scalar(base + offset + (at >> 24), static_cast<uint32_t>(at) & 0xFFFFFFu);
                // A failed ASSERT leaves this helper at once, so later kernels are not tried, but
                // the calling test goes on to its next helper.
                ASSERT_EQ(std::memcmp(&want, &out[i], sizeof want), 0)
                    << formsName << " " << k.name << " output " << i << " of " << count << " increment " << increment
                    << " (seed " << seed << ")";
                // The gain is applied first and the earlier output added after; the kernels must
                // round in the same places.
                const float wantMixed[] = {store ? want * gl : was[0][i] + want * gl,
                                           store ? want * gr : was[1][i] + want * gr};
                const float gotMixed[] = {mixed[0][i], mixed[1][i]};
                ASSERT_EQ(std::memcmp(wantMixed, gotMixed, sizeof wantMixed), 0)
                    << formsName << " " << k.name << " mixed output " << i << " of " << count
                    << (store ? " stored" : " added") << " (seed " << seed << ")";
                // A pair mixed straight in: the partner on the left, the first stream on the right.
                const float wantPair[] = {store ? partner : was[0][i] + partner, store ? want : was[1][i] + want};
                const float gotPair[] = {pairMixed[0][i], pairMixed[1][i]};
                ASSERT_EQ(std::memcmp(wantPair, gotPair, sizeof wantPair), 0)
                    << formsName << " " << k.name << " pair mixed output " << i << " of " << count
                    << (store ? " stored" : " added") << " (seed " << seed << ")";
            }
        }
    }
}

// Streaming rates: output i reads at sums[i] + bias past the base, the
// sums rising by an increment of their own each output; the bias moves the
// base back as the oscillator's later runs in a chunk do.
void expectStreamsIdentical(const sf::BatchKernels& forms, const char* formsName) {
    const float* table = sf::buildSincTable();
    const struct {
        const char* name;
        // Takes an array of positions and a bias where the run form takes a first position and an
        // increment.
        sf::StreamMixKernel sf::BatchKernels::*mix;
        sf::StreamPairMixKernel sf::BatchKernels::*pairMix;
        float (*scalar)(const int16_t*, uint32_t);
    } kernels[] = {
        {"nearest", &sf::BatchKernels::nearestStreamMix, &sf::BatchKernels::nearestStreamPairMix, sf::nearestKernel},
        {"linear", &sf::BatchKernels::linearStreamMix, &sf::BatchKernels::linearStreamPairMix, sf::linearKernel},
        {"cubic", &sf::BatchKernels::cubicStreamMix, &sf::BatchKernels::cubicStreamPairMix, sf::cubicKernel},
        {"sinc", &sf::BatchKernels::sincStreamMix, &sf::BatchKernels::sincStreamPairMix, scalarSinc},
    };
    const uint32_t seed = 20261222u;
    std::mt19937 rng(seed);
    std::vector<int16_t> data(1 << 14);
    for (int16_t& s : data) s = static_cast<int16_t>(rng());
    for (int i = 0; i < 24; ++i) {
        data[40 + i] = -32768;
        data[140 + i] = 32767;
    }
    for (const auto& k : kernels) {
        for (int round = 0; round < 500; ++round) {
            const int32_t count = 1 + static_cast<int32_t>(rng() % 40);
            // Increments stay below 128 samples, 2 samples or half a sample in turn. They can be
            // 0, so neighbouring sums may be equal.
            const uint32_t top = round % 3 == 0 ? 0x7FFFFFFFu : round % 3 == 1 ? 0x2000000u : 0x800000u;
            // Whole samples only, so the shift leaves the fraction bits alone.
            const uint64_t back = round % 2 ? static_cast<uint64_t>(rng() % 5000) << 24 : 0;  // moved back by the bias
            uint64_t sums[40];
            uint64_t at = back + (rng() & 0xFFFFFFu);
            // The increment is added before the sum is stored, so output 0 already lies one step
            // past the start, whereas a run's output 0 reads at first itself.
            for (int32_t i = 0; i < count; ++i) sums[i] = at += rng() % top;
            // Wraps modulo 2^64, and adding a sum wraps it back. With back = 0x5000000 and a sum
            // of 0x5800000, the position is 0x800000: sample 0, halfway.
            const uint64_t bias = 0 - back;
            const int16_t* base = data.data() + 3;  // 40 steps of up to 128 samples stay inside
            const ptrdiff_t offset = 7000 + static_cast<ptrdiff_t>(round % 3);
            // Changes every two rounds while the bias changes every round, so four rounds pair
            // storing and adding with both kinds of bias.
            const bool store = (round / 2) % 2 == 0;
            const float gl = static_cast<float>(rng() % 1000) / 997.0f, gr = static_cast<float>(rng() % 1000) / 991.0f;
            float was[2][40], mixed[2][40], pairMixed[2][40];
            for (int32_t i = 0; i < count; ++i) {
                for (int c = 0; c < 2; ++c) {
                    pairMixed[c][i] = mixed[c][i] = was[c][i] = static_cast<float>(static_cast<int16_t>(rng())) / 32768.0f;
                }
            }
            (forms.*(k.mix))(table, base, bias, sums, count, mixed[0], mixed[1], gl, gr, store);
            (forms.*(k.pairMix))(table, base, offset, bias, sums, count, pairMixed[0], pairMixed[1], store);
            for (int32_t i = 0; i < count; ++i) {
                // The expected position must be formed in 64 bits as well, or the wrapped bias
                // would not cancel.
                const uint64_t x = sums[i] + bias;
                const uint32_t f = static_cast<uint32_t>(x) & 0xFFFFFFu;
                const float want = k.scalar(base + (x >> 24), f);
                const float partner = k.scalar(base + offset + (x >> 24), f);
                const float wantMixed[] = {store ? want * gl : was[0][i] + want * gl,
                                           store ? want * gr : was[1][i] + want * gr};
                const float gotMixed[] = {mixed[0][i], mixed[1][i]};
                ASSERT_EQ(std::memcmp(wantMixed, gotMixed, sizeof wantMixed), 0)
                    << formsName << " " << k.name << " stream output " << i << " of " << count
                    << (store ? " stored" : " added") << " (seed " << seed << ")";
                const float wantPair[] = {store ? partner : was[0][i] + partner, store ? want : was[1][i] + want};
                const float gotPair[] = {pairMixed[0][i], pairMixed[1][i]};
                ASSERT_EQ(std::memcmp(wantPair, gotPair, sizeof wantPair), 0)
                    << formsName << " " << k.name << " stream pair output " << i << " of " << count
                    << (store ? " stored" : " added") << " (seed " << seed << ")";
            }
        }
    }
}

TEST(BatchKernels, BaselineMatchesScalarBitForBit) {
    expectIdentical(sf::baselineBatchKernels(), "baseline");
    expectRunsIdentical(sf::baselineBatchKernels(), "baseline");
    expectStreamsIdentical(sf::baselineBatchKernels(), "baseline");
}

TEST(BatchKernels, Avx2MatchesScalarBitForBit) {
    // Null when the AVX2 kernels cannot be used here, so it must be tested before the calls below
    // dereference it.
    const sf::BatchKernels* avx2 = sf::avx2BatchKernels();
    if (!avx2) {
        // The player falls back to the baseline kernels there, but the AVX2
        // ones go untested: a fault, not a pass.
        EXPECT_EQ(&sf::batchKernels(), &sf::baselineBatchKernels());
        // FAIL also returns from the test, which keeps the null pointer from being dereferenced.
        FAIL() << "this processor has no AVX2: the AVX2 kernels, which most machines run, are untested here";
    }
    expectIdentical(*avx2, "avx2");
    expectRunsIdentical(*avx2, "avx2");
    expectStreamsIdentical(*avx2, "avx2");
    // Compares addresses: the selected table must be this very object, not an equal copy.
    EXPECT_EQ(&sf::batchKernels(), avx2);
}

}  // namespace
