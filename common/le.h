// Little-endian reads and writes of 16-, 32- and 64-bit fields, written once
// for every file and record format here (SoundFont, WAV, Ogg page headers,
// the scope's records).
// The plain forms take a pointer the caller has checked; the `at` forms
// check the field lies inside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ostra::le {

inline uint16_t get16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) noexcept {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t get64(const uint8_t* p) noexcept { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }
inline int16_t getS16(const uint8_t* p) noexcept { return static_cast<int16_t>(get16(p)); }
inline int32_t getS32(const uint8_t* p) noexcept { return static_cast<int32_t>(get32(p)); }
inline float getFloat(const uint8_t* p) noexcept {
    const uint32_t u = get32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

inline void put16(uint8_t* p, uint32_t v) noexcept {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) noexcept {
    put32(p, static_cast<uint32_t>(v));
    put32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline void putFloat(uint8_t* p, float f) noexcept {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    put32(p, u);
}

// The field at byte `at` of a buffer of `size` bytes; false when it does
// not lie wholly inside.
inline bool get16At(const uint8_t* data, size_t size, size_t at, uint16_t& out) noexcept {
    if (at > size || size - at < 2) return false;
    out = get16(data + at);
    return true;
}
inline bool get32At(const uint8_t* data, size_t size, size_t at, uint32_t& out) noexcept {
    if (at > size || size - at < 4) return false;
    out = get32(data + at);
    return true;
}

// Appends to a byte buffer being built (file writers, fixtures).
inline void append16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void append32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace ostra::le
