// MIDI all-notes-off: moves every incoming message onto the chosen channel.
// When the channel changes, the channel fed until then gets an All Notes Off
// so that no note is left hanging where the module no longer sends.
// Both hooks run on the audio thread, inside processBlock.
#include <cstring>

#include "framework/mp_base.h"
#include "framework/module_registry.h"
#include "modules/midi/midi_messages.h"
#include "modules/midi/midi_pins.h"

using namespace gmpi;

namespace ostra::midi {

class MidiAllOff : public MpBase {
public:
    MidiAllOff() {
        registerPin(MidiAllOffPin::MidiIn, pinMidiIn);
        registerPin(MidiAllOffPin::MidiOut, pinMidiOut);
        registerPin(MidiAllOffPin::Channel, pinChannel);
    }

    void midiArrived(int32_t, const unsigned char* bytes, int32_t sizeBytes) override {
        const int32_t channel = channelSetting(pinChannel);
        if (channel < 0) return;  // "All" passes nothing
        // An empty message has no status byte to move; a longer one than the
        // buffer cannot be rewritten without allocating on the audio thread.
        if (!bytes || sizeBytes <= 0 || sizeBytes > kMaxMessageBytes) return;
        std::memcpy(message_, bytes, static_cast<size_t>(sizeBytes));
        // Every status byte is moved, system messages included.
        message_[0] = onChannel(message_[0], channel);
        pinMidiOut.sendMidi(message_, sizeBytes);
    }

    void pinsChanged() override {
        if (!pinChannel.wasUpdated()) return;
        // The first delivery only records the channel.
        if (lastChannelValid && lastChannel != -1) {
            const ControllerMessage off = allNotesOff(lastChannel);
            pinMidiOut.sendMidi(off.bytes, sizeof(off.bytes));
        }
        lastChannel = channelSetting(pinChannel);
        lastChannelValid = 1;
    }

    // Long enough for any channel or system message and for common system
    // exclusive dumps.
    static constexpr int32_t kMaxMessageBytes = 4096;

private:
    MidiInPin pinMidiIn;
    MidiOutPin pinMidiOut;
    IntInPin pinChannel;
    int32_t lastChannel = -1;
    int32_t lastChannelValid = 0;
    unsigned char message_[kMaxMessageBytes];
};

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "qv midi all off", MidiAllOff);

}  // namespace ostra::midi
