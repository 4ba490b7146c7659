// MIDI filter and mapper: sorts channel messages by kind, lets each kind be
// blocked or moved to a channel of its own, and sends what passes both on
// "MIDI Out" and on the output of its kind. Notes get a key range, a
// transposition and velocity scaling; five controller slots remove or
// renumber controllers; "Reset" sends a burst of Reset All Controllers and
// All Notes Off on every channel. Both hooks run on the audio thread.
#include <cmath>
#include <cstdint>

#include "modules/midi/midi_messages.h"
#include "framework/mp_base.h"
#include "framework/mp_factory.h"

using namespace gmpi;
using namespace ostra::midi;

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
        registerPin(0, midiIn_);
        registerPin(1, midiOut_);
        for (int32_t k = 0; k < kControllerSlots; ++k) registerPin(2 + k, ccFilter_[k]);
        registerPin(7, prgChangeFilter_);
        registerPin(8, benderFilter_);
        registerPin(9, notesFilter_);
        registerPin(10, afterFilter_);
        registerPin(11, polyAfterFilter_);
        registerPin(12, allCcFilter_);
        registerPin(13, reset_);
        registerPin(14, channel_);  // declared, without effect
        registerPin(15, midiPrg_);
        registerPin(16, midiBender_);
        registerPin(17, midiNotes_);
        registerPin(18, midiAfter_);
        registerPin(19, midiPolyAfter_);
        registerPin(20, midiCc_);
        for (int32_t k = 0; k < kControllerSlots; ++k) registerPin(21 + k, ccMapper_[k]);
        for (int32_t k = 0; k < kControllerSlots; ++k) registerPin(26 + k, ccMode_[k]);
        registerPin(31, chPrg_);
        registerPin(32, chBender_);
        registerPin(33, chNote_);
        registerPin(34, chAfter_);
        registerPin(35, chPAfter_);
        registerPin(36, chCc_);
        registerPin(37, noteTranspose_);
        registerPin(38, resetOut_);
        registerPin(39, mulVel_);
        registerPin(40, channelLo_);
        registerPin(41, channelHi_);
        registerPin(42, noteLo_);
        registerPin(43, noteHi_);
        registerPin(44, velocityLo_);
        registerPin(45, velocityHi_);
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
        if (ch + 1 < channelLo_ || ch + 1 > channelHi_) return;
        currentChannel = ch;

        auto outChannel = [ch](const IntInPin& setting) {
            const int32_t c = channelSetting(setting);
            return c < 0 ? ch : c;
        };

        switch (kind) {
        case 0x80:
        case 0x90: {
            if (notesFilter_ != 0) return;
            const int32_t out = outChannel(chNote_);
            currentChannel = out;
            if (!inKeyRange(b1)) return;
            int32_t vel = b2;
            // Note-on velocity 0 is a note-off and stays 0; note-off
            // velocities pass unscaled.
            if (b2 != 0 && kind == 0x90) {
                vel = truncateSaturated(static_cast<float>(b2) * mulVel_.getValue());
                if (vel > velocityHi_) vel = velocityHi_;
                if (vel < velocityLo_) vel = velocityLo_;
            }
            build(kind, out, transposedKey(b1, noteTranspose_), static_cast<unsigned char>(vel));
            sendTwice(midiNotes_, n);
            lastNoteChannel = out;
            return;
        }
        case 0xA0: {
            if (polyAfterFilter_ != 0) return;
            const int32_t out = outChannel(chPAfter_);
            if (!inKeyRange(b1)) return;
            build(kind, out, transposedKey(b1, noteTranspose_), b2);
            sendTwice(midiPolyAfter_, n);
            return;
        }
        case 0xB0: {
            if (allCcFilter_ != 0) return;
            const int32_t out = outChannel(chCc_);
            bool named = false;
            for (int32_t k = 0; k < kControllerSlots; ++k) named = named || ccFilter_[k] == b1;
            if (!named) {
                build(kind, out, b1, b2);
                sendTwice(midiCc_, n);
                return;
            }
            // A named controller is removed unless Mapper slots renumber it;
            // each matching Mapper slot sends its own message.
            for (int32_t k = 0; k < kControllerSlots; ++k) {
                if (ccMode_[k] != 1 || ccFilter_[k] != b1) continue;
                build(kind, out, static_cast<unsigned char>(ccMapper_[k].getValue() & 0xFF), b2);
                sendTwice(midiCc_, n);
            }
            return;
        }
        case 0xC0:
            if (prgChangeFilter_ != 0) return;
            build(kind, outChannel(chPrg_), b1, b2);
            sendTwice(midiPrg_, n);
            return;
        case 0xD0:
            if (afterFilter_ != 0) return;
            build(kind, outChannel(chAfter_), b1, b2);
            sendTwice(midiAfter_, n);
            return;
        case 0xE0:
            if (benderFilter_ != 0) return;
            build(kind, outChannel(chBender_), b1, b2);
            sendTwice(midiBender_, n);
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
            resetLatched = reset_;
        }

        const bool noteSettingsChanged =
            (!firstHandling && chNote_ != lastNoteChannelSetting) || noteTranspose_ != lastNoteTranspose ||
            noteLo_ != lastNoteLo || noteHi_ != lastNoteHi || channelLo_ != lastChannelLo ||
            channelHi_ != lastChannelHi;
        // Before any message has passed there is no channel to silence.
        if (noteSettingsChanged && lastNoteChannel >= 0) {
            const ControllerMessage off = allNotesOff(lastNoteChannel);
            midiOut_.sendMidi(off.bytes, sizeof(off.bytes));
            midiNotes_.sendMidi(off.bytes, sizeof(off.bytes));
        }

        if (!firstHandling && reset_ == 1 && resetLatched == 0) {
            for (int32_t n = 0; n < kChannelCount; ++n) {
                sendToResetOutputs(resetAllControllers(n));
                sendToResetOutputs(allNotesOff(n));
            }
            resetLatched = reset_;
        }
        if (reset_.wasUpdated() && reset_ == 0) resetLatched = 0;

        rememberSettings();
        lastNoteChannel = currentChannel;
        firstHandling = 0;
    }

private:
    bool inKeyRange(unsigned char key) const noexcept { return noteLo_ <= key && key <= noteHi_; }

    void build(unsigned char kind, int32_t channel, unsigned char b1, unsigned char b2) noexcept {
        outMessage[0] = onChannel(kind, channel);
        outMessage[1] = b1;
        outMessage[2] = b2;
    }

    // "MIDI Out" first, then the output of the message's kind.
    void sendTwice(MidiOutPin& kindOut, int32_t sizeBytes) {
        midiOut_.sendMidi(outMessage, sizeBytes);
        kindOut.sendMidi(outMessage, sizeBytes);
    }

    void sendToResetOutputs(const ControllerMessage& m) {
        MidiOutPin* const order[] = {&midiPrg_, &midiBender_, &midiNotes_, &midiAfter_, &midiPolyAfter_, &midiOut_};
        const int32_t select = resetOut_;
        for (int32_t i = 0; i < 6; ++i) {
            // 0 selects all six, 1 to 6 one of them in the order above.
            if (select == 0 || select == i + 1) order[i]->sendMidi(m.bytes, sizeof(m.bytes));
        }
    }

    void rememberSettings() noexcept {
        lastNoteChannelSetting = chNote_;
        lastNoteTranspose = noteTranspose_;
        lastNoteLo = noteLo_;
        lastNoteHi = noteHi_;
        lastChannelLo = channelLo_;
        lastChannelHi = channelHi_;
    }

    MidiInPin midiIn_;
    MidiOutPin midiOut_;
    IntInPin ccFilter_[kControllerSlots];
    IntInPin prgChangeFilter_;
    IntInPin benderFilter_;
    IntInPin notesFilter_;
    IntInPin afterFilter_;
    IntInPin polyAfterFilter_;
    IntInPin allCcFilter_;
    IntInPin reset_;
    IntInPin channel_;
    MidiOutPin midiPrg_;
    MidiOutPin midiBender_;
    MidiOutPin midiNotes_;
    MidiOutPin midiAfter_;
    MidiOutPin midiPolyAfter_;
    MidiOutPin midiCc_;
    IntInPin ccMapper_[kControllerSlots];
    IntInPin ccMode_[kControllerSlots];
    IntInPin chPrg_;
    IntInPin chBender_;
    IntInPin chNote_;
    IntInPin chAfter_;
    IntInPin chPAfter_;
    IntInPin chCc_;
    IntInPin noteTranspose_;
    IntInPin resetOut_;
    FloatInPin mulVel_;
    IntInPin channelLo_;
    IntInPin channelHi_;
    IntInPin noteLo_;
    IntInPin noteHi_;
    IntInPin velocityLo_;
    IntInPin velocityHi_;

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
