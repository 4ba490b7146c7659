// The factory the host obtains through the library's one export.
#pragma once

#include "framework/interfaces/mp_unknown.h"

namespace gmpi {

// {91C3D2EE-C701-4F35-91A6-094DC7E05976}
inline constexpr MpGuid MP_IID_FACTORY = {0x91C3D2EE, 0xC701, 0x4F35, {0x91, 0xA6, 0x09, 0x4D, 0xC7, 0xE0, 0x59, 0x76}};
// {9A7904B7-7F7F-4D61-B558-C1A6695BB638}
inline constexpr MpGuid MP_IID_FACTORY2 = {0x9A7904B7, 0x7F7F, 0x4D61, {0xB5, 0x58, 0xC1, 0xA6, 0x69, 0x5B, 0xB6, 0x38}};

// Every operation: any thread, after the library has loaded (the
// registrations have run then, and the registry is only read afterwards;
// the factory takes no lock and keeps no state of its own).
class IMpFactory : public IMpUnknown {
public:
    // Any thread, after load; the host creates GUI sides on its UI thread.
    // Creates an instance and hands it the host (audio sides and first-form
    // GUIs: their attachHost runs inside this call, on this thread). The
    // instance arrives with one reference, the caller's.
    virtual int32_t makeInstance(const MpChar* uniqueId, int32_t subtype, IMpUnknown* host, void** returnInterface) = 0;
    // Any thread, after load. maxChars counts the terminator.
    virtual int32_t describeBuild(int32_t* version, int32_t maxChars, MpChar* text) = 0;
};

class IMpFactory2 : public IMpFactory {
public:
    // Any thread, after load; the host creates GUI sides on its UI thread.
    // Creates an instance without a host; the caller then calls the
    // instance's own attachHost before anything else.
    virtual int32_t makeBareInstance(const MpChar* uniqueId, int32_t subtype, void** returnInterface) = 0;
};

}  // namespace gmpi

#if defined(_WIN32)
#define MP_EXPORT extern "C" __declspec(dllexport)
#else
#define MP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The library's only exported symbol. Any thread, after load: stores the
// factory in *returnInterface (creating it if no registration has).
using MP_GetFactoryFunc = int32_t (*)(void** returnInterface);
