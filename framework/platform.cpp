#include "platform.h"

#include "common/utf.h"

#if defined(_WIN32)
#include <share.h>
#include <stdio.h>
#endif

namespace ostra::platform {

size_t wideLength(const MpChar* text) noexcept {
    size_t n = 0;
    if (text) {
        while (text[n] != 0) ++n;
    }
    return n;
}

std::string toUtf8(std::basic_string_view<MpChar> text) { return utf::utf8FromUtf16(text); }

MpString fromUtf8(std::string_view text) { return utf::utf16FromUtf8<MpChar>(text); }

std::filesystem::path toPath(std::basic_string_view<MpChar> path) {
#if defined(_WIN32)
    return std::filesystem::path(std::wstring(path));
#else
    return std::filesystem::path(toUtf8(path));
#endif
}

namespace {
#if defined(_WIN32)
std::wstring terminated(std::basic_string_view<MpChar> path) { return std::wstring(path); }
#else
std::string terminated(std::basic_string_view<MpChar> path) { return toUtf8(path); }
#endif
}  // namespace

std::FILE* openForReading(std::basic_string_view<MpChar> path) noexcept {
    try {
        const auto p = terminated(path);
#if defined(_WIN32)
        return _wfsopen(p.c_str(), L"rb", _SH_DENYNO);
#else
        return std::fopen(p.c_str(), "rb");
#endif
    } catch (...) {
        return nullptr;
    }
}

bool canOpenShared(std::basic_string_view<MpChar> path) noexcept {
    if (path.empty()) return false;
    std::FILE* f = openForReading(path);
    if (!f) return false;
    std::fclose(f);
    // A folder opens for reading on some systems; it is not a file.
    std::error_code ec;
    return !std::filesystem::is_directory(toPath(path), ec);
}

std::FILE* openForWriting(std::basic_string_view<MpChar> path) noexcept {
    try {
        const auto p = terminated(path);
#if defined(_WIN32)
        return _wfopen(p.c_str(), L"wb");
#else
        return std::fopen(p.c_str(), "wb");
#endif
    } catch (...) {
        return nullptr;
    }
}

}  // namespace ostra::platform
