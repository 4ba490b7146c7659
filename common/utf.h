// UTF-8 and UTF-16 conversions, written once for the library, the host, the
// tools and the tests. Both directions take ill-formed input and put one
// U+FFFD for each fault: a whole sequence that encodes no allowed value (an
// overlong form, a surrogate, a value past U+10FFFF), a byte that starts no
// whole sequence (a stray continuation, a cut-off sequence: the text goes on
// at the next byte), an unpaired surrogate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostra::utf {

// Char16 is any 16-bit code unit type (char16_t, or wchar_t on Windows).
template <typename Char16>
std::basic_string<Char16> utf16FromUtf8(std::string_view text) {
    static_assert(sizeof(Char16) == 2);
    std::basic_string<Char16> out;
    out.reserve(text.size());
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])); };
    const auto cont = [&](size_t k) { return i + k < text.size() && (byte(k) & 0xC0) == 0x80; };
    while (i < text.size()) {
        const uint32_t b0 = byte(0);
        uint32_t c = 0xFFFD;
        size_t len = 1;
        if (b0 < 0x80) {
            c = b0;
        } else if ((b0 & 0xE0) == 0xC0 && cont(1)) {
            c = ((b0 & 0x1F) << 6) | (byte(1) & 0x3F);
            len = 2;
            if (c < 0x80) c = 0xFFFD;
        } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            c = ((b0 & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
            len = 3;
            if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        } else if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            c = ((b0 & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
            len = 4;
            if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
        }
        i += len;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<Char16>(0xD800 + (c >> 10));
            out += static_cast<Char16>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<Char16>(c);
        }
    }
    return out;
}

template <typename Char16>
std::string utf8FromUtf16(std::basic_string_view<Char16> text) {
    static_assert(sizeof(Char16) == 2);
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

}  // namespace ostra::utf
