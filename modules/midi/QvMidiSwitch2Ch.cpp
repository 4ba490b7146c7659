// MIDI two-way switch: routes its input to "Midi Out A" or "Midi Out B".
// The output it leaves gets All Notes Off on all sixteen channels; with
// "Change Channel detect" on, a move of the input to another channel also
// silences the channel used before. Both hooks run on the audio thread.
#include <cstring>

#include "modules/midi/midi_messages.h"
#include "framework/mp_base.h"
#include "framework/mp_factory.h"

using namespace gmpi;
using namespace ostra::midi;

class QvMidiSwitch2Ch : public MpBase {
public:
    QvMidiSwitch2Ch() {
        registerPin(0, midiIn_);
        registerPin(1, outA_);
        registerPin(2, outB_);
        registerPin(3, switch_);
        registerPin(4, changeChannelDetect_);
    }

    void midiArrived(int32_t, const unsigned char* bytes, int32_t sizeBytes) override {
        // Messages of one to three bytes only: system exclusive never passes.
        if (!bytes || sizeBytes <= 0 || sizeBytes >= 4) return;
        messageChannel = bytes[0] & 0x0F;
        std::memcpy(outMessage, bytes, static_cast<size_t>(sizeBytes));
        if (MidiOutPin* out = selected()) out->sendMidi(outMessage, sizeBytes);
    }

    void pinsChanged() override {
        if (!firstHandling && switch_ != lastSwitch) {
            MidiOutPin* left = nullptr;
            if (switch_ == 0 && lastSwitch == 1) left = &outB_;
            if (switch_ == 1 && lastSwitch == 0) left = &outA_;
            if (left) {
                for (int32_t k = 0; k < kChannelCount; ++k) {
                    const ControllerMessage off = allNotesOff(k);
                    left->sendMidi(off.bytes, sizeof(off.bytes));
                }
            }
            lastSwitch = switch_;
        }
        // Without earlier input there is no channel to silence.
        if (!firstHandling && messageChannel != lastMessageChannel && changeChannelDetect_ == 1 &&
            lastMessageChannel >= 0) {
            if (MidiOutPin* out = selected()) {
                const ControllerMessage off = allNotesOff(lastMessageChannel);
                out->sendMidi(off.bytes, sizeof(off.bytes));
            }
        }
        lastMessageChannel = messageChannel;
        lastSwitch = switch_;
        firstHandling = 0;
    }

private:
    MidiOutPin* selected() noexcept {
        if (switch_ == 0) return &outA_;
        if (switch_ == 1) return &outB_;
        return nullptr;
    }

    MidiInPin midiIn_;
    MidiOutPin outA_;
    MidiOutPin outB_;
    IntInPin switch_;
    IntInPin changeChannelDetect_;
    int32_t firstHandling = 1;
    int32_t lastSwitch = 0;
    // -1: no message received yet.
    int32_t lastMessageChannel = -1;
    int32_t messageChannel = -1;
    unsigned char outMessage[3] = {};
};

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "My QV MIDI SWITCH2 CH", QvMidiSwitch2Ch);
