// "My QV MIDI SWITCH2 CH": routing to A or B, the sixteen All Notes Off on
// the output it leaves, and "Change Channel detect".
#include "modules/midi/midi_pins.h"
#include "tests/midi/midi_fixture.h"

namespace ostra::midi_test {
namespace {

// Checks a module that passes short MIDI messages to one of two outputs and silences notes that a
// change would leave hanging. Each test queues messages and pin values, runs a block and compares
// the whole output list, order included. Several tests set a pin to the value it already has: that
// still counts as a pin update, which is when the module records the input channel.
const char* const kSwitch = "My QV MIDI SWITCH2 CH";
using midi::QvMidiSwitch2ChPin;
constexpr int32_t kOutA = QvMidiSwitch2ChPin::MidiOutA;
constexpr int32_t kOutB = QvMidiSwitch2ChPin::MidiOutB;
constexpr int32_t kSwitchPin = QvMidiSwitch2ChPin::Switch;
constexpr int32_t kDetect = QvMidiSwitch2ChPin::ChangeChannelDetect;

TEST(MidiSwitch2, RoutesMessagesOfOneToThreeBytesUnchanged) {
    Bytes sysex(20, 0x05);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    struct Case {
        int32_t position;
        Bytes in;
        std::vector<Sent> sent;
    };
    const Case cases[] = {
        {0, {0x91, 0x3C, 0x40}, {{kOutA, 3, {0x91, 0x3C, 0x40}}}},
        {1, {0x91, 0x3C, 0x40}, {{kOutB, 3, {0x91, 0x3C, 0x40}}}},
        {2, {0x91, 0x3C, 0x40}, {}},  // neither A nor B
        {0, {0xC4, 0x11}, {{kOutA, 3, {0xC4, 0x11}}}},
        {1, {0xF8}, {{kOutB, 3, {0xF8}}}},
        {0, {0x90, 0x3C, 0x40, 0x00}, {}},
        {0, sysex, {}},
        {0, {}, {}},
    };
    for (const Case& c : cases) {
        MidiModule m(kSwitch, {intPin(kSwitchPin, c.position)});
        EXPECT_EQ(m.pass(c.in, 3), c.sent) << "switch " << c.position << ", " << c.in.size() << " bytes";
    }
}

// Only a move between 0 and 1 silences anything. Going to or coming from position 2 sends nothing,
// on either output.
TEST(MidiSwitch2, TheOutputLeftGetsAllNotesOffOnEveryChannel) {
    struct Case {
        int32_t from, to;
        std::vector<Sent> sent;
    };
    const Case cases[] = {
        {0, 1, allNotesOffEverywhere(kOutA, 8)},
        {1, 0, allNotesOffEverywhere(kOutB, 8)},
        {1, 1, {}},
        {0, 0, {}},
        {0, 2, {}},
        {2, 1, {}},
    };
    for (const Case& c : cases) {
        MidiModule m(kSwitch, {intPin(kSwitchPin, c.from)});
        m.set(intPin(kSwitchPin, c.to), 8);
        EXPECT_EQ(m.run(), c.sent) << c.from << " -> " << c.to;
    }
}

// The Note Off already goes to B, so a note started on A would miss it; the All Notes Off that
// follow on A cover that case.
TEST(MidiSwitch2, AMessageAtTheTimeOfTheSwitchGoesToTheNewOutputFirst) {
    MidiModule m(kSwitch);
    m.midi({0x80, 0x3C, 0x00}, 5);
    m.set(intPin(kSwitchPin, 1), 5);
    EXPECT_EQ(m.run(), concat({{kOutB, 5, {0x80, 0x3C, 0x00}}}, allNotesOffEverywhere(kOutA, 5)));
}

TEST(MidiSwitch2, ChangeChannelDetectSilencesTheEarlierChannel) {
    MidiModule m(kSwitch, {intPin(kDetect, 1)});
    m.pass({0x92, 0x3C, 0x40});
    m.set(intPin(kDetect, 1));  // a pinsChanged call records channel 2
    EXPECT_TRUE(m.run().empty());
    m.pass({0x95, 0x3C, 0x40});
    // This one update does two things: it leaves A, giving sixteen messages there, and notices
    // that the input moved from channel 2 to 5, giving one for channel 2 on B, the output now
    // selected.
    m.set(intPin(kSwitchPin, 1), 4);
    EXPECT_EQ(m.run(), concat(allNotesOffEverywhere(kOutA, 4), {{kOutB, 4, allNotesOff(2)}}));
    m.set(intPin(kDetect, 1));  // channel 5 is now the recorded one
    EXPECT_TRUE(m.run().empty());
}

// The first module sees the move from 2 to 5 with detection off. The second has it on, but had no
// channel recorded before 5.
TEST(MidiSwitch2, ChannelMovesSendNothingWithDetectOffOrBeforeAnyInput) {
    MidiModule off(kSwitch);
    off.pass({0x92, 0x3C, 0x40});
    off.set(intPin(kSwitchPin, 0));
    off.run();
    off.pass({0x95, 0x3C, 0x40});
    off.set(intPin(kSwitchPin, 0));
    EXPECT_TRUE(off.run().empty());

    // No input before the first pin change: no earlier channel to silence.
    MidiModule fresh(kSwitch, {intPin(kDetect, 1)});
    fresh.pass({0x95, 0x3C, 0x40});
    fresh.set(intPin(kDetect, 1));
    EXPECT_TRUE(fresh.run().empty());
}

// Starting at B is not a move away from A, so A gets no All Notes Off.
TEST(MidiSwitch2, FirstDeliverySendsNothing) {
    MidiModule m(kSwitch, {intPin(kSwitchPin, 1), intPin(kDetect, 1)});
    EXPECT_TRUE(m.startupSent.empty());
}

}  // namespace
}  // namespace ostra::midi_test
