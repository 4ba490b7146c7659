/*
 * Converts pin values between C++ types, text and the raw bytes that pins carry. The typed
 * functions at the top copy a value's memory in the machine's own byte order, and the text and
 * number functions pick among them by datatype, so the layout is decided in one place. No state is
 * kept, and an unsupported datatype gives an empty vector or nullopt, not an exception.
 */
#include "host/pin_values.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ostra::host {

std::vector<uint8_t> bytesOfInt(int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

std::vector<uint8_t> bytesOfFloat(float v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

std::vector<uint8_t> bytesOfBool(bool v) { return {uint8_t(v ? 1 : 0)}; }

std::vector<uint8_t> bytesOfString(std::basic_string_view<MpChar> v) {
    std::vector<uint8_t> b(v.size() * sizeof(MpChar));
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
    return b;
}

std::vector<uint8_t> bytesOfText(std::string_view utf8) { return bytesOfString(toWide(utf8)); }

std::optional<int32_t> intOfBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != 4) return std::nullopt;
    int32_t v;
    std::memcpy(&v, bytes.data(), 4);
    return v;
}

std::optional<float> floatOfBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != 4) return std::nullopt;
    float v;
    std::memcpy(&v, bytes.data(), 4);
    return v;
}

MpString stringOfBytes(const std::vector<uint8_t>& bytes) {
    MpString s(bytes.size() / sizeof(MpChar), MpChar(0));
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * sizeof(MpChar));
    return s;
}

// The copy supplies the terminator strtof needs, which a string_view may lack. Reading stops at
// the first character that does not fit: "1.5x" gives 1.5.
float floatOfText(std::string_view text) { return std::strtof(std::string(text).c_str(), nullptr); }

std::vector<uint8_t> bytesFromText(Datatype d, std::string_view text) {
    switch (d) {
    case Datatype::Int:
    case Datatype::Enum: return bytesOfInt(static_cast<int32_t>(std::strtol(std::string(text).c_str(), nullptr, 10)));
    case Datatype::Float: return bytesOfFloat(floatOfText(text));
    case Datatype::Bool: return bytesOfBool(text == "true" || text == "1");
    case Datatype::String: return bytesOfText(text);
    case Datatype::Blob:  // blobs start empty
    case Datatype::Midi:
    case Datatype::Unknown: break;
    }
    return {};
}

std::vector<uint8_t> bytesOfNumber(Datatype d, double v) {
    switch (d) {
    case Datatype::Int:
    // Truncates toward zero, so -2.7 becomes -2. The truncated number must fit 32 bits, as the
    // conversion is undefined otherwise.
    case Datatype::Enum: return bytesOfInt(static_cast<int32_t>(v));
    case Datatype::Float: return bytesOfFloat(static_cast<float>(v));
    case Datatype::Bool: return bytesOfBool(v != 0.0);
    default: return {};
    }
}

std::optional<std::string> textOfBytes(Datatype d, const std::vector<uint8_t>& bytes) {
    switch (d) {
    case Datatype::Int:
    case Datatype::Enum:
        if (const auto v = intOfBytes(bytes)) return std::to_string(*v);
        return std::nullopt;
    case Datatype::Float:
        if (const auto v = floatOfBytes(bytes)) {
            char buf[32];
            // Nine significant digits bring back the same float: 0.1f is written 0.100000001,
            // which strtof reads to the same value.
            std::snprintf(buf, sizeof buf, "%.9g", double(*v));
            return buf;
        }
        return std::nullopt;
    case Datatype::Bool:
        if (bytes.size() == 1) return bytes[0] ? "true" : "false";
        return std::nullopt;
    case Datatype::String: return toUtf8(stringOfBytes(bytes));
    default: return std::nullopt;
    }
}

std::vector<EnumChoice> enumChoices(std::string_view metadata) {
    std::vector<EnumChoice> choices;
    if (metadata.substr(0, 5) == "range") return choices;
    const auto trim = [](std::string_view s) {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return std::string(s);
    };
    int32_t next = 0;
    // The <= allows a pass after a final comma: "a," gives a second choice with an empty label and
    // value 1, then start is 3 and the loop ends.
    for (size_t start = 0; start <= metadata.size();) {
        const size_t comma = std::min(metadata.find(',', start), metadata.size());
        const std::string_view item = metadata.substr(start, comma - start);
        const size_t eq = item.find('=');
        int32_t v = next;
        if (eq != std::string_view::npos) {
            // As std::stoi reads it: leading spaces, a sign, digits, and
            // whatever follows them ignored.
            const std::string text(item.substr(eq + 1));
            char* end = nullptr;
            // strtol does not clear errno on success, so an older ERANGE would end the list.
            errno = 0;
            const long n = std::strtol(text.c_str(), &end, 10);
            // Where long has 32 bits, an oversized number is clamped and only ERANGE shows it;
            // where it has 64, the comparisons catch it. The choices already read are kept.
            if (end == text.c_str() || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) break;
            v = static_cast<int32_t>(n);
        }
        choices.push_back({trim(item.substr(0, eq)), v});
        // Added as unsigned because INT32_MAX + 1 is undefined for signed integers.
        next = static_cast<int32_t>(static_cast<uint32_t>(v) + 1u);
        start = comma + 1;
    }
    return choices;
}

std::optional<std::string> sizeFault(Datatype d, int64_t size) {
    // An empty string passes, but an int of no bytes is reported as "0-byte value".
    if ((isInteger(d) || d == Datatype::Float) && size != 4) return std::to_string(size) + "-byte value";
    if (d == Datatype::String && size % 2 != 0) return std::string("odd-sized string");
    return std::nullopt;
}

}  // namespace ostra::host
