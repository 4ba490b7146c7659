// Program-change initialiser, audio side: a short pulse of "value" on the
// output when the module starts, when the host changes programs, or held
// until the next note, and random numbers on "Rnd out" at chosen moments.
// Every hook runs on the audio thread.
#include "framework/mp_base.h"
#include "framework/module_registry.h"
#include "modules/control/control_pins.h"
#include "modules/control/control_values.h"

using namespace gmpi;

namespace ostra::control {

class PrgCh : public MpBase {
public:
    enum Mode : int32_t { PluginInit = 0, HostPrgCh = 1, MidiPrgCh = 2, MidiRnd = 3, ManualRnd = 4, InitRnd = 5 };

    PrgCh() {
        registerPin(PrgChPin::PrgReset, pinPrgReset);
        registerPin(PrgChPin::Value, pinValue);
        registerPin(PrgChPin::TimeMs, pinTimeMs);
        registerPin(PrgChPin::PrgChValue, pinPrgChValue);
        registerPin(PrgChPin::MidiIn, pinMidiIn);
        registerPin(PrgChPin::Mode, pinMode);
        registerPin(PrgChPin::RndOut, pinRndOut);
        registerPin(PrgChPin::FloatTrigger, pinFloatTrigger);
        registerPin(PrgChPin::ZeroValueTimeMs, pinZeroValueTimeMs);
    }

    int32_t activate() override {
        firstHandling = 1;
        midiArmed = 0;
        float sampleRate = 0.0f;
        if (IMpModuleHost* h = getHost()) h->querySampleRate(&sampleRate);
        samplesPerUnit = sampleRate * 0.01f;
        initialPulsePending = 1;
        ostra::seedRandomFromClock();
        return ResultOk;
    }

    void pinsChanged() override {
        if (firstHandling == 1) startPulse();  // the start-up pulse
        if (firstHandling == 1 && pinMode == InitRnd) {
            ostra::seedRandomFromClock();
            sendRandom();
        }
        // The update itself is the signal: the value carries nothing.
        const bool reset = pinPrgReset.wasUpdated() && initialPulsePending == 0 && firstHandling == 0;
        if (reset && pinMode == HostPrgCh) startPulse();  // restarts a running one
        if (reset && pinMode == MidiPrgCh && midiArmed == 0) {
            midiArmed = 1;
            pinPrgChValue.declareStreaming(true);
            setProcessFunction(&PrgCh::copyProcess);
        }
        if (pinMode == ManualRnd && pinFloatTrigger.wasUpdated() && pinFloatTrigger != 0.0f && initialPulsePending == 0 &&
            firstHandling == 0) {
            sendRandom();
        }
        firstHandling = 0;
    }

    void midiArrived(int32_t, const unsigned char* bytes, int32_t sizeBytes) override {
        // Only a note-on with a velocity counts; a velocity of 0 is a note-off.
        if (!bytes || sizeBytes < 3) return;
        if ((bytes[0] & 0xF0) != 0x90 || bytes[2] == 0) return;
        if (midiArmed == 1 && pinMode == MidiPrgCh) {
            midiArmed = 0;
            pinPrgChValue.declareStreaming(false);
            setProcessFunction(&PrgCh::zeroProcess);
        }
        if (pinMode == MidiRnd) sendRandom();
    }

private:
    void startPulse() {
        valueSamples = 0;
        zeroSamples = 0;
        pinPrgChValue.declareStreaming(true);
        setProcessFunction(&PrgCh::pulseProcess);
    }

    // Sent even when unchanged, so that the host sees every draw.
    void sendRandom() {
        pinRndOut.assign(drawRandomValue());
        pinRndOut.transmit();
    }

    void zeroProcess(int32_t offset, int32_t n) {
        float* out = pinPrgChValue.getBuffer() + offset;
        for (int32_t i = 0; i < n; ++i) out[i] = 0.0f;
    }

    void copyProcess(int32_t offset, int32_t n) {
        float* out = pinPrgChValue.getBuffer() + offset;
        const float* value = pinValue.getBuffer() + offset;
        for (int32_t i = 0; i < n; ++i) out[i] = value[i];
    }

    void pulseProcess(int32_t offset, int32_t n) {
        float* out = pinPrgChValue.getBuffer() + offset;
        const float* value = pinValue.getBuffer() + offset;
        // Every mode but Plugin_INIT starts with a pulse of zeros, timed by
        // its own input.
        const bool zerosOnly = pinMode != PluginInit && initialPulsePending == 1;
        const float* time = (zerosOnly ? pinZeroValueTimeMs : pinTimeMs).getBuffer() + offset;
        for (int32_t i = 0; i < n; ++i) {
            pulseTarget = truncToInt32(time[i] * samplesPerUnit);
            const bool inValuePhase = valueSamples < pulseTarget;
            out[i] = inValuePhase && !zerosOnly ? value[i] : 0.0f;
            if (inValuePhase) ++valueSamples;
            else if (zeroSamples < INT32_MAX) ++zeroSamples;
        }
        // Ends once the value phase is over and at least one call's worth of
        // zeros has gone out.
        if (zeroSamples >= n && valueSamples >= pulseTarget) {
            initialPulsePending = 0;
            pinPrgChValue.declareStreaming(false);
            setProcessFunction(&PrgCh::zeroProcess);
        }
    }

    IntInPin pinPrgReset;
    AudioInPin pinValue;
    AudioInPin pinTimeMs;
    AudioOutPin pinPrgChValue;
    MidiInPin pinMidiIn;
    IntInPin pinMode;
    IntOutPin pinRndOut;
    FloatInPin pinFloatTrigger;
    AudioInPin pinZeroValueTimeMs;

    int32_t firstHandling = 1;
    int32_t initialPulsePending = 1;
    unsigned char midiArmed = 0;
    float samplesPerUnit = 0.0f;
    int32_t valueSamples = 0;
    int32_t zeroSamples = 0;
    int32_t pulseTarget = 0;
};

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "QvPrgChange", PrgCh);

}  // namespace ostra::control
