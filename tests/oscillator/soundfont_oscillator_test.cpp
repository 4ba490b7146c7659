// The sample oscillator through the built library: a loader publishes the
// fixture font's id, the oscillator plays it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/soundfont/interpolation.h"
#include "tests/oscillator/sample_player_fixture.h"

using namespace osctest;
namespace k = ostra::soundfont;

namespace {

constexpr float kPanCentre = 0.70710778f;  // both gains at pan 0
constexpr int32_t kFrames = 64;

// Inverts the output path: dividing by the pan gain and multiplying by 65536 brings a float output
// back to 16-bit sample units. The index helper below then relies on A being a ramp that starts at
// 1000 and climbs 10 per sample, so a value of 1820 gives index 82. It means nothing for B, whose
// samples are negative.
float unscaled(float out, float gain) { return out / gain * 65536.0f; }
// Index into A of a centre-panned output sample.
long indexOf(float out) { return std::lround((unscaled(out, kPanCentre) - 1000.0f) / 10.0f); }

TEST(SampleOscillator, StartsExactlyAtTheStartForEveryQuality) {
    LoadedFont font(Plain);
    ASSERT_GE(font.id, 0);
    // 1, 3, 5 and 9 have no kernel of their own: the next test expects linear from them. They are
    // listed here so that the fallback is also checked at the first sample.
    for (int32_t quality : {0, 1, 2, 3, 4, 5, 8, 9}) {
        SCOPED_TRACE(quality);
        auto osc = makeOscillator(font.id, {.quality = quality});
        // Attached before the first block, so that the streaming state sent during that block is
        // recorded.
        ostra::host::Records oscSent(*osc);
        osc->processBlock(kFrames);
        const auto left = osc->outputSamples(OscPin::LeftMono, kFrames);
        const auto right = osc->outputSamples(OscPin::Right, kFrames);
        for (int j = 0; j < kFrames; ++j) {
            const float y = static_cast<float>(valueA(j)) * k::kScale16;
            if (quality == 8) {
                // Row 0 of the table is 1 at its centre and below 1e-7 elsewhere.
                ASSERT_NEAR(left[j], y * kPanCentre, 1e-6f) << j;
            } else {
                // Nearest, linear and cubic at fraction 0 give s[0] exactly.
                ASSERT_FLOAT_EQ(left[j], y * kPanCentre) << j;
            }
            // Exact equality is right here, because a centred zone uses the same gain on both
            // sides.
            ASSERT_EQ(left[j], right[j]) << j;
        }
        EXPECT_EQ(oscSent.outputStreaming(OscPin::LeftMono), true);
    }
}

// Half speed (increment 0x800000) on Q (k * k): every other output is at
// fraction 0.5, where the kernels differ.
TEST(SampleOscillator, QualityChoosesTheKernel) {
    LoadedFont font(Quad);
    // Pairs a quality value with the library kernel it must select. The kernel is called directly,
    // so the test compares the choice of kernel and does not repeat its arithmetic.
    struct Case {
        int32_t quality;
        float (*kernel)(const int16_t*, uint32_t);
    };
    const Case cases[] = {{0, k::nearestKernel}, {2, k::linearKernel}, {1, k::linearKernel}, {3, k::linearKernel},
                          {5, k::linearKernel}, {9, k::linearKernel}, {4, k::cubicKernel}};
    // The 8 zeros in front let a kernel read neighbours before the first sample without leaving
    // the vector. The largest square, 179 * 179 = 32041, still fits in int16_t; from 182 on it
    // would not.
    std::vector<int16_t> q(8 + 180 + 8, 0);
    for (int i = 0; i < 180; ++i) q[8 + i] = static_cast<int16_t>(i * i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        // Pitch 0.5 plays this font at its own rate and 0.1 is one octave, so 0.4 gives the half
        // speed.
        auto osc = makeOscillator(font.id, {.quality = c.quality, .pitch = 0.4f});
        osc->processBlock(kFrames);
        const auto left = osc->outputSamples(OscPin::LeftMono, kFrames);
        // Starts at source index 1, so that a real sample lies before the first point compared.
        for (int j = 2; j < kFrames; ++j) {
            // Output j sits at source position j / 2. For j = 5 that is index 2 and a half: linear
            // lies midway between 4 and 9, at 6.5. The expected value gets only the pan gain, as
            // the kernel's result already carries the 16-bit scale.
            const float want = c.kernel(q.data() + 8 + j / 2, (j % 2) ? 0x800000u : 0u) * kPanCentre;
            ASSERT_FLOAT_EQ(left[j], want) << j;
        }
    }
    // Sinc: between the samples of a parabola it lands near the curve
    // ((i + 0.5)^2), where linear is 0.25 above it.
    auto osc = makeOscillator(font.id, {.quality = 8, .pitch = 0.4f});
    osc->processBlock(kFrames);
    const auto left = osc->outputSamples(OscPin::LeftMono, kFrames);
    // Only odd outputs fall between samples. The first, j = 9, is at 4.5: the curve gives 20.25
    // and linear would give 20.5. The tolerance of 0.12 is under half of that gap, so a fall back
    // to linear fails.
    for (int j = 9; j < 50; j += 2) {
        const double i = j / 2 + 0.5;
        EXPECT_NEAR(unscaled(left[j], kPanCentre), i * i, 0.12) << j;
    }
}

TEST(SampleOscillator, PitchSetsTheRate) {
    struct Case {
        const char* name;
        int32_t program;
        float pitch;
        double rate;
    };
    // One octave is 0.1 of pitch, which makes a semitone 1/120. The last case keeps the octave-up
    // pitch but expects rate 1.
    const Case cases[] = {
        {"octave up", Plain, 0.6f, 2.0},
        {"semitone up", Plain, 0.5f + 1.0f / 120.0f, std::pow(2.0, 1.0 / 12.0)},
        {"octave down", Plain, 0.4f, 0.5},
        {"scaleTuning 0 ignores pitch", Scale0, 0.6f, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedFont font(c.program);
        auto osc = makeOscillator(font.id, {.quality = 0, .pitch = c.pitch});
        osc->processBlock(kFrames);
        const auto left = osc->outputSamples(OscPin::LeftMono, kFrames);
        for (int j = 0; j < 60; ++j) {
            // Nearest may pick the sample on either side of a fractional position, so the index
            // may differ from the floor by one. Octave down at j = 1 is position 0.5, where both 0
            // and 1 pass.
            ASSERT_NEAR(double(indexOf(left[j])), std::floor(j * c.rate), 1.01) << j;
        }
    }
}

// Which of A (positive) and B (negative) sounds.
char sounding(AudioModule& osc) {
    // Looks only at the first output of the last block processed, so a block must have run before.
    // Exact zero counts as silence.
    const float y = osc.outputSamples(OscPin::LeftMono, 1)[0];
    return y > 0 ? 'A' : y < 0 ? 'B' : '-';
}

TEST(SampleOscillator, KeyAndVelocitySelectZones) {
    struct Case {
        int32_t program;
        float pitch;
        float velocity;
        char expected;
    };
    // Turns a key number into a pitch value: key 69 is 0.5 and 120 keys span 1.0. Read backwards,
    // pitch -1.0 is key -111 and 2.0 is key 249, which is why both need clamping in the cases
    // below.
    const auto pitchFor = [](double key) { return static_cast<float>((key - 69.0) / 120.0 + 0.5); };
    const Case cases[] = {
        {KeySplit, pitchFor(60.5), 0.8f, 'B'},   // halves round up: key 61
        {KeySplit, pitchFor(60.49), 0.8f, 'A'},  // key 60
        {Extremes, -1.0f, 0.8f, 'A'},            // clamped to key 0
        {Extremes, 2.0f, 0.8f, 'B'},             // clamped to key 127
        {VelSplit, 0.5f, 0.8f, 'B'},             // 0.8 x 127 = 101.6: velocity 101
        {VelSplit, 0.5f, 0.79f, 'A'},            // 100.33: velocity 100
        {VelSplit, 0.5f, 5.0f, 'B'},             // clamped to 127
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "program " << c.program << " pitch " << c.pitch << " velocity " << c.velocity);
        LoadedFont font(c.program);
        auto osc = makeOscillator(font.id, {.quality = 2, .pitch = c.pitch, .velocity = c.velocity});
        osc->processBlock(kFrames);
        EXPECT_EQ(sounding(*osc), c.expected);
    }
}

TEST(SampleOscillator, PanGainsAndStereoPairs) {
    {
        LoadedFont font(PanRight);
        auto osc = makeOscillator(font.id, {});
        osc->processBlock(8);
        const float y = static_cast<float>(valueA(0)) * k::kScale16;
        EXPECT_FLOAT_EQ(osc->outputSamples(OscPin::Right, 1)[0] / y, 1.00000095f);
        // Full right does not mute the left side completely. The tolerance is about a hundredth of
        // the expected gain, so a left gain of exactly 0 would fail here.
        EXPECT_NEAR(osc->outputSamples(OscPin::LeftMono, 1)[0] / y, 9.6e-7f, 1e-8f);
    }
    LoadedFont font(Pair);  // the zone names the left sample
    auto osc = makeOscillator(font.id, {});
    osc->processBlock(kFrames);
    const auto left = osc->outputSamples(OscPin::LeftMono, kFrames);
    const auto right = osc->outputSamples(OscPin::Right, kFrames);
    for (int j = 0; j < kFrames; ++j) {
        // The pair plays at unit gain, without the centre-pan factor. Over this block the right
        // values run from 5000 to 5630 and the left from 9000 to 9630, so swapped channels cannot
        // pass.
        ASSERT_EQ(right[j], static_cast<float>(5000 + 10 * j) * k::kScale16) << j;
        ASSERT_EQ(left[j], static_cast<float>(9000 + 10 * j) * k::kScale16) << j;
    }
}

// Source index (0 = start of A) of every output sample over `blocks` blocks.
std::vector<int> indexTrace(AudioModule& osc, int blocks, const std::vector<int>& gateLowFromBlock = {}) {
    std::vector<int> trace;
    for (int b = 0; b < blocks; ++b) {
        // The vector serves as an optional number: empty leaves the gate alone, and otherwise only
        // its first element is used, as the block before which the gate goes low.
        if (!gateLowFromBlock.empty() && b == gateLowFromBlock[0]) {
            osc.fillInput(OscPin::Gate, 0.0f);
            osc.queueStreaming(OscPin::Gate, false);
        }
        osc.processBlock(kFrames);
        for (float y : osc.outputSamples(OscPin::LeftMono, kFrames)) {
            const float v = unscaled(y, kPanCentre);
            // -1 marks silence. It cannot be confused with a sample of A, whose values start at
            // 1000.
            trace.push_back(v == 0.0f ? -1 : static_cast<int>(indexOf(y)));
        }
    }
    return trace;
}

TEST(SampleOscillator, LoopModes) {
    // Loop points relative to the start of A, the same origin that the index trace uses.
    const int loopStart = kLoopStartA - kStartA, loopEnd = kLoopEndA - kStartA, end = kEndA - kStartA;
    {
        SCOPED_TRACE("mode 1 loops for ever, also with the gate low");
        LoadedFont font(Loop1);
        auto osc = makeOscillator(font.id, {});
        const auto trace = indexTrace(*osc, 40, {2});
        for (size_t j = 0; j < trace.size(); ++j) {
            // The loop end is exclusive: output number loopEnd already plays loopStart again. The
            // gate falls at block 2, output 128, and must leave this sequence unchanged.
            const int want = j < size_t(loopEnd) ? int(j) : loopStart + int(j - loopEnd) % (loopEnd - loopStart);
            ASSERT_EQ(trace[j], want) << j;
        }
    }
    {
        SCOPED_TRACE("mode 3 leaves the loop at its end once the gate is low, then stops");
        LoadedFont font(Loop3);
        auto osc = makeOscillator(font.id, {});
        ostra::host::Records oscSent(*osc);
        const auto trace = indexTrace(*osc, 8, {4});  // gate falls at output 256
        const int fall = 4 * kFrames;
        int j = 0;
        for (; j < fall; ++j) {
            ASSERT_EQ(trace[j], j < loopEnd ? j : loopStart + (j - loopEnd) % (loopEnd - loopStart)) << j;
        }
        // From the fall on: to the loop end, then on through to the end.
        int expected = trace[fall - 1] + 1;
        // j carries on from the loop above, so the trace is checked without a gap. The note must
        // pass the loop end without jumping back.
        for (; expected < end; ++j, ++expected) ASSERT_EQ(trace[j], expected == loopEnd ? loopEnd : expected) << j;
        // j now stands at the first output after the end of the sample, and everything from there
        // on must be silent.
        for (; j < int(trace.size()); ++j) ASSERT_EQ(trace[j], -1) << j;
        EXPECT_EQ(oscSent.outputStreaming(OscPin::LeftMono), false);
        EXPECT_EQ(oscSent.outputStreaming(OscPin::Right), false);
    }
    {
        SCOPED_TRACE("mode 0 plays once; the last voice ending stops both outputs streaming");
        LoadedFont font(Plain);
        auto osc = makeOscillator(font.id, {.quality = 8});
        ostra::host::Records oscSent(*osc);
        osc->processBlock(kFrames);
        EXPECT_EQ(oscSent.outputStreaming(OscPin::LeftMono), true);
        // With the block above this makes 320 outputs. The last block, outputs 256 to 319, must be
        // silent throughout, so the voice has to be finished before it.
        for (int b = 0; b < 4; ++b) osc->processBlock(kFrames);
        EXPECT_EQ(oscSent.outputStreaming(OscPin::LeftMono), false);
        EXPECT_EQ(oscSent.outputStreaming(OscPin::Right), false);
        EXPECT_EQ(osc->outputSamples(OscPin::LeftMono, kFrames), std::vector<float>(kFrames, 0.0f));
    }
}

TEST(SampleOscillator, GateAndTriggerEdges) {
    LoadedFont font(Loop1);
    auto osc = makeOscillator(font.id, {});
    osc->processBlock(kFrames);  // note started at 0, now at index 64
    osc->processBlock(10);
    // A fall of the gate stops nothing.
    osc->fillInput(OscPin::Gate, 0.0f);
    // Announces the input as static, so the module learns of the new level through this event.
    osc->queueStreaming(OscPin::Gate, false);
    osc->processBlock(4);
    EXPECT_NE(osc->outputSamples(OscPin::LeftMono, 4)[3], 0.0f);
    // A streaming gate rising at sample 5 restarts the note exactly there.
    osc->fillInput(OscPin::Gate, 0.0f);
    for (int j = 5; j < kFrames; ++j) osc->input(OscPin::Gate)[j] = 1.0f;
    // Declares the gate as changing within the block, so the edge has to be found in the samples
    // themselves.
    osc->queueStreaming(OscPin::Gate, true);
    osc->processBlock(kFrames);
    auto left = osc->outputSamples(OscPin::LeftMono, kFrames);
    // 64 + 10 + 4 = 78 samples were played before this block, so its sample 4 is index 82. This
    // shows that the low gate neither stopped nor delayed the old note.
    EXPECT_EQ(indexOf(left[4]), 82);  // the old note
    for (int j = 5; j < 20; ++j) ASSERT_EQ(indexOf(left[j]), j - 5) << j;
    // Gate held static and high: each rise of the trigger restarts.
    osc->fillInput(OscPin::Gate, 1.0f);
    osc->queueStreaming(OscPin::Gate, false);
    osc->fillInput(OscPin::Trigger, 0.0f);
    osc->queueStreaming(OscPin::Trigger, false);
    // Runs one block with the trigger low, so that the next level is a rise.
    osc->processBlock(kFrames);
    osc->fillInput(OscPin::Trigger, 1.0f);
    // The whole buffer is already 1, but the event is stamped at sample 7. The restart must follow
    // the event's time and not the start of the block.
    osc->queueStreaming(OscPin::Trigger, false, 7);
    osc->processBlock(kFrames);
    left = osc->outputSamples(OscPin::LeftMono, kFrames);
    EXPECT_NE(indexOf(left[6]), 0);
    for (int j = 7; j < 20; ++j) ASSERT_EQ(indexOf(left[j]), j - 7) << j;
}

TEST(SampleOscillator, OnOffZeroSilencesAndSleeps) {
    LoadedFont font(Loop1);
    auto osc = makeOscillator(font.id, {});
    ostra::host::Records oscSent(*osc);
    osc->processBlock(kFrames);
    // The switch takes effect at sample 10 of the next block, so sample 9 must still sound and
    // sample 10 must not.
    osc->queueInt(OscPin::OnOff, 0, 10);
    osc->processBlock(kFrames);
    const auto left = osc->outputSamples(OscPin::LeftMono, kFrames);
    EXPECT_NE(left[9], 0.0f);
    for (int j = 10; j < kFrames; ++j) ASSERT_EQ(left[j], 0.0f) << j;
    EXPECT_EQ(oscSent.outputStreaming(OscPin::LeftMono), false);
    // Sleep need not come in the block that goes silent; the module has three further blocks to
    // reach it.
    for (int b = 0; b < 3; ++b) osc->processBlockUnlessAsleep(kFrames);
    EXPECT_TRUE(osc->isAsleep());
}

TEST(SampleOscillator, DrumTrackingKeysByPitchAlone) {
    // "Pitch" at key 57 and "Mod" two octaves: Loop mode keys at 81 (B),
    // Drum mode at 57 (A); both play an octave above the root, from the start.
    struct Case {
        int32_t tracking;
        char expected;
    };
    for (const Case c : {Case{0, 'B'}, Case{1, 'A'}}) {
        SCOPED_TRACE(c.tracking);
        LoadedFont font(KeySplit);
        // Pitch 0.4 is key 57, and 0.2 of "Mod" adds 24 keys, giving 81. That is 12 above key 69,
        // hence double speed in both modes, while the zone depends on the tracking.
        auto osc = makeOscillator(font.id, {.quality = 0, .pitch = 0.4f, .mod = 0.2f, .tracking = c.tracking});
        osc->processBlock(kFrames);
        EXPECT_EQ(sounding(*osc), c.expected);
        const auto left = osc->outputSamples(OscPin::LeftMono, kFrames);
        EXPECT_NEAR(std::fabs(unscaled(left[0], kPanCentre)), 1000.0f, 0.01f);
        for (int j = 1; j < 20; ++j) {
            // Double speed moves two source samples, or 20 units, per output. The tolerance allows
            // one source sample of 10 for rounding. Magnitudes are compared because B is negative.
            ASSERT_NEAR(std::fabs(unscaled(left[j], kPanCentre)), 1000.0f + 20.0f * float(j), 10.5f) << j;
        }
    }
}

TEST(SampleOscillator, WiredToALoaderAndOutlivingIt) {
    auto loader = makeLoader();
    AudioModule osc(ostra::test::pluginLibrary(), "SampleOscillator3");
    // The gate stays low until the id has arrived, so that the rise further down is what starts
    // the note.
    osc.fillInput(OscPin::Gate, 0.0f);
    osc.queueInt(OscPin::Quality, 0);
    osc.queueInt(OscPin::OnOff, 1);
    ostra::host::Graph graph;
    graph.connect(*loader, LoaderPin::SampleId, osc, OscPin::SampleId);
    loader->queueText(LoaderPin::Filename, playerFontPath().filename().string());
    loader->queueInt(LoaderPin::Patch, Loop1);
    graph.processBlock(kFrames);  // the loader runs first: its id reaches the oscillator in this block
    EXPECT_EQ(osc.lastEvents().back().pinId, OscPin::SampleId);
    osc.fillInput(OscPin::Gate, 1.0f);
    osc.queueStreaming(OscPin::Gate, false);
    graph.processBlock(kFrames);
    EXPECT_EQ(indexOf(osc.outputSamples(OscPin::LeftMono, 1)[0]), 0);
    // The oscillator holds its own reference: the font stays while it plays.
    loader.reset();
    // The oscillator is now run directly, as the graph was connected to the loader that has just
    // been destroyed. 50 blocks are 3200 samples, enough to go round the loop many times.
    for (int b = 0; b < 50; ++b) osc.processBlock(kFrames);
    const auto left = osc.outputSamples(OscPin::LeftMono, kFrames);
    for (float y : left) {
        // Every sample must lie within the loop, start included and end excluded. Silence would
        // give a negative index and fail here.
        ASSERT_GE(indexOf(y), long(kLoopStartA - kStartA));
        ASSERT_LT(indexOf(y), long(kLoopEndA - kStartA));
    }
}

}  // namespace
