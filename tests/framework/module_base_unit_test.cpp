// The audio base through the host: block splitting, event groups, sleeping
// and the host-facing faces, for both routine forms.
#include <gtest/gtest.h>

#include "tests/framework/probe_modules.h"
#include "tests/support/host_support.h"

namespace ostra::test {
namespace {

using Strings = std::vector<std::string>;

// Each test runs once per base class in Bases. The member order matters: host is built from probe,
// and sent from host, so each must be declared after the one it uses.
template <class Base>
class ModuleBase : public testing::Test {
protected:
    using P = Probe<Base>;
    // The host owns the probe's one reference; the pointer stays valid with it.
    P* probe = new P();
    host::AudioModule host{probe->root(), audioEntry(kProbePins), bareSettings()};
    host::Records sent{host};
};
using Bases = testing::Types<gmpi::MpBase, gmpi::MpBase2>;
TYPED_TEST_SUITE(ModuleBase, Bases);

TYPED_TEST(ModuleBase, NewModuleWithoutEventsAsksToSleepAndProcessesNothing) {
    this->host.processBlock(16);
    EXPECT_TRUE(this->probe->log.empty());
    // sleepRequests holds the index of the block in which each request came, here the first block,
    // 0.
    EXPECT_EQ(this->sent.sleepRequests, (std::vector<int64_t>{0}));
}

TYPED_TEST(ModuleBase, SplitsTheBlockAtEventTimes) {
    struct Ev {
        int32_t time;
        int32_t type;
        int32_t pin;
    };
    constexpr int32_t set = gmpi::EventPinSet, midi = gmpi::EventMidi;
    struct Case {
        const char* what;
        std::vector<Ev> events;
        Strings log;
    };
    // In the log, P5+11 is the routine run from sample 5 for 11 samples, C@5 is pinsChanged at
    // sample 5, and M@4:3 is a 3-byte MIDI message at sample 4. For two pins at time 5 the block
    // of 16 splits into 5 and 11, with a single C between them. In each case the P lengths add up
    // to 16.
    const Case cases[] = {
        {"no events", {}, {"P0+16"}},
        {"event at 0, no empty stretch", {{0, set, 0}}, {"C@0", "P0+16"}},
        {"two pins, one time", {{5, set, 0}, {5, set, 1}}, {"P0+5", "C@5", "P5+11"}},
        {"two times", {{3, set, 0}, {9, set, 1}}, {"P0+3", "C@3", "P3+6", "C@9", "P9+7"}},
        {"last sample", {{15, set, 0}}, {"P0+15", "C@15", "P15+1"}},
        {"at the block end: not handled", {{16, set, 0}}, {"P0+16"}},
        {"beyond the block end: not handled", {{4, set, 0}, {40, set, 1}}, {"P0+4", "C@4", "P4+12"}},
        {"MIDI alone: no pinsChanged", {{4, midi, 2}}, {"P0+4", "M@4:3", "P4+12"}},
        {"unregistered pin still changes", {{2, set, 99}}, {"P0+2", "C@2", "P2+14"}},
        {"MIDI and value in one group", {{6, midi, 2}, {6, set, 1}}, {"P0+6", "M@6:3", "C@6", "P6+10"}},
    };
    for (const Case& c : cases) {
        // A new probe for each case keeps log and pin state from carrying over; m takes its one
        // reference and frees it at the end of the pass.
        auto* probe = new typename TestFixture::P();
        host::AudioModule m(probe->root(), audioEntry(kProbePins), bareSettings());
        // Nothing streams here, so with sleeping allowed the routine would stop and the stretches
        // after the events would be missing from the log.
        probe->setSleepMode(false);
        for (const Ev& e : c.events) {
            if (e.type == midi) {
                m.queueMidi(e.pin, {0x90, 60, 100}, e.time);
            } else {
                m.queueInt(e.pin, 1, e.time);
            }
        }
        m.processBlock(16);
        EXPECT_EQ(probe->log, c.log) << c.what;
    }
}

TYPED_TEST(ModuleBase, OnePinsChangedPerGroupSeesEveryNewValueOnlyWhileItRuns) {
    auto* p = this->probe;
    p->setSleepMode(false);
    Strings seen;
    p->onPinsChanged = [&](auto& m) {
        seen.push_back(std::to_string(m.a.getValue()) + (m.a.wasUpdated() ? "u" : "") + "," +
                       std::to_string(m.b.getValue()) + (m.b.wasUpdated() ? "u" : ""));
    };
    // Adds an extra line if an updated flag is still set while the routine runs, which would make
    // the exact comparison below fail.
    p->onProcess = [&](auto& m) {
        if (m.a.wasUpdated() || m.b.wasUpdated()) seen.push_back("updated outside pinsChanged");
    };
    // The two events at 5 form one group, giving "7u,9u". At 8 only pin 0 changes, so pin 1 keeps
    // its 9 without the flag: "3u,9".
    this->host.queueInt(0, 7, 5);
    this->host.queueInt(1, 9, 5);
    this->host.queueInt(0, 3, 8);
    this->host.processBlock(16);
    EXPECT_EQ(seen, (Strings{"7u,9u", "3u,9"}));
}

TYPED_TEST(ModuleBase, AudioInputReportsUpdatedUntilItsFirstStreamingEvent) {
    auto* p = this->probe;
    // The flag is already set before any block or event; handling the event at sample 2 is what
    // clears it.
    EXPECT_TRUE(p->in.wasUpdated());
    this->host.queueStreaming(3, false, 2);
    this->host.processBlock(8);
    EXPECT_FALSE(p->in.wasUpdated());
}

TYPED_TEST(ModuleBase, StreamingInputKeepsTheRoutineRunningAndItsStopLeadsToSleep) {
    auto& m = this->host;
    auto& mSent = this->sent;
    auto* p = this->probe;
    m.queueStreaming(3, true, 0);
    for (int i = 0; i < 3; ++i) m.processBlock(16);
    // Only the first block has an event, yet the next two run in full because the input is still
    // marked as streaming.
    EXPECT_EQ(p->log, (Strings{"C@0", "P0+16", "P0+16", "P0+16"}));
    EXPECT_TRUE(mSent.sleepRequests.empty());

    // The stop raises the countdown to 1: one more sample, then the request.
    p->log.clear();
    m.queueStreaming(3, false, 10);
    m.processBlock(16);
    // 10 samples before the event and 1 after it; the last 5 of the 16 are not processed. The
    // request falls in block 3 because blocks 0 to 2 ran before.
    EXPECT_EQ(p->log, (Strings{"P0+10", "C@10", "P10+1"}));
    EXPECT_EQ(mSent.sleepRequests, (std::vector<int64_t>{3}));

    p->log.clear();
    m.processBlock(16);
    EXPECT_TRUE(p->log.empty());
    // The host keeps calling the sleeping module, and the request is repeated in the new block
    // instead of being made just once.
    EXPECT_EQ(mSent.sleepRequests, (std::vector<int64_t>{3, 4}));
}

TYPED_TEST(ModuleBase, NeverSleepsWhileAnOutputStreamsThenSettles) {
    auto& m = this->host;
    auto& mSent = this->sent;  // settle count 16
    auto* p = this->probe;
    // Pin a acts as the switch: non-zero declares the output streaming, zero declares it idle.
    p->onPinsChanged = [](auto& mod) { mod.out.declareStreaming(mod.a.getValue() != 0); };
    m.queueGraphStart(0);  // announces the output as streaming
    for (int i = 0; i < 4; ++i) m.processBlock(12);
    EXPECT_TRUE(mSent.sleepRequests.empty());
    EXPECT_EQ(mSent.outputStreaming(4), true);

    // Declared not streaming at 6 of block 4: 16 more samples, then sleep.
    p->log.clear();
    m.queueInt(0, 0, 6);
    m.processBlock(12);
    m.processBlock(12);
    // The settle count of 16 spans two blocks: 6 samples are left in block 4 after the event, then
    // 10 in block 5. The last 2 samples of block 5 are skipped, and that is where the request
    // comes.
    EXPECT_EQ(p->log, (Strings{"P0+6", "C@6", "P6+6", "P0+10"}));
    EXPECT_EQ(mSent.sleepRequests, (std::vector<int64_t>{5}));
    ASSERT_FALSE(mSent.streamingRecords.empty());
    // The offset counts from the start of the block and equals the time of the event whose
    // pinsChanged made the declaration.
    EXPECT_EQ(mSent.streamingRecords.back().offset, 6);
    EXPECT_FALSE(mSent.streamingRecords.back().streaming);
}

TYPED_TEST(ModuleBase, DeclaringAnIdleOutputIdleAgainStillLoadsTheCountdownAndTellsTheHost) {
    auto& m = this->host;
    auto& mSent = this->sent;
    auto* p = this->probe;
    p->onPinsChanged = [](auto& mod) { mod.out.declareStreaming(false); };
    m.queueInt(0, 1, 0);
    m.processBlock(10);
    EXPECT_EQ(p->log, (Strings{"C@0", "P0+10"}));
    // The declaration at sample 0 loads the settle count of 16, and the block uses up 10 of it.
    // With 6 left, no sleep request may have gone out yet.
    EXPECT_EQ(p->getSleepCountdown(), 6);
    ASSERT_EQ(mSent.streamingRecords.size(), 1u);
    EXPECT_FALSE(mSent.streamingRecords[0].streaming);
    EXPECT_TRUE(mSent.sleepRequests.empty());
}

TYPED_TEST(ModuleBase, SetProcessFunctionWhileSleepingKeepsSleeping) {
    auto& m = this->host;
    auto& mSent = this->sent;
    auto* p = this->probe;
    // Switching the routine from pinsChanged must not count as a reason to run: nothing streams,
    // so the log shows C@0 and no processing.
    p->onPinsChanged = [](auto& mod) { mod.useOtherRoutine(); };
    m.queueInt(0, 1, 0);
    m.processBlock(8);
    EXPECT_TRUE(p->isSleepingProcessCurrent());
    EXPECT_EQ(p->log, (Strings{"C@0"}));
    EXPECT_EQ(mSent.sleepRequests.size(), 1u);

    // Once an input streams, the new routine runs.
    p->onPinsChanged = nullptr;
    m.queueStreaming(3, true, 2);
    m.processBlock(8);
    // The routine chosen while asleep was remembered. It also gets the 2 samples ahead of the
    // streaming event, then the remaining 6 of the 8.
    EXPECT_EQ(p->log, (Strings{"C@0", "Q0+2", "C@2", "Q2+6"}));
}

TYPED_TEST(ModuleBase, SleepModeTrueSleepsEvenWhileStreaming) {
    auto& m = this->host;
    auto& mSent = this->sent;
    auto* p = this->probe;
    m.queueStreaming(3, true, 0);
    m.processBlock(8);
    // Forces sleep even though the input was never declared idle. This is the opposite of
    // setSleepMode(false), which keeps the routine running with nothing streaming.
    p->setSleepMode(true);
    p->log.clear();
    m.processBlock(8);
    EXPECT_TRUE(p->log.empty());
    EXPECT_EQ(mSent.sleepRequests, (std::vector<int64_t>{1}));
}

TYPED_TEST(ModuleBase, HostMessageWithoutOverrideAnswersZeroOnBothFaces) {
    gmpi::IMpPlugin* face1 = this->host.plugin();
    void* p2 = nullptr;
    ASSERT_EQ(this->host.instance()->queryInterface(gmpi::MP_IID_PLUGIN2, &p2), gmpi::ResultOk);
    auto* face2 = static_cast<gmpi::IMpPlugin2*>(p2);
    EXPECT_EQ(face1->hostMessage(1, 2, nullptr), 0);
    EXPECT_EQ(face2->hostMessage(1, 2, nullptr), 0);
    // Gives back only the reference that queryInterface added; the host still holds its own.
    face2->release();
}

// A module that answers host messages: each face reaches the answer once.
class Answering : public gmpi::MpBase {
public:
    // The answer alone would look the same if one face forwarded to the other and the override ran
    // twice, so the calls are counted as well.
    int calls = 0;
    int32_t onHostMessage(int32_t a, int32_t b, const void*) override {
        ++calls;
        return a + b;
    }
};

TEST(HostMessage, EitherFaceReachesTheOverrideExactlyOnce) {
    auto* mod = new Answering();
    // The host takes over the reference behind this root pointer, so mod may be used only while m
    // holds the instance.
    host::AudioModule m(gmpi::MpPluginBase::rootInterface(mod), audioEntry(""), bareSettings());
    void* p2 = nullptr;
    ASSERT_EQ(m.instance()->queryInterface(gmpi::MP_IID_PLUGIN2, &p2), gmpi::ResultOk);
    auto* face2 = static_cast<gmpi::IMpPlugin2*>(p2);
    EXPECT_EQ(m.plugin()->hostMessage(2, 3, nullptr), 5);
    EXPECT_EQ(mod->calls, 1);
    EXPECT_EQ(face2->hostMessage(4, 4, nullptr), 8);
    EXPECT_EQ(mod->calls, 2);
    face2->release();
}

TEST(PluginFaces, AnswerTheirIdentifiersAndGiveTheHostsReferencesBack) {
    auto* probe = new Probe<gmpi::MpBase>();
    host::AudioModule m(probe->root(), audioEntry(kProbePins), bareSettings());
    EXPECT_EQ(m.attachResult(), gmpi::ResultOk);
    EXPECT_EQ(m.hostReferences(), 2);  // IMpModuleHost and IMpModuleHostExtra
    const gmpi::MpGuid known[] = {gmpi::MP_IID_PLUGIN, gmpi::MP_IID_PLUGIN2, gmpi::MP_IID_UNKNOWN,
                                  gmpi::MP_IID_LEGACY_INITIALIZATION};
    for (const auto& iid : known) {
        void* face = nullptr;
        EXPECT_EQ(m.instance()->queryInterface(iid, &face), gmpi::ResultOk);
        ASSERT_NE(face, nullptr);
        static_cast<gmpi::IMpUnknown*>(face)->release();
    }
    // Starts non-null to show that a refusal clears the pointer. MP_IID_HOST names a face the
    // module asks for, not one it offers.
    void* none = &m;
    EXPECT_EQ(m.instance()->queryInterface(gmpi::MP_IID_HOST, &none), gmpi::ResultNoSupport);
    EXPECT_EQ(none, nullptr);
    // assignBuffer: registered ids take a buffer, others are refused.
    float scratch[4] = {};
    EXPECT_EQ(m.plugin()->assignBuffer(5, scratch), gmpi::ResultOk);
    EXPECT_EQ(m.plugin()->assignBuffer(6, scratch), gmpi::ResultFail);
    // Releasing the instance must give back both host references counted above, so the count drops
    // from 2 to 0.
    m.releaseInstance();
    EXPECT_EQ(m.hostReferences(), 0);
}

// A host that offers nothing.
class NoHost : public gmpi::IMpUnknown {
public:
    int32_t queryInterface(const gmpi::MpGuid&, void** out) override {
        *out = nullptr;
        return gmpi::ResultNoSupport;
    }
    // The object lives on the test's stack, so the reference count is a constant and release never
    // deletes.
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
};

TEST(PluginFaces, AttachHostReportsAHostWithoutTheModuleHostInterface) {
    // No AudioModule takes ownership here, so the test itself holds the one reference and must
    // release it at the end.
    auto* probe = new Probe<gmpi::MpBase>();
    NoHost none;
    // The cast picks the face explicitly: attachHost is called through IMpPlugin2, processBlock
    // below through IMpPlugin. The null passed to processBlock stands for an empty event list.
    EXPECT_EQ(static_cast<gmpi::IMpPlugin2*>(probe)->attachHost(&none), gmpi::ResultNoSupport);
    // Processing without a host must neither crash nor call one.
    EXPECT_EQ(static_cast<gmpi::IMpPlugin*>(probe)->processBlock(8, nullptr), gmpi::ResultOk);
    probe->release();
}

}  // namespace
}  // namespace ostra::test
