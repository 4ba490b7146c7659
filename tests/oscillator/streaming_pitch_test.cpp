// Streaming "Pitch" and "Mod" through the built library, against a
// per-sample reference: a second oscillator fed the same inputs one sample
// per block, each as a static value, so that every sample takes the
// fixed-rate path with the increment of that sample's pitch. The streaming
// routines must give the same bits over vibrato, bends, loops in both modes,
// stops at the end, gate edges inside a block and stereo pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/oscillator/sample_player_fixture.h"

using namespace osctest;

namespace {

// Each case lasts a whole number of these blocks, so the block copies in streamed() end exactly at
// the end of the input vectors.
constexpr int32_t kFrames = 64;

// One value per sample in each vector. All three have the same length, blocks * kFrames, and both
// oscillators read the same instance, so a difference in output cannot come from the inputs.
struct Inputs {
    std::vector<float> pitch, mod, gate;
};

struct StreamCase {
    const char* name;
    int32_t program;
    int blocks;
    // inputsOf() sets pitch 0.5, mod 0 and gate 1 before each call, so a case writes only the
    // inputs it moves. The value must depend on n alone.
    std::function<void(int n, float& pitch, float& mod, float& gate)> at;  // the inputs at sample n
};

Inputs inputsOf(const StreamCase& c) {
    Inputs in;
    for (int n = 0; n < c.blocks * kFrames; ++n) {
        float pitch = 0.5f, mod = 0.0f, gate = 1.0f;
        c.at(n, pitch, mod, gate);
        in.pitch.push_back(pitch);
        in.mod.push_back(mod);
        in.gate.push_back(gate);
    }
    return in;
}

// Builds a fresh oscillator, so no voice carries over from one run to the next. The two sides
// differ only in the streaming state their pins start with. The trigger stays at 1, which leaves
// the gate as the only source of edges.
std::unique_ptr<AudioModule> oscillator(int32_t id, int32_t quality, bool streams) {
    auto osc = std::make_unique<AudioModule>(ostra::test::pluginLibrary(), "SampleOscillator3");
    osc->setInitialStreaming(OscPin::Pitch, streams);
    osc->setInitialStreaming(OscPin::Mod, streams);
    osc->setInitialStreaming(OscPin::Gate, streams);
    osc->fillInput(OscPin::Trigger, 1.0f);
    osc->fillInput(OscPin::Velocity, 0.8f);
    osc->queueInt(OscPin::SampleId, id);
    osc->queueInt(OscPin::Quality, quality);
    osc->queueInt(OscPin::SampleTracking, 0);
    osc->queueInt(OscPin::OnOff, 1);
    return osc;
}

struct Output {
    std::vector<float> left, right;
};

// Blocks of kFrames with all three inputs streaming.
Output streamed(int32_t id, int32_t quality, const Inputs& in) {
    auto osc = oscillator(id, quality, true);
    Output out;
    for (size_t at = 0; at < in.pitch.size(); at += kFrames) {
        std::memcpy(osc->input(OscPin::Pitch), &in.pitch[at], kFrames * sizeof(float));
        std::memcpy(osc->input(OscPin::Mod), &in.mod[at], kFrames * sizeof(float));
        std::memcpy(osc->input(OscPin::Gate), &in.gate[at], kFrames * sizeof(float));
        osc->processBlock(kFrames);
        const auto l = osc->outputSamples(OscPin::LeftMono, kFrames), r = osc->outputSamples(OscPin::Right, kFrames);
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
    }
    return out;
}

// One sample per block, every input a static value.
Output reference(int32_t id, int32_t quality, const Inputs& in) {
    auto osc = oscillator(id, quality, false);
    Output out;
    for (size_t n = 0; n < in.pitch.size(); ++n) {
        // The value must be in the buffer before the event that announces it is queued for the
        // same one-sample block.
        osc->fillInput(OscPin::Pitch, in.pitch[n]);
        osc->fillInput(OscPin::Mod, in.mod[n]);
        osc->fillInput(OscPin::Gate, in.gate[n]);
        osc->queueStreaming(OscPin::Pitch, false);
        osc->queueStreaming(OscPin::Mod, false);
        // Pitch and mod are announced for every sample, the gate only at the start and when it
        // changes, so a gate event here means a real edge. The exact comparison works because the
        // cases give only 0 or 1.
        if (n == 0 || in.gate[n] != in.gate[n - 1]) osc->queueStreaming(OscPin::Gate, false);
        osc->processBlock(1);
        out.left.push_back(osc->outputSamples(OscPin::LeftMono, 1)[0]);
        out.right.push_back(osc->outputSamples(OscPin::Right, 1)[0]);
    }
    return out;
}

// Index of the first sample where either channel differs, or -1. Comparing bytes is stricter than
// comparing floats: 0.0 and -0.0 count as different. Both outputs must have the same length, since
// only a.left sets the bound.
long firstDifference(const Output& a, const Output& b) {
    for (size_t j = 0; j < a.left.size(); ++j) {
        if (std::memcmp(&a.left[j], &b.left[j], sizeof(float)) != 0 ||
            std::memcmp(&a.right[j], &b.right[j], sizeof(float)) != 0) {
            return static_cast<long>(j);
        }
    }
    return -1;
}

// Rises from 0 to 1 over the first half of the period and falls back over the second: with period
// 200, n = 50 gives 0.5, n = 100 gives 1 and n = 150 gives 0.5 again. n must not be negative.
float triangle(int n, int period) {
    const float phase = static_cast<float>(n % period) * (2.0f / static_cast<float>(period));
    return phase < 1.0f ? phase : 2.0f - phase;
}

// A pitch step of 0.1 is one octave, so the first case, 0.002 either way, swings by about 24
// cents.
const StreamCase kStreamCases[] = {
    {"vibrato on Pitch, mode 1 looping", Loop1, 16,
     [](int n, float& pitch, float&, float&) { pitch = 0.5f + 0.004f * (triangle(n, 200) - 0.5f); }},
    {"a bend on Mod an octave up, mode 1 looping fast", Loop1, 16,
     [](int n, float&, float& mod, float&) { mod = static_cast<float>(n) * (0.1f / 1024.0f); }},
    {"mode 3: vibrato, the gate falls mid-block, out of the loop to the end", Loop3, 12,
     [](int n, float& pitch, float&, float& gate) {
         pitch = 0.52f + 0.01f * (triangle(n, 96) - 0.5f);
         // Sample 300 is offset 44 of the fifth block (4 * 64 + 44).
         gate = n < 300 ? 1.0f : 0.0f;
     }},
    {"mode 0 plays once and stops at the end, pitch rising", Plain, 8,
     [](int n, float& pitch, float&, float&) { pitch = 0.5f + static_cast<float>(n) * 2e-5f; }},
    {"gate edges inside blocks restart the note", Loop1, 12,
     [](int n, float& pitch, float& mod, float& gate) {
         pitch = 0.5f + 0.006f * (triangle(n, 150) - 0.5f);
         mod = -0.002f;
         // 181 shares no factor with 64, so the edges fall at changing offsets: the gate rises at
         // 181 (offset 53 of its block), then at 362 (offset 42).
         gate = (n % 181) < 140 ? 1.0f : 0.0f;
     }},
    {"a stereo pair under vibrato", Pair, 12,
     [](int n, float& pitch, float&, float&) { pitch = 0.5f + 0.01f * (triangle(n, 130) - 0.5f); }},
    {"jumps far up and down (the increment's clamps) and a standstill", Loop1, 8,
     [](int n, float& pitch, float&, float&) {
         // Segments of 37 samples put the jumps inside blocks. 1.3 asks for 8 octaves up and -2.0
         // for 25 down; the other two segments in four ramp up from 0.5.
         pitch = (n / 37) % 4 == 0 ? 1.3f : (n / 37) % 4 == 1 ? -2.0f : 0.5f + 0.001f * static_cast<float>(n % 37);
     }},
};

TEST(StreamingPitch, MatchesThePerSampleReferenceBitForBit) {
    for (const StreamCase& c : kStreamCases) {
        LoadedFont font(c.program);
        ASSERT_GE(font.id, 0);
        const Inputs in = inputsOf(c);
        for (int32_t quality : {0, 2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << c.name << ", quality " << quality);
            const Output want = reference(font.id, quality, in);
            const Output got = streamed(font.id, quality, in);
            long sounding = 0;
            for (float y : want.left) sounding += y != 0.0f;
            // Two silent outputs would also match bit for bit, so the reference must sound for
            // more than one block's worth of samples.
            EXPECT_GT(sounding, kFrames);
            EXPECT_EQ(firstDifference(got, want), -1);
        }
    }
}

}  // namespace
