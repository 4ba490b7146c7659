// Value converter, GUI side: converts the value the audio side publishes
// between volts (1 V per octave, 5 V at 440 Hz), decibels, hertz and beats
// per minute, or shows it as on/off against a threshold, and offers the
// result as an integer, a text and a float. UI thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/module_registry.h"
#include "framework/mp_gui_base.h"
#include "modules/control/control_pins.h"
#include "modules/control/control_values.h"

using namespace gmpi;

namespace ostra::control {

namespace {

constexpr int32_t kMaxTextChars = 15;

MpString widen(const char* text, int32_t length) { return MpString(text, text + length); }

// The value as "%5.3f" and its unit. A text that would not fit gives up
// decimals rather than digits, since a number cut short would read as a
// different number; one that does not fit even without decimals is refused.
MpString formatValue(float value, const char* unit) {
    char text[96];
    for (int decimals = 3; decimals >= 0; --decimals) {
        const int length = std::snprintf(text, sizeof text, "%5.*f%s", decimals, static_cast<double>(value), unit);
        if (length > 0 && length <= kMaxTextChars) return widen(text, length);
    }
    static const char kRefused[] = "out of range";
    return widen(kRefused, sizeof kRefused - 1);
}

// 2 raised to v volts above 13.75 Hz, capped at about 20 kHz.
float voltToHz(float v) { return 13.75f * std::pow(2.0f, std::clamp(v, -10.0f, 10.506355f)); }

}  // namespace

class QvVoltToHzGui : public MpGuiBase {
public:
    enum Mode : int32_t {
        Float = 0, VoltToDb = 1, DbToVolt = 2, VoltToHz = 3, HzToVolt = 4, HzToBpm = 5,
        BpmToHz = 6, VoltToBpm = 7, BpmToVolt = 8, OnOff10 = 9, OnOff1 = 10,
    };

    QvVoltToHzGui() {
        registerGuiPin<QvVoltToHzGui>(QvVoltToHzGuiPin::DspToConverter, pinDspToConverter, &QvVoltToHzGui::onConvert);
        registerGuiPin(QvVoltToHzGuiPin::ConvertedInt, pinConvertedInt);
        registerGuiPin(QvVoltToHzGuiPin::ConvertedString, pinConvertedString);
        registerGuiPin(QvVoltToHzGuiPin::ConvertedFloat, pinConvertedFloat);
        registerGuiPin<QvVoltToHzGui>(QvVoltToHzGuiPin::Mode, pinMode, &QvVoltToHzGui::onConvert);
        registerGuiPin<QvVoltToHzGui>(QvVoltToHzGuiPin::Threshold, pinThreshold, &QvVoltToHzGui::onConvert);
    }

private:
    // Every output carries the converted value, the same one the text shows;
    // where a conversion is undefined (too small a value) the value passes
    // through unchanged, except in dB, where it reads 0.
    void onConvert() {
        const float v = pinDspToConverter;
        const float t = pinThreshold;
        float r = v;
        MpString text;
        switch (pinMode.getValue()) {
            case Float:
                text = formatValue(v, " hz");
                break;
            case VoltToDb:
                r = v * 0.1f >= 6e-08f ? 20.0f * std::log10(v * 0.1f) : 0.0f;
                text = formatValue(r, " dB");
                break;
            case DbToVolt:
                r = 10.0f * std::pow(10.0f, v * 0.05f);
                text = formatValue(r, "");
                break;
            case VoltToHz:
                r = voltToHz(v);
                text = formatValue(r, " hz");
                break;
            case HzToVolt:
                if (v > 1e-06f) r = std::log(v * 0.0022727272f) * 1.442695f + 5.0f;
                text = formatValue(r, "");
                break;
            case HzToBpm:
                r = v * 60.0f;
                text = formatValue(r, " bpm");
                break;
            case BpmToHz:
                // The length of one beat in seconds, labelled as the panels
                // have always shown it.
                if (v >= 0.002f) r = 60.0f / v;
                text = formatValue(r, " hz");
                break;
            case VoltToBpm:
                r = voltToHz(v) * 60.0f;
                text = formatValue(r, " bpm");
                break;
            case BpmToVolt:
                if (v >= 0.002f) r = std::log(0.13636364f / v) * 1.442695f + 5.0f;
                text = formatValue(r, "");
                break;
            case OnOff10:
            case OnOff1: {
                const bool on = v > t;
                r = on ? (pinMode == OnOff10 ? 10.0f : 1.0f) : 0.0f;
                text = on ? MP_TEXT("On") : MP_TEXT("Off");
                break;
            }
            default:
                text = formatValue(v, " hz");
                break;
        }
        pinConvertedInt.assign(ostra::control::truncToInt32(r));
        pinConvertedString.assign(text);
        pinConvertedFloat.assign(r);
    }

    FloatGuiPin pinDspToConverter;
    IntGuiPin pinConvertedInt;
    StringGuiPin pinConvertedString;
    FloatGuiPin pinConvertedFloat;
    IntGuiPin pinMode;
    FloatGuiPin pinThreshold;
};

MP_REGISTER_MODULE(gmpi::SubtypeGui, "QvVoltConverter", QvVoltToHzGui);

}  // namespace ostra::control
