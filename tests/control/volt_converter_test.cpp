// "QvVoltConverter": the GUI side's conversions and texts, the audio side's
// publishing rules, and the two together through the host's parameter.
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "modules/control/control_pins.h"
#include "tests/control/control_fixture.h"

namespace ostra::control_test {
namespace {

using control::QvVoltToHzGuiPin;
using control::QvVoltToHzPin;

// GUI pins
constexpr int32_t kValue = QvVoltToHzGuiPin::DspToConverter;
constexpr int32_t kConvertedInt = QvVoltToHzGuiPin::ConvertedInt;
constexpr int32_t kConvertedText = QvVoltToHzGuiPin::ConvertedString;
constexpr int32_t kConvertedFloat = QvVoltToHzGuiPin::ConvertedFloat;
constexpr int32_t kGuiMode = QvVoltToHzGuiPin::Mode;
constexpr int32_t kThreshold = QvVoltToHzGuiPin::Threshold;
// Audio pins
constexpr int32_t kToGui = QvVoltToHzPin::DspToConverter;
constexpr int32_t kVolt = QvVoltToHzPin::Volt;
constexpr int32_t kFloatIn = QvVoltToHzPin::FloatIn;
constexpr int32_t kIntIn = QvVoltToHzPin::Int;
constexpr int32_t kFloatOut = QvVoltToHzPin::FloatOut;
constexpr int32_t kAudioMode = QvVoltToHzPin::Mode;
constexpr int32_t kFrames = 32;

// What one conversion left on the three GUI outputs: the text, the integer and the float.
struct Converted {
    std::string text;
    int32_t integer;
    float value;
};

// A fresh GUI given the three inputs at once, as the host opens it; the
// outputs are the host's copies (what the GUI last sent, else the defaults).
Converted convert(int32_t mode, float v, float threshold = 0.0f) {
    host::GuiModule g(test::pluginLibrary(), "QvVoltConverter");
    // Value, mode and threshold are delivered before activation, so the conversion never runs on a
    // mix of new inputs and defaults.
    g.deliverInitialValues({{kValue, host::bytesOfFloat(v)},
                            {kGuiMode, host::bytesOfInt(mode)},
                            {kThreshold, host::bytesOfFloat(threshold)}});
    g.activate();
    return {host::toUtf8(host::stringOfBytes(g.value(kConvertedText).value())),
            host::intOfBytes(g.value(kConvertedInt).value()).value(),
            host::floatOfBytes(g.value(kConvertedFloat).value()).value()};
}

TEST(VoltConverter, GuiConvertsByMode) {
    // The smallest float above 0.5. Paired with 0.5 itself it shows that modes 9 and 10 switch on
    // strictly above the threshold.
    const float above = std::nextafter(0.5f, 1.0f);
    struct Case {
        int32_t mode;
        float v, threshold;
        const char* text;
        int32_t integer;
        float value;
        float tolerance = 0.0f;
    };
    // Expected values follow from these relations. Mode 1 is 20 x log10(v / 10) and mode 2 its
    // inverse. Mode 3 is 440 x 2^(v - 5) and mode 4 its inverse; -20 V is limited to -10 V, hence
    // 13.75 / 1024. Mode 5 multiplies by 60, mode 6 divides 60 by v, and mode 7 is mode 3 times
    // 60. Mode 8 takes 60 / 120 = 0.5 hz to volts: log2(0.5 / 440) + 5 = -4.781.
    const Case cases[] = {
        {0, 1.5f, 0, "1.500 hz", 1, 1.5f},
        {0, -2.75f, 0, "-2.750 hz", -2, -2.75f},  // truncated toward zero
        {1, 10.0f, 0, "0.000 dB", 0, 0.0f},
        {1, 1.0f, 0, "-20.000 dB", -20, -20.0f},
        {1, 0.0f, 0, "0.000 dB", 0, 0.0f},  // below the threshold of the logarithm
        {2, 0.0f, 0, "10.000", 10, 10.0f},
        {2, 20.0f, 0, "100.000", 100, 100.0f},
        {3, 5.0f, 0, "440.000 hz", 440, 440.0f},
        {3, 20.0f, 0, nullptr, 20000, 20000.0f, 0.05f},  // limited to 10.506355 V: 20000.0xx hz
        {3, -20.0f, 0, "0.013 hz", 0, 13.75f / 1024.0f},
        {4, 440.0f, 0, "5.000", 5, 5.0f},
        {4, 0.0f, 0, "0.000", 0, 0.0f},
        {5, 2.0f, 0, "120.000 bpm", 120, 120.0f},
        {6, 120.0f, 0, "0.500 hz", 0, 0.5f},
        {6, 0.001f, 0, "0.001 hz", 0, 0.001f},  // below 0.002 the value passes
        {7, 5.0f, 0, "26400.000 bpm", 26400, 26400.0f},
        {8, 120.0f, 0, "-4.781", -4, -4.78135f, 0.0001f},
        {9, 0.5f, 0.5f, "Off", 0, 0.0f},
        {9, above, 0.5f, "On", 10, 10.0f},
        {10, above, 0.5f, "On", 1, 1.0f},
        {10, -1.0f, 0.5f, "Off", 0, 0.0f},
        {11, 2.0f, 0, "2.000 hz", 2, 2.0f},  // no such mode: the value as it is
    };
    for (const Case& c : cases) {
        const Converted r = convert(c.mode, c.v, c.threshold);
        const std::string where = "mode " + std::to_string(c.mode) + ", v " + std::to_string(c.v);
        // Without an expected text, the second and third decimals are cut out before comparing,
        // since they depend on rounding near the limit: "20000.0xx hz" becomes "20000.0 hz".
        if (c.text) EXPECT_EQ(r.text, c.text) << where;
        else EXPECT_EQ(r.text.substr(0, 7) + r.text.substr(9), "20000.0 hz") << where;
        EXPECT_EQ(r.integer, c.integer) << where;
        // A tolerance of 0, the default of a case, demands exact equality.
        EXPECT_NEAR(r.value, c.value, c.tolerance) << where;
    }
}

TEST(VoltConverter, LongTextsGiveUpDecimalsAndThenAreRefused) {
    struct Case {
        int32_t mode;
        float v;
        const char* text;  // at most 15 characters
    };
    // Decimals are dropped until the text fits. 12000000.000 bpm would take 16 characters, so it
    // keeps two decimals; -99999997952 hz fills all 15 with none. 1e13 has 13 digits, which with "
    // hz" makes 16, so no form fits and the text is refused.
    const Case cases[] = {
        {0, 12345678.0f, "12345678.000 hz"},  // exactly 15 with three decimals
        {5, 200000.0f, "12000000.00 bpm"},
        {0, 123456792.0f, "123456792.00 hz"},
        {0, -1e11f, "-99999997952 hz"},
        {0, 1e13f, "out of range"},
        {0, -std::numeric_limits<float>::max(), "out of range"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.mode, c.v).text, c.text) << c.v;
}

// In C++, converting a float beyond the range of int32_t, or a NaN, to an integer is undefined, so
// these inputs need results of their own: the nearest limit, or 0 for NaN.
TEST(VoltConverter, IntegerSaturatesAndNanGivesZero) {
    EXPECT_EQ(convert(0, 1e12f).integer, INT32_MAX);
    EXPECT_EQ(convert(0, -1e12f).integer, INT32_MIN);
    EXPECT_EQ(convert(0, std::numeric_limits<float>::quiet_NaN()).integer, 0);
}

TEST(VoltConverter, ModeChangeAloneReconvertsAndOnlyChangesAreSent) {
    host::GuiModule g(test::pluginLibrary(), "QvVoltConverter");
    g.deliverInitialValues();
    g.activate();
    g.setFloat(kValue, 5.0f);
    // Forgets what the value 5 sent in the default mode, so the text and integer below can come
    // from the mode change alone.
    g.clearRecords();
    g.setInt(kGuiMode, 3);
    EXPECT_EQ(g.lastText(kConvertedText), "440.000 hz");
    EXPECT_EQ(g.lastInt(kConvertedInt), 440);
    g.clearRecords();
    g.setFloat(kValue, 5.0f);  // the same value: the callback runs, nothing differs
    EXPECT_TRUE(g.sent.empty());
    // Mode 3 makes no use of the threshold, so reconverting gives the same three outputs and
    // nothing is sent.
    g.setFloat(kThreshold, 1.0f);
    EXPECT_TRUE(g.sent.empty());
}

// --- audio side -----------------------------------------------------------------

struct AudioSide {
    // The first block takes in the mode, and what it publishes is dropped, so run() reports on
    // later events.
    explicit AudioSide(int32_t mode) : m(test::pluginLibrary(), "QvVoltConverter") {
        m.queueInt(kAudioMode, mode);
        m.processBlock(kFrames);
        sent.clear();
    }
    // One block with the queued events; what went to the GUI side and "Float".
    std::pair<std::vector<float>, std::vector<float>> run() {
        sent.clear();
        m.processBlock(kFrames);
        // First what went to the GUI side, then "Float". An empty pair therefore means that
        // neither pin sent.
        return {floatsSent(sent, kToGui), floatsSent(sent, kFloatOut)};
    }
    host::AudioModule m;
    host::Records sent{m};
};

using Sent = std::pair<std::vector<float>, std::vector<float>>;

TEST(VoltConverter, AudioVoltModeReadsTheSampleAtTheEventAndAlwaysSends) {
    AudioSide a(0);
    a.m.fillInput(kVolt, 0.1f);
    // Sample 10 alone differs. Volts are ten times the sample, so reading at the event gives 5,
    // while any other sample would give 1.
    a.m.input(kVolt)[10] = 0.5f;
    // In this mode the integer's value is not used: its arrival at sample 10 merely makes the
    // module read "Volt" there.
    a.m.queueInt(kIntIn, 1, 10);
    EXPECT_EQ(a.run(), (Sent{{5.0f, 5.0f}, {5.0f, 5.0f}}));  // changed: twice each
    a.m.queueInt(kIntIn, 2, 10);
    EXPECT_EQ(a.run(), (Sent{{5.0f}, {5.0f}}));  // unchanged: once each
}

TEST(VoltConverter, AudioFloatAndIntModesSendOnUpdatesOrWhenStale) {
    AudioSide f(1);
    f.m.queueFloat(kFloatIn, 2.5f);
    EXPECT_EQ(f.run(), (Sent{{2.5f, 2.5f}, {2.5f, 2.5f}}));
    f.m.queueInt(kIntIn, 9);  // another pin: "Float" not updated, already published
    EXPECT_EQ(f.run(), Sent{});
    f.m.queueFloat(kFloatIn, 2.5f);  // updated to the same value
    EXPECT_EQ(f.run(), (Sent{{2.5f}, {2.5f}}));
    // Brings the published value to 0 and lets that block's sends go by, to set up the next check.
    f.m.queueFloat(kFloatIn, 0.0f);
    f.run();
    f.m.queueInt(kIntIn, 3);  // a published 0 is always sent again
    EXPECT_EQ(f.run(), (Sent{{0.0f}, {0.0f}}));

    AudioSide i(2);
    i.m.queueInt(kIntIn, -7);
    // The integer is published as a float, twice because it differs from the 0 held before.
    EXPECT_EQ(i.run(), (Sent{{-7.0f, -7.0f}, {-7.0f, -7.0f}}));
    i.m.queueFloat(kFloatIn, 1.0f);
    EXPECT_EQ(i.run(), Sent{});

    // A mode beyond 0, 1 and 2 publishes nothing, even when an input is updated.
    AudioSide none(3);
    none.m.queueFloat(kFloatIn, 1.0f);
    EXPECT_EQ(none.run(), Sent{});
}

TEST(VoltConverter, AudioValueReachesTheGuiThroughTheParameter) {
    host::Patch p(test::pluginLibrary(), "QvVoltConverter");
    // The two sides have separate mode pins with separate numbering: 3 makes the GUI turn volts
    // into hz, while 2 makes the audio side publish its integer.
    p.setGuiPinInt(kGuiMode, 3);
    p.setAudioInputInt(kAudioMode, 2);
    p.setAudioInputInt(kIntIn, 0);
    p.processBlock(kFrames);
    // The 5 is published by the audio side, travels through the parameter and is read by the GUI
    // as 5 V: 440 x 2^0 = 440.
    p.setAudioInputInt(kIntIn, 5);
    p.processBlock(kFrames);
    EXPECT_EQ(p.gui()->lastText(kConvertedText), "440.000 hz");
    EXPECT_EQ(p.gui()->lastInt(kConvertedInt), 440);
}

}  // namespace
}  // namespace ostra::control_test
