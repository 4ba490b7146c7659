// The host's drawing services, used by GUIs that draw: UI thread only, from
// inside a call the host made into the GUI.
// Colours are linear intensity; coordinates are the module's own, origin at
// the top-left corner, y growing downwards.
#pragma once

#include "framework/interfaces/mp_unknown.h"

namespace gmpi_gui {

using gmpi::MpColor;
using gmpi::MpGuid;
using gmpi::MpPoint;
using gmpi::MpRect;

// {E394AF51-C4D0-4885-84F1-963CA8182964}
inline constexpr MpGuid MP_IID_DRAWING_HOST = {0xE394AF51, 0xC4D0, 0x4885, {0x84, 0xF1, 0x96, 0x3C, 0xA8, 0x18, 0x29, 0x64}};
// {A1D9751D-0C43-4F57-8958-E0BCE359B2FD}
inline constexpr MpGuid MP_IID_DRAWING_CONTEXT = {0xA1D9751D, 0x0C43, 0x4F57, {0x89, 0x58, 0xE0, 0xBC, 0xE3, 0x59, 0xB2, 0xFD}};

// Asked for in the drawing GUI's attachHost (UI thread), released in its
// destructor.
class IMpDrawingHost : public gmpi::IMpUnknown {
public:
    virtual int32_t reserved3() = 0;  // not called
    virtual int32_t reserved4() = 0;  // not called
    // 5, UI thread, after attachHost (from placeBounds or a pin callback):
    // asks for a redraw of the area, or of the whole module when null.
    virtual int32_t invalidateArea(const MpRect* area) = 0;
};

// A brush lives until released; it belongs to the context that made it.
// Everything on it: UI thread, during the draw call that made it.
class IMpBrush : public gmpi::IMpUnknown {
public:
    virtual int32_t reserved3() = 0;  // not called
};

class IMpSolidColorBrush : public IMpBrush {
public:
    // 4, UI thread, during draw.
    virtual int32_t setColor(const MpColor* color) = 0;
};

// Never made by the library: drawLine is given null.
class IMpStrokeStyle : public gmpi::IMpUnknown {};

// Valid only during the draw call that passed it: everything on it, UI
// thread, during that call (asked for, used and released there).
class IMpDrawingContext : public gmpi::IMpUnknown {
public:
    virtual int32_t reserved3() = 0;  // not called
    virtual int32_t reserved4() = 0;  // not called
    // 5, UI thread, during draw.
    virtual int32_t createSolidColorBrush(const MpColor* color, IMpSolidColorBrush** brush) = 0;
    virtual int32_t reserved6() = 0;  // not called
    virtual int32_t reserved7() = 0;  // not called
    virtual int32_t reserved8() = 0;  // not called
    // 9, UI thread, during draw: strokeStyle null for a plain line.
    virtual int32_t drawLine(MpPoint point0, MpPoint point1, IMpBrush* brush, float strokeWidth, IMpStrokeStyle* strokeStyle) = 0;
};

}  // namespace gmpi_gui
