// Value converter, audio side: picks one of three inputs, scales it, and
// publishes it on "Float" and, through the private parameter, to the GUI
// side, which converts it between units. Audio thread only.
#include "framework/mp_base.h"
#include "framework/module_registry.h"
#include "modules/control/control_pins.h"

using namespace gmpi;

namespace ostra::control {

class QvVoltToHz : public MpBase {
public:
    enum Mode : int32_t { Volt = 0, Float = 1, Int = 2 };

    QvVoltToHz() {
        registerPin(QvVoltToHzPin::DspToConverter, pinDspToConverter);
        registerPin(QvVoltToHzPin::Volt, pinVolt);
        registerPin(QvVoltToHzPin::FloatIn, pinFloatIn);
        registerPin(QvVoltToHzPin::Int, pinInt);
        registerPin(QvVoltToHzPin::FloatOut, pinFloatOut);
        registerPin(QvVoltToHzPin::Mode, pinMode);
    }

    // There is no routine: "Volt" is read only here, at the time of each
    // event group.
    void pinsChanged() override {
        switch (pinMode.getValue()) {
            case Volt:
                publish(10.0f * pinVolt.sampleAt(getBlockOffset()));
                break;
            case Float:
                if (needsPublishing(pinFloatIn.wasUpdated(), pinFloatIn)) publish(pinFloatIn);
                break;
            case Int: {
                const float x = static_cast<float>(pinInt.getValue());
                if (needsPublishing(pinInt.wasUpdated(), x)) publish(x);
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
        return updated || pinDspToConverter != x || pinDspToConverter == 0.0f;
    }

    // Both outputs go out at least once, a changed one twice, so the GUI side
    // hears of every event group.
    void publish(float x) {
        pinFloatOut.assign(x);
        pinDspToConverter.assign(pinFloatOut);
        pinDspToConverter.transmit(getBlockOffset());
        pinFloatOut.transmit(getBlockOffset());
    }

    FloatOutPin pinDspToConverter;
    AudioInPin pinVolt;
    FloatInPin pinFloatIn;
    IntInPin pinInt;
    FloatOutPin pinFloatOut;
    IntInPin pinMode;
};

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "QvVoltConverter", QvVoltToHz);

}  // namespace ostra::control
