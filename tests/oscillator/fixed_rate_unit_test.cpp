// The fixed-rate routines' fast path (runs without limit tests, read by the
// batch forms, through loop seams at wraps) against the careful path (a
// limit test and the scalar kernel with its wrap-aware taps every sample),
// bit for bit, on random voices with loops, ends, pairs and stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <utility>
#include <cstring>
#include <random>
#include <vector>

#include "modules/soundfont/interpolation.h"
#include "modules/soundfont/interpolation_batch.h"
#include "modules/soundfont/voice_render.h"

namespace sf = ostra::soundfont;

namespace {

constexpr int kGuard = 8;  // zeros around the data, as the store keeps them
constexpr int kData = 3000;

bool sameVoice(const SampleVoice& a, const SampleVoice& b) {
    return a.position == b.position && a.partnerPosition == b.partnerPosition && a.fraction == b.fraction &&
           a.increment == b.increment && a.loopStart == b.loopStart && a.loopEnd == b.loopEnd && a.limit == b.limit &&
           a.partnerOffset == b.partnerOffset && a.wraps == b.wraps;
}

// A voice inside data by the store's contract: start < end, the partner's
// span inside the data too, start <= loopStart < loopEnd <= end when it loops.
SampleVoice randomVoice(std::mt19937& rng, const int16_t* data, const sf2::SampleHeader* partnerHeader) {
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    SampleVoice v{};
    const int start = pick(0, kData / 2);
    const int end = std::min(kData / 2, start + pick(1, 300));
    v.loopMode = static_cast<uint8_t>(pick(0, 3));
    int loopStart = start;
    int loopEnd = end;
    if (v.loopMode & 1) {
        loopStart = pick(start, end - 1);
        // Mostly short loops, so runs often end at a wrap.
        loopEnd = pick(0, 3) == 0 ? pick(loopStart + 1, end) : std::min(end, loopStart + pick(1, 24));
    }
    v.position = data + start;
    v.loopStart = data + loopStart;
    v.loopEnd = data + loopEnd;
    v.end = data + end;
    v.limit = std::min(v.end, v.loopEnd);
    if (pick(0, 2) == 0) {
        v.partner = partnerHeader;
        v.partnerOffset = pick(0, 1) ? kData / 2 : -start;  // a span after it, or one from the data's start
        v.partnerPosition = v.position + v.partnerOffset;
    }
    // Rates from a crawl to far past one sample per output, and the extremes.
    const uint32_t increments[] = {0u, 1u, 0x1000000u, 0x7FFFFFFFu};
    v.increment = pick(0, 4) == 0 ? static_cast<int32_t>(increments[pick(0, 3)])
                                  : static_cast<int32_t>(std::uniform_int_distribution<uint32_t>(0x100000u, 0x5000000u)(rng));
    // A fresh note (the first step lands on the start) or a voice mid-play.
    v.fraction = pick(0, 1) ? 0u - static_cast<uint32_t>(v.increment) : rng() & 0xFFFFFFu;
    v.leftGain = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    v.rightGain = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    sf::fillLoopSeams(v);  // as a note start does: long loops run through their seams
    return v;
}

TEST(FixedRate, FastPathMatchesCarefulPathBitForBit) {
    const uint32_t seed = 20240917u;
    std::mt19937 rng(seed);
    std::vector<int16_t> store(kGuard + kData + kGuard, 0);
    for (int i = 0; i < kData; ++i) store[kGuard + i] = static_cast<int16_t>(rng());
    const int16_t* data = store.data() + kGuard;
    const sf2::SampleHeader partnerHeader{};
    const float* table = sf::buildSincTable();

    struct Forms {
        const char* name;
        const sf::BatchKernels* forms;
    };
    std::vector<Forms> forms = {{"baseline", &sf::baselineBatchKernels()}};
    if (sf::avx2BatchKernels()) forms.push_back({"avx2", sf::avx2BatchKernels()});

    for (sf::Kernel k : {sf::Nearest, sf::Linear, sf::Cubic, sf::Sinc}) {
        for (int round = 0; round < 300; ++round) {
            const SampleVoice start = randomVoice(rng, data, &partnerHeader);
            const bool first = rng() & 1;
            std::vector<float> seedLeft(300), seedRight(300);
            for (float& x : seedLeft) x = static_cast<float>(rng() % 1000) * 0.001f;
            for (float& x : seedRight) x = static_cast<float>(rng() % 1000) * 0.001f;

            SampleVoice careful = start;
            std::vector<float> wantLeft = seedLeft, wantRight = seedRight;
            std::vector<SampleVoice> fast(forms.size(), start);
            std::vector<std::vector<float>> left(forms.size(), seedLeft), right(forms.size(), seedRight);
            // Blocks of odd sizes, the gate falling on the way (mode 3 leaves its loop).
            for (int at = 0, block = 0; at < 300; at += block) {
                block = std::min(300 - at, static_cast<int>(rng() % 90));
                const bool gate = at < 150;
                sf::renderFixedRate(k, nullptr, table, careful, gate, wantLeft.data() + at, wantRight.data() + at, block,
                                    first);
                for (size_t f = 0; f < forms.size(); ++f) {
                    sf::renderFixedRate(k, forms[f].forms, table, fast[f], gate, left[f].data() + at,
                                        right[f].data() + at, block, first);
                }
            }
            for (size_t f = 0; f < forms.size(); ++f) {
                SCOPED_TRACE(testing::Message() << forms[f].name << " kernel " << k << " round " << round << " seed " << seed
                                                << " increment " << start.increment << " mode " << int(start.loopMode));
                ASSERT_EQ(std::memcmp(left[f].data(), wantLeft.data(), wantLeft.size() * sizeof(float)), 0);
                ASSERT_EQ(std::memcmp(right[f].data(), wantRight.data(), wantRight.size() * sizeof(float)), 0);
                ASSERT_TRUE(sameVoice(fast[f], careful));
            }
        }
    }
}

// The per-sample routines' fast path (increments eight at a time, steps in
// runs between limit tests, eight-lane kernels, loop seams) against the
// careful path (the scalar increment, step and kernel every sample), bit for
// bit, on random voices under "Pitch" and "Mod" streams: smooth vibrato,
// jumps, streams holding still, rates from a standstill to the highest,
// blocks shorter and longer than a chunk, and a stop partway.
TEST(PerSampleRate, FastPathMatchesCarefulPathBitForBit) {
    const uint32_t seed = 20261222u;
    std::mt19937 rng(seed);
    std::vector<int16_t> store(kGuard + kData + kGuard, 0);
    for (int i = 0; i < kData; ++i) store[kGuard + i] = static_cast<int16_t>(rng());
    const int16_t* data = store.data() + kGuard;
    const sf2::SampleHeader partnerHeader{};
    const float* table = sf::buildSincTable();
    std::vector<std::pair<const char*, const sf::BatchKernels*>> forms = {{"baseline", &sf::baselineBatchKernels()}};
    if (sf::avx2BatchKernels()) forms.push_back({"avx2", sf::avx2BatchKernels()});
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };

    constexpr int kLength = 400;
    for (sf::Kernel k : {sf::Nearest, sf::Linear, sf::Cubic, sf::Sinc}) {
        for (int round = 0; round < 200; ++round) {
            SampleVoice start = randomVoice(rng, data, &partnerHeader);
            start.referencePitch = 0.5f;
            start.pitchScale = (round % 7 == 0) ? 0.0f : 10.0f;
            start.rateRatio = uniform(0.3f, 1.7f);
            // "Pitch" around the reference: vibrato, a few jumps, and now and
            // then far up or down (the increment's clamps); "Mod" a bend.
            std::vector<float> pitch(kLength), mod(kLength);
            const float depth = uniform(0.0f, 0.05f), speed = uniform(0.01f, 0.3f), centre = uniform(-0.1f, 0.1f);
            for (int j = 0; j < kLength; ++j) {
                pitch[j] = 0.5f + centre + depth * std::sin(speed * static_cast<float>(j));
                mod[j] = static_cast<float>(j) * uniform(-1e-4f, 1e-4f);
                if (rng() % 50 == 0) pitch[j] = uniform(-1.0f, 2.0f);
            }
            if (round % 5 == 1) {  // both streams holding still for a stretch
                const int from = static_cast<int>(rng() % kLength), to = std::min(kLength, from + 300);
                for (int j = from; j < to; ++j) {
                    pitch[j] = pitch[from];
                    mod[j] = mod[from];
                }
            }
            const bool first = rng() & 1;
            std::vector<float> seedLeft(kLength), seedRight(kLength);
            for (float& x : seedLeft) x = static_cast<float>(rng() % 1000) * 0.001f;
            for (float& x : seedRight) x = static_cast<float>(rng() % 1000) * 0.001f;

            SampleVoice careful = start;
            std::vector<float> wantLeft = seedLeft, wantRight = seedRight;
            std::vector<SampleVoice> fast(forms.size(), start);
            std::vector<std::vector<float>> left(forms.size(), seedLeft), right(forms.size(), seedRight);
            for (int at = 0, block = 0; at < kLength; at += block) {
                // Now and then a block longer than a chunk of the fast path.
                block = std::min(kLength - at, static_cast<int>(rng() % (round % 3 == 0 ? kLength : 150)));
                const bool gate = at < kLength / 2;
                sf::renderStreaming(k, nullptr, table, careful, gate, pitch.data() + at, mod.data() + at,
                                    wantLeft.data() + at, wantRight.data() + at, block, first);
                for (size_t f = 0; f < forms.size(); ++f) {
                    sf::renderStreaming(k, forms[f].second, table, fast[f], gate, pitch.data() + at, mod.data() + at,
                                        left[f].data() + at, right[f].data() + at, block, first);
                }
            }
            for (size_t f = 0; f < forms.size(); ++f) {
                SCOPED_TRACE(testing::Message() << forms[f].first << " kernel " << k << " round " << round << " seed "
                                                << seed << " mode " << int(start.loopMode) << " loop "
                                                << (start.loopEnd - start.loopStart));
                ASSERT_EQ(std::memcmp(left[f].data(), wantLeft.data(), wantLeft.size() * sizeof(float)), 0);
                ASSERT_EQ(std::memcmp(right[f].data(), wantRight.data(), wantRight.size() * sizeof(float)), 0);
                ASSERT_TRUE(sameVoice(fast[f], careful));
            }
        }
    }
}

}  // namespace
