// The host's pin-value codec against the bytes the binary interface carries,
// written out, and its way back to text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/pin_values.h"

namespace ostra::test {
namespace {

using host::Datatype;
using Bytes = std::vector<uint8_t>;

TEST(PinValues, ListTextBecomesTheBytesAHostSends) {
    struct Case {
        const char* datatype;
        const char* text;
        Bytes bytes;
    };
    // Blob, midi and the unknown name give no bytes here, even when there is text. Of the bool
    // texts, "true" and "1" give 1, while "yes" gives 0 and is not an error.
    const Case cases[] = {
        {"int", "-1", {0xff, 0xff, 0xff, 0xff}},
        {"enum", "8", {8, 0, 0, 0}},
        {"int", "", {0, 0, 0, 0}},             // no default: 0
        {"float", "1", {0, 0, 0x80, 0x3f}},    // 1.0f, little-endian
        {"float", "-0.5", {0, 0, 0, 0xbf}},
        {"bool", "true", {1}},
        {"bool", "1", {1}},
        {"bool", "yes", {0}},
        {"string", "a\xc3\xa9", {0x61, 0, 0xe9, 0}},  // UTF-16, no terminator
        {"blob", "12", {}},
        {"midi", "", {}},
        {"colour", "3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.datatype) + " \"" + c.text + "\"");
        const Datatype d = host::parseDatatype(c.datatype);
        EXPECT_EQ(host::bytesFromText(d, c.text), c.bytes);
        // The way back reads to the same bytes.
        if (const auto text = host::textOfBytes(d, c.bytes)) {
            // The text may differ from the one in the table: "yes" gives the byte 0, which reads
            // back as "false", and that must give 0 again. A nullopt skips the check.
            EXPECT_EQ(host::bytesFromText(d, *text), c.bytes);
        }
    }
    EXPECT_EQ(host::parseDatatype("colour"), Datatype::Unknown);
    EXPECT_EQ(host::datatypeName(Datatype::Enum), "enum");
}

TEST(PinValues, BytesReadBackAsTextOnlyAtTheirDatatypesSize) {
    // Nine significant digits are enough to get the same float back, so 0.1f prints its rounding
    // error and not a plain 0.1.
    EXPECT_EQ(host::textOfBytes(Datatype::Float, host::bytesOfFloat(0.1f)), "0.100000001");
    EXPECT_EQ(host::textOfBytes(Datatype::Bool, {0}), "false");
    // Two bytes are half an int, and the codec gives no text for them instead of padding.
    EXPECT_EQ(host::textOfBytes(Datatype::Int, {1, 0}), std::nullopt);
    EXPECT_EQ(host::textOfBytes(Datatype::Blob, {1, 2}), std::nullopt);
    // The fraction is cut off, not rounded: 5.9 gives 5.
    EXPECT_EQ(host::bytesOfNumber(Datatype::Enum, 5.9), (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(host::bytesOfNumber(Datatype::Bool, 2), (Bytes{1}));
    EXPECT_EQ(host::sizeFault(Datatype::Float, 2), "2-byte value");
    EXPECT_EQ(host::sizeFault(Datatype::String, 3), "odd-sized string");
    EXPECT_EQ(host::sizeFault(Datatype::Bool, 4), std::nullopt);  // a host passes any bool size on
    EXPECT_EQ(host::sizeFault(Datatype::Int, 4), std::nullopt);
}

TEST(PinValues, EnumChoicesCountOnFromTheLastValue) {
    struct Case {
        const char* metadata;
        std::vector<std::pair<std::string, int32_t>> choices;
    };
    // A choice without a number takes the previous value plus one, and the first takes 0: after
    // a=5, b is 6, and after c=1, d is 2. Spaces around a label or number are dropped, and a label
    // may itself be a digit.
    const Case cases[] = {
        {"off,on", {{"off", 0}, {"on", 1}}},
        {"None=0,Low (Linear)=2,Mid (Cubic)= 4", {{"None", 0}, {"Low (Linear)", 2}, {"Mid (Cubic)", 4}}},
        {"All=-1,1=0, 2 =1", {{"All", -1}, {"1", 0}, {"2", 1}}},
        {"a=5,b,c=1,d", {{"a", 5}, {"b", 6}, {"c", 1}, {"d", 2}}},
        {"a,b=x,c", {{"a", 0}}},  // the list ends at a value that is no integer
        {"range 1,40", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata);
        std::vector<std::pair<std::string, int32_t>> got;
        for (const host::EnumChoice& e : host::enumChoices(c.metadata)) got.emplace_back(e.label, e.value);
        EXPECT_EQ(got, c.choices);
    }
}

}  // namespace
}  // namespace ostra::test
