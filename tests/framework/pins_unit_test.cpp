// Audio-side pins through the host: what each kind makes of the bytes of a
// pin-set event (sizes that do not fit included) and what outputs send.
#include <gtest/gtest.h>

#include <functional>

#include "framework/mp_base.h"
#include "tests/framework/probe_modules.h"
#include "tests/support/host_support.h"

namespace ostra::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The host learns the pins from this text and the module from its registerPin calls, so ids,
// directions and datatypes have to agree with the PinProbe constructor.
constexpr const char* kPinProbePins =
    R"(<Pin id="0" name="Int" datatype="int" />)"
    R"(<Pin id="1" name="Float" datatype="float" />)"
    R"(<Pin id="2" name="String" datatype="string" />)"
    R"(<Pin id="3" name="Blob" datatype="blob" />)"
    R"(<Pin id="4" name="Int Out" direction="out" datatype="int" />)"
    R"(<Pin id="5" name="String Out" direction="out" datatype="string" />)"
    R"(<Pin id="6" name="Blob Out" direction="out" datatype="blob" />)"
    R"(<Pin id="7" name="MIDI Out" direction="out" datatype="midi" />)"
    R"(<Pin id="8" name="In" datatype="float" rate="audio" />)"
    R"(<Pin id="9" name="Out" direction="out" datatype="float" rate="audio" />)"
    R"(<Pin id="10" name="MIDI In" datatype="midi" />)";

class PinProbe : public gmpi::MpBase {
public:
    gmpi::IntInPin intIn;
    gmpi::FloatInPin floatIn;
    gmpi::StringInPin stringIn;
    gmpi::BlobInPin blobIn;
    gmpi::IntOutPin intOut;
    gmpi::StringOutPin stringOut;
    gmpi::BlobOutPin blobOut;
    gmpi::MidiOutPin midiOut;
    gmpi::AudioInPin audioIn;
    gmpi::AudioOutPin audioOut;
    gmpi::MidiInPin midiIn;
    // Runs inside pinsChanged, so whatever a test sends from it without a position goes out at the
    // offset of the event that caused the call. Left empty, the probe just takes in its values.
    std::function<void(PinProbe&)> onPinsChanged;
    std::vector<int32_t> midiSizes;

    PinProbe() {
        registerPin(0, intIn);
        registerPin(1, floatIn);
        registerPin(2, stringIn);
        registerPin(3, blobIn);
        registerPin(4, intOut);
        registerPin(5, stringOut);
        registerPin(6, blobOut);
        registerPin(7, midiOut);
        registerPin(8, audioIn);
        registerPin(9, audioOut);
        registerPin(10, midiIn);
    }
    void pinsChanged() override {
        if (onPinsChanged) onPinsChanged(*this);
    }
    void midiArrived(int32_t, const unsigned char*, int32_t size) override { midiSizes.push_back(size); }
};

// Member order matters: the probe must exist before the host takes over its root interface, and
// the host before the records attach to it. Destruction runs the other way, so the records go
// before the host they refer to. Nothing here deletes the probe, because the host has taken it
// over.
struct Hosted {
    PinProbe* probe = new PinProbe();
    host::AudioModule host{gmpi::MpPluginBase::rootInterface(probe), audioEntry(kPinProbePins), bareSettings()};
    host::Records sent{host};
};

// Counts up from first and wraps past 255; sequence(12, 50) holds 50 to 61. Different starts give
// contents that a stale buffer could not match.
Bytes sequence(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// The size override and the inline flag let an event claim a size that its bytes do not back up,
// which the queue helpers for plain values do not offer.
host::QueuedEvent pinSet(int32_t pin, Bytes bytes, std::optional<int32_t> sizeOverride = {}, bool forceInline = false) {
    host::QueuedEvent e;
    e.pinId = pin;
    e.bytes = std::move(bytes);
    e.sizeOverride = sizeOverride;
    e.forceInline = forceInline;
    return e;
}

TEST(IntPin, TakesFourBytesWhateverTheEventSize) {
    struct Case {
        const char* what;
        host::QueuedEvent event;
        int32_t value;
    };
    // Bytes are little-endian: 0x34, 0x12 fill the low half and the upper half must become 0,
    // giving 0x1234. The trailing nines show that bytes past the fourth are ignored, both inline
    // and as extra data.
    const Case cases[] = {
        {"four bytes", pinSet(0, bytesOf(int32_t{7})), 7},
        {"two bytes: zero-extended", pinSet(0, {0x34, 0x12}), 0x1234},
        {"eight inline: the first four", pinSet(0, {1, 0, 0, 0, 9, 9, 9, 9}), 1},
        {"twelve as extra data: the first four", pinSet(0, {5, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}), 5},
        {"no bytes", pinSet(0, {}), 0},
        {"negative size", pinSet(0, bytesOf(int32_t{7}), -3), 0},
    };
    for (const Case& c : cases) {
        Hosted h;
        // Without this, the cases that expect 0 would pass even if the event never touched the
        // pin.
        h.probe->intIn.storeRaw(4, bytesOf(int32_t{99}).data());  // a value to overwrite
        h.host.queueEvent(c.event);
        h.host.processBlock(4);
        EXPECT_EQ(h.probe->intIn.getValue(), c.value) << c.what;
    }
}

TEST(StringPin, HoldsHalfTheByteCountInCharacters) {
    struct Case {
        const char* what;
        host::QueuedEvent event;
        size_t characters;
    };
    // A character is two bytes, so 11 bytes give 5 characters and a single byte gives none. The
    // last case claims 20 bytes but is forced inline, where 8 fit, hence 4 characters.
    const Case cases[] = {
        {"ten bytes", pinSet(2, sequence(10, 'a')), 5},
        {"odd count: last byte unused", pinSet(2, sequence(11, 'a')), 5},
        {"one byte", pinSet(2, {'a'}), 0},
        {"nothing", pinSet(2, {}), 0},
        {"twenty claimed, inline: eight at most", pinSet(2, sequence(20, 'a'), 20, true), 4},
    };
    for (const Case& c : cases) {
        Hosted h;
        h.host.queueEvent(c.event);
        h.host.processBlock(4);
        EXPECT_EQ(h.probe->stringIn.getValue().size(), c.characters) << c.what;
        // The raw size is in bytes and leaves out the odd one: 11 bytes sent are 10 held.
        EXPECT_EQ(h.probe->stringIn.rawSize(), static_cast<int32_t>(2 * c.characters)) << c.what;
    }
}

TEST(StringPin, KeepsTheCodeUnitsItWasGiven) {
    Hosted h;
    // The note sign needs a full 16-bit unit, so a pin that kept just the low byte of each
    // character would fail here.
    h.host.queueText(2, "Grüße ♪");
    h.host.processBlock(4);
    EXPECT_EQ(host::toUtf8(h.probe->stringIn.getValue()), "Grüße ♪");
}

TEST(BlobPin, ReusesItsBufferForTheSameSizeAndResizesOtherwise) {
    Hosted h;
    h.host.queueEvent(pinSet(3, sequence(12, 1)));
    h.host.processBlock(4);
    // Kept only to compare addresses; the 20-byte value below may move the buffer, so this pointer
    // is not read through.
    const unsigned char* first = h.probe->blobIn.getValue().getData();
    ASSERT_NE(first, nullptr);

    h.host.queueEvent(pinSet(3, sequence(12, 50)));
    h.host.processBlock(4);
    // The same address with the new contents shows that the bytes were overwritten in place.
    EXPECT_EQ(h.probe->blobIn.getValue().getData(), first);
    EXPECT_TRUE(h.probe->blobIn.getValue().equals(sequence(12, 50).data(), 12));

    h.host.queueEvent(pinSet(3, sequence(20, 7)));
    h.host.processBlock(4);
    EXPECT_EQ(h.probe->blobIn.getValue().getSize(), 20);
    EXPECT_TRUE(h.probe->blobIn.getValue().equals(sequence(20, 7).data(), 20));

    // A size the inline bytes cannot hold is cut to what is there.
    h.host.queueEvent(pinSet(3, sequence(12, 1), 12, true));
    h.host.processBlock(4);
    EXPECT_TRUE(h.probe->blobIn.getValue().equals(sequence(8, 1).data(), 8));
}

TEST(MidiPin, NeverReportsMoreBytesThanTheEventCarries) {
    Hosted h;
    h.host.queueMidi(10, {0x90, 60, 100}, 0);
    // Supplies 3 bytes but claims 100. Forced inline, the event has room for 8, so 8 is the most
    // the module may be told.
    host::QueuedEvent big;
    big.type = gmpi::EventMidi;
    big.pinId = 10;
    big.bytes = {0xF0, 1, 2};
    big.sizeOverride = 100;
    big.forceInline = true;
    h.host.queueEvent(big);
    h.host.processBlock(4);
    EXPECT_EQ(h.probe->midiSizes, (std::vector<int32_t>{3, 8}));
}

TEST(OutputPins, SendWhatChangesAtTheirPositions) {
    Hosted h;
    const Bytes blob{9, 8, 7};
    const uint8_t note[] = {0x90, 64, 1};
    // The event is at offset 5, so calls that name no position send at 5.
    h.probe->onPinsChanged = [&](PinProbe& p) {
        p.intOut.assign(0);  // the current value: nothing sent
        // Going from 0 to 4 sends once; the second assign finds 4 already there and sends nothing.
        p.intOut.assign(4);
        p.intOut.assign(4);
        p.stringOut.assign(host::toWide("Hi"));
        // storeRaw only fills the pin; the value leaves with transmit, here at 9 and not at the
        // block offset.
        p.blobOut.storeRaw(3, blob.data());
        p.blobOut.transmit(9);
        p.midiOut.sendMidi(note, 3);
        p.midiOut.sendMidi(note, 3, 2);
    };
    h.host.queueInt(0, 1, 5);
    h.host.processBlock(16);
    const Bytes hi{'H', 0, 'i', 0};
    // Each tuple is pin, offset and bytes. The list follows the order of the calls, not of time,
    // so the MIDI message at offset 2 comes last.
    const std::vector<std::tuple<int32_t, int32_t, Bytes>> expected{
        {4, 5, bytesOf(int32_t{4})}, {5, 5, hi}, {6, 9, blob}, {7, 5, {0x90, 64, 1}}, {7, 2, {0x90, 64, 1}}};
    std::vector<std::tuple<int32_t, int32_t, Bytes>> sent;
    for (const auto& r : h.sent.pinValues) sent.emplace_back(r.pinId, r.offset, r.bytes);
    EXPECT_EQ(sent, expected);
}

TEST(OutputPins, AnnounceThemselvesInIdOrderAtGraphStart) {
    Hosted h;
    // Stores 3 without sending it, so the 3 found later can only come from the announcement at
    // graph start.
    h.probe->intOut.storeRaw(4, bytesOf(int32_t{3}).data());
    h.host.queueGraphStart(3);
    h.host.processBlock(8);
    std::vector<std::pair<int32_t, size_t>> sent;
    for (const auto& r : h.sent.pinValues) sent.emplace_back(r.pinId, r.bytes.size());
    // The int sends its 4 bytes, while the empty string and blob still announce themselves with
    // size 0. The MIDI output, pin 7, has no value to announce.
    EXPECT_EQ(sent, (std::vector<std::pair<int32_t, size_t>>{{4, 4}, {5, 0}, {6, 0}}));
    EXPECT_EQ(h.sent.lastInt(4), 3);
    // The audio output reports a streaming state instead of a value, at the offset of the graph
    // start.
    ASSERT_EQ(h.sent.streamingRecords.size(), 1u);
    EXPECT_EQ(h.sent.streamingRecords[0].pinId, 9);
    EXPECT_EQ(h.sent.streamingRecords[0].offset, 3);
    EXPECT_TRUE(h.sent.streamingRecords[0].streaming);
}

TEST(AudioInPin, SampleAtANegativePositionReadsAtTheBlockOffset) {
    Hosted h;
    float* in = h.host.input(8);
    // Each sample equals its index, so the value read tells which position was used.
    for (int i = 0; i < 16; ++i) in[i] = static_cast<float>(i);
    std::vector<float> read;
    h.probe->onPinsChanged = [&](PinProbe& p) {
        // With the event at 6, position -5 reads sample 6. A position of 0 or more counts from the
        // start of the block, so 2 reads sample 2 and not sample 8.
        read.push_back(p.audioIn.sampleAt(-5));
        read.push_back(p.audioIn.sampleAt(2));
    };
    h.host.queueInt(0, 1, 6);
    h.host.processBlock(16);
    EXPECT_EQ(read, (std::vector<float>{6.0f, 2.0f}));
}

}  // namespace
}  // namespace ostra::test
