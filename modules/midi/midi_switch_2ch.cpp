// MIDI two-way switch: routes its input to "Midi Out A" or "Midi Out B".
// The output it leaves gets All Notes Off on all sixteen channels; with
// "Change Channel detect" on, a move of the input to another channel also
// silences the channel used before. Both hooks run on the audio thread.
#include <cstring>

#include "framework/mp_base.h"
#include "framework/module_registry.h"
#include "modules/midi/midi_messages.h"
#include "modules/midi/midi_pins.h"

using namespace gmpi;

namespace ostra::midi {

class QvMidiSwitch2Ch : public MpBase {
public:
    QvMidiSwitch2Ch() {
        registerPin(QvMidiSwitch2ChPin::MidiIn, pinMidiIn);
        registerPin(QvMidiSwitch2ChPin::MidiOutA, pinMidiOutA);
        registerPin(QvMidiSwitch2ChPin::MidiOutB, pinMidiOutB);
        registerPin(QvMidiSwitch2ChPin::Switch, pinSwitch);
        registerPin(QvMidiSwitch2ChPin::ChangeChannelDetect, pinChangeChannelDetect);
    }

    void midiArrived(int32_t, const unsigned char* bytes, int32_t sizeBytes) override {
        // Messages of one to three bytes only: system exclusive never passes.
        if (!bytes || sizeBytes <= 0 || sizeBytes >= 4) return;
        messageChannel = bytes[0] & 0x0F;
        std::memcpy(outMessage, bytes, static_cast<size_t>(sizeBytes));
        if (MidiOutPin* out = selected()) out->sendMidi(outMessage, sizeBytes);
    }

    void pinsChanged() override {
        if (!firstHandling && pinSwitch != lastSwitch) {
            MidiOutPin* left = nullptr;
            if (pinSwitch == 0 && lastSwitch == 1) left = &pinMidiOutB;
            if (pinSwitch == 1 && lastSwitch == 0) left = &pinMidiOutA;
            if (left) {
                for (int32_t k = 0; k < kChannelCount; ++k) {
                    const ControllerMessage off = allNotesOff(k);
                    left->sendMidi(off.bytes, sizeof(off.bytes));
                }
            }
            lastSwitch = pinSwitch;
        }
        // Without earlier input there is no channel to silence.
        if (!firstHandling && messageChannel != lastMessageChannel && pinChangeChannelDetect == 1 &&
            lastMessageChannel >= 0) {
            if (MidiOutPin* out = selected()) {
                const ControllerMessage off = allNotesOff(lastMessageChannel);
                out->sendMidi(off.bytes, sizeof(off.bytes));
            }
        }
        lastMessageChannel = messageChannel;
        lastSwitch = pinSwitch;
        firstHandling = 0;
    }

private:
    MidiOutPin* selected() noexcept {
        if (pinSwitch == 0) return &pinMidiOutA;
        if (pinSwitch == 1) return &pinMidiOutB;
        return nullptr;
    }

    MidiInPin pinMidiIn;
    MidiOutPin pinMidiOutA;
    MidiOutPin pinMidiOutB;
    IntInPin pinSwitch;
    IntInPin pinChangeChannelDetect;
    int32_t firstHandling = 1;
    int32_t lastSwitch = 0;
    // -1: no message received yet.
    int32_t lastMessageChannel = -1;
    int32_t messageChannel = -1;
    unsigned char outMessage[3] = {};
};

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "My QV MIDI SWITCH2 CH", QvMidiSwitch2Ch);

}  // namespace ostra::midi
