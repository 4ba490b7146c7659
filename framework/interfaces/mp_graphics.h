// The graphics face of a GUI that draws (the scope display): every
// operation on the host's UI thread, after the GUI's attachHost; calls into
// one instance never overlap, its pin calls included.
#pragma once

#include "framework/interfaces/mp_unknown.h"

namespace gmpi_gui_api {

using gmpi::MpGuid;
using gmpi::MpPoint;
using gmpi::MpRect;
using gmpi::MpSize;

// {6AEF51B9-C92A-472B-A53E-4A476DF85C85}
inline constexpr MpGuid MP_IID_GRAPHICS = {0x6AEF51B9, 0xC92A, 0x472B, {0xA5, 0x3E, 0x4A, 0x47, 0x6D, 0xF8, 0x5C, 0x85}};
// {4540C6EE-98AB-4C79-B857-66AE64249125}
inline constexpr MpGuid MP_IID_GRAPHICS2 = {0x4540C6EE, 0x98AB, 0x4C79, {0xB8, 0x57, 0x66, 0xAE, 0x64, 0x24, 0x91, 0x25}};

class IMpGraphics : public gmpi::IMpUnknown {
public:
    // UI thread, at layout: writes the size the module wants, given the
    // size available.
    virtual int32_t querySize(MpSize availableSize, MpSize* desiredSize) = 0;
    // UI thread, at layout: the module's rectangle.
    virtual int32_t placeBounds(const MpRect* bounds) = 0;
    // UI thread, whenever the host redraws. drawingContext: the host's
    // context, valid during the call.
    virtual int32_t draw(gmpi::IMpUnknown* drawingContext) = 0;
    // UI thread, on pointer input: accepted and ignored.
    virtual int32_t onPointerDown(int32_t flags, MpPoint point) = 0;
    virtual int32_t onPointerMove(int32_t flags, MpPoint point) = 0;
    virtual int32_t onPointerUp(int32_t flags, MpPoint point) = 0;
    virtual int32_t reserved9(int32_t flags, MpPoint point) = 0;  // UI thread; answered with 0
    virtual int32_t reserved10() = 0;                              // UI thread; answered with -1
};

class IMpGraphics2 : public IMpGraphics {};

}  // namespace gmpi_gui_api
