// Random results of the control modules, exactly: the modules are made by
// the factory in this process and hosted by the reference host, with the
// generator's result source or clock replaced.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/control/control_fixture.h"
#include "framework/module_registry.h"
#include "framework/platform.h"
#include "framework/random.h"
#include "modules/control/control_pins.h"
#include "modules/control/control_values.h"

namespace ostra::control_test {
namespace {

const host::PluginInfo& entry(std::string_view id) {
    // The list is parsed once, at the first call, and lives until the process ends, so the
    // references handed out stay valid.
    static const host::PluginList list = [] {
        std::ifstream in(std::string(OSTRA_SOURCE_DIR) + "/resources/ostra-tools.xml", std::ios::binary);
        std::stringstream xml;
        xml << in.rdbuf();
        return host::parsePluginList(xml.str());
    }();
    const host::PluginInfo* p = list.find(id);
    if (!p) throw std::runtime_error("no list entry " + std::string(id));
    return *p;
}

gmpi::IMpUnknown* make(const gmpi::MpChar* id, int32_t subtype) {
    void* instance = nullptr;
    gmpi::theFactory().makeBareInstance(id, subtype, &instance);
    return static_cast<gmpi::IMpUnknown*>(instance);
}

// Replaces the generator's result source and clock for one test.
class Seams {
public:
    Seams() = default;
    // Runs even when a failed ASSERT leaves the test early, so a fixed result, clock or seed does
    // not carry over into the next test.
    ~Seams() {
        setRandomSource(nullptr);
        setSecondsClock(nullptr);
        seedRandom(1);
    }
    static void fixResult(int32_t g) {
        result = g;
        // The lambda reads the static member at each draw, so the value has to outlive this call
        // and cannot be a local.
        setRandomSource([] { return result; });
    }
    static void fixClock(int64_t seconds) {
        now = seconds;
        setSecondsClock([] { return now; });
    }
    static inline int32_t result = 0;
    static inline int64_t now = 0;
};

// The first result after seeding, of the Windows run-time library's rand().
int32_t firstResultAfterSeed(uint32_t seed) { return static_cast<int32_t>(((seed * 214013u + 2531011u) >> 16) & 0x7fffu); }

constexpr int32_t kMidiIn = control::PrgChPin::MidiIn;
constexpr int32_t kPrgMode = control::PrgChPin::Mode;
constexpr int32_t kRndOut = control::PrgChPin::RndOut;
constexpr int32_t kFrames = 64;

std::unique_ptr<host::AudioModule> prgCh(int32_t mode) {
    auto m = std::make_unique<host::AudioModule>(make(MP_TEXT("QvPrgChange"), gmpi::SubtypeAudio), entry("QvPrgChange"));
    // Queued before any block has run, so the module starts up in this mode.
    m->queueInt(kPrgMode, mode);
    return m;
}

TEST(ControlRandom, GeneratorFollowsTheWindowsSequence) {
    Seams seams;
    seedRandom(1);
    // From seed 1 the first step is (214013 + 2531011) >> 16 = 41; each later result continues
    // from the full state, not from the 15 bits returned.
    const int32_t expected[] = {41, 18467, 6334, 26500, 19169};
    for (int32_t e : expected) EXPECT_EQ(randomInt(), e);
}

// Floats between 2^30 and 2^31 lie 128 apart, so large products are rounded: 32766 x 65538 =
// 2147418108 becomes 2147418112, while 100 x 65538 = 6553800 stays exact.
TEST(ControlRandom, DrawsGiveGTimes65538InSinglePrecision) {
    struct Case {
        int32_t g;
        int32_t r;
    };
    const Case cases[] = {
        {0, 0},  // equal to the value held, and still sent
        {1, 65538},
        {100, 6553800},
        {32766, 2147418112},    // the float nearest to 2147418108
        {32767, INT32_MIN},     // rounds to 2^31, which wraps
    };
    for (const Case& c : cases) {
        Seams seams;
        auto m = prgCh(3);  // Midi_RND
        host::Records records(*m);
        // Three blocks take the module past its start-up. Clearing the records then matters for g
        // = 0: the 0 announced at graph start would otherwise pass for a draw.
        runBlocks(*m, 3, 3, kFrames);
        records.clear();
        Seams::fixResult(c.g);
        m->queueMidi(kMidiIn, {0x90, 60, 100}, 5);
        m->processBlock(kFrames);
        const std::vector<int32_t> sent = intsSent(records, kRndOut);
        // Calling back() on an empty vector is undefined, so the test has to stop here when
        // nothing was sent.
        ASSERT_FALSE(sent.empty()) << c.g;
        EXPECT_EQ(sent.back(), c.r) << c.g;
    }
}

TEST(ControlRandom, InitRndAndActivateSeedWithTheClock) {
    // The third time needs more than 32 bits: the seed keeps its low word, 0x23456789.
    for (int64_t t : {int64_t{0}, int64_t{1700000000}, int64_t{0x1'2345'6789}}) {
        Seams seams;
        Seams::fixClock(t);
        // For t = 0 the generator gives 2531011 >> 16 = 38, which randomValue turns into the
        // number the pin must carry.
        const int32_t expected = control::randomValue(firstResultAfterSeed(static_cast<uint32_t>(t)));
        auto init = prgCh(5);
        host::Records initSent(*init);
        init->processBlock(kFrames);
        // The last value is compared because the records also hold the announcement made at graph
        // start.
        EXPECT_EQ(intsSent(initSent, kRndOut).back(), expected) << t;

        // This seed makes a missing reseed visible: the first result after 12345 is 7584, whereas
        // time 0 must give 38.
        seedRandom(12345);  // activate seeds again
        auto midi = prgCh(3);
        host::Records midiSent(*midi);
        midi->queueMidi(kMidiIn, {0x90, 60, 100}, 0);
        midi->processBlock(kFrames);
        EXPECT_EQ(intsSent(midiSent, kRndOut).back(), expected) << t;
    }
}

TEST(ControlRandom, VoiceResetGainSpansOffsetToOffsetPlusMul) {
    struct Case {
        int32_t g;
        float gain;
    };
    // The extremes of the generator map to 0 and 1 before scaling. With "Mul Rnd" 1 and "offset
    // Rnd" -0.5 that gives 1 x 1 - 0.5 = 0.5 and 0 x 1 - 0.5 = -0.5.
    const Case cases[] = {{32767, 0.5f}, {0, -0.5f}};
    for (const Case& c : cases) {
        Seams seams;
        host::AudioModule v(make(MP_TEXT("VELDRANO VOICE ID"), gmpi::SubtypeAudio), entry("VELDRANO VOICE ID"));
        v.processBlock(kFrames);
        // The result is fixed before the activation is queued, since the gain is drawn when the
        // voice becomes active.
        Seams::fixResult(c.g);
        v.queueInt(control::RndVoicePin::Rnd, 1);
        v.queueFloat(control::RndVoicePin::VoiceReset, 1.0f);  // the voice becomes active
        const std::vector<float> out = runBlocks(v, control::RndVoicePin::ResetVoice, 1, kFrames);
        EXPECT_TRUE(allEqual(out, 0, kFrames, c.gain)) << c.g << ": " << out[0];
    }
}

// --- GUI side: "Rnd Gen" ---------------------------------------------------------

constexpr int32_t kGuiToAudio = control::PrgChGuiPin::RndInToAudio;
constexpr int32_t kGuiProgram = control::PrgChGuiPin::Program;
constexpr int32_t kGuiMode = control::PrgChGuiPin::Mode;
constexpr int32_t kGuiWriteName = control::PrgChGuiPin::WriteName;

TEST(ControlRandom, RndGenReseedsAtEachDrawSoOneSecondGivesOneValue) {
    Seams seams;
    Seams::fixClock(1000);
    host::GuiModule g(make(MP_TEXT("QvPrgChange"), gmpi::SubtypeGui), entry("QvPrgChange"), host::GuiModule::Form::First);
    g.deliverInitialValues({{kGuiMode, host::bytesOfInt(3)}, {kGuiWriteName, {0}}});
    g.activate();
    // Drops whatever opening the GUI sent, so the count below covers the two program changes
    // alone.
    g.clearRecords();

    g.setInt(kGuiProgram, 1);
    g.setInt(kGuiProgram, 2);  // same second: the same draw, nothing new to send
    const int32_t first = control::randomValue(firstResultAfterSeed(1000));
    // One record for two changes shows that the second draw gave the same value; a generator that
    // simply ran on would have moved to its next result.
    ASSERT_EQ(g.valuesOf(kGuiToAudio).size(), 1u);
    EXPECT_EQ(g.lastInt(kGuiToAudio), first);

    Seams::fixClock(1001);
    g.setInt(kGuiProgram, 3);
    EXPECT_EQ(g.lastInt(kGuiToAudio), control::randomValue(firstResultAfterSeed(1001)));
    // Guards the check above: if both seconds gave the same value, it would pass without a new
    // draw. The generator's results are 3304 for 1000 and 3307 for 1001.
    ASSERT_NE(first, control::randomValue(firstResultAfterSeed(1001)));
}

}  // namespace
}  // namespace ostra::control_test
