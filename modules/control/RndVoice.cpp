// Voice reset: each time the host reports a voice active, picks a gain for
// it (random, or a fixed 0.1) and multiplies "Mul" by it; an ended voice or
// a switched-off module gives zeros and sleeps. Audio thread only.
#include "framework/mp_base.h"
#include "framework/mp_factory.h"
#include "framework/random.h"

using namespace gmpi;

class RndVoice : public MpBase {
public:
    RndVoice() {
        registerPin(0, voiceReset_);
        registerPin(1, gateIn_);  // registered for the layout; never read
        registerPin(2, out_);
        registerPin(3, rnd_);
        registerPin(4, mul_);
        registerPin(5, mulRnd_);
        registerPin(6, on_);
        registerPin(7, offsetRnd_);
    }

    void pinsChanged() override {
        bool sleepAllowed = true;
        if (on_ == 1) {
            // Settings alone change nothing: the gain is chosen per activation.
            if (!voiceReset_.wasUpdated()) return;
            if (voiceReset_ <= 0.0f) {
                gain = 0.0f;
            } else {
                const int32_t r = ostra::randomInt();
                // 3.0518509e-05f is the float nearest to 1/32767.
                gain = rnd_ == 1 ? static_cast<float>(r) * mulRnd_ * 3.0518509e-05f + offsetRnd_ : 0.1f;
                sleepAllowed = false;
            }
        } else {
            gain = 0.0f;
        }
        out_.declareStreaming(!sleepAllowed, getBlockOffset());
        setProcessFunction(&RndVoice::process);
        setSleepMode(sleepAllowed);
    }

private:
    void process(int32_t offset, int32_t n) {
        float* out = out_.getBuffer() + offset;
        const float* mul = mul_.getBuffer() + offset;
        for (int32_t i = 0; i < n; ++i) out[i] = gain * mul[i];
    }

    float gain = 0.0f;
    FloatInPin voiceReset_;
    AudioInPin gateIn_;
    AudioOutPin out_;
    IntInPin rnd_;
    AudioInPin mul_;
    FloatInPin mulRnd_;
    IntInPin on_;
    FloatInPin offsetRnd_;
};

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "VELDRANO VOICE ID", RndVoice);
