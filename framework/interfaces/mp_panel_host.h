// What a GUI-side module asks of its host: on the host's UI thread, from
// inside a call the host made into the module (attachHost, activate,
// pinValueChanged's callbacks).
#pragma once

#include "framework/interfaces/mp_unknown.h"

namespace gmpi {

// {174F9DDC-1850-40DB-BAF0-E0B41D079645}
inline constexpr MpGuid MP_IID_PANEL_HOST = {0x174F9DDC, 0x1850, 0x40DB, {0xBA, 0xF0, 0xE0, 0xB4, 0x1D, 0x07, 0x96, 0x45}};
// {DE009D92-E281-4F92-9996-200F49690028}
inline constexpr MpGuid MP_IID_PANEL_HOST2 = {0xDE009D92, 0xE281, 0x4F92, {0x99, 0x96, 0x20, 0x0F, 0x49, 0x69, 0x00, 0x28}};

// First-form GUI host. Asked for in attachHost; the GUI bases keep it
// without releasing it.
class IMpPanelHost : public IMpUnknown {
public:
    // 3, UI thread, after attachHost (from activate or a pin callback): the
    // new value of a GUI pin; the host copies the bytes during the call and
    // carries it to the pins bound to the same parameter.
    virtual int32_t sendGuiPinValue(int32_t pinId, int32_t sizeBytes, const void* data, int32_t voice) = 0;
    // 4 to 9: not called.
    virtual int32_t reserved4() = 0;
    virtual int32_t reserved5() = 0;
    virtual int32_t reserved6() = 0;
    virtual int32_t reserved7() = 0;
    virtual int32_t reserved8() = 0;
    virtual int32_t reserved9() = 0;
    // 10, UI thread, from a pin callback (the sample loader GUI's file
    // name): writes the terminated full path of shortName within maxChars.
    virtual int32_t expandFileName(const MpChar* shortName, int32_t maxChars, MpChar* fullName) = 0;
};

// Second-form GUI host. Asked for in attachHost, kept unreleased.
class IMpPanelHost2 : public IMpUnknown {
public:
    // 3, UI thread, after attachHost (from activate or a pin callback): as
    // IMpPanelHost::sendGuiPinValue.
    virtual int32_t sendGuiPinValue(int32_t pinId, int32_t sizeBytes, const void* data, int32_t voice) = 0;
};

}  // namespace gmpi
