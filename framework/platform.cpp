#include "platform.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ostra::platform {

size_t wideLength(const MpChar* text) noexcept {
    size_t n = 0;
    if (text) {
        while (text[n] != 0) ++n;
    }
    return n;
}

std::string toUtf8(std::basic_string_view<MpChar> text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

MpString fromUtf8(std::string_view text) {
    MpString out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        uint32_t c = 0xFFFD;
        size_t len = 1;
        auto cont = [&](size_t k) {
            return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        };
        auto bits = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
        if (b0 < 0x80) {
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0 && cont(1)) {
            c = ((b0 & 0x1F) << 6) | bits(1);
            len = 2;
            if (c < 0x80) c = 0xFFFD;
        } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            c = ((b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
            len = 3;
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        } else if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            c = ((b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
            len = 4;
            if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
        }
        i += len;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<MpChar>(0xD800 + (c >> 10));
            out += static_cast<MpChar>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<MpChar>(c);
        }
    }
    return out;
}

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

std::FILE* createForWriting(std::basic_string_view<MpChar> path) noexcept {
    try {
        const auto p = terminated(path);
#if defined(_WIN32)
        int fd = -1;
        if (_wsopen_s(&fd, p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return nullptr;
        std::FILE* f = _fdopen(fd, "wb");
        if (!f) _close(fd);
#else
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return nullptr;
        std::FILE* f = ::fdopen(fd, "wb");
        if (!f) ::close(fd);
#endif
        return f;
    } catch (...) {
        return nullptr;
    }
}

bool replaceFile(std::basic_string_view<MpChar> from, std::basic_string_view<MpChar> to) noexcept {
    try {
        const auto a = terminated(from);
        const auto b = terminated(to);
#if defined(_WIN32)
        return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
        return std::rename(a.c_str(), b.c_str()) == 0;
#endif
    } catch (...) {
        return false;
    }
}

bool removeFile(std::basic_string_view<MpChar> path) noexcept {
    try {
        const auto p = terminated(path);
#if defined(_WIN32)
        return _wremove(p.c_str()) == 0;
#else
        return std::remove(p.c_str()) == 0;
#endif
    } catch (...) {
        return false;
    }
}

PathKind pathKind(std::basic_string_view<MpChar> path) noexcept {
    try {
        std::error_code ec;
        const std::filesystem::file_status st = std::filesystem::status(toPath(path), ec);
        if (st.type() == std::filesystem::file_type::not_found) return PathKind::Missing;
        if (ec) return PathKind::Other;
        if (std::filesystem::is_regular_file(st)) return PathKind::File;
        if (std::filesystem::is_directory(st)) return PathKind::Folder;
        return PathKind::Other;
    } catch (...) {
        return PathKind::Other;
    }
}

MpString followLinks(std::basic_string_view<MpChar> path) {
    std::error_code ec;
    const std::filesystem::path p = toPath(path);
    if (!std::filesystem::is_symlink(p, ec)) return MpString(path);
    const std::filesystem::path target = std::filesystem::canonical(p, ec);
    if (ec) return MpString(path);
#if defined(_WIN32)
    return target.wstring();
#else
    return fromUtf8(target.string());
#endif
}

}  // namespace ostra::platform
