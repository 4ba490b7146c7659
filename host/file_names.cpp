#include "host/file_names.h"

#include <algorithm>
#include <exception>

#include "host/plugin_list.h"

namespace ostra::host {

int32_t expandFileNameIn(const std::filesystem::path& baseFolder, const gmpi::MpChar* shortName, int32_t maxChars,
                         gmpi::MpChar* fullName) {
    if (!fullName || maxChars <= 0) return gmpi::ResultFail;
    gmpi::MpString name;
    if (shortName)
        for (const gmpi::MpChar* c = shortName; *c; ++c) name += *c;
    gmpi::MpString full = name;
    // Any name a module sends must come back as a path or a failure, never
    // as an exception across the interface: ill-formed UTF-16 (a lone
    // surrogate) is converted with replacement characters.
    try {
        if (!name.empty()) {
#if defined(_WIN32)
            const std::filesystem::path p(name);
            if (!p.is_absolute() && !baseFolder.empty()) full = (baseFolder / p).wstring();
#else
            const std::filesystem::path p(toUtf8(name));
            if (!p.is_absolute() && !baseFolder.empty()) full = toWide((baseFolder / p).string());
#endif
        }
    } catch (const std::exception&) {
        fullName[0] = 0;
        return gmpi::ResultFail;
    }
    const size_t n = std::min(full.size(), static_cast<size_t>(maxChars - 1));
    std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n), fullName);
    fullName[n] = 0;
    return n == full.size() ? gmpi::ResultOk : gmpi::ResultFail;
}

}  // namespace ostra::host
