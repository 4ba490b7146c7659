// Nothing the host calls may let an exception out: across the binary
// interface it would unwind through a host that knows nothing of it. The
// likely one is an allocation that fails (a string or blob value of a new
// size, a module's own work in pinsChanged); the operation then fails and
// the module goes on with what it had.
#pragma once

#include <cstdint>

#include "framework/interfaces/mp_types.h"

namespace gmpi {

// f() with every exception turned into `onFailure`.
template <typename F>
int32_t atBoundary(F&& f, int32_t onFailure = ResultFail) noexcept {
    try {
        return f();
    } catch (...) {
        return onFailure;
    }
}

// f() with every exception dropped; false when one was.
template <typename F>
bool withoutThrowing(F&& f) noexcept {
    try {
        f();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace gmpi
