// Value converter, audio side: picks one of three inputs, scales it, and
// publishes it on "Float" and, through the private parameter, to the GUI
// side, which converts it between units. Audio thread only.
#include "framework/mp_base.h"
#include "framework/mp_factory.h"

using namespace gmpi;

class QvVoltToHz : public MpBase {
public:
    enum Mode : int32_t { Volt = 0, Float = 1, Int = 2 };

    QvVoltToHz() {
        registerPin(0, toGui_);
        registerPin(1, volt_);
        registerPin(2, floatIn_);
        registerPin(3, intIn_);
        registerPin(4, floatOut_);
        registerPin(5, mode_);
    }

    // There is no routine: "Volt" is read only here, at the time of each
    // event group.
    void pinsChanged() override {
        switch (mode_.getValue()) {
            case Volt:
                publish(10.0f * volt_.sampleAt(getBlockOffset()));
                break;
            case Float:
                if (needsPublishing(floatIn_.wasUpdated(), floatIn_)) publish(floatIn_);
                break;
            case Int: {
                const float x = static_cast<float>(intIn_.getValue());
                if (needsPublishing(intIn_.wasUpdated(), x)) publish(x);
                break;
            }
            default:
                break;
        }
    }

private:
    // A zero on the GUI side may be the parameter's initial value rather
    // than a published one, so it is always refreshed.
    bool needsPublishing(bool updated, float x) const {
        return updated || toGui_ != x || toGui_ == 0.0f;
    }

    // Both outputs go out at least once, a changed one twice, so the GUI side
    // hears of every event group.
    void publish(float x) {
        floatOut_.assign(x);
        toGui_.assign(floatOut_);
        toGui_.transmit(getBlockOffset());
        floatOut_.transmit(getBlockOffset());
    }

    FloatOutPin toGui_;
    AudioInPin volt_;
    FloatInPin floatIn_;
    IntInPin intIn_;
    FloatOutPin floatOut_;
    IntInPin mode_;
};

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "QvVoltConverter", QvVoltToHz);
