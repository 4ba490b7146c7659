// Voice reset: each time the host reports a voice active, picks a gain for
// it (random, or a fixed 0.1) and multiplies "Mul" by it; an ended voice or
// a switched-off module gives zeros and sleeps. Audio thread only.
#include "framework/mp_base.h"
#include "framework/module_registry.h"
#include "framework/random.h"
#include "modules/control/control_pins.h"

using namespace gmpi;

namespace ostra::control {

class RndVoice : public MpBase {
public:
    RndVoice() {
        registerPin(RndVoicePin::VoiceReset, pinVoiceReset);
        registerPin(RndVoicePin::GateIn, pinGateIn);  // registered for the layout; never read
        registerPin(RndVoicePin::ResetVoice, pinResetVoice);
        registerPin(RndVoicePin::Rnd, pinRnd);
        registerPin(RndVoicePin::Mul, pinMul);
        registerPin(RndVoicePin::MulRnd, pinMulRnd);
        registerPin(RndVoicePin::On, pinOn);
        registerPin(RndVoicePin::OffsetRnd, pinOffsetRnd);
    }

    void pinsChanged() override {
        bool sleepAllowed = true;
        if (pinOn == 1) {
            // Settings alone change nothing: the gain is chosen per activation.
            if (!pinVoiceReset.wasUpdated()) return;
            if (pinVoiceReset <= 0.0f) {
                gain = 0.0f;
            } else {
                const int32_t r = ostra::randomInt();
                // 3.0518509e-05f is the float nearest to 1/32767.
                gain = pinRnd == 1 ? static_cast<float>(r) * pinMulRnd * 3.0518509e-05f + pinOffsetRnd : 0.1f;
                sleepAllowed = false;
            }
        } else {
            gain = 0.0f;
        }
        pinResetVoice.declareStreaming(!sleepAllowed, getBlockOffset());
        setProcessFunction(&RndVoice::process);
        setSleepMode(sleepAllowed);
    }

private:
    void process(int32_t offset, int32_t n) {
        float* out = pinResetVoice.getBuffer() + offset;
        const float* mul = pinMul.getBuffer() + offset;
        for (int32_t i = 0; i < n; ++i) out[i] = gain * mul[i];
    }

    float gain = 0.0f;
    FloatInPin pinVoiceReset;
    AudioInPin pinGateIn;
    AudioOutPin pinResetVoice;
    IntInPin pinRnd;
    AudioInPin pinMul;
    FloatInPin pinMulRnd;
    IntInPin pinOn;
    FloatInPin pinOffsetRnd;
};

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "VELDRANO VOICE ID", RndVoice);

}  // namespace ostra::control
