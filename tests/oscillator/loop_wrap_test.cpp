// Loop wraps through the built library: a looping voice must sound exactly
// like its loop written out. Each case plays a looped sample S and, beside
// it, the same sound unrolled (the data up to the loop end, then the loop
// again and again, then what follows the loop end) as a sample that does not
// loop. At every output the kernel's taps on S must read what the unrolled
// sample holds at the same place: past the loop end the loop start onward,
// before the loop start (once wrapped) back from the loop end. The data after
// S's loop end differs from its loop start, so a kernel that reads the raw
// data there is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/oscillator/sample_player_fixture.h"

using namespace osctest;

namespace {

constexpr int32_t kFrames = 64;
constexpr int kBlocks = 12;
constexpr int kGateFallBlock = 5;  // mode 3 leaves its loop after this
constexpr uint32_t kPrefix = 40;   // samples before the loop start
constexpr uint32_t kTail = 50;     // samples after the loop end
constexpr uint32_t kGap = 16;      // zeros between samples: every voice reads zeros beyond its ends

struct WrapCase {
    uint32_t loopLength;
    uint32_t rate;  // the samples' rate; the host runs at 44100, so this sets the increment
};

// The increment a note at the root key plays with: 2^0 x rate ratio x 2^24.
uint32_t incrementOf(uint32_t rate) {
    return static_cast<uint32_t>(static_cast<float>(rate) / 44100.0f * 16777216.0f);
}

int16_t noise(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768);
}

// Programs of the case's font.
enum WrapProgram { Looped1 = 0, Looped3 = 1, Unrolled = 2, UnrolledThenTail = 3, LoopedPair = 4, UnrolledPair = 5 };

// One looped sound: prefix, loop, tail.
struct Sound {
    std::vector<int16_t> prefix, loop, tail;
    std::vector<int16_t> unrolled(uint32_t copies, bool withTail) const {
        std::vector<int16_t> u = prefix;
        for (uint32_t c = 0; c < copies; ++c) u.insert(u.end(), loop.begin(), loop.end());
        if (withTail) u.insert(u.end(), tail.begin(), tail.end());
        return u;
    }
    std::vector<int16_t> looped() const { return unrolled(1, true); }
};

Sound randomSound(uint32_t loopLength, uint32_t seed) {
    Sound s;
    for (uint32_t i = 0; i < kPrefix; ++i) s.prefix.push_back(noise(seed));
    for (uint32_t i = 0; i < loopLength; ++i) s.loop.push_back(noise(seed));
    for (uint32_t i = 0; i < kTail; ++i) s.tail.push_back(noise(seed));
    return s;
}

// Writes the case's font: S mono in modes 1 and 3, S as a stereo pair in
// mode 1, and their unrolled forms (mode 0).
std::string writeWrapFont(const WrapCase& c) {
    using namespace tinysf2;
    const Sound mono = randomSound(c.loopLength, 1u + c.loopLength * 7919u + c.rate);
    const Sound right = randomSound(c.loopLength, 2u + c.rate * 31u);
    const Sound left = randomSound(c.loopLength, 3u + c.rate * 17u);
    // Enough copies for every output to stay inside the unrolled loop.
    const uint64_t reach = (static_cast<uint64_t>(kBlocks * kFrames) * incrementOf(c.rate) >> 24) + 8;
    const uint32_t copies = static_cast<uint32_t>(reach / c.loopLength + 2);
    // Mode 3: the wraps that happen while the gate is high, before output G.
    const uint64_t lastWithGate = (static_cast<uint64_t>(kGateFallBlock * kFrames - 1) * incrementOf(c.rate)) >> 24;
    const uint32_t firstLoopEnd = kPrefix + c.loopLength;
    const uint32_t wrapsWithGate =
        lastWithGate >= firstLoopEnd ? static_cast<uint32_t>((lastWithGate - firstLoopEnd) / c.loopLength + 1) : 0;

    Font f;
    f.data.assign(kGap, 0);
    auto add = [&](const std::vector<int16_t>& data, bool loops, uint16_t link, uint16_t type) {
        const uint32_t start = static_cast<uint32_t>(f.data.size());
        f.data.insert(f.data.end(), data.begin(), data.end());
        f.data.insert(f.data.end(), kGap, 0);
        const uint32_t end = start + static_cast<uint32_t>(data.size());
        const uint32_t loopStart = loops ? start + kPrefix : start;
        const uint32_t loopEnd = loops ? loopStart + c.loopLength : end;
        f.samples.push_back({start, end, loopStart, loopEnd, c.rate, 69, link, type});
        return static_cast<uint16_t>(f.samples.size() - 1);
    };
    const uint16_t s = add(mono.looped(), true, 0, 1);
    const uint16_t u1 = add(mono.unrolled(copies, false), false, 0, 1);
    const uint16_t u2 = add(mono.unrolled(wrapsWithGate + 1, true), false, 0, 1);
    // Pairs: each left sample links to the right one after it, and back.
    const uint16_t sLeft = add(left.looped(), true, static_cast<uint16_t>(f.samples.size() + 1), 4);
    add(right.looped(), true, sLeft, 2);
    const uint16_t uLeft = add(left.unrolled(copies, false), false, static_cast<uint16_t>(f.samples.size() + 1), 4);
    add(right.unrolled(copies, false), false, uLeft, 2);
    f.instruments = {
        {{gen(54, 1), gen(53, s)}},  {{gen(54, 3), gen(53, s)}},     {{gen(54, 0), gen(53, u1)}},
        {{gen(54, 0), gen(53, u2)}}, {{gen(54, 1), gen(53, sLeft)}}, {{gen(54, 0), gen(53, uLeft)}},
    };
    const std::string name = "wrap_" + std::to_string(c.loopLength) + "_" + std::to_string(c.rate) + ".sf2";
    f.write(fontFolder() / name);
    return name;
}

struct Rendered {
    std::vector<float> left, right;
};

// kBlocks blocks of one note of `program` at its root key, with static "Gate"
// and "Trigger" high, the gate falling at kGateFallBlock.
Rendered render(const std::string& font, int32_t program, int32_t quality) {
    auto loader = makeLoader();
    const int32_t id = loadOn(*loader, font, 0, program);
    EXPECT_GE(id, 0);
    auto osc = makeOscillator(id, {.quality = quality, .pitch = 0.5f});
    Rendered r;
    for (int b = 0; b < kBlocks; ++b) {
        if (b == kGateFallBlock) {
            osc->fillInput(OscPin::Gate, 0.0f);
            osc->queueStreaming(OscPin::Gate, false);
        }
        osc->processBlock(kFrames);
        const auto left = osc->outputSamples(OscPin::LeftMono, kFrames);
        const auto right = osc->outputSamples(OscPin::Right, kFrames);
        r.left.insert(r.left.end(), left.begin(), left.end());
        r.right.insert(r.right.end(), right.begin(), right.end());
    }
    return r;
}

// The first output index from `from` on where a and b differ, or -1.
long firstDifference(const Rendered& a, const Rendered& b, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, a.left.size());
    for (size_t j = from; j < to; ++j) {
        if (std::memcmp(&a.left[j], &b.left[j], sizeof(float)) != 0 ||
            std::memcmp(&a.right[j], &b.right[j], sizeof(float)) != 0) {
            return static_cast<long>(j);
        }
    }
    return -1;
}

const WrapCase kWrapCases[] = {
    {37, 30011},  // a loop of some length at a fractional rate below one
    {37, 61937},  // above one
    {29, 11025},  // a quarter: many outputs within reach of every wrap
    {3, 27011},   // shorter than the sinc's reach
    {1, 52001},   // one sample, stepped over several times per output
    {300, 88200},  // longer than a block's steps, yet in the loop seam: runs through several wraps there
    {512, 96000},  // about the longest loop the seam holds for every kernel
    {700, 96000},  // longer than the seam: runs on the data, then on the seam through each wrap
};

TEST(LoopWrap, LoopedVoiceSoundsLikeItsLoopWrittenOut) {
    for (const WrapCase& c : kWrapCases) {
        const std::string font = writeWrapFont(c);
        for (int32_t quality : {0, 2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << "loop " << c.loopLength << " rate " << c.rate << " quality " << quality);
            const Rendered unrolled = render(font, Unrolled, quality);
            ASSERT_NE(unrolled.left[kBlocks * kFrames - 1], 0.0f);  // still inside the unrolled loop
            EXPECT_EQ(firstDifference(render(font, Looped1, quality), unrolled), -1) << "mode 1";
            EXPECT_EQ(firstDifference(render(font, LoopedPair, quality), render(font, UnrolledPair, quality)), -1)
                << "stereo pair, mode 1";
            // Mode 3 loops while the gate is high, then plays its tail:
            // taps past the loop end read the tail only once the gate is low.
            const Rendered looped3 = render(font, Looped3, quality);
            const size_t fall = kGateFallBlock * kFrames;
            EXPECT_EQ(firstDifference(looped3, unrolled, 0, fall), -1) << "mode 3, gate high";
            EXPECT_EQ(firstDifference(looped3, render(font, UnrolledThenTail, quality), fall), -1) << "mode 3, gate low";
        }
    }
}

}  // namespace
