#include "host/file_names.h"

#include <algorithm>

namespace ostra::host {

int32_t expandFileNameIn(const std::filesystem::path& baseFolder, const gmpi::MpChar* shortName, int32_t maxChars,
                         gmpi::MpChar* fullName) {
    if (!fullName || maxChars <= 0) return gmpi::ResultFail;
    gmpi::MpString name;
    if (shortName)
        for (const gmpi::MpChar* c = shortName; *c; ++c) name += *c;
    gmpi::MpString full = name;
    if (!name.empty()) {
        const std::filesystem::path p(name);
        if (!p.is_absolute() && !baseFolder.empty()) {
#if defined(_WIN32)
            full = (baseFolder / p).wstring();
#else
            full = (baseFolder / p).u16string();
#endif
        }
    }
    const size_t n = std::min(full.size(), static_cast<size_t>(maxChars - 1));
    std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n), fullName);
    fullName[n] = 0;
    return n == full.size() ? gmpi::ResultOk : gmpi::ResultFail;
}

}  // namespace ostra::host
