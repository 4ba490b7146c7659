// The fault of a patch that could be checked but not run (a module the
// library cannot make, a file that cannot be written).
#pragma once

#include <stdexcept>

namespace ostra::cli {

struct RenderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace ostra::cli
