// MIDI on/off: a gate that passes MIDI while "On" is 1, moved onto the chosen
// channel or left as it is with "All". Closing the gate or changing the
// channel sends All Notes Off where the module fed notes until then.
// Both hooks run on the audio thread, inside processBlock.
#include <cstring>

#include "framework/mp_base.h"
#include "framework/module_registry.h"
#include "modules/midi/midi_messages.h"
#include "modules/midi/midi_pins.h"

using namespace gmpi;

namespace ostra::midi {

class MidiOnOff : public MpBase {
public:
    MidiOnOff() {
        registerPin(MidiOnOffPin::MidiIn, pinMidiIn);
        registerPin(MidiOnOffPin::MidiOut, pinMidiOut);
        registerPin(MidiOnOffPin::Channel, pinChannel);
        registerPin(MidiOnOffPin::On, pinOn);
    }

    void midiArrived(int32_t, const unsigned char* bytes, int32_t sizeBytes) override {
        if (pinOn != 1) return;  // the default -1 counts as off
        if (!bytes || sizeBytes <= 0) return;  // nothing to pass
        const int32_t channel = channelSetting(pinChannel);
        if (channel < 0) {
            pinMidiOut.sendMidi(bytes, sizeBytes);
            return;
        }
        // Rewriting needs a copy; a message longer than the buffer cannot be
        // copied without allocating on the audio thread.
        if (sizeBytes > kMaxMessageBytes) return;
        std::memcpy(message_, bytes, static_cast<size_t>(sizeBytes));
        message_[0] = onChannel(message_[0], channel);
        pinMidiOut.sendMidi(message_, sizeBytes);
    }

    void pinsChanged() override {
        // Switching on sends nothing and keeps the recorded channel.
        if (!pinChannel.wasUpdated() && !(pinOn.wasUpdated() && pinOn == 0)) return;
        if (lastChannelValid) {
            if (lastChannel == -1) {
                // "All" may have fed notes on any channel.
                for (int32_t n = 0; n < kChannelCount; ++n) sendAllNotesOff(n);
            } else {
                sendAllNotesOff(lastChannel);
            }
        }
        lastChannel = channelSetting(pinChannel);
        lastChannelValid = 1;
    }

    static constexpr int32_t kMaxMessageBytes = 4096;

private:
    void sendAllNotesOff(int32_t channel) {
        const ControllerMessage off = allNotesOff(channel);
        pinMidiOut.sendMidi(off.bytes, sizeof(off.bytes));
    }

    MidiInPin pinMidiIn;
    MidiOutPin pinMidiOut;
    IntInPin pinChannel;
    IntInPin pinOn;
    int32_t lastChannel = -1;
    int32_t lastChannelValid = 0;
    unsigned char message_[kMaxMessageBytes];
};

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "qv midi on off", MidiOnOff);

}  // namespace ostra::midi
