// The faces of a GUI-side module. Every operation, the handover included,
// is called on the host's UI thread only; calls into one instance never
// overlap.
#pragma once

#include "framework/interfaces/mp_unknown.h"

namespace gmpi {

// {CACB3203-4A57-4209-9E00-0C4B950457F6}
inline constexpr MpGuid MP_IID_GUI_PLUGIN = {0xCACB3203, 0x4A57, 0x4209, {0x9E, 0x00, 0x0C, 0x4B, 0x95, 0x04, 0x57, 0xF6}};
// {21B0EC11-6B66-4B72-928E-77E93A31A628}
inline constexpr MpGuid MP_IID_GUI_PLUGIN2 = {0x21B0EC11, 0x6B66, 0x4B72, {0x92, 0x8E, 0x77, 0xE9, 0x3A, 0x31, 0xA6, 0x28}};
// {9CD06775-F5C2-4321-812D-0958153294B8}
inline constexpr MpGuid MP_IID_GUI_PLUGIN2B = {0x9CD06775, 0xF5C2, 0x4321, {0x81, 0x2D, 0x09, 0x58, 0x15, 0x32, 0x94, 0xB8}};

// First form. Its host arrives through IMpLegacyInitialization::attachHost,
// inside the factory's makeInstance (UI thread).
class IMpUserInterface : public IMpUnknown {
public:
    // UI thread, after attachHost and the first pin values.
    virtual int32_t activate() = 0;
    // UI thread, after attachHost, before and after activate: stores a pin
    // value; pinValueChanged for the same pin follows.
    virtual int32_t receivePinValue(int32_t pinId, int32_t voice, int32_t sizeBytes, const void* data) = 0;
    // UI thread, right after receivePinValue: runs the pin's callback.
    virtual int32_t pinValueChanged(int32_t pinId, int32_t voice) = 0;
    virtual int32_t reserved6() = 0;  // UI thread; answered with 0
    virtual int32_t reserved7() = 0;  // UI thread; answered with 0
    virtual int32_t reserved8() = 0;  // UI thread; answered with 0
    virtual ~IMpUserInterface() = default;
};

// Second form.
class IMpUserInterface2 : public IMpUnknown {
public:
    // UI thread, first of all calls, from the host after the factory's
    // makeInstance or makeBareInstance (which make no handover here).
    virtual int32_t attachHost(IMpUnknown* host) = 0;
    // UI thread, after attachHost and the first pin values.
    virtual int32_t activate() = 0;
    // UI thread, after attachHost, before and after activate: stores a pin
    // value; pinValueChanged for the same pin follows.
    virtual int32_t receivePinValue(int32_t pinId, int32_t voice, int32_t sizeBytes, const void* data) = 0;
    virtual int32_t reserved6() = 0;  // UI thread; answered with -1
    virtual int32_t reserved7() = 0;  // UI thread; answered with -1
    virtual int32_t reserved8() = 0;  // UI thread; answered with -1
    virtual int32_t reserved9() = 0;  // UI thread; answered with -1
};

class IMpUserInterface2B : public IMpUserInterface2 {
public:
    // UI thread, right after receivePinValue: runs the pin's callback.
    virtual int32_t pinValueChanged(int32_t pinId, int32_t voice) = 0;
    virtual ~IMpUserInterface2B() = default;
};

}  // namespace gmpi
