// "QvPrgChange", audio side: the start-up pulse of each mode, program-change
// pulses, the value held until a note, and when "Rnd out" is drawn.
#include <cmath>
#include <set>

#include "modules/control/control_pins.h"
#include "tests/control/control_fixture.h"

namespace ostra::control_test {
namespace {

using control::PrgChPin;

constexpr int32_t kPrgReset = PrgChPin::PrgReset;
constexpr int32_t kValue = PrgChPin::Value;
constexpr int32_t kTimeMs = PrgChPin::TimeMs;
constexpr int32_t kOut = PrgChPin::PrgChValue;
constexpr int32_t kMidiIn = PrgChPin::MidiIn;
constexpr int32_t kMode = PrgChPin::Mode;
constexpr int32_t kRndOut = PrgChPin::RndOut;
constexpr int32_t kFloatTrigger = PrgChPin::FloatTrigger;
constexpr int32_t kZeroTimeMs = PrgChPin::ZeroValueTimeMs;
constexpr int32_t kFrames = 64;
// "Time ms" 0.2 at 44.1 kHz: trunc(0.2 x 441) samples.
constexpr size_t kPulse = 88;

struct PrgCh {
    // The block size has to be known when the host module is built, while the mode is queued
    // afterwards and is in place for the first block.
    explicit PrgCh(int32_t mode, int32_t maxBlock = kFrames) : m(test::pluginLibrary(), "QvPrgChange", settings(maxBlock)) {
        m.queueInt(kMode, mode);
    }
    // Static because it is called while m is still being constructed.
    static host::HostSettings settings(int32_t maxBlock) {
        host::HostSettings s;
        s.maxBlockSize = maxBlock;
        return s;
    }
    // Runs the start-up pulse (88 samples of the default times) to its end.
    void startUp() { run(3); }
    std::vector<float> run(int blocks) { return runBlocks(m, kOut, blocks, kFrames); }
    host::AudioModule m;
    // Must stay declared after m: members are built in declaration order and destroyed in reverse,
    // so the records are attached to a finished module and go before it.
    host::Records sent{m};
};

// One of the 32768 values g x 65538 (in single precision) can give.
bool isRandomValue(int32_t r) {
    // This is g = 32767, whose product rounds to 2^31 and wraps. Its negative sign would fail the
    // range test below.
    if (r == INT32_MIN) return true;
    // Recovers g by division, then repeats the multiplication to see whether it lands on r.
    // 2147418112 gives g = 32766 and is accepted; 65539 gives g = 1, whose product is 65538, and
    // is refused.
    const double g = std::round(r / 65538.0);
    return g >= 0 && g <= 32767 && static_cast<int32_t>(static_cast<float>(g) * 65538.0f) == r;
}

TEST(PrgChange, PluginInitPulseEndsAfterACallWithAsManyZerosAsItsLength) {
    struct Case {
        int32_t frames;
        int64_t stopBlock;  // 88 values, then zeros until one call has >= its length in total
    };
    // With 64 samples a block, block 0 is all pulse, block 1 holds the last 24 values and 40
    // zeros, and 40 is less than 64, so the stop waits for block 2. With 8, the pulse ends exactly
    // with block 10 and block 11 is the first of zeros.
    const Case cases[] = {{64, 2}, {32, 3}, {16, 6}, {8, 11}, {128, 1}};
    for (const Case& c : cases) {
        PrgCh p(0, c.frames);
        const std::vector<float> out = runBlocks(p.m, kOut, static_cast<int>(c.stopBlock) + 1, c.frames);
        EXPECT_TRUE(allEqual(out, 0, kPulse, 1.0f)) << c.frames;
        EXPECT_TRUE(allEqual(out, kPulse, out.size(), 0.0f)) << c.frames;
        EXPECT_EQ(lastStopBlock(p.sent, kOut), c.stopBlock) << c.frames;
    }
}

TEST(PrgChange, StartUpPulseIsZerosTimedByZeroValueTimeInEveryModeButPluginInit) {
    for (int32_t mode = 0; mode <= 5; ++mode) {
        PrgCh p(mode);
        p.m.fillInput(kValue, 0.75f);
        p.m.fillInput(kZeroTimeMs, 0.4f);  // 176 samples
        const std::vector<float> out = p.run(4);
        // Modes 1 to 5 give 176 zeros, which end 16 samples before block 2 does; that is short of
        // 64, so they stop in block 3. Mode 0 keeps the 88 samples of "Time ms" and stops in block
        // 2.
        const size_t ones = mode == 0 ? kPulse : 0;
        EXPECT_TRUE(allEqual(out, 0, ones, 0.75f)) << mode;
        EXPECT_TRUE(allEqual(out, ones, out.size(), 0.0f)) << mode;
        EXPECT_EQ(lastStopBlock(p.sent, kOut), mode == 0 ? 2 : 3) << mode;
    }
}

TEST(PrgChange, HostPrgChIgnoresResetsDuringStartUpThenPulsesAtEachUpdate) {
    PrgCh p(1);
    p.m.fillInput(kValue, 0.5f);
    p.run(1);
    // Offset 10 of block 1 is sample 74, still inside the 88 samples of start-up. Had the reset
    // counted, 0.5 would show up in the output.
    p.m.queueInt(kPrgReset, 7, 10);  // during the start-up pulse
    std::vector<float> out = p.run(2);
    EXPECT_TRUE(allEqual(out, 0, out.size(), 0.0f));
    EXPECT_EQ(lastStopBlock(p.sent, kOut), 2);

    p.m.queueInt(kPrgReset, 7, 16);  // the same value: the update is what counts
    out = p.run(3);
    EXPECT_TRUE(allEqual(out, 0, 16, 0.0f));
    EXPECT_TRUE(allEqual(out, 16, 16 + kPulse, 0.5f));
    EXPECT_TRUE(allEqual(out, 16 + kPulse, out.size(), 0.0f));
    // The pulse starts at sample 16 of block 3 and ends at sample 40 of block 4. The 24 zeros left
    // there are fewer than 64, so the stop comes in block 5.
    EXPECT_EQ(lastStopBlock(p.sent, kOut), 5);
}

TEST(PrgChange, HostPrgChResetRestartsARunningPulse) {
    PrgCh p(1);
    p.startUp();
    p.m.queueInt(kPrgReset, 1, 0);
    p.run(1);  // 64 of the 88 samples
    p.m.queueInt(kPrgReset, 2, 4);
    const std::vector<float> out = p.run(3);
    // The first pulse had 24 samples left. The reset at sample 4 starts a full 88 again, so the
    // ones run without a gap up to sample 92.
    EXPECT_TRUE(allEqual(out, 0, 4 + kPulse, 1.0f));
    EXPECT_TRUE(allEqual(out, 4 + kPulse, out.size(), 0.0f));
}

TEST(PrgChange, MidiPrgChHoldsValueUntilANoteOnWithVelocity) {
    PrgCh p(2);
    p.m.fillInput(kValue, 0.75f);
    p.startUp();

    p.m.queueInt(kPrgReset, 3, 8);
    std::vector<float> out = p.run(1);
    EXPECT_TRUE(allEqual(out, 0, 8, 0.0f));
    EXPECT_TRUE(allEqual(out, 8, kFrames, 0.75f));
    EXPECT_EQ(p.sent.outputStreaming(kOut), true);

    // None of these ends the hold.
    p.m.queueMidi(kMidiIn, {0x90, 60, 0}, 2);
    // The rows around this one are a note on with velocity 0, a note off, a note on cut short
    // before its velocity, and another reset while the value is held.
    p.m.queueMidi(kMidiIn, {0x80, 60, 64}, 3);
    p.m.queueMidi(kMidiIn, {0x90, 60}, 4);
    p.m.queueInt(kPrgReset, 4, 5);
    // Emptied so that any streaming change in the next block, even a repeated declaration, would
    // be seen.
    p.sent.clear();
    out = p.run(1);
    EXPECT_TRUE(allEqual(out, 0, kFrames, 0.75f));
    EXPECT_TRUE(p.sent.streamingRecords.empty());

    // The low four bits of the status byte are the channel, so 0x93 is a note on as much as 0x90
    // is.
    p.m.queueMidi(kMidiIn, {0x93, 60, 64}, 10);
    out = p.run(1);
    EXPECT_TRUE(allEqual(out, 0, 10, 0.75f));
    EXPECT_TRUE(allEqual(out, 10, kFrames, 0.0f));
    ASSERT_FALSE(p.sent.streamingRecords.empty());
    EXPECT_FALSE(p.sent.streamingRecords.back().streaming);
    // The hold ends at the note's own sample and the output stops streaming there, without the run
    // of zeros that follows a timed pulse.
    EXPECT_EQ(p.sent.streamingRecords.back().offset, 10);
}

TEST(PrgChange, MidiRndDrawsAtEachNoteOnWithVelocityOnly) {
    PrgCh p(3);
    p.startUp();
    p.sent.clear();
    p.m.queueMidi(kMidiIn, {0x90, 60, 100}, 1);
    p.m.queueMidi(kMidiIn, {0x80, 60, 0}, 3);
    p.m.queueMidi(kMidiIn, {0x90, 61, 0}, 4);
    p.m.queueMidi(kMidiIn, {0x9F, 62, 1}, 5);
    p.m.queueMidi(kMidiIn, {0xB0, 7, 100}, 7);
    p.m.queueMidi(kMidiIn, {0x95, 63, 127}, 9);
    p.run(1);
    // A set, because one draw may be sent more than once at the same offset; what counts is which
    // events drew.
    std::set<int32_t> offsets;
    for (const host::PinValueRecord& r : p.sent.valuesOf(kRndOut)) offsets.insert(r.offset);
    EXPECT_EQ(offsets, (std::set<int32_t>{1, 5, 9}));
    for (int32_t r : intsSent(p.sent, kRndOut)) EXPECT_TRUE(isRandomValue(r)) << r;
}

TEST(PrgChange, ManualRndDrawsOnNonZeroTriggerUpdatesAfterStartUp) {
    struct Case {
        bool afterStartUp;
        float trigger;
        bool draws;
    };
    // Any non-zero trigger draws, negative ones included. In the last case just 64 of the 88
    // start-up samples have passed, so the trigger is ignored.
    const Case cases[] = {{true, 0.5f, true}, {true, -1.0f, true}, {true, 0.0f, false}, {false, 0.5f, false}};
    for (const Case& c : cases) {
        PrgCh p(4);
        p.run(c.afterStartUp ? 3 : 1);
        p.sent.clear();
        p.m.queueFloat(kFloatTrigger, c.trigger, 6);
        p.run(1);
        EXPECT_EQ(!p.sent.valuesOf(kRndOut).empty(), c.draws) << c.trigger << " " << c.afterStartUp;
    }
}

TEST(PrgChange, OnlyInitRndDrawsAtStartUp) {
    for (int32_t mode = 0; mode <= 5; ++mode) {
        PrgCh p(mode);
        p.run(1);
        std::vector<int32_t> sent = intsSent(p.sent, kRndOut);
        ASSERT_FALSE(sent.empty()) << mode;
        EXPECT_EQ(sent.front(), 0) << mode;  // the output's announcement at graph start
        sent.erase(sent.begin());
        if (mode != 5) {
            EXPECT_TRUE(sent.empty()) << mode;
            continue;
        }
        // Sent even when the draw equals the value held: at least once.
        ASSERT_FALSE(sent.empty());
        // Several sends must repeat one draw; differing values would mean that start-up drew more
        // than once.
        for (int32_t r : sent) EXPECT_EQ(r, sent.back());
        EXPECT_TRUE(isRandomValue(sent.back()));
    }
}

}  // namespace
}  // namespace ostra::control_test
