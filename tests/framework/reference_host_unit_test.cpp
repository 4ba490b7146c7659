// The reference host itself: the first block it builds, file-name expansion,
// and wires between modules.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/framework/probe_modules.h"
#include "tests/support/host_support.h"

namespace ostra::test {
namespace {

using host::MpChar;
using host::MpString;

TEST(FirstBlock, StartsTheGraphAndGivesEveryUnqueuedInputItsDefault) {
    const auto entry = audioEntry(
        R"(<Pin id="0" name="Int" datatype="enum" default="-1" />)"
        R"(<Pin id="1" name="Queued" datatype="int" default="5" />)"
        R"(<Pin id="2" name="MIDI" datatype="midi" />)"
        R"(<Pin id="3" name="Audio" datatype="float" rate="audio" default="0.5" />)"
        R"(<Pin id="4" name="Out" direction="out" datatype="float" rate="audio" />)"
        R"(<Pin id="5" name="Float" datatype="float" default="0.25" />)"
        R"(<Pin id="6" name="Text" datatype="string" default="ab" />)"
        R"(<Pin id="7" name="No default" datatype="float" />)");
    auto* probe = new Probe<gmpi::MpBase>();
    host::HostSettings settings;
    // Default delivery is left as HostSettings has it; bareSettings would turn it off and leave
    // this block with just the queued event.
    settings.maxBlockSize = 8;
    host::AudioModule m(probe->root(), entry, settings);
    // Index 7 is the last frame of the 8-frame block, so the whole buffer was filled before any
    // processing.
    EXPECT_EQ(m.input(3)[7], 0.5f);  // unwired audio inputs hold their default
    // Pin 1 has a default of 5; queuing 9 beforehand must replace that event, not add a second
    // one.
    m.queueInt(1, 9, 0);
    m.processBlock(8);

    struct Seen {
        int32_t type, pin;
        std::vector<uint8_t> bytes;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& e : m.lastEvents()) {
        // Defaults and the graph start belong to the very beginning of the block.
        EXPECT_EQ(e.timeDelta, 0);
        const auto* data = static_cast<const uint8_t*>(e.data());
        seen.push_back({e.eventType, e.pinId, std::vector<uint8_t>(data, data + e.sizeBytes)});
    }
    // The graph start leads, the defaults follow in pin order, and the queued value comes last.
    // The MIDI input and the output get nothing, the audio input gets a streaming stop instead of
    // a value, and pin 7 without a default gets 0.0f.
    const std::vector<Seen> expected{
        {gmpi::EventGraphStart, 0, {}},
        {gmpi::EventPinSet, 0, bytesOf(int32_t{-1})},
        {gmpi::EventStreamingStop, 3, {}},
        {gmpi::EventPinSet, 5, bytesOf(0.25f)},
        {gmpi::EventPinSet, 6, {'a', 0, 'b', 0}},
        {gmpi::EventPinSet, 7, bytesOf(0.0f)},
        {gmpi::EventPinSet, 1, bytesOf(int32_t{9})},  // the test's own value, not the default
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(probe->a.getValue(), -1);
    // Later blocks carry only what is queued.
    m.processBlock(8);
    EXPECT_TRUE(m.lastEvents().empty());
}

TEST(FirstBlock, EventsAreLinkedInTimeOrderAndValuesBeyondEightBytesTravelAsExtraData) {
    auto* probe = new Probe<gmpi::MpBase>();
    host::AudioModule m(probe->root(), audioEntry(kProbePins), bareSettings());
    // Queued out of time order on purpose, at 6, 2, 6 and 2, so that the host has to sort.
    m.queueInt(1, 2, 6);
    m.queueBytes(0, "0123456789", 10, 2);
    m.queueInt(0, 1, 6);
    m.queueMidi(2, {0x90, 1, 2}, 2);
    m.processBlock(8);
    const auto& ev = m.lastEvents();
    ASSERT_EQ(ev.size(), 4u);
    std::vector<std::pair<int32_t, int32_t>> order;
    // Follows the next pointers as a module would, from the first element on, so a wrong link
    // shows up even when the array itself is in order.
    for (const gmpi::MpEvent* e = ev.data(); e; e = e->next) order.emplace_back(e->timeDelta, e->pinId);
    // Events at the same time keep their queue order: at 2 the ten bytes come before the MIDI
    // message, and at 6 pin 1 comes before pin 0.
    EXPECT_EQ(order, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {2, 2}, {6, 1}, {6, 0}}));
    // Ten bytes do not fit the eight inline ones, so they need the extra pointer; the 3-byte MIDI
    // message fits and leaves it null.
    EXPECT_NE(ev[0].extraData, nullptr);
    EXPECT_EQ(ev[1].extraData, nullptr);
    EXPECT_EQ(ev[1].sizeBytes, 3);
}

TEST(HostSettings, ABlockLargerThanTheHostTakesIsRefusedBeforeAnyBuffer) {
    host::HostSettings settings = bareSettings();
    // One frame over the limit is the smallest size that must be refused.
    settings.maxBlockSize = host::AudioModule::kMaxBlockFrames + 1;
    auto* probe = new Probe<gmpi::MpBase>();
    EXPECT_THROW(host::AudioModule(probe->root(), audioEntry(kProbePins), settings), host::HostError);
    settings.maxBlockSize = 4096;
    host::AudioModule fine(gmpi::MpPluginBase::rootInterface(new Probe<gmpi::MpBase>()), audioEntry(kProbePins), settings);
    // Reading the last of 4096 frames shows that the buffer has the full length; the pin has no
    // default, so it holds silence.
    EXPECT_EQ(fine.input(3)[4095], 0.0f);
}

TEST(ExpandFileName, ResolvesRelativeNamesAgainstTheBaseFolderAndAlwaysTerminates) {
    auto* probe = new Probe<gmpi::MpBase>();
    host::HostSettings settings = bareSettings();
    const std::filesystem::path base = std::filesystem::path(OSTRA_BINARY_DIR) / "files";
    settings.baseFolder = base;
    host::AudioModule m(probe->root(), audioEntry(kProbePins), settings);
    // Built from the root of the base folder, so that the path is absolute on each platform, drive
    // letter included.
    const std::filesystem::path absolute = base.root_path() / "elsewhere" / "take.wav";
    const std::string relativeFull = (base / "take.wav").string();
    struct Case {
        std::string name;
        int32_t maxChars;
        int32_t result;
        std::string full;
    };
    // The count includes the terminator: 5 leaves room for 4 characters and 1 for none. A name cut
    // short returns -1 but still leaves the part that fitted. An empty name stays empty and does
    // not turn into the base folder.
    const Case cases[] = {
        {"take.wav", 500, 0, relativeFull},
        {absolute.string(), 500, 0, absolute.string()},
        {"take.wav", 5, -1, relativeFull.substr(0, 4)},
        {"take.wav", 1, -1, ""},
        {"", 500, 0, ""},
    };
    for (const Case& c : cases) {
        // Larger than any count used and filled with a marker, so a missing terminator or a write
        // beyond the count can be seen.
        MpString out(600, MpChar('#'));
        const MpString name = host::toWide(c.name);
        EXPECT_EQ(m.expandFileName(name.c_str(), c.maxChars, out.data()), c.result) << c.name;
        EXPECT_EQ(host::toUtf8(out.c_str()), c.full) << c.name;
        // Index maxChars is the first element the call may not touch.
        EXPECT_EQ(out[static_cast<size_t>(c.maxChars)], MpChar('#')) << c.name << ": wrote past the count";
    }
    MpChar none = '#';
    // With a count of 0 there is no room even for the terminator, so the marker must survive and
    // the result is -1.
    EXPECT_EQ(m.expandFileName(host::toWide("x").c_str(), 0, &none), -1);
    EXPECT_EQ(none, MpChar('#'));
}

// Passes its int, MIDI and audio inputs to the matching outputs.
constexpr const char* kRelayPins =
    R"(<Pin id="0" name="Int" datatype="int" />)"
    R"(<Pin id="1" name="Int Out" direction="out" datatype="int" />)"
    R"(<Pin id="2" name="MIDI" datatype="midi" />)"
    R"(<Pin id="3" name="MIDI Out" direction="out" datatype="midi" />)"
    R"(<Pin id="4" name="In" datatype="float" rate="audio" />)"
    R"(<Pin id="5" name="Out" direction="out" datatype="float" rate="audio" />)";

class Relay : public gmpi::MpBase {
public:
    gmpi::IntInPin intIn;
    gmpi::IntOutPin intOut;
    gmpi::MidiInPin midiIn;
    gmpi::MidiOutPin midiOut;
    gmpi::AudioInPin in;
    gmpi::AudioOutPin out;
    // Grows only while the process routine runs, which lets a test tell a sleeping module from one
    // that processes silence.
    int samplesProcessed = 0;

    Relay() {
        registerPin(0, intIn);
        registerPin(1, intOut);
        registerPin(2, midiIn);
        registerPin(3, midiOut);
        registerPin(4, in);
        registerPin(5, out);
        setProcessFunction(&Relay::process);
    }
    void pinsChanged() override {
        // Runs for any pin change, but the output sends only when the value differs, so a
        // streaming event alone does not repeat the int.
        intOut = intIn.getValue();
        // The check keeps an int change from declaring the audio output again; only news on the
        // audio input is passed on.
        if (in.wasUpdated()) out.declareStreaming(in.streamingState());
    }
    void midiArrived(int32_t, const unsigned char* bytes, int32_t size) override { midiOut.sendMidi(bytes, size); }
    void process(int32_t offset, int32_t count) {
        // Input and output are indexed from the block's start, so both need the offset; a routine
        // call may cover just a part of the block.
        std::copy(in.getBuffer() + offset, in.getBuffer() + offset + count, out.getBuffer() + offset);
        samplesProcessed += count;
    }
};

TEST(Graph, CarriesValuesMidiAudioAndStreamingInTheSameBlockInDependencyOrder) {
    auto* a = new Relay();
    auto* b = new Relay();
    // A settle time of 4 samples is shorter than a block, so the relays fall asleep soon after
    // their input stops.
    host::HostSettings settings = bareSettings(4);
    host::AudioModule ma(gmpi::MpPluginBase::rootInterface(a), audioEntry(kRelayPins, "A"), settings);
    host::Records maSent(ma);
    host::AudioModule mb(gmpi::MpPluginBase::rootInterface(b), audioEntry(kRelayPins, "B"), settings);
    host::Records mbSent(mb);
    host::Graph g;
    g.add(mb);  // added first, but fed by A: runs after it
    // The arguments are source, output pin, destination and input pin.
    g.connect(ma, 1, mb, 0);
    g.connect(ma, 3, mb, 2);
    g.connect(ma, 5, mb, 4);
    EXPECT_EQ(g.order(), (std::vector<host::AudioModule*>{&ma, &mb}));

    // Starts at 1 so that no sample equals the silence of an untouched buffer.
    for (int i = 0; i < 8; ++i) ma.input(4)[i] = static_cast<float>(i + 1);
    ma.queueStreaming(4, true, 0);
    ma.queueInt(0, 5, 3);
    ma.queueMidi(2, {0x90, 60, 1}, 7);
    g.processBlock(8);

    EXPECT_EQ(mbSent.lastInt(1), 5);
    // One value in block 0 at offset 3, just as queued for A, means that the wire added neither
    // delay nor duplicates.
    ASSERT_EQ(mbSent.valuesOf(1).size(), 1u);
    EXPECT_EQ(mbSent.valuesOf(1)[0].block, 0);
    EXPECT_EQ(mbSent.valuesOf(1)[0].offset, 3);
    const auto midi = mbSent.midiOut(3);
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(midi[0].block, 0);
    EXPECT_EQ(midi[0].offset, 7);
    EXPECT_EQ(midi[0].bytes, (std::vector<uint8_t>{0x90, 60, 1}));
    EXPECT_EQ(mb.outputSamples(5, 8), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(mbSent.outputStreaming(5), true);

    // A stops streaming in block 1 and settles; B follows in the same blocks.
    ma.queueStreaming(4, false, 0);
    ma.fillInput(4, 0.0f);
    g.processBlock(8);
    EXPECT_EQ(mbSent.outputStreaming(5), false);
    // Three further blocks, 2 to 4, give both modules ample time to settle.
    for (int i = 0; i < 3; ++i) g.processBlock(8);
    EXPECT_TRUE(ma.isAsleep());
    EXPECT_TRUE(mb.isAsleep());
    // B has to fall asleep in the same blocks as A, since the wire adds no delay.
    EXPECT_EQ(maSent.sleepRequests, mbSent.sleepRequests);
    // Taken while both sleep; the next block must leave the counts as they are.
    const int aSamples = a->samplesProcessed, bSamples = b->samplesProcessed;
    g.processBlock(8);
    EXPECT_EQ(a->samplesProcessed, aSamples);
    EXPECT_EQ(b->samplesProcessed, bSamples);
    // Blocks 0 to 5 have gone by. The index counts blocks slept through too, so times stay
    // comparable between modules.
    EXPECT_EQ(ma.blockIndex(), 6);

    // An event wakes a sleeper and its value wakes the next; processSleeping
    // runs everyone.
    ma.queueInt(0, 6, 0);
    g.processBlock(8);
    EXPECT_EQ(maSent.lastInt(1), 6);
    EXPECT_EQ(mbSent.lastInt(1), 6);
    EXPECT_EQ(mbSent.valuesOf(1).back().block, 6);
    // The wake is short: with 4 samples to settle in an 8-frame block, A asks to sleep again in
    // block 6 itself.
    EXPECT_EQ(maSent.sleepRequests.back(), 6);
    g.setProcessSleeping(true);
    g.processBlock(8);
    // Block 7 brings no event, so a request there proves that A was run despite being asleep, and
    // the next line says the same for B.
    EXPECT_EQ(maSent.sleepRequests.back(), 7);
    EXPECT_EQ(mbSent.sleepRequests.back(), 7);
}

TEST(Graph, SumsAudioFanInAndStreamsWhileAnySourceStreams) {
    auto* a1 = new Relay();
    auto* a2 = new Relay();
    auto* b = new Relay();
    // The three blocks below are 24 samples, well under the 64 needed to settle, so sleep does not
    // interfere.
    const host::HostSettings settings = bareSettings(64);
    host::AudioModule m1(gmpi::MpPluginBase::rootInterface(a1), audioEntry(kRelayPins, "A1"), settings);
    host::AudioModule m2(gmpi::MpPluginBase::rootInterface(a2), audioEntry(kRelayPins, "A2"), settings);
    host::AudioModule mb(gmpi::MpPluginBase::rootInterface(b), audioEntry(kRelayPins, "B"), settings);
    host::Records mbSent(mb);
    host::Graph g;
    g.connect(m1, 5, mb, 4);
    g.connect(m2, 5, mb, 4);
    // Two sources on one int input: values cannot be summed like audio, so each one is delivered
    // as its own event.
    g.connect(m1, 1, mb, 0);
    g.connect(m2, 1, mb, 0);
    for (int i = 0; i < 8; ++i) {
        // A ramp plus a constant 100 makes each sum unique: frame 3 must be 103, and a missing or
        // doubled source would show.
        m1.input(4)[i] = static_cast<float>(i);
        m2.input(4)[i] = 100.0f;
    }
    m1.queueStreaming(4, true, 2);
    m2.queueStreaming(4, true, 5);
    m1.queueInt(0, 1, 6);
    m2.queueInt(0, 2, 1);
    g.processBlock(8);
    EXPECT_EQ(mb.outputSamples(5, 8), (std::vector<float>{100, 101, 102, 103, 104, 105, 106, 107}));
    // A2's stop at its first value (its relay declares its output there)
    // travels: it announces a new static value. Then one start, where the
    // first source begins; A2's own start changes nothing.
    std::vector<std::pair<int32_t, int32_t>> streaming;
    for (const auto& e : mb.lastEvents())
        if (e.pinId == 4) streaming.emplace_back(e.eventType, e.timeDelta);
    // Were each source's start passed on, there would be a second one at 5.
    EXPECT_EQ(streaming, (std::vector<std::pair<int32_t, int32_t>>{{gmpi::EventStreamingStop, 1}, {gmpi::EventStreamingStart, 2}}));
    // Both values, in time order.
    const auto ints = mbSent.valuesOf(1);
    ASSERT_EQ(ints.size(), 2u);
    EXPECT_EQ(ints[0].offset, 1);
    EXPECT_EQ(ints[1].offset, 6);
    // Time decides, not the order of the wires: the 1 sent at offset 6 replaces the 2 sent at
    // offset 1.
    EXPECT_EQ(mbSent.lastInt(1), 1);

    // The input stops only when the last source stops.
    m1.queueStreaming(4, false, 3);
    // The second source still streams after this block, so the input as a whole does too.
    g.processBlock(8);
    m2.queueStreaming(4, false, 4);
    g.processBlock(8);
    streaming.clear();
    for (const auto& e : mb.lastEvents())
        if (e.pinId == 4) streaming.emplace_back(e.eventType, e.timeDelta);
    EXPECT_EQ(streaming, (std::vector<std::pair<int32_t, int32_t>>{{gmpi::EventStreamingStop, 4}}));
    EXPECT_EQ(mbSent.outputStreaming(5), false);
}

TEST(Graph, BreaksAValueCycleAtTheFirstAddedModuleAndRefusesACycleThroughMidi) {
    {
        auto* a = new Relay();
        auto* b = new Relay();
        host::AudioModule ma(gmpi::MpPluginBase::rootInterface(a), audioEntry(kRelayPins, "A"), bareSettings());
        host::Records maSent(ma);
        host::AudioModule mb(gmpi::MpPluginBase::rootInterface(b), audioEntry(kRelayPins, "B"), bareSettings());
        host::Graph g;
        g.connect(ma, 1, mb, 0);  // wire 0
        g.connect(mb, 1, ma, 0);  // wire 1: closes the cycle
        g.connect(mb, 5, ma, 4);  // wire 2: audio, closes it too
        // In a cycle neither module can wait for the other, so the one added first runs first.
        EXPECT_EQ(g.order(), (std::vector<host::AudioModule*>{&ma, &mb}));
        EXPECT_FALSE(g.isDelayed(0));
        // Wires are numbered in the order of the connect calls. Wires 1 and 2 both lead from B,
        // which runs second, back to A, so what they carry has to wait for the next block.
        EXPECT_TRUE(g.isDelayed(1));
        EXPECT_TRUE(g.isDelayed(2));
        mb.queueInt(0, 7, 3);
        mb.queueStreaming(4, true, 0);
        for (int i = 0; i < 8; ++i) mb.input(4)[i] = static_cast<float>(i + 1);
        g.processBlock(8);
        // A has already run by the time B sends, so block 0 must show nothing at A's output.
        EXPECT_EQ(maSent.valuesOf(1).size(), 0u);
        // B's block-0 output reaches A in block 1, at its offset.
        g.processBlock(8);
        ASSERT_EQ(maSent.valuesOf(1).size(), 1u);
        EXPECT_EQ(maSent.valuesOf(1)[0].block, 1);
        EXPECT_EQ(maSent.valuesOf(1)[0].offset, 3);
        // The audio of the cycle is a block late too: A puts out in block 1 the ramp B copied in
        // block 0.
        EXPECT_EQ(ma.outputSamples(5, 8), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
    auto* a = new Relay();
    auto* b = new Relay();
    auto* c = new Relay();
    host::AudioModule ma(gmpi::MpPluginBase::rootInterface(a), audioEntry(kRelayPins, "A"), bareSettings());
    host::AudioModule mb(gmpi::MpPluginBase::rootInterface(b), audioEntry(kRelayPins, "B"), bareSettings());
    host::AudioModule mc(gmpi::MpPluginBase::rootInterface(c), audioEntry(kRelayPins, "C"), bareSettings());
    host::Graph g;
    // The name given here is used in messages instead of the "C" from the entry.
    g.add(mc, "third");
    g.connect(ma, 3, mb, 2);
    // This link carries an int. A delay on a value wire would be possible, but the cycle also runs
    // through MIDI wires and is refused all the same.
    g.connect(mb, 1, mc, 0);
    g.connect(mc, 3, ma, 2);
    try {
        g.build();
        // Reached only if build does not throw; without it the test would pass silently.
        FAIL() << "a cycle through MIDI wires was accepted";
    } catch (const host::GraphError& e) {
        EXPECT_STREQ(e.what(), "MIDI wires form a cycle: A -> B -> third -> A");
    }
    // A MIDI wire into itself is a cycle too.
    host::Graph self;
    self.connect(ma, 3, ma, 2);
    EXPECT_THROW(self.build(), host::GraphError);
}

// The order and cycle rules on bare wiring, as a caller without modules
// (ostra's patch check) asks them.
TEST(Graph, ReportsOrderAndCyclesOfBareWiring) {
    using Ends = host::Graph::Ends;
    // order lists node numbers as they run, while onCycle has one flag per wire, not per node.
    struct Case {
        const char* what;
        size_t nodes;
        std::vector<Ends> wires;
        std::vector<int> order;
        std::vector<char> onCycle;
    };
    // Among nodes that are ready, the lowest number goes first: in the second case 1 runs, which
    // frees 2, and 2 goes before 3. In the third, 1 and 2 wait for each other once 0 has run, so 1
    // goes first and both wires between them are flagged. A wire into its own node is flagged but
    // does not hold the node back.
    const Case cases[] = {
        {"chain written backwards", 3, {{2, 1}, {1, 0}}, {2, 1, 0}, {0, 0}},
        {"ties by number", 4, {{3, 0}, {1, 2}}, {1, 2, 3, 0}, {0, 0}},
        {"a cycle broken at the first node left", 3, {{0, 1}, {1, 2}, {2, 1}}, {0, 1, 2}, {0, 1, 1}},
        {"a wire into its own node", 2, {{1, 1}, {0, 1}}, {0, 1}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::Graph::runningOrder(c.nodes, c.wires), c.order);
        EXPECT_EQ(host::Graph::onCycle(c.nodes, c.wires), c.onCycle);
    }
    // The way round through a wire: a shortest one, from its source.
    const std::vector<Ends> wires = {{0, 1}, {1, 2}, {2, 0}, {1, 0}, {2, 3}};
    // Wire 0 runs from 0 to 1. The direct way back over wire 3 beats the longer one through node
    // 2.
    EXPECT_EQ(host::Graph::wayRound(4, wires, 0), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(host::Graph::wayRound(4, wires, 1), (std::vector<int>{1, 2, 0, 1}));
    // Wire 4 ends at node 3, which has no wire leaving it, so there is no way round and the list
    // is empty.
    EXPECT_EQ(host::Graph::wayRound(4, wires, 4), (std::vector<int>{}));
}

// Sends `count` MIDI messages whenever its input changes.
class Burst : public gmpi::MpBase {
public:
    gmpi::MidiOutPin midiOut;
    gmpi::IntInPin go;
    // Set it before the block runs; at 0 an input change sends nothing.
    int32_t count = 0;
    Burst() {
        registerPin(0, midiOut);
        registerPin(1, go);
    }
    void pinsChanged() override {
        const uint8_t note[3] = {0x90, 60, 100};
        for (int32_t i = 0; i < count; ++i) midiOut.sendMidi(note, 3);
    }
};

TEST(Graph, AWireCarriesAtMostItsBoundOfMessagesIntoOneBlockAndSaysSo) {
    auto* burst = new Burst();
    burst->count = host::Graph::kMaxMessagesPerWire + 100;
    auto* relay = new Relay();
    const host::HostSettings settings = bareSettings();
    host::AudioModule src(gmpi::MpPluginBase::rootInterface(burst),
                          audioEntry(R"(<Pin id="0" name="MIDI Out" direction="out" datatype="midi" />)"
                                     R"(<Pin id="1" name="Go" datatype="int" />)",
                                     "Burst"),
                          settings);
    host::AudioModule dst(gmpi::MpPluginBase::rootInterface(relay), audioEntry(kRelayPins, "Relay"), settings);
    host::Graph g;
    g.connect(src, 0, dst, 2);
    // A single input event, with no defaults delivered, so the burst happens exactly once.
    src.queueInt(1, 1, 2);
    g.processBlock(8);
    // The source's own record is complete; the messages are lost on the wire, after sending.
    EXPECT_EQ(src.sentValues().size(), size_t(burst->count));
    // The relay sends on each message it receives, so its count of sent values equals what the
    // wire delivered.
    EXPECT_EQ(dst.sentValues().size(), size_t(host::Graph::kMaxMessagesPerWire));
    EXPECT_EQ(g.droppedMessages(), 100u);
    // The 100 lost messages give one warning, not one each, and it names both ends of the wire.
    ASSERT_EQ(g.warnings().size(), 1u);
    EXPECT_NE(g.warnings()[0].find("from Burst pin 0 to Relay pin 2"), std::string::npos) << g.warnings()[0];
}

// Breaks the host's rules on purpose: a value on its input pin, one at an
// offset past the block, one after requestSleep.
class RuleBreaker : public gmpi::MpBase {
public:
    gmpi::IntInPin in;
    gmpi::IntOutPin out;
    RuleBreaker() {
        registerPin(0, in);
        registerPin(1, out);
    }
    void pinsChanged() override {
        // A 4-byte int that every call points to, so the faults lie in the offset, pin, size or
        // timing and never in the data.
        const int32_t v = 1;
        // The arguments are offset, pin, size and data. Pin 0 is the input.
        getHost()->sendPinValue(0, 0, 4, &v);
        getHost()->sendPinValue(99, 1, 4, &v);
        getHost()->sendPinValue(0, 1, 2, &v);
        getHost()->requestSleep();
        // Offset, pin and size are all valid here; only its place after requestSleep breaks a
        // rule.
        getHost()->sendPinValue(1, 1, 4, &v);
    }
};

// Logs the hooks in order.
class LoggingObserver : public host::HostObserver {
public:
    std::vector<std::string> log;
    void processing(host::AudioModule&, int32_t frames) override { log.push_back("processing " + std::to_string(frames)); }
    void processed(host::AudioModule&, int32_t) override { log.push_back("processed"); }
    // The brackets in the log show which hooks fall inside the host's own work, as opposed to the
    // module's.
    void hostWorkBegins() override { log.push_back("("); }
    void hostWorkEnds() override { log.push_back(")"); }
    void valueSent(host::AudioModule&, int32_t offset, int32_t pinId, int32_t, const void*) override {
        log.push_back("sent " + std::to_string(pinId) + "@" + std::to_string(offset));
    }
    void sleepRequested(host::AudioModule&) override { log.push_back("sleep"); }
    // Logs only the kind; the detail text is checked through the records.
    void problem(host::AudioModule&, const std::string& kind, const std::string&) override { log.push_back(kind); }
};

TEST(HostObserver, SeesTheBlockTheHostsOwnWorkAndEveryBrokenRule) {
    auto* breaker = new RuleBreaker();
    host::AudioModule m(gmpi::MpPluginBase::rootInterface(breaker),
                        audioEntry(R"(<Pin id="0" name="In" datatype="int" />)"
                                   R"(<Pin id="1" name="Out" direction="out" datatype="int" />)"),
                        bareSettings());
    LoggingObserver watch;
    // Must come after the watcher it forwards to, so that it is destroyed first.
    host::Records mSent(m, &watch);  // records, and passes every hook on
    // One event means one pinsChanged, so the five host calls of the breaker appear exactly once.
    m.queueInt(0, 5, 2);
    m.processBlock(8);
    // A bad value is still reported as sent, with the problem after it. Each call has its own pair
    // of brackets. For the second sleep request the problem comes first and the request itself is
    // still reported.
    const std::vector<std::string> expected = {
        "processing 8",
        "(", "sent 0@0", "send", ")",  // on an input
        "(", "sent 1@99", "send", ")",
        "(", "sent 1@0", "send", ")",  // a 2-byte int
        "(", "sleep", ")",
        "(", "sent 1@1", "after-sleep", ")",
        "(", "after-sleep", "sleep", ")",  // the base's own request at the block's end
        "processed",
    };
    EXPECT_EQ(watch.log, expected);
    // Five problems: one for each of the four bad values, and one for the repeated sleep request.
    ASSERT_EQ(mSent.problems.size(), 5u);
    EXPECT_EQ(mSent.problems[0].detail, "value sent on pin 0, not a control or MIDI output");
    EXPECT_EQ(mSent.problems[1].detail, "value on pin 1 at offset 99 of a 8-frame block");
    EXPECT_EQ(mSent.problems[2].detail, "2-byte value on pin 1");
    EXPECT_EQ(mSent.problems[3].detail, "value on pin 1 sent after requestSleep");
    EXPECT_EQ(mSent.problems[3].block, 0);
    EXPECT_EQ(mSent.problems[4].detail, "requestSleep twice in one block");
    // Breaking rules does not cancel the request: the module still counts as having asked to
    // sleep.
    EXPECT_TRUE(m.askedToSleepInLastBlock());
}

}  // namespace
}  // namespace ostra::test
