// The RIFF walker and the SoundFont 2 file reader, fed from memory and from
// files: what is read, what is skipped, and that broken structures stay safe.
#include <gtest/gtest.h>

#include "modules/soundfont/riff_chunk_reader.h"
#include "modules/soundfont/soundfont_file.h"
#include "tests/soundfont/sf2_builder.h"

using namespace sf2test;

namespace {

// A minimal sfbk holding the given children directly.
Bytes form(const Bytes& children, const char* type = "sfbk") { return list(type, children, "RIFF"); }

// Builds n preset headers whose program numbers run from 0 to n - 1. No terminal record is added,
// so the counts expected below are plain numbers of whole 38-byte records.
Bytes phdrRecords(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) sf2::append(b, sf2::PresetHeader{"P", static_cast<uint16_t>(i)});
    return b;
}

TEST(SoundfontFileRead, LoadsTheArraysOfAFont) {
    // The builder is kept beside its bytes because its records are compared with the loaded table
    // at the end.
    const Sf2Builder font = basicFont();
    const Bytes bytes = font.build();
    SoundfontFile f;
    ASSERT_EQ(f.loadMemory(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(f.loadAllSamples(), SoundfontFile::SamplesRead::Ok);
    EXPECT_EQ(f.sampleCount, 400u);
    // Each count includes the table's terminal record: one preset gives 2 headers, three
    // instrument zones with 1, 3 and 2 generators give 4 bags and 7 generators, and a modulator
    // count of 1 is the terminal alone.
    EXPECT_EQ(f.phdrCount, 2u);
    EXPECT_EQ(f.pbagCount, 2u);
    EXPECT_EQ(f.pgenCount, 3u);
    EXPECT_EQ(f.pmodCount, 1u);
    EXPECT_EQ(f.instCount, 2u);
    EXPECT_EQ(f.ibagCount, 4u);
    EXPECT_EQ(f.imodCount, 1u);
    EXPECT_EQ(f.igenCount, 7u);
    EXPECT_EQ(f.shdrCount, 5u);
    ASSERT_NE(f.sampleData(), nullptr);
    EXPECT_EQ(f.sampleData()[399], 3990);
    // Zeroed guard samples around the data, the data itself untouched.
    for (uint32_t i = 1; i <= kSampleGuardSamples; ++i) {
        // The cast must come before the minus: negating the unsigned i would wrap, turning index
        // -1 into 4294967295.
        EXPECT_EQ(f.sampleData()[-static_cast<int>(i)], 0);
        EXPECT_EQ(f.sampleData()[399 + i], 0);
    }
    EXPECT_EQ(std::memcmp(f.phdr.get(), font.records().phdr.data(), 76), 0);
}

TEST(SoundfontFileRead, LoadsFromAWidePath) {
    const gmpi::MpString path = writeTemp(basicFont().build(), "wide_path.sf2");
    SoundfontFile f;
    ASSERT_EQ(f.load(path), 0);
    // The sample count is known after load alone; loadAllSamples is not called here.
    EXPECT_EQ(f.sampleCount, 400u);
    SoundfontFile missing;
    EXPECT_EQ(missing.load(path + MP_TEXT("x")), 1);
}

// Files rejected with 1: not openable, not RIFF, another form type.
TEST(SoundfontFileRead, RejectsWhatIsNotASoundFont) {
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"short header", Bytes{'R', 'I', 'F', 'F', 4, 0}},
        {"not RIFF", cat({Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0}, Bytes{'s', 'f', 'b', 'k'}})},
        {"WAV form", form(chunk("fmt ", Bytes(16, 0)), "WAVE")},
    };
    for (const auto& c : cases) {
        SoundfontFile f;
        // The empty case passes a size of 0, with a data pointer that may be null.
        EXPECT_EQ(f.loadMemory(c.bytes.data(), c.bytes.size()), 1) << c.name;
        EXPECT_EQ(f.phdr, nullptr) << c.name;
    }
}

// Structures the walker must tolerate, each with the counts it yields.
TEST(SoundfontFileRead, ToleratesOddStructures) {
    const Bytes phdr3 = phdrRecords(3);
    // The 40 wrappers, this pdta list and the RIFF form make 42 levels. The case that uses it
    // expects no phdr, yet still the shdr of the list that follows, so skipping must resume at the
    // next sibling.
    Bytes deep = list("pdta", chunk("phdr", phdr3));
    for (int i = 0; i < 40; ++i) deep = list("deep", deep);
    Bytes oversize = chunk("phdr", phdr3);
    // Bytes 4 to 7 hold the chunk size, low byte first. Only 114 bytes really follow, so the count
    // must come out as 3.
    oversize[4] = 0xFF, oversize[5] = 0xFF, oversize[6] = 0xFF, oversize[7] = 0x7F;  // 2 GB claimed
    Bytes truncated = form(list("pdta", chunk("phdr", phdr3)));
    // Cutting 40 of the 114 phdr bytes leaves 74: one whole record and 36 bytes of the next, which
    // do not count.
    truncated.resize(truncated.size() - 40);
    Bytes riffTooLong = form(list("pdta", chunk("phdr", phdr3)));
    // Adding the 8 header bytes to this size in 32 bits would wrap to 7, an end that lies before
    // the first child chunk.
    riffTooLong[4] = 0xFF, riffTooLong[5] = 0xFF, riffTooLong[6] = 0xFF, riffTooLong[7] = 0xFF;
    Bytes listTooShort = list("pdta", cat({chunk("phdr", phdr3), chunk("shdr", Bytes(46, 0))}));
    // The new size is 4 + 8 + 114 = 126. The true one, 180, also fits in one byte, so the upper
    // size bytes are already zero and need no change.
    listTooShort[4] = 4 + 8 + static_cast<uint8_t>(phdr3.size());  // ends after phdr: shdr is outside it

    const struct {
        const char* name;
        Bytes bytes;
        uint32_t phdrCount;
        uint32_t shdrCount;
    } cases[] = {
        {"no sdta list", form(list("pdta", cat({chunk("phdr", phdr3), chunk("shdr", Bytes(92, 0))}))), 3, 2},
        {"partial record", form(list("pdta", chunk("phdr", Bytes(38 * 2 + 37, 0)))), 2, 0},
        {"INFO and unknown chunks skipped",
         form(cat({list("INFO", chunk("phdr", phdr3)), chunk("junk", Bytes(7, 1)), list("pdta", chunk("phdr", phdr3))})), 3, 0},
        {"phdr outside pdta", form(chunk("phdr", phdr3)), 0, 0},
        {"phdr in a list of another type", form(list("sdta", chunk("phdr", phdr3))), 0, 0},
        {"deeper than the stack: skipped", form(cat({deep, list("pdta", chunk("shdr", Bytes(46, 0)))})), 0, 1},
        {"29 lists deep is still read", form([&] {
             // The 27 wrappers, the pdta list and the RIFF form make 29 levels.
             Bytes b = list("pdta", chunk("phdr", phdr3));
             for (int i = 0; i < 27; ++i) b = list("deep", b);
             return b;
         }()), 3, 0},
        {"chunk larger than the file", form(list("pdta", oversize)), 3, 0},
        {"truncated file", truncated, 1, 0},
        {"RIFF size past the end", riffTooLong, 3, 0},
        {"sub-chunk outside its list", form(listTooShort), 3, 0},
        {"second chunk replaces the first", form(list("pdta", cat({chunk("phdr", phdrRecords(1)), chunk("phdr", phdr3)}))), 3, 0},
    };
    for (const auto& c : cases) {
        SoundfontFile f;
        // Damage inside a valid sfbk form is no load error; what was lost shows only in the
        // counts.
        ASSERT_EQ(f.loadMemory(c.bytes.data(), c.bytes.size()), 0) << c.name;
        EXPECT_EQ(f.phdrCount, c.phdrCount) << c.name;
        EXPECT_EQ(f.shdrCount, c.shdrCount) << c.name;
        EXPECT_EQ(f.phdr != nullptr, c.phdrCount > 0 || std::string(c.name) == "truncated file") << c.name;
        // None of these fonts carries sample data, so the pointer must stay null after this call
        // too.
        f.loadAllSamples();
        EXPECT_EQ(f.sampleData(), nullptr) << c.name;
    }
}

// The walker alone, as the loader GUI uses it: one request, no data copy.
TEST(RiffChunkReader, CountsWithoutCopying) {
    const Bytes bytes = basicFont().build();
    RiffChunkReader reader;
    uint32_t formType = 0;
    ASSERT_TRUE(reader.openMemory(bytes.data(), bytes.size(), formType));
    EXPECT_EQ(formType, riffFourCc("sfbk"));
    // Starts at a value the font cannot yield, so a count that readAll never wrote would fail the
    // check.
    uint32_t count = 99;
    // The null data pointer asks for the count only. The request holds the address of count, which
    // readAll fills in, so count must live until then.
    reader.addRequest({"Sample Headers", riffFourCc("pdta"), riffFourCc("shdr"), nullptr, &count, 46});
    EXPECT_EQ(reader.readAll(), 0);
    EXPECT_EQ(count, 5u);
}

}  // namespace
