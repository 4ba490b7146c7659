// "My QV-MidiFilterALL": the per-kind rules, the controller slots, the reset
// burst and the All Notes Off that note-setting changes send.
#include "modules/midi/midi_pins.h"
#include "tests/midi/midi_fixture.h"

namespace ostra::midi_test {
namespace {

// Checks one MIDI module through the built library: a message goes in at a known offset, and the
// full list of what comes out, in order, is compared with a hand-written one. Tables cover cases
// where a single message and a set of startup pins decide the result. The later tests cover what
// the module remembers between blocks: whether the reset has fired, and the channel for All Notes
// Off. There the order of set, midi and run calls is the subject, since run processes everything
// queued so far as one block.
const char* const kFilter = "My QV-MidiFilterALL";

using enum midi::QvmidifilterallPin::Id;
// Controller slot k (1 to 5).
int32_t ccFilter(int32_t k) { return CcFilter1 + k - 1; }
// The helpers rely on the five ids of each group being consecutive: slot 4 is the first id plus 3.
// k isn't checked, so a value outside 1 to 5 addresses some other id.
int32_t ccMapper(int32_t k) { return CcMapper1 + k - 1; }
int32_t ccMode(int32_t k) { return Cc1FilterOrMapper + k - 1; }

// Not zero, so output stamped with the block start instead of the message's own time fails. It has
// to stay below MidiModule::kFrames (32).
constexpr int32_t kAt = 6;  // offset of the message under test

// "MIDI Out" first, then the output of the message's kind.
std::vector<Sent> twice(int32_t kindPin, const Bytes& bytes) { return {{MidiOut, kAt, bytes}, {kindPin, kAt, bytes}}; }

// No transposition and unscaled velocities, so most cases read plainly.
const std::vector<Setting> kPlain{intPin(NoteTrsp, 0), floatPin(MulVel, 1.0f)};

// The extras go behind kPlain, so a case that gives "Mul Vel" or "Note Trsp" again queues its
// value second at the same offset and counts on the later one holding.
std::vector<Setting> plainWith(std::vector<Setting> extra) {
    std::vector<Setting> s = kPlain;
    s.insert(s.end(), extra.begin(), extra.end());
    return s;
}

// The settings are delivered in the module's first block, before the message. An empty sent list
// means the message must be dropped; otherwise order counts, because the vectors are compared
// element by element.
struct MessageCase {
    const char* name;
    std::vector<Setting> settings;
    Bytes in;
    std::vector<Sent> sent;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name on failure instead of
// a dump of the struct's bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class FilterMessages : public testing::TestWithParam<MessageCase> {};

// Every case builds its own module, so no channel or reset state carries over. Output of the
// startup block went to startupSent and isn't part of what pass returns.
TEST_P(FilterMessages, SendsWhatTheRulesGive) {
    const MessageCase& c = GetParam();
    MidiModule m(kFilter, c.settings);
    EXPECT_EQ(m.pass(c.in, kAt), c.sent);
}

const Bytes kSysex = [] {
    Bytes b(40, 0x22);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}();

// Traced values: 60 + 24 = 84; 100 * 1.5 = 150 is held to 127; 101 * 0.5 = 50.5 comes out as 50.
// The key range tests the incoming key, so 40 passes a high limit of 50 though it leaves as 64.
// Only Note On velocities are scaled and limited: a Note Off keeps 100 even with a high limit of
// 10. Velocity 0 stays 0, because in MIDI it means Note Off, and raising it to the low limit of 20
// would start a note instead.
INSTANTIATE_TEST_SUITE_P(
    Notes, FilterMessages,
    testing::Values(
        // List defaults: "Note Trsp" 24, "Mul Vel" 0 (so "Velocity Lo").
        MessageCase{"defaults", {}, {0x90, 60, 100}, twice(MidiNotes, {0x90, 84, 0})},
        MessageCase{"defaultsVelocityLo", {intPin(VelocityLo, 33)}, {0x90, 60, 100}, twice(MidiNotes, {0x90, 84, 33})},
        MessageCase{"scaledAboveHi", plainWith({floatPin(MulVel, 1.5f)}), {0x90, 60, 100}, twice(MidiNotes, {0x90, 60, 127})},
        MessageCase{"scaledBelowLo", plainWith({floatPin(MulVel, 0.1f), intPin(VelocityLo, 20)}), {0x90, 60, 100},
                    twice(MidiNotes, {0x90, 60, 20})},
        MessageCase{"scaledWithin", plainWith({floatPin(MulVel, 0.5f)}), {0x90, 60, 101}, twice(MidiNotes, {0x90, 60, 50})},
        MessageCase{"hugeFactorSaturates", plainWith({floatPin(MulVel, 1e30f)}), {0x90, 60, 100},
                    twice(MidiNotes, {0x90, 60, 127})},
        MessageCase{"negativeFactor", plainWith({floatPin(MulVel, -2.0f), intPin(VelocityLo, 5)}), {0x90, 60, 100},
                    twice(MidiNotes, {0x90, 60, 5})},
        MessageCase{"noteOnVelocityZeroStays", plainWith({floatPin(MulVel, 1.5f), intPin(VelocityLo, 20)}),
                    {0x90, 60, 0}, twice(MidiNotes, {0x90, 60, 0})},
        MessageCase{"noteOffUnscaled", plainWith({floatPin(MulVel, 0.5f), intPin(VelocityHi, 10)}), {0x85, 60, 100},
                    twice(MidiNotes, {0x85, 60, 100})},
        MessageCase{"transposeClampedHigh", plainWith({intPin(NoteTrsp, 36)}), {0x90, 100, 64},
                    twice(MidiNotes, {0x90, 127, 64})},
        MessageCase{"transposeClampedLow", plainWith({intPin(NoteTrsp, -36)}), {0x90, 20, 64},
                    twice(MidiNotes, {0x90, 0, 64})},
        MessageCase{"transposeFarOutOfRange", plainWith({intPin(NoteTrsp, INT32_MAX)}), {0x90, 100, 64},
                    twice(MidiNotes, {0x90, 127, 64})},
        MessageCase{"belowKeyRange", plainWith({intPin(NoteLo, 40), intPin(NoteTrsp, 24)}), {0x90, 30, 64}, {}},
        MessageCase{"rangeBeforeTransposing", plainWith({intPin(NoteHi, 50), intPin(NoteTrsp, 24)}), {0x90, 40, 64},
                    twice(MidiNotes, {0x90, 64, 64})},
        MessageCase{"aboveKeyRange", plainWith({intPin(NoteHi, 50)}), {0x80, 51, 0}, {}},
        MessageCase{"chNote", plainWith({intPin(ChNote, 9)}), {0x93, 60, 100}, twice(MidiNotes, {0x99, 60, 100})},
        MessageCase{"notesFilter", plainWith({intPin(NotesFilter, 1)}), {0x90, 60, 100}, {}},
        MessageCase{"shortNoteKeepsItsCount", kPlain, {0x91, 60}, twice(MidiNotes, {0x91, 60})}),
    [](const auto& info) { return std::string(info.param.name); });

// The range pins count channels from 1, the status byte from 0: with both limits at 3, 0x92 passes
// while 0x91 and 0xB3 are dropped. The extreme limits guard the conversion between the two, as
// subtracting 1 from INT32_MIN would overflow.
INSTANTIATE_TEST_SUITE_P(
    Channels, FilterMessages,
    testing::Values(
        MessageCase{"inRange", plainWith({intPin(ChannelLo, 3), intPin(ChannelHi, 3)}), {0x92, 60, 1},
                    twice(MidiNotes, {0x92, 60, 1})},
        MessageCase{"belowRange", plainWith({intPin(ChannelLo, 3), intPin(ChannelHi, 3)}), {0x91, 60, 1}, {}},
        MessageCase{"aboveRange", plainWith({intPin(ChannelLo, 3), intPin(ChannelHi, 3)}), {0xB3, 7, 1}, {}},
        MessageCase{"extremeRangeValues", plainWith({intPin(ChannelLo, INT32_MIN), intPin(ChannelHi, INT32_MAX)}),
                    {0xBF, 7, 1}, twice(MidiCc, {0xBF, 7, 1})}),
    [](const auto& info) { return std::string(info.param.name); });

// The output channel pins count from 0 and replace the low half of the status byte: 3 turns 0xE0
// into 0xE3. Zero is a real channel (0xC3 becomes 0xC0), while 16 leaves the channel alone.
// Polyphonic aftertouch carries a key, so it follows the key range and transposition like a note:
// 60 + 2 = 62. A filter pin drops its kind at 7 as well as at 1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FilterMessages,
    testing::Values(
        MessageCase{"polyAfter", plainWith({intPin(NoteTrsp, 2)}), {0xA2, 60, 9}, twice(MidiPolyAfter, {0xA2, 62, 9})},
        MessageCase{"polyAfterChannel", plainWith({intPin(ChPAfter, 4)}), {0xA2, 60, 9}, twice(MidiPolyAfter, {0xA4, 60, 9})},
        MessageCase{"polyAfterKeyRange", plainWith({intPin(NoteLo, 61)}), {0xA2, 60, 9}, {}},
        MessageCase{"polyAfterFilter", plainWith({intPin(PolyAfterFilter, 1)}), {0xA2, 60, 9}, {}},
        MessageCase{"controlChange", kPlain, {0xB2, 7, 90}, twice(MidiCc, {0xB2, 7, 90})},
        MessageCase{"controlChangeChannel", plainWith({intPin(ChCc, 15)}), {0xB2, 7, 90}, twice(MidiCc, {0xBF, 7, 90})},
        MessageCase{"allCcFilter", plainWith({intPin(AllCcFilter, 1)}), {0xB2, 7, 90}, {}},
        MessageCase{"programChange", plainWith({intPin(ChPrg, 0)}), {0xC3, 0x05}, twice(MidiPrg, {0xC0, 0x05})},
        MessageCase{"prgFilter", plainWith({intPin(PrgChangeFilter, 1)}), {0xC3, 0x05}, {}},
        MessageCase{"channelAftertouch", plainWith({intPin(ChAfter, 1)}), {0xD3, 0x30}, twice(MidiAfter, {0xD1, 0x30})},
        MessageCase{"afterFilter", plainWith({intPin(AfterFilter, 1)}), {0xD3, 0x30}, {}},
        MessageCase{"pitchBend", plainWith({intPin(ChBender, 3)}), {0xE0, 0x00, 0x40}, twice(MidiBender, {0xE3, 0x00, 0x40})},
        MessageCase{"benderFilter", plainWith({intPin(BenderFilter, 1)}), {0xE0, 0x00, 0x40}, {}},
        MessageCase{"channelSettingOutsideListKeeps", plainWith({intPin(ChBender, 16)}), {0xE2, 0x00, 0x40},
                    twice(MidiBender, {0xE2, 0x00, 0x40})},
        MessageCase{"filterValueOtherThanOne", plainWith({intPin(BenderFilter, 7)}), {0xE0, 0x00, 0x40}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A slot whose controller number matches drops the message, or with its mode at 1 sends a copy
// under the mapper's number. Slots act independently: two mapping slots give two copies, each on
// both outputs in slot order, and a filtering slot 1 doesn't stop the copy from slot 4. The
// message under its own number leaves only when no slot matches. A mapper of -1 goes out as the
// byte 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Controllers, FilterMessages,
    testing::Values(
        MessageCase{"filteredSlot", plainWith({intPin(ccFilter(1), 7)}), {0xB0, 7, 90}, {}},
        MessageCase{"otherControllerPasses", plainWith({intPin(ccFilter(1), 7)}), {0xB0, 10, 90},
                    twice(MidiCc, {0xB0, 10, 90})},
        MessageCase{"lastSlotFilters", plainWith({intPin(ccFilter(5), 64)}), {0xB0, 64, 127}, {}},
        MessageCase{"mapped", plainWith({intPin(ccFilter(1), 7), intPin(ccMode(1), 1), intPin(ccMapper(1), 11)}),
                    {0xB0, 7, 90}, twice(MidiCc, {0xB0, 11, 90})},
        MessageCase{"twoMapperSlots",
                    plainWith({intPin(ccFilter(1), 7), intPin(ccMode(1), 1), intPin(ccMapper(1), 11),
                               intPin(ccFilter(2), 7), intPin(ccMode(2), 1), intPin(ccMapper(2), 12)}),
                    {0xB0, 7, 90}, concat(twice(MidiCc, {0xB0, 11, 90}), twice(MidiCc, {0xB0, 12, 90}))},
        MessageCase{"filterAndMapperSlots",
                    plainWith({intPin(ccFilter(1), 7), intPin(ccFilter(4), 7), intPin(ccMode(4), 1),
                               intPin(ccMapper(4), 12)}),
                    {0xB0, 7, 90}, twice(MidiCc, {0xB0, 12, 90})},
        MessageCase{"mapperLeftAtMinusOne", plainWith({intPin(ccFilter(3), 7), intPin(ccMode(3), 1)}), {0xB0, 7, 90},
                    twice(MidiCc, {0xB0, 0xFF, 90})},
        MessageCase{"mapperOnOtherController", plainWith({intPin(ccFilter(1), 7), intPin(ccMode(1), 1),
                                                          intPin(ccMapper(1), 11)}),
                    {0xB0, 8, 90}, twice(MidiCc, {0xB0, 8, 90})}),
    [](const auto& info) { return std::string(info.param.name); });

// Length is tested as well as status: a Note On with a fourth byte is dropped, although the
// two-byte one in the Notes cases passes.
INSTANTIATE_TEST_SUITE_P(
    Dropped, FilterMessages,
    testing::Values(MessageCase{"systemExclusive", kPlain, kSysex, {}},
                    MessageCase{"timingClock", kPlain, {0xF8}, {}},
                    MessageCase{"songPosition", kPlain, {0xF2, 0x10, 0x20}, {}},
                    MessageCase{"fourBytes", kPlain, {0x90, 60, 100, 0}, {}},
                    MessageCase{"noStatusByte", kPlain, {0x3C, 0x40, 0x40}, {}},
                    MessageCase{"empty", kPlain, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins that would send something when changed later must stay silent in the first delivery,
// including a "Reset" that starts at 1.
TEST(MidiFilterAll, FirstDeliverySendsNothingAndAResetAlreadyOnDoesNotFire) {
    MidiModule m(kFilter, {intPin(Reset, 1), intPin(ResetOut, 0), intPin(NoteTrsp, -5), intPin(NoteLo, 3),
                           intPin(NoteHi, 99), intPin(ChannelLo, 2), intPin(ChannelHi, 9), intPin(ChNote, 4)});
    EXPECT_TRUE(m.startupSent.empty());
    m.set(intPin(ResetOut, 3));  // another pin change while "Reset" stays 1
    EXPECT_TRUE(m.run().empty());
    m.set(intPin(Reset, 0));
    EXPECT_TRUE(m.run().empty());
    m.set(intPin(Reset, 1), 4);
    // One output times 16 channels times 2 messages. "Reset" had to return to 0 before this 1
    // could fire.
    EXPECT_EQ(m.run().size(), 32u);
}

// The nesting is the expected sending order: channel, then message, then output. With six outputs,
// the first six entries are all Reset All Controllers on channel 0. No outputs give an empty list.
std::vector<Sent> resetBurst(const std::vector<int32_t>& outputs, int32_t offset) {
    std::vector<Sent> out;
    for (int32_t ch = 0; ch < 16; ++ch) {
        for (const Bytes& message : {resetAllControllers(ch), allNotesOff(ch)}) {
            for (int32_t pin : outputs) out.push_back({pin, offset, message});
        }
    }
    return out;
}

TEST(MidiFilterAll, ResetBurstGoesToTheSelectedOutputs) {
    struct Case {
        int32_t resetOut;
        std::vector<int32_t> outputs;
    };
    const Case cases[] = {
        {0, {MidiPrg, MidiBender, MidiNotes, MidiAfter, MidiPolyAfter, MidiOut}},  // 192 messages, never "MIDI CC"
        {1, {MidiPrg}},
        {2, {MidiBender}},
        {3, {MidiNotes}},
        {4, {MidiAfter}},
        {5, {MidiPolyAfter}},
        {6, {MidiOut}},
        {7, {}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        // "Reset" stays at its list default in the startup block, so the 1 queued next is a fresh
        // rise.
        MidiModule m(kFilter, {intPin(ResetOut, c.resetOut)});
        m.set(intPin(Reset, 1), 9);
        const std::vector<Sent> sent = m.run();
        EXPECT_EQ(sent, resetBurst(c.outputs, 9)) << "Reset Out " << c.resetOut;
        // Counted apart from resetBurst, so the total of 16 * 2 * 6 doesn't depend on that helper
        // being right.
        if (c.resetOut == 0) {
            EXPECT_EQ(sent.size(), 192u);
        }
    }
}

TEST(MidiFilterAll, ResetIsALatchReArmedOnlyByZero) {
    MidiModule m(kFilter, {intPin(ResetOut, 3)});
    m.set(intPin(Reset, 1));
    EXPECT_EQ(m.run().size(), 32u);
    // Delivers the same value again: a pin update alone must not repeat the burst.
    m.set(intPin(Reset, 1));
    EXPECT_TRUE(m.run().empty());
    m.set(intPin(Reset, 0));
    EXPECT_TRUE(m.run().empty());
    m.set(intPin(Reset, 1));
    EXPECT_EQ(m.run().size(), 32u);
}

TEST(MidiFilterAll, NoteSettingChangesSilenceTheLastNoteChannel) {
    const Setting changes[] = {intPin(NoteTrsp, 3),   intPin(NoteLo, 1),     intPin(NoteHi, 100),
                               intPin(ChannelLo, 2), intPin(ChannelHi, 15), intPin(ChNote, 6)};
    for (const Setting& change : changes) {
        MidiModule m(kFilter, kPlain);
        m.pass({0x94, 60, 100});
        // The note is already released, yet All Notes Off is still expected: the module goes by
        // the channel last used, not by keys held.
        m.pass({0x84, 60, 0});
        m.set(change, 12);
        EXPECT_EQ(m.run(), (std::vector<Sent>{{MidiOut, 12, allNotesOff(4)}, {MidiNotes, 12, allNotesOff(4)}}))
            << "pin " << change.pinId;
    }
}

TEST(MidiFilterAll, AllNotesOffFollowsTheLastMessageAsOfThePreviousPinChange) {
    MidiModule m(kFilter, kPlain);
    m.pass({0x94, 60, 100});
    // A controller message counts too, so the channel moves from 4 to 7 without a note.
    m.pass({0xB7, 1, 2});
    m.set(intPin(ResetOut, 5));  // records channel 7 as the last one
    EXPECT_TRUE(m.run().empty());
    m.set(intPin(NoteTrsp, 1));
    EXPECT_EQ(m.run(), (std::vector<Sent>{{MidiOut, 0, allNotesOff(7)}, {MidiNotes, 0, allNotesOff(7)}}));
}

// The key 10 is below the range and nothing is sent, but the channel is still noted, and as 11,
// the one "MIDI Notes" would carry, not the incoming 2.
TEST(MidiFilterAll, NoteChannelIsTheOutputChannelEvenForADroppedKey) {
    MidiModule m(kFilter, plainWith({intPin(ChNote, 11), intPin(NoteLo, 50)}));
    EXPECT_TRUE(m.pass({0x92, 10, 100}).empty());
    m.set(intPin(ResetOut, 5));  // records the channel
    EXPECT_TRUE(m.run().empty());
    m.set(intPin(NoteTrsp, 2));
    EXPECT_EQ(m.run(), (std::vector<Sent>{{MidiOut, 0, allNotesOff(11)}, {MidiNotes, 0, allNotesOff(11)}}));
}

// Without any message there is no channel to silence, so a change of transposition sends nothing.
TEST(MidiFilterAll, NoMessageYetMeansNoAllNotesOff) {
    MidiModule m(kFilter, kPlain);
    m.set(intPin(NoteTrsp, 5));
    EXPECT_TRUE(m.run().empty());
}

TEST(MidiFilterAll, MessagesAndPinChangesLeaveAtTheirOwnOffsets) {
    MidiModule m(kFilter, plainWith({intPin(ResetOut, 7)}));
    m.midi({0x93, 60, 100}, 2);
    m.midi({0xC3, 1}, 17);
    m.set(intPin(NoteTrsp, 1), 17);
    // Leaves as 61 under the new transposition while its Note On left as 60, so the All Notes Off
    // at 17 is what ends that key.
    m.midi({0x83, 60, 0}, 30);
    // The program change at 17 is handled before the pin change of that time.
    EXPECT_EQ(m.run(), (std::vector<Sent>{{MidiOut, 2, {0x93, 60, 100}},
                                          {MidiNotes, 2, {0x93, 60, 100}},
                                          {MidiOut, 17, {0xC3, 1}},
                                          {MidiPrg, 17, {0xC3, 1}},
                                          {MidiOut, 17, allNotesOff(3)},
                                          {MidiNotes, 17, allNotesOff(3)},
                                          {MidiOut, 30, {0x83, 61, 0}},
                                          {MidiNotes, 30, {0x83, 61, 0}}}));
}

}  // namespace
}  // namespace ostra::midi_test
