/*
 * Paints the last capture each time the host asks for a draw, keeping no picture of its own. A new
 * capture blob only invalidates the view; the draw that follows reads the settings record first,
 * since it sets the grey levels and the number of samples to plot, then draws the centre line and
 * the samples over it.
 */
#include "modules/scope/scope3_gui.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/le.h"
#include "framework/module_registry.h"
#include "modules/scope/scope_pins.h"

namespace ostra::scope {

MP_REGISTER_MODULE(gmpi::SubtypeGui2, "QV SCOPE V4", Scope3Gui);

namespace {

std::array<float, 256> buildSrgbTable() {
    std::array<float, 256> table{};
    for (int level = 0; level < 256; ++level) {
        const double u = level / 255.0;
        // Levels 0 to 10 fall on the straight part and the rest on the power curve: level 128
        // gives about 0.216, not 0.5.
        const double v = u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
        table[static_cast<size_t>(level)] = static_cast<float>(v);
    }
    return table;
}

// Built while the library loads, before any drawing.
const std::array<float, 256> kSrgbTable = buildSrgbTable();

gmpi::MpColor grey(int32_t level) {
    const float v = kSrgbTable[static_cast<uint8_t>(level)];
    return {v, v, v, 1.0f};
}

int32_t getLe32(const unsigned char* p) { return ostra::le::getS32(p); }

// Releases an interface when it goes out of scope.
template <class T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->release();
    }
};

}  // namespace

const std::array<float, 256>& srgbDecodingTable() { return kSrgbTable; }

Scope3Gui::Scope3Gui() {
    registerGuiPin<Scope3Gui>(Scope3GuiPin::CaptureDataA, pinCaptureDataA, &Scope3Gui::onCaptureChanged);
    // No callback is given here, so a new settings record is simply picked up by the next draw.
    registerGuiPin(Scope3GuiPin::PatchStoreIn, pinPatchStoreIn);
}

void Scope3Gui::readSettings() {
    // The count falls back to the full capture on every call, while the grey levels keep their
    // last accepted values when a record is missing or out of range.
    sampleCount = kCaptureBytes;
    const gmpi::MpBlob& record = pinPatchStoreIn.getValue();
    if (record.getSize() != 12) return;
    const unsigned char* p = record.getData();
    const int32_t length = getLe32(p);
    const int32_t luminance = getLe32(p + 8);
    if (length >= 11 && length <= kCaptureBytes) sampleCount = length;
    if (luminance >= 0 && luminance <= 255) {
        traceLevel = luminance;
        // The grid has two thirds of the trace's level but never less than 23: 100 gives 66, while
        // 30 gives 20 and is raised to 23.
        gridLevel = std::max(static_cast<int32_t>(static_cast<float>(luminance) * 0.6666667f), 23);
    }
}

int32_t Scope3Gui::draw(gmpi::IMpUnknown* drawingContext) {
    return gmpi::atBoundary([&] { return drawTrace(drawingContext); });
}

int32_t Scope3Gui::drawTrace(gmpi::IMpUnknown* drawingContext) {
    if (!drawingContext) return gmpi::ResultOk;
    Released<gmpi_gui::IMpDrawingContext> dc;
    void* face = nullptr;
    if (drawingContext->queryInterface(gmpi_gui::MP_IID_DRAWING_CONTEXT, &face) != gmpi::ResultOk || !face) {
        return gmpi::ResultOk;
    }
    dc.p = static_cast<gmpi_gui::IMpDrawingContext*>(face);

    const float width = bounds_.right - bounds_.left;
    const float height = bounds_.bottom - bounds_.top;
    const float mid = height * 0.5f;
    readSettings();

    const gmpi::MpColor start = grey(63);
    const gmpi::MpColor gridColour = grey(gridLevel);
    const gmpi::MpColor traceColour = grey(traceLevel);
    Released<gmpi_gui::IMpSolidColorBrush> brushA;
    Released<gmpi_gui::IMpSolidColorBrush> brushB;
    dc.p->createSolidColorBrush(&start, &brushA.p);
    if (brushA.p) brushA.p->setColor(&gridColour);
    dc.p->createSolidColorBrush(&start, &brushB.p);
    if (brushB.p) brushB.p->setColor(&traceColour);
    if (!brushA.p || !brushB.p) return gmpi::ResultOk;

    dc.p->drawLine({0.0f, mid}, {width, mid}, brushA.p, 1.0f, nullptr);

    const gmpi::MpBlob& capture = pinCaptureDataA.getValue();
    // The audio side sends all 4800 bytes even for a short capture, and an empty blob when
    // switched off, which leaves just the centre line.
    if (capture.getSize() == kCaptureBytes) {
        const auto* bytes = reinterpret_cast<const int8_t*>(capture.getData());
        float prevX = 0.0f;
        // sampleCount is at least 11, so the division is sound, and the highest index read is
        // sampleCount - 3. With 100 samples across a width of 200, x runs from 2 to 196.
        for (int32_t i = 1; i <= sampleCount - 2; ++i) {
            const float x = static_cast<float>(i) * width / static_cast<float>(sampleCount);
            const float b = static_cast<float>(bytes[i - 1]);
            // Full scale takes about 46% of the height: for a height of 100, a value of 127 lands
            // at y = 3.85, just inside the top edge.
            const float y = mid - (b * height) * 0.0036338603f;
            // The upright fills from the centre to the sample in the grid colour; the level stroke
            // after it, back to the previous x, is the visible trace.
            dc.p->drawLine({x, mid}, {x, y}, brushA.p, 1.0f, nullptr);
            dc.p->drawLine({prevX, y}, {x, y}, brushB.p, 1.0f, nullptr);
            prevX = x;
        }
    }
    // Brush B, brush A, then the context, released by the guards in reverse order.
    return gmpi::ResultOk;
}

}  // namespace ostra::scope
