// How this host expands a module's short file name: a relative name is
// resolved against the host's base folder, an absolute one is kept; the
// result is cut to fit and always terminated. Shared by both module hosts.
#pragma once

#include <cstdint>
#include <filesystem>

#include "framework/interfaces/mp_types.h"

namespace ostra::host {

// -1 when the buffer is missing or the name had to be cut, else 0.
int32_t expandFileNameIn(const std::filesystem::path& baseFolder, const gmpi::MpChar* shortName, int32_t maxChars,
                         gmpi::MpChar* fullName);

}  // namespace ostra::host
