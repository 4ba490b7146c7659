// The shared low-level helpers: UTF-8 / UTF-16 conversion and
// little-endian fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/le.h"
#include "common/utf.h"

namespace {

// The conversions must cope with any bytes. A sequence that is malformed but has all its bytes
// becomes a single U+FFFD, while in the cut off case the two bytes left at the end of the string,
// E2 82, give one replacement each.
TEST(Utf, ConvertsWellFormedTextBothWaysAndEveryBadSequenceToOneReplacement) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"ascii", "abc", u"abc"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"overlong", "\xC0\xAF" "a", u"\uFFFDa"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"cut off", "a\xE2\x82", u"a\uFFFD\uFFFD"},
        {"stray continuation", "\x80z", u"\uFFFDz"},
    };
    for (const Case& c : cases) EXPECT_EQ(ostra::utf::utf16FromUtf8<char16_t>(c.utf8), c.utf16) << c.what;
    for (const Case& c : cases) {
        // A replacement no longer tells which bytes it stood for, so only the well-formed cases
        // can be turned back.
        if (c.utf16.find(u'\uFFFD') != std::u16string::npos) continue;
        EXPECT_EQ(ostra::utf::utf8FromUtf16<char16_t>(c.utf16), c.utf8) << c.what;
    }
    const std::u16string lone = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
    // The literal is split before the b because a hex escape takes in every hex digit that
    // follows, and b is one.
    EXPECT_EQ(ostra::utf::utf8FromUtf16<char16_t>(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(LittleEndian, ReadsWhatItWritesAndChecksTheFieldLiesInside) {
    std::vector<uint8_t> b;
    ostra::le::append16(b, 0xBEEF);
    ostra::le::append32(b, 0x80000001u);
    EXPECT_EQ(b, (std::vector<uint8_t>{0xEF, 0xBE, 0x01, 0x00, 0x00, 0x80}));
    EXPECT_EQ(ostra::le::get16(b.data()), 0xBEEF);
    // The same bytes read as signed: 0xBEEF is 48879, and 48879 - 65536 = -16657.
    EXPECT_EQ(ostra::le::getS16(b.data()), int16_t(-16657));
    EXPECT_EQ(ostra::le::get32(b.data() + 2), 0x80000001u);
    EXPECT_EQ(ostra::le::getS32(b.data() + 2), -2147483647);
    uint32_t v = 7;
    // The buffer holds 6 bytes, so a 4-byte field fits at offset 2 (2 + 4 = 6) and no longer at 3.
    EXPECT_TRUE(ostra::le::get32At(b.data(), b.size(), 2, v));
    EXPECT_FALSE(ostra::le::get32At(b.data(), b.size(), 3, v));
    // The largest offset guards against wrap-around: size_t(-1) + 4 comes out as 3, which a plain
    // comparison of offset + 4 with the size would accept.
    EXPECT_FALSE(ostra::le::get32At(b.data(), b.size(), size_t(-1), v));
    uint16_t w = 0;
    EXPECT_TRUE(ostra::le::get16At(b.data(), b.size(), 4, w));
    EXPECT_EQ(w, 0x8000);
    EXPECT_FALSE(ostra::le::get16At(b.data(), b.size(), 5, w));
    uint8_t out[4] = {};
    ostra::le::put32(out, 0x01020304u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[3], 1);
    // 64-bit fields (Ogg granule positions) and floats, by their bytes.
    uint8_t wide[8] = {};
    ostra::le::put64(wide, 0x8877665544332211ull);
    EXPECT_EQ(wide[0], 0x11);
    EXPECT_EQ(wide[7], 0x88);
    EXPECT_EQ(ostra::le::get64(wide), 0x8877665544332211ull);
    ostra::le::putFloat(out, -0.5f);  // 0xBF000000
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[3], 0xBF);
    // Exact comparison is fine here, since -0.5 has an exact binary form.
    EXPECT_EQ(ostra::le::getFloat(out), -0.5f);
}

}  // namespace
