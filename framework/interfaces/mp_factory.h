// The factory the host obtains through the library's one export.
#pragma once

#include "framework/interfaces/mp_unknown.h"

namespace gmpi {

// {91C3D2EE-C701-4F35-91A6-094DC7E05976}
inline constexpr MpGuid MP_IID_FACTORY = {0x91C3D2EE, 0xC701, 0x4F35, {0x91, 0xA6, 0x09, 0x4D, 0xC7, 0xE0, 0x59, 0x76}};
// {9A7904B7-7F7F-4D61-B558-C1A6695BB638}
inline constexpr MpGuid MP_IID_FACTORY2 = {0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};

class IMpFactory : public IMpUnknown {
public:
    // UI thread. Creates an instance and hands it the host (audio sides and
    // first-form GUIs). The instance arrives with one reference, the caller's.
    virtual int32_t makeInstance(const MpChar* uniqueId, int32_t subtype, IMpUnknown* host, void** returnInterface) = 0;
    // maxChars counts the terminator.
    virtual int32_t describeBuild(int32_t* version, int32_t maxChars, MpChar* text) = 0;
};

class IMpFactory2 : public IMpFactory {
public:
    // UI thread. Creates an instance without a host; the caller then calls
    // the instance's own attachHost.
    virtual int32_t makeBareInstance(const MpChar* uniqueId, int32_t subtype, void** returnInterface) = 0;
};

}  // namespace gmpi

#if defined(_WIN32)
#define MP_EXPORT extern "C" __declspec(dllexport)
#else
#define MP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The library's only exported symbol. Stores the factory in *returnInterface.
using MP_GetFactoryFunc = int32_t (*)(void** returnInterface);
