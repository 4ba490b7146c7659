// "VELDRANO VOICE ID": the gain each activation of a voice picks, zeros and
// sleeping for ended voices and when switched off. The host's "Voice/Active"
// for the instance's voice arrives as a value on "VoiceReset".
#include "modules/control/control_pins.h"
#include "tests/control/control_fixture.h"

namespace ostra::control_test {
namespace {

using control::RndVoicePin;

constexpr int32_t kVoiceReset = RndVoicePin::VoiceReset;
constexpr int32_t kOut = RndVoicePin::ResetVoice;
constexpr int32_t kRnd = RndVoicePin::Rnd;
constexpr int32_t kMul = RndVoicePin::Mul;
constexpr int32_t kMulRnd = RndVoicePin::MulRnd;
constexpr int32_t kOn = RndVoicePin::On;
constexpr int32_t kFrames = 32;

struct Voice {
    Voice() : m(test::pluginLibrary(), "VELDRANO VOICE ID") { m.processBlock(kFrames); }
    void setActive(float value) { m.queueFloat(kVoiceReset, value); }
    // One block; true when every sample of it is `value`.
    bool blockIs(float value) { return allEqual(runBlocks(m, kOut, 1, kFrames), 0, kFrames, value); }
    bool sleptIn(int64_t block) const {
        for (int64_t b : sent.sleepRequests)
            if (b == block) return true;
        return false;
    }
    host::AudioModule m;
    host::Records sent{m};
};

TEST(VoiceReset, EachActivationSetsTheGainAndAnEndedVoiceSleeps) {
    struct Case {
        float voiceActive;
        float mul;
        float out;
        bool streaming;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 0.1f, true},   // "Rnd" off: the fixed gain
        {0.25f, 2.0f, 0.2f, true},  // any value above 0 activates
        {0.0f, 1.0f, 0.0f, false},
        {-1.0f, 1.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        Voice v;
        v.setActive(1.0f);
        ASSERT_TRUE(v.blockIs(0.1f));
        v.m.fillInput(kMul, c.mul);
        v.setActive(c.voiceActive);
        v.sent.clear();
        EXPECT_TRUE(v.blockIs(c.out)) << c.voiceActive;
        EXPECT_EQ(v.sent.outputStreaming(kOut), c.streaming) << c.voiceActive;
        EXPECT_TRUE(v.sent.sleepRequests.empty()) << c.voiceActive;
        v.blockIs(c.out);  // the settle count (64 samples) runs out in this block
        EXPECT_EQ(v.sleptIn(v.m.blockIndex() - 1), !c.streaming) << c.voiceActive;
    }
}

TEST(VoiceReset, SwitchingOffZeroesAndSwitchingOnWaitsForTheNextActivation) {
    Voice v;
    v.setActive(1.0f);
    ASSERT_TRUE(v.blockIs(0.1f));
    v.m.queueInt(kOn, 0);
    EXPECT_TRUE(v.blockIs(0.0f));
    EXPECT_EQ(v.sent.outputStreaming(kOut), false);
    v.blockIs(0.0f);
    v.m.queueInt(kOn, 1);
    v.sent.clear();
    EXPECT_TRUE(v.blockIs(0.0f));
    EXPECT_TRUE(v.sent.streamingRecords.empty());
    EXPECT_TRUE(v.sleptIn(v.m.blockIndex() - 1));
    v.setActive(1.0f);
    EXPECT_TRUE(v.blockIs(0.1f));
}

TEST(VoiceReset, RandomSettingsApplyFromTheNextActivationOnly) {
    Voice v;
    v.m.queueInt(kRnd, 1);
    v.setActive(1.0f);
    const std::vector<float> first = runBlocks(v.m, kOut, 1, kFrames);
    // Default "Mul Rnd" 1 and "offset Rnd" -0.5.
    EXPECT_GE(first[0], -0.5f);
    EXPECT_LE(first[0], 0.5f);
    EXPECT_TRUE(allEqual(first, 0, kFrames, first[0]));
    v.m.queueFloat(kMulRnd, 0.0f);
    EXPECT_TRUE(v.blockIs(first[0]));
    v.setActive(1.0f);
    EXPECT_TRUE(v.blockIs(-0.5f));  // r x 0 + "offset Rnd"
}

}  // namespace
}  // namespace ostra::control_test
