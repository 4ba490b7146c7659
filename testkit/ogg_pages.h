// Ogg streams made to lie: a stream's last page found, and its granule
// position (the sample count an SF3 stream claims) rewritten with the page's
// checksum renewed, so that only the claim is wrong. Needs libogg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <ogg/ogg.h>

#include "common/le.h"

namespace ostra::test {

// Offset of the stream's last page (0 when none ends the stream).
inline size_t lastOggPage(const std::vector<uint8_t>& s) {
    for (size_t at = s.size() - 27; at-- > 0;) {
        if (std::memcmp(&s[at], "OggS", 4) != 0) continue;
        size_t length = 27 + s[at + 26];
        for (size_t i = 0; i < s[at + 26]; ++i) length += s[at + 27 + i];
        if (at + length == s.size()) return at;
    }
    return 0;
}

// The stream with its last page's granule position set.
inline std::vector<uint8_t> withGranule(std::vector<uint8_t> s, uint64_t granule) {
    const size_t at = lastOggPage(s);
    ostra::le::put64(&s[at + 6], granule);
    ogg_page page;
    page.header = &s[at];
    page.header_len = 27 + s[at + 26];
    page.body = &s[at] + page.header_len;
    page.body_len = static_cast<long>(s.size() - at) - page.header_len;
    ogg_page_checksum_set(&page);
    return s;
}

}  // namespace ostra::test
