// "qv midi all off" and "qv midi on off": rechannelling, dropping, and the
// All Notes Off they send when the channel or the gate changes.
#include "modules/midi/midi_pins.h"
#include "tests/midi/midi_fixture.h"

namespace ostra::midi_test {
namespace {

using midi::MidiAllOffPin;
using midi::MidiOnOffPin;
constexpr int32_t kOut = MidiOnOffPin::MidiOut;
constexpr int32_t kChannel = MidiOnOffPin::Channel;
constexpr int32_t kOn = MidiOnOffPin::On;  // on/off only
// The cases below run on both modules, which number their shared pins alike.
static_assert(kOut == MidiAllOffPin::MidiOut && kChannel == MidiAllOffPin::Channel);

// Both names are compared as text through string_view in the tests, but by pointer in the suite's
// name generator, so the suite has to be given these same constants.
const char* const kAllOff = "qv midi all off";
const char* const kOnOff = "qv midi on off";

// Settings under which each module passes and rechannels.
std::vector<Setting> passing(std::string_view id, int32_t channel) {
    std::vector<Setting> s{intPin(kChannel, channel)};
    // The on/off module's gate is off by default, so without this setting it would drop each
    // message and the shared cases could not tell rechannelling from silence.
    if (id == kOnOff) s.push_back(intPin(kOn, 1));
    return s;
}

// The parameter is the module's name, so each case below runs once per module and has to hold for
// both.
class Rechannel : public testing::TestWithParam<const char*> {};

TEST_P(Rechannel, EveryStatusByteGetsTheChannelInItsLowNibble) {
    MidiModule m(GetParam(), passing(GetParam(), 5));
    for (int status = 0x80; status <= 0xFF; ++status) {
        const Bytes in{static_cast<uint8_t>(status), 0x3C, 0x64};
        // The high nibble stays and the low one is replaced, not added to: 0x93 becomes 0x95.
        // System messages get no exemption, so 0xF8 becomes 0xF5.
        const Bytes out{static_cast<uint8_t>((status & 0xF0) + 5), 0x3C, 0x64};
        EXPECT_EQ(m.pass(in, 7), (std::vector<Sent>{{kOut, 7, out}})) << "status " << status;
    }
}

TEST_P(Rechannel, KeepsTheByteCountOfEachMessage) {
    struct Case {
        int32_t channel;
        Bytes in, out;
    };
    // Three, two and one byte messages: the output must have the input's length, with no padding
    // to three bytes.
    const Case cases[] = {
        {2, {0x90, 0x3C, 0x64}, {0x92, 0x3C, 0x64}},
        {0, {0xC5, 0x07}, {0xC0, 0x07}},
        {3, {0xF8}, {0xF3}},
    };
    for (const Case& c : cases) {
        MidiModule m(GetParam(), passing(GetParam(), c.channel));
        EXPECT_EQ(m.pass(c.in, 3), (std::vector<Sent>{{kOut, 3, c.out}}));
    }
}

TEST_P(Rechannel, LongSystemExclusiveKeepsItsDataAndEmptyInputSendsNothing) {
    MidiModule m(GetParam(), passing(GetParam(), 1));
    Bytes sysex(300, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    Bytes moved = sysex;
    // Only the first byte is rewritten. The closing 0xF7 also has its top bit set, yet it must
    // come through as it is, like the data between.
    moved.front() = 0xF1;
    EXPECT_EQ(m.pass(sysex), (std::vector<Sent>{{kOut, 0, moved}}));
    EXPECT_TRUE(m.pass({}).empty());
}

TEST_P(Rechannel, AChannelOutsideTheListCountsAsAll) {
    // 16 would turn a note-on into poly aftertouch.
    MidiModule m(GetParam(), passing(GetParam(), 16));
    const std::vector<Sent> sent = m.pass({0x93, 0x40, 0x50});
    // Both modules treat 16 as -1, but "All" means opposite things to them: one passes nothing,
    // the other passes the message with its own channel, here 0x93 unchanged.
    if (std::string_view(GetParam()) == kAllOff) {
        EXPECT_TRUE(sent.empty());
    } else {
        EXPECT_EQ(sent, (std::vector<Sent>{{kOut, 0, {0x93, 0x40, 0x50}}}));
    }
}

// Pins arriving for the first time are not a change, even with channel 9 set: no notes can have
// been fed yet, so there is nothing to silence.
TEST_P(Rechannel, FirstDeliveryOfThePinsSendsNothing) {
    EXPECT_TRUE(MidiModule(GetParam()).startupSent.empty());
    EXPECT_TRUE(MidiModule(GetParam(), passing(GetParam(), 9)).startupSent.empty());
}

INSTANTIATE_TEST_SUITE_P(MidiChannel, Rechannel, testing::Values(kAllOff, kOnOff),
                         [](const auto& info) { return std::string(info.param == kAllOff ? "AllOff" : "OnOff"); });

TEST(MidiAllOff, DefaultChannelAllPassesNothing) {
    MidiModule m(kAllOff);
    EXPECT_TRUE(m.pass({0x90, 0x3C, 0x64}).empty());
}

// The message goes to the channel being left, at the offset of the change. Leaving -1 sends
// nothing, because this module passes no notes while set to All.
TEST(MidiAllOff, ChannelChangeSilencesTheOldChannel) {
    struct Case {
        int32_t from, to;
        std::vector<Sent> sent;
    };
    const Case cases[] = {
        {4, 9, {{kOut, 11, allNotesOff(4)}}},
        {-1, 9, {}},
        {9, -1, {{kOut, 11, allNotesOff(9)}}},
        {9, 9, {{kOut, 11, allNotesOff(9)}}},  // a repeated value still counts
    };
    for (const Case& c : cases) {
        MidiModule m(kAllOff, {intPin(kChannel, c.from)});
        m.set(intPin(kChannel, c.to), 11);
        EXPECT_EQ(m.run(), c.sent) << c.from << " -> " << c.to;
    }
    MidiModule m(kAllOff, {intPin(kChannel, 9)});
    m.set(intPin(kChannel, -1));
    // This run takes the All Notes Off for channel 9, so the check below sees only what becomes of
    // the note.
    m.run();
    EXPECT_TRUE(m.pass({0x90, 0x3C, 0x64}).empty());
}

TEST(MidiAllOff, MessageAtTheTimeOfAChangeLeavesOnTheNewChannelBeforeTheAllNotesOff) {
    MidiModule m(kAllOff, {intPin(kChannel, 4)});
    m.midi({0x90, 0x3C, 0x64}, 2);
    m.midi({0x80, 0x3C, 0x00}, 6);
    // The change shares offset 6 with the note-off queued before it. The new channel already
    // applies to that message, 0x80 becoming 0x89, while the note at offset 2 still leaves as
    // 0x94.
    m.set(intPin(kChannel, 9), 6);
    EXPECT_EQ(m.run(), (std::vector<Sent>{{kOut, 2, {0x94, 0x3C, 0x64}},
                                          {kOut, 6, {0x89, 0x3C, 0x00}},
                                          {kOut, 6, allNotesOff(4)}}));
}

TEST(MidiOnOff, GateAndChannel) {
    struct Case {
        int32_t channel, on;
        Bytes in;
        std::vector<Sent> sent;
    };
    // Only the value 1 opens the gate; 2 blocks just as 0 and -1 do. With the gate open, channel
    // -1 leaves the status byte alone and channel 0 turns 0x93 into 0x90.
    const Case cases[] = {
        {-1, -1, {0x93, 0x40, 0x50}, {}},  // the default "On" is off
        {-1, 0, {0x93, 0x40, 0x50}, {}},
        {-1, 2, {0x93, 0x40, 0x50}, {}},
        {-1, 1, {0x93, 0x40, 0x50}, {{kOut, 4, {0x93, 0x40, 0x50}}}},
        {0, 1, {0x93, 0x40, 0x50}, {{kOut, 4, {0x90, 0x40, 0x50}}}},
    };
    for (const Case& c : cases) {
        MidiModule m(kOnOff, {intPin(kChannel, c.channel), intPin(kOn, c.on)});
        EXPECT_TRUE(m.startupSent.empty());
        EXPECT_EQ(m.pass(c.in, 4), c.sent) << "channel " << c.channel << " on " << c.on;
    }
}

TEST(MidiOnOff, ClosingTheGateOrChangingTheChannelSilencesWhatWasFed) {
    struct Case {
        const char* name;
        int32_t channel, on;
        Setting change;
        std::vector<Sent> sent;
    };
    // A channel change silences the old channel even while the gate is off. For the gate pin it is
    // the value 0 that sends; going from 1 to 3 sends nothing.
    const Case cases[] = {
        {"off while All", -1, 1, intPin(kOn, 0), allNotesOffEverywhere(kOut, 5)},
        {"off on channel 5", 5, 1, intPin(kOn, 0), {{kOut, 5, allNotesOff(5)}}},
        {"channel 5 to 7 while off", 5, 0, intPin(kChannel, 7), {{kOut, 5, allNotesOff(5)}}},
        {"All to 2", -1, 1, intPin(kChannel, 2), allNotesOffEverywhere(kOut, 5)},
        {"switched on", 5, 0, intPin(kOn, 1), {}},
        {"updated with another value", 5, 1, intPin(kOn, 3), {}},
    };
    for (const Case& c : cases) {
        MidiModule m(kOnOff, {intPin(kChannel, c.channel), intPin(kOn, c.on)});
        m.set(c.change, 5);
        EXPECT_EQ(m.run(), c.sent) << c.name;
    }
}

TEST(MidiOnOff, SwitchingOnKeepsTheRecordedChannel) {
    MidiModule m(kOnOff, {intPin(kChannel, 5), intPin(kOn, 0)});
    m.set(intPin(kChannel, 7));
    // The channel moves from 5 to 7 with the gate off; the new channel has to be recorded now,
    // since switching on later does not set it again.
    m.run();
    EXPECT_TRUE(m.pass({0x90, 0x40, 0x50}).empty());  // still off
    m.set(intPin(kOn, 1));
    EXPECT_TRUE(m.run().empty());
    m.set(intPin(kOn, 0), 9);
    // Channel 7 here shows that the change made while off was kept: a stale record would give 5.
    EXPECT_EQ(m.run(), (std::vector<Sent>{{kOut, 9, allNotesOff(7)}}));
}

TEST(MidiOnOff, MessageAtTheTimeTheGateClosesIsDropped) {
    MidiModule m(kOnOff, {intPin(kChannel, 5), intPin(kOn, 1)});
    m.midi({0x90, 0x40, 0x50}, 1);
    m.midi({0x80, 0x40, 0x00}, 8);
    // At offset 8 the closed gate wins over the note-off queued for the same time, so only the All
    // Notes Off leaves there. The note at offset 1 came before the change and passes as 0x95.
    m.set(intPin(kOn, 0), 8);
    EXPECT_EQ(m.run(), (std::vector<Sent>{{kOut, 1, {0x95, 0x40, 0x50}}, {kOut, 8, allNotesOff(5)}}));
}

}  // namespace
}  // namespace ostra::midi_test
