// Root of every host-facing interface.
#pragma once

#include "framework/interfaces/mp_types.h"

namespace gmpi {

// {00000000-0000-C000-0000-000000000046}
inline constexpr MpGuid MP_IID_UNKNOWN = {0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IMpUnknown {
public:
    // Any thread the object is used on. Fills *returnInterface and adds a
    // reference, or stores null and returns ResultNoSupport.
    virtual int32_t queryInterface(const MpGuid& iid, void** returnInterface) = 0;
    virtual int32_t addRef() = 0;
    // Destroys the object when the count reaches 0.
    virtual int32_t release() = 0;
};

}  // namespace gmpi
