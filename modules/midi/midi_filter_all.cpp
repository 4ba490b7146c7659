// MIDI filter and mapper: sorts channel messages by kind, lets each kind be
// blocked or moved to a channel of its own, and sends what passes both on
// "MIDI Out" and on the output of its kind. Notes get a key range, a
// transposition and velocity scaling; five controller slots remove or
// renumber controllers; "Reset" sends a burst of Reset All Controllers and
// All Notes Off on every channel. Both hooks run on the audio thread.
#include <cmath>
#include <cstdint>

#include "framework/mp_base.h"
#include "framework/module_registry.h"
#include "modules/midi/midi_messages.h"
#include "modules/midi/midi_pins.h"

using namespace gmpi;

namespace ostra::midi {

namespace {

constexpr int32_t kControllerSlots = 5;

// Truncation towards zero that saturates instead of overflowing; a NaN
// factor gives 0.
int32_t truncateSaturated(float x) noexcept {
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

unsigned char transposedKey(unsigned char key, int32_t transpose) noexcept {
    int64_t k = static_cast<int64_t>(key) + transpose;
    if (k > 127) k = 127;
    if (k < 0) k = 0;
    return static_cast<unsigned char>(k);
}

}  // namespace

class Qvmidifilterall : public MpBase {
public:
    Qvmidifilterall() {
        registerPin(QvmidifilterallPin::MidiIn, pinMidiIn);
        registerPin(QvmidifilterallPin::MidiOut, pinMidiOut);
        for (int32_t k = 0; k < kControllerSlots; ++k) registerPin(QvmidifilterallPin::CcFilter1 + k, pinCcFilter[k]);
        registerPin(QvmidifilterallPin::PrgChangeFilter, pinPrgChangeFilter);
        registerPin(QvmidifilterallPin::BenderFilter, pinBenderFilter);
        registerPin(QvmidifilterallPin::NotesFilter, pinNotesFilter);
        registerPin(QvmidifilterallPin::AfterFilter, pinAfterFilter);
        registerPin(QvmidifilterallPin::PolyAfterFilter, pinPolyAfterFilter);
        registerPin(QvmidifilterallPin::AllCcFilter, pinAllCcFilter);
        registerPin(QvmidifilterallPin::Reset, pinReset);
        registerPin(QvmidifilterallPin::Channel, pinChannel);  // declared, without effect
        registerPin(QvmidifilterallPin::MidiPrg, pinMidiPrg);
        registerPin(QvmidifilterallPin::MidiBender, pinMidiBender);
        registerPin(QvmidifilterallPin::MidiNotes, pinMidiNotes);
        registerPin(QvmidifilterallPin::MidiAfter, pinMidiAfter);
        registerPin(QvmidifilterallPin::MidiPolyAfter, pinMidiPolyAfter);
        registerPin(QvmidifilterallPin::MidiCc, pinMidiCc);
        for (int32_t k = 0; k < kControllerSlots; ++k) registerPin(QvmidifilterallPin::CcMapper1 + k, pinCcMapper[k]);
        for (int32_t k = 0; k < kControllerSlots; ++k) registerPin(QvmidifilterallPin::Cc1FilterOrMapper + k, pinCcFilterOrMapper[k]);
        registerPin(QvmidifilterallPin::ChPrg, pinChPrg);
        registerPin(QvmidifilterallPin::ChBender, pinChBender);
        registerPin(QvmidifilterallPin::ChNote, pinChNote);
        registerPin(QvmidifilterallPin::ChAfter, pinChAfter);
        registerPin(QvmidifilterallPin::ChPAfter, pinChPAfter);
        registerPin(QvmidifilterallPin::ChCc, pinChCc);
        registerPin(QvmidifilterallPin::NoteTrsp, pinNoteTrsp);
        registerPin(QvmidifilterallPin::ResetOut, pinResetOut);
        registerPin(QvmidifilterallPin::MulVel, pinMulVel);
        registerPin(QvmidifilterallPin::ChannelLo, pinChannelLo);
        registerPin(QvmidifilterallPin::ChannelHi, pinChannelHi);
        registerPin(QvmidifilterallPin::NoteLo, pinNoteLo);
        registerPin(QvmidifilterallPin::NoteHi, pinNoteHi);
        registerPin(QvmidifilterallPin::VelocityLo, pinVelocityLo);
        registerPin(QvmidifilterallPin::VelocityHi, pinVelocityHi);
    }

    void midiArrived(int32_t, const unsigned char* bytes, int32_t sizeBytes) override {
        // Only channel messages of one to three bytes can pass; system
        // exclusive and anything longer never does.
        if (!bytes || sizeBytes <= 0 || sizeBytes >= 4) return;
        const int32_t n = sizeBytes;
        // Data bytes the message does not carry are read as 0 and never sent.
        const unsigned char b0 = bytes[0];
        const unsigned char b1 = n > 1 ? bytes[1] : 0;
        const unsigned char b2 = n > 2 ? bytes[2] : 0;

        const int32_t ch = b0 & 0x0F;
        const unsigned char kind = b0 & 0xF0;
        // The range pins are one-based.
        if (ch + 1 < pinChannelLo || ch + 1 > pinChannelHi) return;
        currentChannel = ch;

        auto outChannel = [ch](const IntInPin& setting) {
            const int32_t c = channelSetting(setting);
            return c < 0 ? ch : c;
        };

        switch (kind) {
        case 0x80:
        case 0x90: {
            if (pinNotesFilter != 0) return;
            const int32_t out = outChannel(pinChNote);
            currentChannel = out;
            if (!inKeyRange(b1)) return;
            int32_t vel = b2;
            // Note-on velocity 0 is a note-off and stays 0; note-off
            // velocities pass unscaled.
            if (b2 != 0 && kind == 0x90) {
                vel = truncateSaturated(static_cast<float>(b2) * pinMulVel.getValue());
                if (vel > pinVelocityHi) vel = pinVelocityHi;
                if (vel < pinVelocityLo) vel = pinVelocityLo;
            }
            build(kind, out, transposedKey(b1, pinNoteTrsp), static_cast<unsigned char>(vel));
            sendTwice(pinMidiNotes, n);
            lastNoteChannel = out;
            return;
        }
        case 0xA0: {
            if (pinPolyAfterFilter != 0) return;
            const int32_t out = outChannel(pinChPAfter);
            if (!inKeyRange(b1)) return;
            build(kind, out, transposedKey(b1, pinNoteTrsp), b2);
            sendTwice(pinMidiPolyAfter, n);
            return;
        }
        case 0xB0: {
            if (pinAllCcFilter != 0) return;
            const int32_t out = outChannel(pinChCc);
            bool named = false;
            for (int32_t k = 0; k < kControllerSlots; ++k) named = named || pinCcFilter[k] == b1;
            if (!named) {
                build(kind, out, b1, b2);
                sendTwice(pinMidiCc, n);
                return;
            }
            // A named controller is removed unless Mapper slots renumber it;
            // each matching Mapper slot sends its own message.
            for (int32_t k = 0; k < kControllerSlots; ++k) {
                if (pinCcFilterOrMapper[k] != 1 || pinCcFilter[k] != b1) continue;
                build(kind, out, static_cast<unsigned char>(pinCcMapper[k].getValue() & 0xFF), b2);
                sendTwice(pinMidiCc, n);
            }
            return;
        }
        case 0xC0:
            if (pinPrgChangeFilter != 0) return;
            build(kind, outChannel(pinChPrg), b1, b2);
            sendTwice(pinMidiPrg, n);
            return;
        case 0xD0:
            if (pinAfterFilter != 0) return;
            build(kind, outChannel(pinChAfter), b1, b2);
            sendTwice(pinMidiAfter, n);
            return;
        case 0xE0:
            if (pinBenderFilter != 0) return;
            build(kind, outChannel(pinChBender), b1, b2);
            sendTwice(pinMidiBender, n);
            return;
        default:
            // System messages, and bytes without a status bit.
            return;
        }
    }

    void pinsChanged() override {
        if (firstHandling) {
            // The host's first delivery only records: nothing to silence
            // yet, and a "Reset" that is already 1 counts as fired.
            rememberSettings();
            resetLatched = pinReset;
        }

        const bool noteSettingsChanged =
            (!firstHandling && pinChNote != lastNoteChannelSetting) || pinNoteTrsp != lastNoteTranspose ||
            pinNoteLo != lastNoteLo || pinNoteHi != lastNoteHi || pinChannelLo != lastChannelLo ||
            pinChannelHi != lastChannelHi;
        // Before any message has passed there is no channel to silence.
        if (noteSettingsChanged && lastNoteChannel >= 0) {
            const ControllerMessage off = allNotesOff(lastNoteChannel);
            pinMidiOut.sendMidi(off.bytes, sizeof(off.bytes));
            pinMidiNotes.sendMidi(off.bytes, sizeof(off.bytes));
        }

        if (!firstHandling && pinReset == 1 && resetLatched == 0) {
            for (int32_t n = 0; n < kChannelCount; ++n) {
                sendToResetOutputs(resetAllControllers(n));
                sendToResetOutputs(allNotesOff(n));
            }
            resetLatched = pinReset;
        }
        if (pinReset.wasUpdated() && pinReset == 0) resetLatched = 0;

        rememberSettings();
        lastNoteChannel = currentChannel;
        firstHandling = 0;
    }

private:
    bool inKeyRange(unsigned char key) const noexcept { return pinNoteLo <= key && key <= pinNoteHi; }

    void build(unsigned char kind, int32_t channel, unsigned char b1, unsigned char b2) noexcept {
        outMessage[0] = onChannel(kind, channel);
        outMessage[1] = b1;
        outMessage[2] = b2;
    }

    // "MIDI Out" first, then the output of the message's kind.
    void sendTwice(MidiOutPin& kindOut, int32_t sizeBytes) {
        pinMidiOut.sendMidi(outMessage, sizeBytes);
        kindOut.sendMidi(outMessage, sizeBytes);
    }

    void sendToResetOutputs(const ControllerMessage& m) {
        MidiOutPin* const order[] = {&pinMidiPrg, &pinMidiBender, &pinMidiNotes, &pinMidiAfter, &pinMidiPolyAfter, &pinMidiOut};
        const int32_t select = pinResetOut;
        for (int32_t i = 0; i < 6; ++i) {
            // 0 selects all six, 1 to 6 one of them in the order above.
            if (select == 0 || select == i + 1) order[i]->sendMidi(m.bytes, sizeof(m.bytes));
        }
    }

    void rememberSettings() noexcept {
        lastNoteChannelSetting = pinChNote;
        lastNoteTranspose = pinNoteTrsp;
        lastNoteLo = pinNoteLo;
        lastNoteHi = pinNoteHi;
        lastChannelLo = pinChannelLo;
        lastChannelHi = pinChannelHi;
    }

    MidiInPin pinMidiIn;
    MidiOutPin pinMidiOut;
    IntInPin pinCcFilter[kControllerSlots];
    IntInPin pinPrgChangeFilter;
    IntInPin pinBenderFilter;
    IntInPin pinNotesFilter;
    IntInPin pinAfterFilter;
    IntInPin pinPolyAfterFilter;
    IntInPin pinAllCcFilter;
    IntInPin pinReset;
    IntInPin pinChannel;
    MidiOutPin pinMidiPrg;
    MidiOutPin pinMidiBender;
    MidiOutPin pinMidiNotes;
    MidiOutPin pinMidiAfter;
    MidiOutPin pinMidiPolyAfter;
    MidiOutPin pinMidiCc;
    IntInPin pinCcMapper[kControllerSlots];
    IntInPin pinCcFilterOrMapper[kControllerSlots];
    IntInPin pinChPrg;
    IntInPin pinChBender;
    IntInPin pinChNote;
    IntInPin pinChAfter;
    IntInPin pinChPAfter;
    IntInPin pinChCc;
    IntInPin pinNoteTrsp;
    IntInPin pinResetOut;
    FloatInPin pinMulVel;
    IntInPin pinChannelLo;
    IntInPin pinChannelHi;
    IntInPin pinNoteLo;
    IntInPin pinNoteHi;
    IntInPin pinVelocityLo;
    IntInPin pinVelocityHi;

    int32_t firstHandling = 1;
    int32_t resetLatched = 0;
    // -1: no message has passed yet.
    int32_t currentChannel = -1;
    int32_t lastNoteChannel = -1;
    int32_t lastNoteChannelSetting = 0;
    int32_t lastNoteTranspose = 0;
    int32_t lastNoteLo = 0;
    int32_t lastNoteHi = 0;
    int32_t lastChannelLo = 0;
    int32_t lastChannelHi = 0;
    unsigned char outMessage[3] = {};
};

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "My QV-MidiFilterALL", Qvmidifilterall);

}  // namespace ostra::midi
