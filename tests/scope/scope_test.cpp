// The oscilloscope through the reference host: capture on the audio side,
// drawing on the GUI side, and the two joined by the host's parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "host/drawing_context.h"
#include "host/gui_patch.h"
#include "modules/scope/scope_pins.h"
#include "tests/support/host_support.h"

namespace {

using ostra::host::AudioModule;
using ostra::host::DrawingContext;
using ostra::host::GuiModule;
using ostra::host::HostSettings;
using ostra::test::pluginLibrary;

// One identifier opens the audio module, the GUI module and the joined patch, so the three groups
// of tests exercise the same plug-in.
constexpr const char* kScope = "QV SCOPE V4";
using AudioPin = ostra::scope::Scope3Pin;
using GuiPin = ostra::scope::Scope3GuiPin;

HostSettings scopeSettings(float rate, int32_t block) {
    HostSettings s;
    s.sampleRate = rate;
    s.maxBlockSize = block;
    return s;
}

// Packs three int32 fields in native byte order: length at byte 0, rate at 4, luminance at 8. The
// tests compare sent records with it and also feed it to the display, so both sides are held to
// one layout.
std::vector<uint8_t> record(int32_t length, int32_t rate, int32_t luminance) {
    std::vector<uint8_t> r(12);
    std::memcpy(r.data(), &length, 4);
    std::memcpy(r.data() + 4, &rate, 4);
    std::memcpy(r.data() + 8, &luminance, 4);
    return r;
}

// `index` counts fields, not bytes, and must be 0 to 2 for a 12-byte record. The copy avoids
// reading an int32 through a byte pointer.
int32_t fieldOf(const std::vector<uint8_t>& r, int index) {
    int32_t v = 0;
    std::memcpy(&v, r.data() + 4 * index, 4);
    return v;
}

// An audio side running at `rate`, switched on, with constant "Ms" and "Lum".
struct ScopeRig {
    // `sent` is already constructed when this body runs, so it is in place before the first block.
    // Switching on is queued here and takes effect once a block is processed.
    ScopeRig(float rate, float ms, float lum, int32_t block = 64)
        : m(pluginLibrary(), kScope, scopeSettings(rate, block)) {
        m.fillInput(AudioPin::Ms, ms);
        m.fillInput(AudioPin::Lum, lum);
        m.fillInput(AudioPin::SignalA, 0.0f);
        m.queueInt(AudioPin::On, 1);
    }
    // Runs blocks with the signal from `signal(sampleIndex)` until a capture
    // has been sent or `maxBlocks` ran; returns the number of captures sent.
    template <class F>
    size_t run(int32_t blocks, F signal) {
        // Every one of the `blocks` blocks is processed, even after a capture has gone out. The
        // count returned covers the rig's whole life, so a second call includes the captures of
        // the first.
        const int32_t n = m.settings().maxBlockSize;
        for (int32_t b = 0; b < blocks; ++b) {
            float* in = m.input(AudioPin::SignalA);
            // `sample` carries on across blocks and across calls, so a signal written as a
            // function of the index has no jump at a boundary.
            for (int32_t i = 0; i < n; ++i) in[i] = signal(sample++);
            m.processBlock(n);
        }
        return captures().size();
    }
    // A full capture blob is 4800 bytes whatever length its record states, even for 11 samples.
    // Filtering on that size leaves out the empty blob sent at switch-off.
    std::vector<ostra::host::PinValueRecord> captures() const {
        std::vector<ostra::host::PinValueRecord> full;
        for (auto& r : sent.valuesOf(AudioPin::CaptureDataA))
            if (r.bytes.size() == 4800) full.push_back(r);
        return full;
    }
    AudioModule m;
    // Built from `m`, so it must stay declared after it: members are constructed in declaration
    // order and destroyed in reverse.
    ostra::host::Records sent{m};
    int64_t sample = 0;
};

// The expected length is ten times the samples in "Ms" milliseconds, held to 11..4800. At 48000
// Hz, 1 ms is 48 samples and gives 480; 100 ms would give 48000 and is cut to 4800; zero, negative
// and NaN give 11.
TEST(ScopeCapture, LengthFollowsMsAndSampleRate) {
    struct Case {
        float rate, ms;
        int32_t length;
    } cases[] = {
        {48000.0f, 1.0f, 480}, {48000.0f, 10.0f, 4800}, {48000.0f, 0.0f, 11},
        {48000.0f, 100.0f, 4800}, {48000.0f, -3.0f, 11},
        // A value no signal gives must not turn into an undefined conversion.
        {48000.0f, std::numeric_limits<float>::quiet_NaN(), 11},
        {48000.0f, std::numeric_limits<float>::infinity(), 4800},
    };
    for (const auto& c : cases) {
        ScopeRig rig(c.rate, c.ms, 2.55f);
        // 80 blocks of 64 are 5120 samples, enough for the longest capture. The constant input
        // never crosses zero upwards, so even an 11-sample capture is not followed by a second
        // one.
        ASSERT_EQ(rig.run(80, [](int64_t) { return 0.25f; }), 1u) << c.ms;
        const auto store = rig.sent.lastBlob(AudioPin::PatchStoreOut);
        ASSERT_TRUE(store && store->size() == 12);
        EXPECT_EQ(fieldOf(*store, 0), c.length) << c.ms;
        EXPECT_EQ(fieldOf(*store, 1), static_cast<int32_t>(c.rate));
    }
}

TEST(ScopeCapture, RecordCarriesLengthRateAndLuminance) {
    ScopeRig rig(48000.0f, 1.0f, 25.5f);
    rig.run(10, [](int64_t) { return 0.1f; });
    const auto store = rig.sent.lastBlob(AudioPin::PatchStoreOut);
    ASSERT_TRUE(store);
    // "Lum" reaches the record multiplied by ten: 25.5 becomes 255, the top of the luminance range
    // the display accepts.
    EXPECT_EQ(*store, record(480, 48000, 255));
    // The capture blob goes first, then the record, at one offset.
    const auto& values = rig.sent.pinValues;
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values[values.size() - 2].pinId, AudioPin::CaptureDataA);
    EXPECT_EQ(values.back().pinId, AudioPin::PatchStoreOut);
    EXPECT_EQ(values[values.size() - 2].offset, values.back().offset);
}

TEST(ScopeCapture, SamplesBecomeSignedBytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float in[] = {0.5f, 1.0f, 3.0f, -1.0f, -7.0f, 0.0f, -0.5f, 0.004f, nan};
    // Values are clamped to -1..1, scaled by 127 and truncated toward zero: 0.5 gives 63.5 and so
    // 63, -0.5 gives -63, and 0.004 gives 0.508 and so 0. NaN becomes 0.
    const int8_t out[] = {63, 127, 127, -127, -127, 0, -63, 0, 0};
    ScopeRig rig(48000.0f, 0.0f, 0.0f, 16);  // 11-sample captures
    // One block of 16 holds the whole 11-sample capture. The nine listed inputs come first and 0.2
    // fills the rest; the filler bytes are not compared.
    rig.run(1, [&](int64_t i) { return i < 9 ? in[i] : 0.2f; });
    const auto caps = rig.captures();
    ASSERT_EQ(caps.size(), 1u);
    for (size_t i = 0; i < std::size(out); ++i) EXPECT_EQ(static_cast<int8_t>(caps[0].bytes[i]), out[i]) << i;
}

TEST(ScopeCapture, CapturesStayAtLeastFiftyMillisecondsApart) {
    // Block size 1 makes every sent value's block index its sample index.
    struct Case {
        float ms;
        // The hold-off is the longer of 50 ms and the capture's own length. At 44100 Hz 50 ms is
        // 2205 samples, which applies after 480; after 4800 samples the capture length wins.
        int32_t length, holdOff;
    } cases[] = {{1.088435f, 480, 2205}, {20.0f, 4800, 4800}};
    for (const auto& c : cases) {
        ScopeRig rig(44100.0f, c.ms, 0.0f, 1);
        // A square wave: every odd sample crosses zero upwards.
        rig.run(2 * (c.length + c.holdOff) + 40, [](int64_t i) { return i % 2 ? 0.5f : -0.5f; });
        const auto caps = rig.captures();
        ASSERT_GE(caps.size(), 2u);
        // Both blocks mark the end of a capture, so the gap spans the hold-off, the wait for a
        // crossing and the second capture. For the short case that is 2685 to 2688 samples.
        const int64_t gap = caps[1].block - caps[0].block;
        // Hold-off, then at most two samples to the next upward crossing,
        // then the capture itself.
        EXPECT_GE(gap, c.holdOff + c.length) << c.length;
        EXPECT_LE(gap, c.holdOff + c.length + 3) << c.length;
    }
}

TEST(ScopeCapture, TriggersOnTheFirstRisingCrossingAfterHoldOff) {
    ScopeRig rig(48000.0f, 0.0f, 0.0f, 32);
    rig.run(1, [](int64_t) { return 0.3f; });  // the first capture starts at once
    ASSERT_EQ(rig.captures().size(), 1u);
    // 75 blocks of 32 are exactly the 2400 samples. The hold-off runs out here, yet a level that
    // stays at 0.3 has no rising crossing, so no new capture starts.
    rig.run(75, [](int64_t) { return 0.3f; });  // hold-off: 2400 samples
    EXPECT_EQ(rig.captures().size(), 1u);
    // Below zero, then a marked rise at sample 10 of the next block.
    rig.run(1, [](int64_t) { return -0.3f; });
    // `i % 32` is the position within the block because every earlier run was a whole number of
    // 32-sample blocks. Samples 10 to 20 fill the 11-sample capture inside this one block.
    rig.run(1, [&](int64_t i) { return i % 32 < 10 ? -0.3f : (i % 32 == 10 ? 1.0f : 0.5f); });
    const auto caps = rig.captures();
    ASSERT_EQ(caps.size(), 2u);
    // The sample that crosses zero is itself the first one captured: 1.0 gives 127, then 0.5 gives
    // 63. A trigger one sample late would put 63 first.
    EXPECT_EQ(static_cast<int8_t>(caps[1].bytes[0]), 127);
    EXPECT_EQ(static_cast<int8_t>(caps[1].bytes[1]), 63);
    // Sent with the time of the start of the range that completed it.
    EXPECT_EQ(caps[1].offset, 10);
}

TEST(ScopeCapture, SwitchingOffSendsAnEmptyCaptureAndKeepsTheRecord) {
    ScopeRig rig(48000.0f, 0.0f, 1.0f, 32);
    rig.run(1, [](int64_t) { return 0.3f; });
    const auto storeBefore = rig.sent.lastBlob(AudioPin::PatchStoreOut);
    ASSERT_TRUE(storeBefore);
    // The switch falls at sample 5 of the next block, so the empty capture must carry that offset
    // and not the block's start.
    rig.m.queueInt(AudioPin::On, 0, 5);
    rig.run(1, [](int64_t) { return 0.3f; });
    // Read through `lastBlob`, since `captures()` drops everything that is not 4800 bytes long.
    const auto capture = rig.sent.lastBlob(AudioPin::CaptureDataA);
    ASSERT_TRUE(capture);
    EXPECT_TRUE(capture->empty());
    EXPECT_EQ(rig.sent.valuesOf(AudioPin::CaptureDataA).back().offset, 5);
    EXPECT_EQ(rig.sent.lastBlob(AudioPin::PatchStoreOut), storeBefore);
    // Off, the module sleeps.
    rig.run(3, [](int64_t) { return 0.3f; });
    EXPECT_TRUE(rig.m.askedToSleepInLastBlock());
}

TEST(ScopeCapture, StartsOffAndSendsOnlyTheEmptyCapture) {
    // The module is built directly because `ScopeRig` would queue the "On" value.
    AudioModule m(pluginLibrary(), kScope, scopeSettings(48000.0f, 64));
    ostra::host::Records sent(m);
    for (int i = 0; i < 4; ++i) m.processBlock(64);
    for (const auto& r : sent.valuesOf(AudioPin::CaptureDataA)) EXPECT_TRUE(r.bytes.empty());
    // The emptiness test comes first so that `lastBlob` is dereferenced only when a record was
    // sent.
    EXPECT_TRUE(sent.valuesOf(AudioPin::PatchStoreOut).empty() || sent.lastBlob(AudioPin::PatchStoreOut)->empty());
}

// --- display ---------------------------------------------------------------

float srgbDecoded(int level) {
    // The sRGB transfer curve, taking a grey level of 0..255 to linear light, which is how the
    // drawing context reports colours. Level 63 comes to about 0.05, level 255 to 1.
    const double u = level / 255.0;
    return static_cast<float>(u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4));
}

struct Display {
    Display() : g(pluginLibrary(), kScope) {
        g.deliverInitialValues();
        g.activate();
    }
    // Each call replaces the context, so its lines belong to one draw. The returned reference is
    // dead after the next call.
    DrawingContext& drawAt(float w, float h) {
        dc = std::make_unique<DrawingContext>(static_cast<int32_t>(w), static_cast<int32_t>(h));
        g.placeBounds({0.0f, 0.0f, w, h});
        g.draw(dc->unknown());
        return *dc;
    }
    // `head` sets the first samples and zeros fill the rest up to 4800 bytes, the size the display
    // accepts. `head` must not be longer than that.
    void capture(const std::vector<int8_t>& head) {
        std::vector<uint8_t> bytes(4800, 0);
        std::memcpy(bytes.data(), head.data(), head.size());
        g.setValue(GuiPin::CaptureDataA, bytes);
    }
    GuiModule g;
    std::unique_ptr<DrawingContext> dc;
};

TEST(ScopeDisplay, DrawsTheStaircaseInTheRecordsGreyLevels) {
    Display d;
    d.g.setValue(GuiPin::PatchStoreIn, record(480, 48000, 255));
    d.capture({-127});
    auto& dc = d.drawAt(480.0f, 100.0f);
    // One centre line, then a vertical and a horizontal line for each step. A length of 480 gives
    // 478 steps, so 957 lines: verticals at odd indices, horizontals at even ones from 2.
    ASSERT_EQ(dc.lines().size(), 1u + 2u * 478u);
    const auto& centre = dc.lines()[0];
    EXPECT_FLOAT_EQ(centre.p0.y, 50.0f);
    EXPECT_FLOAT_EQ(centre.p1.x, 480.0f);
    EXPECT_FLOAT_EQ(centre.colour.r, srgbDecoded(170));
    const auto& firstVertical = dc.lines()[1];
    const auto& firstStep = dc.lines()[2];
    EXPECT_FLOAT_EQ(firstVertical.p0.x, 1.0f);
    // Negative samples lie below the centre, as y grows downwards: 96.15 is 46.15 under the centre
    // line at 50.
    EXPECT_NEAR(firstVertical.p1.y, 96.15f, 0.01f);  // byte -127 at H = 100
    EXPECT_FLOAT_EQ(firstStep.colour.r, 1.0f);         // level 255
    EXPECT_FLOAT_EQ(firstStep.p0.x, 0.0f);
    // The second line from the end is the last step's vertical, so the trace stops at x = 478
    // although the record says 480.
    EXPECT_FLOAT_EQ(dc.lines()[dc.lines().size() - 2].p0.x, 478.0f);
    for (const auto& l : dc.lines()) {
        EXPECT_EQ(l.width, 1.0f);
        EXPECT_FALSE(l.hasStrokeStyle);
    }
    // Both brushes start at level 63; everything taken is given back.
    ASSERT_EQ(dc.brushColours().size(), 2u);
    EXPECT_FLOAT_EQ(dc.brushColours()[0].r, srgbDecoded(63));
    EXPECT_EQ(dc.liveBrushes(), 0);
    EXPECT_EQ(dc.contextReferences(), 0);
}

TEST(ScopeDisplay, LuminanceSetsBothLevelsOrNeither) {
    struct Case {
        // The grid is two thirds of the luminance, rounded down, but not below 23: 35 gives 23, 36
        // gives 24 and 255 gives 170. The trace takes the luminance unchanged.
        int32_t luminance, grid, trace;
    } cases[] = {{0, 23, 0}, {35, 23, 35}, {36, 24, 36}, {255, 170, 255}};
    for (const auto& c : cases) {
        Display d;
        d.g.setValue(GuiPin::PatchStoreIn, record(480, 48000, c.luminance));
        d.capture({50});
        auto& dc = d.drawAt(100.0f, 40.0f);
        EXPECT_FLOAT_EQ(dc.lines()[0].colour.r, srgbDecoded(c.grid)) << c.luminance;
        EXPECT_FLOAT_EQ(dc.lines()[2].colour.r, srgbDecoded(c.trace)) << c.luminance;
        // Out of range: the last valid levels stay.
        for (int32_t bad : {300, -1}) {
            // The length and rate are valid, so the luminance alone decides whether the levels
            // change.
            d.g.setValue(GuiPin::PatchStoreIn, record(480, 48000, bad));
            auto& again = d.drawAt(100.0f, 40.0f);
            EXPECT_FLOAT_EQ(again.lines()[0].colour.r, srgbDecoded(c.grid));
            EXPECT_FLOAT_EQ(again.lines()[2].colour.r, srgbDecoded(c.trace));
        }
    }
}

TEST(ScopeDisplay, OnlyAValidCaptureAndLengthAreDrawn) {
    struct Case {
        std::vector<uint8_t> store;
        size_t captureBytes;
        // A usable length L gives 1 + 2 * (L - 2) lines. When the record is refused the whole
        // 4800-sample capture is drawn, hence 4798 steps.
        size_t lines;
    } cases[] = {
        {record(480, 48000, 100), 4800, 1 + 2 * 478},
        {record(10, 48000, 100), 4800, 1 + 2 * 4798},    // length out of range
        {record(4801, 48000, 100), 4800, 1 + 2 * 4798},
        {std::vector<uint8_t>(11, 0), 4800, 1 + 2 * 4798},  // not a record
        {record(480, 48000, 100), 0, 1},                  // empty capture: centre only
        {record(480, 48000, 100), 4799, 1},
    };
    for (const auto& c : cases) {
        // A fresh display for each case, so no length or capture carries over from the one before.
        Display d;
        d.g.setValue(GuiPin::PatchStoreIn, c.store);
        d.g.setValue(GuiPin::CaptureDataA, std::vector<uint8_t>(c.captureBytes, 10));
        EXPECT_EQ(d.drawAt(300.0f, 60.0f).lines().size(), c.lines);
    }
}

TEST(ScopeDisplay, RedrawsOnCapturesAndLayoutChangesOnly) {
    Display d;
    gmpi::MpSize desired{};
    d.g.querySize({10.0f, 200.0f}, &desired);
    // The width is raised to a minimum of 15 while the height passes through.
    EXPECT_EQ(desired.width, 15.0f);
    EXPECT_EQ(desired.height, 200.0f);

    // Requests made during setup are dropped, so the counts below start from zero.
    d.g.clearRecords();
    d.g.placeBounds({0, 0, 100, 50});
    d.g.placeBounds({0, 0, 100, 50});
    // Placing the same bounds a second time adds no request.
    EXPECT_EQ(d.g.invalidations.size(), 1u);
    d.g.setValue(GuiPin::PatchStoreIn, record(480, 48000, 10));
    // A record alone asks for no redraw; its values show with the next draw.
    EXPECT_EQ(d.g.invalidations.size(), 1u);
    // Every delivery of a capture asks for a redraw, changed or not.
    d.capture({1});
    d.capture({1});
    EXPECT_EQ(d.g.invalidations.size(), 3u);
    EXPECT_FALSE(d.g.invalidations.back().has_value());
}

TEST(ScopePatch, CaptureReachesTheDisplayAndSurvivesReopening) {
    ostra::host::PatchOptions options;
    options.audio = scopeSettings(48000.0f, 64);
    ostra::host::PatchState saved;
    {
        ostra::host::Patch p(pluginLibrary(), kScope, options);
        p.audio()->fillInput(AudioPin::Ms, 1.0f);
        p.audio()->fillInput(AudioPin::Lum, 25.5f);
        p.setAudioInputInt(AudioPin::On, 1);
        // 640 samples in all, enough to complete the 480-sample capture that 1 ms gives. The
        // sine's index runs on across blocks.
        for (int b = 0; b < 10; ++b) {
            float* in = p.audio()->input(AudioPin::SignalA);
            for (int i = 0; i < 64; ++i) in[i] = std::sin(0.05f * static_cast<float>(b * 64 + i));
            p.processBlock(64);
        }
        // Parameter 0 holds the capture and parameter 1 the record. A missing parameter becomes an
        // empty vector, so the test fails on the size instead of reading an absent value.
        ASSERT_EQ(p.parameter(0).value_or(std::vector<uint8_t>{}).size(), 4800u);
        EXPECT_EQ(p.parameter(1), record(480, 48000, 255));
        saved = p.save();
    }
    // Reopened without the audio side: the display shows the last capture.
    options.withAudio = false;
    // The first patch is gone by now, so whatever the display shows came through `saved`.
    ostra::host::Patch reopened(pluginLibrary(), kScope, options, &saved);
    DrawingContext dc(480, 120);
    reopened.gui()->placeBounds({0, 0, 480, 120});
    reopened.gui()->draw(dc.unknown());
    // 478 steps show that the record was restored as well as the capture: without its length the
    // display would draw 4798.
    EXPECT_EQ(dc.lines().size(), 1u + 2u * 478u);
    EXPECT_GT(dc.paintedPixels(), 480);

    const auto png = std::filesystem::temp_directory_path() / "ostra-scope-test.png";
    // Stops the test when writing fails, because `file_size` throws on a file that does not exist.
    ASSERT_TRUE(dc.writePng(png));
    EXPECT_GT(std::filesystem::file_size(png), 100u);
    std::filesystem::remove(png);
}

}  // namespace
