// A drawing context as a host hands it to a GUI's draw call. It records
// every call, for exact checks, and also rasterises the lines into an RGBA
// image that can be written as PNG, so a person can look at a drawing.
// Colours arrive in linear intensity; the PNG is sRGB-encoded.
//
//   DrawingContext dc(480, 100);
//   gui.placeBounds({0, 0, 480, 100});
//   gui.draw(dc.unknown());
//   EXPECT_EQ(dc.lines().size(), 957u);
//   dc.writePng("scope.png");
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "framework/interfaces/mp_drawing.h"

namespace ostra::host {

class DrawingContext final : public gmpi_gui::IMpDrawingContext {
public:
    struct Line {
        gmpi::MpPoint p0, p1;
        int32_t brush;  // index into brushColours() at the time of drawing
        gmpi::MpColor colour;
        float width;
        bool hasStrokeStyle;
    };
    enum class Call { CreateBrush, SetColour, DrawLine, ReleaseBrush, ReleaseContext };

    DrawingContext(int32_t width, int32_t height, gmpi::MpColor background = {0.0f, 0.0f, 0.0f, 1.0f});
    ~DrawingContext();
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;

    // What a host passes to draw().
    gmpi::IMpUnknown* unknown() noexcept { return this; }

    const std::vector<Call>& calls() const noexcept { return calls_; }
    const std::vector<Line>& lines() const noexcept { return lines_; }
    // Colour of each brush ever made, as it was created.
    const std::vector<gmpi::MpColor>& brushColours() const noexcept { return created_; }
    int32_t liveBrushes() const noexcept;
    // References taken on the context by queryInterface and not yet released.
    int32_t contextReferences() const noexcept { return refCount_; }

    // Linear RGBA, row by row from the top.
    const std::vector<float>& pixels() const noexcept { return pixels_; }
    int32_t width() const noexcept { return width_; }
    int32_t height() const noexcept { return height_; }
    // Pixels whose colour differs from the background.
    int64_t paintedPixels() const;
    // Writes the image as 8-bit sRGB RGBA PNG; false when it cannot.
    bool writePng(const std::filesystem::path& file) const;

    // --- IMpDrawingContext ---
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override;
    int32_t release() override;
    int32_t reserved3() override { return -1; }
    int32_t reserved4() override { return -1; }
    int32_t createSolidColorBrush(const gmpi::MpColor* colour, gmpi_gui::IMpSolidColorBrush** brush) override;
    int32_t reserved6() override { return -1; }
    int32_t reserved7() override { return -1; }
    int32_t reserved8() override { return -1; }
    int32_t drawLine(gmpi::MpPoint p0, gmpi::MpPoint p1, gmpi_gui::IMpBrush* brush, float strokeWidth,
                     gmpi_gui::IMpStrokeStyle* strokeStyle) override;

private:
    class Brush;
    void plot(int32_t x, int32_t y, const gmpi::MpColor& c, float coverage);
    void rasterise(gmpi::MpPoint p0, gmpi::MpPoint p1, const gmpi::MpColor& c, float width);

    int32_t width_, height_;
    gmpi::MpColor background_;
    std::vector<float> pixels_;
    std::vector<Call> calls_;
    std::vector<Line> lines_;
    std::vector<gmpi::MpColor> created_;
    std::vector<std::unique_ptr<Brush>> brushes_;
    int32_t refCount_ = 0;
};

}  // namespace ostra::host
