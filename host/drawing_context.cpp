/*
 * Plays the drawing host in memory: a GUI asks the context for solid brushes, draws lines with
 * them and releases both, and each successful step is appended to a call log. A drawn line goes
 * two ways: its exact arguments are stored, and it is sampled into a float RGBA buffer that the
 * pixel count and PNG output read later. Brushes belong to the context and write into its log, so
 * they must not be used after it is gone.
 */
#include "host/drawing_context.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(OSTRA_HAVE_PNG)
#include <png.h>
#endif

namespace ostra::host {

// Starts with one reference, the creator's. The last release only logs; the object stays in
// brushes_ until the context dies, so indices stay valid.
class DrawingContext::Brush final : public gmpi_gui::IMpSolidColorBrush {
public:
    Brush(DrawingContext& owner, int32_t index, gmpi::MpColor colour) : owner_(owner), index_(index), colour_(colour) {}
    int32_t queryInterface(const gmpi::MpGuid&, void** returnInterface) override {
        if (returnInterface) *returnInterface = nullptr;
        return gmpi::ResultNoSupport;
    }
    int32_t addRef() override { return ++refs_; }
    int32_t release() override {
        // Logged once, on the step from 1 to 0; a further release changes nothing.
        if (refs_ > 0 && --refs_ == 0) owner_.calls_.push_back(Call::ReleaseBrush);
        return refs_;
    }
    int32_t reserved3() override { return -1; }
    int32_t setColor(const gmpi::MpColor* colour) override {
        if (!colour) return gmpi::ResultFail;
        // Affects later lines only, since drawLine copies the colour; brushColours() keeps the one
        // given at creation.
        colour_ = *colour;
        owner_.calls_.push_back(Call::SetColour);
        return gmpi::ResultOk;
    }

    DrawingContext& owner_;
    int32_t index_;
    gmpi::MpColor colour_;
    int32_t refs_ = 1;
};

// Negative sizes become 0, giving an empty image. The cast comes first so the product is computed
// in size_t, not int32_t.
DrawingContext::DrawingContext(int32_t width, int32_t height, gmpi::MpColor background)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), background_(background) {
    pixels_.resize(static_cast<size_t>(width_) * height_ * 4);
    for (size_t i = 0; i < pixels_.size(); i += 4) {
        pixels_[i] = background.r;
        pixels_[i + 1] = background.g;
        pixels_[i + 2] = background.b;
        pixels_[i + 3] = background.a;
    }
}

// Defined here because destroying brushes_ needs the complete Brush type, which the header only
// declares.
DrawingContext::~DrawingContext() = default;

int32_t DrawingContext::liveBrushes() const noexcept {
    int32_t n = 0;
    for (const auto& b : brushes_) n += b->refs_ > 0 ? 1 : 0;
    return n;
}

int32_t DrawingContext::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (!returnInterface) return gmpi::ResultNoSupport;
    if (iid == gmpi_gui::MP_IID_DRAWING_CONTEXT || iid == gmpi::MP_IID_UNKNOWN) {
        *returnInterface = static_cast<gmpi_gui::IMpDrawingContext*>(this);
        // The caller now owes one release; a refused query takes no reference.
        addRef();
        return gmpi::ResultOk;
    }
    *returnInterface = nullptr;
    return gmpi::ResultNoSupport;
}

int32_t DrawingContext::addRef() { return ++refCount_; }

int32_t DrawingContext::release() {
    // The host owns the context; released references are only counted.
    if (refCount_ > 0) --refCount_;
    // Logged even when the count is already 0, so a surplus release still shows in calls().
    calls_.push_back(Call::ReleaseContext);
    return refCount_;
}

int32_t DrawingContext::createSolidColorBrush(const gmpi::MpColor* colour, gmpi_gui::IMpSolidColorBrush** brush) {
    if (!brush) return gmpi::ResultFail;
    *brush = nullptr;
    if (!colour) return gmpi::ResultFail;
    // brushes_ and created_ grow together and never shrink, so this index fits both.
    const auto index = static_cast<int32_t>(brushes_.size());
    brushes_.push_back(std::make_unique<Brush>(*this, index, *colour));
    created_.push_back(*colour);
    calls_.push_back(Call::CreateBrush);
    *brush = brushes_.back().get();
    return gmpi::ResultOk;
}

int32_t DrawingContext::drawLine(gmpi::MpPoint p0, gmpi::MpPoint p1, gmpi_gui::IMpBrush* brush, float strokeWidth,
                                 gmpi_gui::IMpStrokeStyle* strokeStyle) {
    // Only brushes of this context can be drawn with.
    const Brush* b = nullptr;
    for (const auto& owned : brushes_) {
        if (static_cast<gmpi_gui::IMpBrush*>(owned.get()) == brush) b = owned.get();
    }
    // A null or foreign brush ends here, leaving no log entry, line or pixel.
    if (!b) return gmpi::ResultFail;
    calls_.push_back(Call::DrawLine);
    lines_.push_back({p0, p1, b->index_, b->colour_, strokeWidth, strokeStyle != nullptr});
    rasterise(p0, p1, b->colour_, strokeWidth);
    return gmpi::ResultOk;
}

void DrawingContext::plot(int32_t x, int32_t y, const gmpi::MpColor& c, float coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
    float* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
    // Source-over blend in linear light: white at alpha 0.5 over black gives 0.5. Alpha keeps the
    // larger of the two values.
    p[0] = p[0] * (1.0f - a) + c.r * a;
    p[1] = p[1] * (1.0f - a) + c.g * a;
    p[2] = p[2] * (1.0f - a) + c.b * a;
    p[3] = std::max(p[3], a);
}

// A line of the given width as a run of pixel-centred samples: plain, with
// no antialiasing, which is all a check by eye needs.
void DrawingContext::rasterise(gmpi::MpPoint p0, gmpi::MpPoint p1, const gmpi::MpColor& c, float width) {
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y)) return;
    const float dx = p1.x - p0.x;
    const float dy = p1.y - p0.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    const float limit = 4.0f * static_cast<float>(width_ + height_);
    // Samples lie at most half a pixel apart until the limit caps the work: length 10 gives 21
    // steps, 22 samples.
    const int32_t steps = static_cast<int32_t>(std::min(std::ceil(length * 2.0f), limit)) + 1;
    // Brush square reaches half pixels each way: width 1 gives 0 (one pixel), 3 gives 1 (3x3), 4
    // also 1; widths above 64 count as 64.
    const int32_t half = std::max(0, static_cast<int32_t>(std::min(width, 64.0f) * 0.5f - 0.5f));
    int32_t lastX = INT32_MIN, lastY = INT32_MIN;
    for (int32_t i = 0; i <= steps; ++i) {
        const float t = steps ? static_cast<float>(i) / steps : 0.0f;
        const float fx = p0.x + dx * t, fy = p0.y + dy * t;
        // Finite coordinates can still exceed int32_t, so far samples are dropped before the
        // conversion below.
        if (std::fabs(fx) > 1e6f || std::fabs(fy) > 1e6f) continue;
        const auto x = static_cast<int32_t>(std::floor(fx));
        const auto y = static_cast<int32_t>(std::floor(fy));
        // Neighbouring samples often share a pixel; stamping it again would blend a translucent
        // colour twice.
        if (x == lastX && y == lastY) continue;
        lastX = x;
        lastY = y;
        for (int32_t oy = -half; oy <= half; ++oy) {
            for (int32_t ox = -half; ox <= half; ++ox) plot(x + ox, y + oy, c, 1.0f);
        }
    }
}

int64_t DrawingContext::paintedPixels() const {
    int64_t n = 0;
    for (size_t i = 0; i < pixels_.size(); i += 4) {
        // Exact comparison works because untouched pixels hold copies of the background. Alpha is
        // ignored, and a line in the background colour counts as nothing.
        if (pixels_[i] != background_.r || pixels_[i + 1] != background_.g || pixels_[i + 2] != background_.b) ++n;
    }
    return n;
}

#if defined(OSTRA_HAVE_PNG)
namespace {
uint8_t encodeSrgb(float v) {
    // NaN becomes 0 first, as clamp would let it through. Example: 0.5 encodes to about 0.735,
    // stored as 188.
    v = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f);
    const double u = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(static_cast<double>(v), 1.0 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(std::clamp(u, 0.0, 1.0) * 255.0));
}
}  // namespace
#endif

bool DrawingContext::writePng(const std::filesystem::path& file) const {
#if defined(OSTRA_HAVE_PNG)
    if (width_ <= 0 || height_ <= 0) return false;
    std::vector<uint8_t> rgba(pixels_.size());
    for (size_t i = 0; i < pixels_.size(); i += 4) {
        rgba[i] = encodeSrgb(pixels_[i]);
        rgba[i + 1] = encodeSrgb(pixels_[i + 1]);
        rgba[i + 2] = encodeSrgb(pixels_[i + 2]);
        // Alpha is coverage, not light, so it is scaled without the sRGB curve.
        rgba[i + 3] = static_cast<uint8_t>(std::lround(std::clamp(pixels_[i + 3], 0.0f, 1.0f) * 255.0f));
    }
    png_image image;
    // libpng expects the control structure zeroed before version is set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width_);
    image.height = static_cast<png_uint_32>(height_);
    image.format = PNG_FORMAT_RGBA;
    // Row stride 0 means tightly packed rows, top first, matching pixels_.
    const bool ok = png_image_write_to_file(&image, file.string().c_str(), 0, rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
#else
    (void)file;
    return false;
#endif
}

}  // namespace ostra::host
