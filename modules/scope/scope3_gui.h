// Oscilloscope, GUI side: draws the last capture as a filled staircase
// around a centre line, in the grey levels of its settings record.
#pragma once

#include <array>
#include <cstdint>

#include "framework/boundary.h"
#include "framework/mp_gui_base.h"

namespace ostra::scope {

// sRGB-decoded intensity of each 8-bit grey level, built at load.
const std::array<float, 256>& srgbDecodingTable();

class Scope3Gui : public gmpi_gui::MpGuiGfxBase {
public:
    static constexpr int32_t kCaptureBytes = 4800;

    Scope3Gui();
    int32_t draw(gmpi::IMpUnknown* drawingContext) override;

    int32_t getGridLevel() const noexcept { return gridLevel; }
    int32_t getTraceLevel() const noexcept { return traceLevel; }

private:
    int32_t drawTrace(gmpi::IMpUnknown* drawingContext);
    void onCaptureChanged() { invalidate(); }
    void readSettings();

    gmpi::BlobGuiPin pinCaptureDataA;
    gmpi::BlobGuiPin pinPatchStoreIn;
    int32_t sampleCount = kCaptureBytes;
    // Until a first settings record arrives: the look of a full-brightness
    // record, so a restored capture without one is still visible.
    int32_t gridLevel = 170;
    int32_t traceLevel = 255;
};

}  // namespace ostra::scope
