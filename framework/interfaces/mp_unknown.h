// Root of every host-facing interface.
#pragma once

#include "framework/interfaces/mp_types.h"

namespace gmpi {

// {00000000-0000-C000-0000-000000000046}
inline constexpr MpGuid MP_IID_UNKNOWN = {0x00000000, 0x0000, 0xC000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// These three run on the thread of the interface they are called through
// (each derived interface says which). Counts are plain integers, so on one
// instance they never overlap its other calls. The factory's may come from
// any thread: its counts do nothing.
class IMpUnknown {
public:
    // The object's thread, at any time after creation: a module asks its
    // host in attachHost, the scope display its drawing context in draw.
    // Fills *returnInterface and adds a reference, or stores null and
    // returns ResultNoSupport.
    virtual int32_t queryInterface(const MpGuid& iid, void** returnInterface) = 0;
    // The object's thread, at any time after creation.
    virtual int32_t addRef() = 0;
    // The object's thread, never during another call into the object.
    // Destroys it when the count reaches 0: the host's last release ends a
    // module, whose destructor releases the host interfaces it kept (an
    // audio side both of its module hosts, the scope display its drawing
    // host).
    virtual int32_t release() = 0;
};

}  // namespace gmpi
