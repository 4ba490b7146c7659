// The record layout: each typed view, and the sample header read in place,
// reads back field by field what the fixture writer put into a font; the
// encoders write the stored bytes; a read or write outside a table fails and
// leaves its record alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/soundfont/sf2_records.h"
#include "modules/soundfont/soundfont_file.h"
#include "tests/soundfont/sf2_builder.h"

using namespace sf2test;

namespace {

// The basic font with fields that tell every position apart: values above
// 255 (both bytes) and a name of 19 characters.
Sf2Builder distinctFont() {
    Sf2Builder b = basicFont();
    b.instruments[0].name = "abcdefghijklmnopqrs";  // 19 characters: the writer keeps a zero after them
    // The two bytes of each number differ, and so do the two numbers, so swapped bytes or swapped
    // fields both show.
    b.presets[0].preset = 0x0105, b.presets[0].bank = 0x0203;
    // A single zone that names instrument 0. Its bag gets index 1, the terminal header points at
    // bag 2, and its generator lands at index 2, after the two of the first preset.
    b.presets.push_back({"Second", 7, 128, {{{gen(41, 0)}}}});
    return b;
}

// A loaded file for one test. The tables made from it borrow its arrays, so it must outlive them.
// The constructor uses EXPECT because gtest's ASSERT macros cannot be used in one; after a failed
// load the test therefore goes on.
struct Loaded {
    SoundfontFile file;
    explicit Loaded(const Bytes& bytes) { EXPECT_EQ(file.loadMemory(bytes.data(), bytes.size()), 0); }
};

TEST(Sf2Records, PresetAndInstrumentHeadersReadBackAsWritten) {
    const Sf2Builder b = distinctFont();
    // The built bytes are a temporary that is gone after this statement, so all that is read below
    // has to come from the file object's own storage.
    Loaded l(b.build());
    const sf2::Table<sf2::PresetHeader> presets{l.file.phdr.get(), l.file.phdrCount};
    ASSERT_EQ(presets.count, 3u);
    // One record takes all three reads, so each must replace the whole name: "EOP" may keep
    // nothing of "Second".
    sf2::PresetHeader p;
    ASSERT_TRUE(presets.read(0, p));
    EXPECT_EQ(p.name, "Piano");
    EXPECT_EQ(p.program, 0x0105);
    EXPECT_EQ(p.bank, 0x0203);
    EXPECT_EQ(p.bagIndex, 0);
    ASSERT_TRUE(presets.read(1, p));
    EXPECT_EQ(p.name, "Second");
    EXPECT_EQ(p.program, 7);
    EXPECT_EQ(p.bank, 128);
    EXPECT_EQ(p.bagIndex, 1);
    ASSERT_TRUE(presets.read(2, p));
    EXPECT_EQ(p.name, "EOP");
    EXPECT_EQ(p.bagIndex, 2);
    // The OR is zero only if all three fields are.
    EXPECT_EQ(p.library | p.genre | p.morphology, 0u);

    const sf2::Table<sf2::InstrumentHeader> instruments{l.file.inst.get(), l.file.instCount};
    sf2::InstrumentHeader in;
    ASSERT_TRUE(instruments.read(0, in));
    EXPECT_EQ(in.name, "abcdefghijklmnopqrs");
    EXPECT_EQ(in.bagIndex, 0);
    ASSERT_TRUE(instruments.read(1, in));
    EXPECT_EQ(in.name, "EOI");
    // The terminal's index closes the range of the instrument before it: zones 0 to 2.
    EXPECT_EQ(in.bagIndex, 3);
}

TEST(Sf2Records, BagsAndGeneratorsReadBackAsWritten) {
    const Sf2Builder b = distinctFont();
    Loaded l(b.build());
    // Instrument zones: {pan -500}, {key range 0-59, mode 1, sample 0}, {key range 60-127, sample 2}.
    const sf2::Table<sf2::Bag> bags{l.file.ibag.get(), l.file.ibagCount};
    const sf2::Table<sf2::Generator> gens{l.file.igen.get(), l.file.igenCount};
    // Running sums of the zones' generator counts 1, 3 and 2. The last entry belongs to the
    // terminal bag and points at the terminal generator.
    const uint16_t firstGenerator[] = {0, 1, 4, 6};
    ASSERT_EQ(bags.count, 4u);
    for (uint32_t i = 0; i < bags.count; ++i) {
        sf2::Bag bag;
        ASSERT_TRUE(bags.read(i, bag));
        EXPECT_EQ(bag.generatorIndex, firstGenerator[i]) << i;
        EXPECT_EQ(bag.modulatorIndex, 0) << i;
    }
    // Amounts are compared as raw 16-bit words: -500 is 0x10000 - 500 = 0xFE0C, and a range keeps
    // its low end in the low byte, so 60-127 is 0x7F3C.
    const struct {
        uint16_t op, amount;
    } expected[] = {{17, 0xFE0C}, {43, 0x3B00}, {54, 1}, {53, 0}, {43, 0x7F3C}, {53, 2}, {0, 0}};
    ASSERT_EQ(gens.count, std::size(expected));
    for (uint32_t i = 0; i < gens.count; ++i) {
        sf2::Generator g;
        ASSERT_TRUE(gens.read(i, g));
        EXPECT_EQ(g.op, expected[i].op) << i;
        EXPECT_EQ(g.amount, expected[i].amount) << i;
    }
    const sf2::Table<sf2::Generator> presetGens{l.file.pgen.get(), l.file.pgenCount};
    sf2::Generator g;
    ASSERT_TRUE(presetGens.read(2, g));
    EXPECT_EQ(g.op, 41);
}

TEST(Sf2Records, SampleHeadersReadInPlaceAsWritten) {
    Sf2Builder b = distinctFont();
    // Every number differs from its neighbours, so a field read at another's offset shows. The
    // link of 258 names no sample in this font; it must come back as stored.
    b.samples[1] = {"right", 150, 250, 160, 240, 22050, 71, -7, 0x0102, 2};
    Loaded l(b.build());
    ASSERT_EQ(l.file.shdrCount, b.samples.size() + 1);  // and the terminal record
    for (uint32_t i = 0; i < b.samples.size(); ++i) {
        SCOPED_TRACE(i);
        const Sample& w = b.samples[i];
        const sf2::SampleHeader* s = l.file.sampleHeader(i);
        ASSERT_NE(s, nullptr);
        // Packed fields are compared as values: a reference to one is misaligned.
        EXPECT_EQ(std::string(s->achSampleName), w.name);
        // The unary plus makes a temporary copy. For the one-byte fields below it also widens to
        // int, so that a failure prints a number and not a character.
        EXPECT_EQ(+s->dwStart, w.start);
        EXPECT_EQ(+s->dwEnd, w.end);
        EXPECT_EQ(+s->dwStartloop, w.loopStart);
        EXPECT_EQ(+s->dwEndloop, w.loopEnd);
        EXPECT_EQ(+s->dwSampleRate, w.rate);
        EXPECT_EQ(+s->byOriginalPitch, w.key);
        EXPECT_EQ(+s->chPitchCorrection, w.correction);
        EXPECT_EQ(+s->wSampleLink, w.link);
        EXPECT_EQ(+s->sfSampleType, w.type);
    }
    EXPECT_EQ(l.file.sampleHeader(l.file.shdrCount), nullptr);
    // Adding 1 to this index in 32 bits gives 0, so a bounds check written as index + 1 <= count
    // would let it through.
    EXPECT_EQ(l.file.sampleHeader(0xFFFFFFFFu), nullptr);
    SoundfontFile empty;
    EXPECT_EQ(empty.sampleHeader(0), nullptr);
}

TEST(Sf2Records, NamesEndAtTheirFirstZeroOrFillTheField) {
    uint8_t record[sf2::kPhdrRecordSize] = {};
    const std::string full = "twenty characters!!!";
    ASSERT_EQ(full.size(), sf2::kNameBytes);
    std::copy(full.begin(), full.end(), record);
    // The table borrows the array, so the edits to record below show in the next read without
    // making a new table.
    const sf2::Table<sf2::PresetHeader> table{record, 1};
    sf2::PresetHeader p;
    ASSERT_TRUE(table.read(0, p));
    EXPECT_EQ(p.name, full);
    // Bytes 5 to 19 still hold the old letters; the read must stop at this zero and ignore them.
    record[4] = 0;
    ASSERT_TRUE(table.read(0, p));
    EXPECT_EQ(p.name, "twen");
    record[0] = 0;
    ASSERT_TRUE(table.read(0, p));
    EXPECT_EQ(p.name, "");
}

// The encoders against the stored bytes written out by hand: every field at
// its offset, low byte first; names zero-padded, and cut to 19 characters
// so that a zero always ends them.
TEST(Sf2Records, EncodersWriteTheStoredBytes) {
    std::vector<uint8_t> phdr, inst, bag, gen, shdr;
    // No byte value occurs twice among the numbers, so any byte out of place shows in the
    // comparison.
    sf2::append(phdr, sf2::PresetHeader{"Ab", 0x0102, 0x0304, 0x0506, 0x0708090A, 0x0B0C0D0E, 0x10111213});
    // This name has 20 characters, exactly the field's width, so the cut drops its last letter.
    sf2::append(inst, sf2::InstrumentHeader{"a name of twenty-one", 0xA1B2});
    sf2::append(bag, sf2::Bag{0x1122, 0x3344});
    sf2::append(gen, sf2::Generator{0x0029, 0xFF80});
    sf2::SampleHeader h{};
    sf2::putRecordName(reinterpret_cast<uint8_t*>(h.achSampleName), "s");
    h.dwStart = 0x01020304, h.dwEnd = 0x05060708, h.dwStartloop = 0x090A0B0C, h.dwEndloop = 0x0D0E0F10;
    h.dwSampleRate = 44100, h.byOriginalPitch = 60, h.chPitchCorrection = -2, h.wSampleLink = 0x0203, h.sfSampleType = 0x8001;
    sf2::append(shdr, h);

    // Builds an expected record: the name in 20 zeroed bytes, then the remaining bytes as given.
    // The name may have at most 20 characters, or the copy would run past the buffer.
    const auto named = [](const char* name, std::vector<uint8_t> rest) {
        std::vector<uint8_t> b(20, 0);
        std::copy(name, name + std::char_traits<char>::length(name), b.begin());
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    EXPECT_EQ(phdr, named("Ab", {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x0A, 0x09, 0x08, 0x07, 0x0E, 0x0D, 0x0C, 0x0B,
                                 0x13, 0x12, 0x11, 0x10}));
    EXPECT_EQ(inst, named("a name of twenty-on", {0xB2, 0xA1}));
    EXPECT_EQ(bag, (std::vector<uint8_t>{0x22, 0x11, 0x44, 0x33}));
    EXPECT_EQ(gen, (std::vector<uint8_t>{0x29, 0x00, 0x80, 0xFF}));
    EXPECT_EQ(shdr, named("s", {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0C, 0x0B, 0x0A, 0x09, 0x10, 0x0F,
                                0x0E, 0x0D, 0x44, 0xAC, 0x00, 0x00, 60, 0xFE, 0x03, 0x02, 0x01, 0x80}));

    // And each decodes to what was encoded; a write outside the table fails
    // and writes nothing.
    sf2::PresetHeader p;
    // The extra parentheses are needed: the preprocessor would take the comma inside the braces as
    // one between macro arguments.
    ASSERT_TRUE((sf2::Table<sf2::PresetHeader>{phdr.data(), 1}.read(0, p)));
    EXPECT_EQ(p.name, "Ab");
    EXPECT_EQ(p.morphology, 0x10111213u);
    // This view writes straight into the vector's storage, so shdr must not grow while it is in
    // use.
    const sf2::WritableTable<sf2::SampleHeader> headers{shdr.data(), 1};
    sf2::SampleHeader back{};
    ASSERT_TRUE(headers.read(0, back));
    EXPECT_EQ(+back.dwEndloop, 0x0D0E0F10u);
    back.dwStart = 7;
    ASSERT_TRUE(headers.write(0, back));
    // dwStart lies right after the name, at offset 20. Its bytes were 04 03 02 01, so the zero at
    // 21 shows that more than the low byte was replaced.
    EXPECT_EQ(shdr[20], 7);
    EXPECT_EQ(shdr[21], 0);
    const std::vector<uint8_t> before = shdr;
    EXPECT_FALSE(headers.write(1, sf2::SampleHeader{}));
    // The count of 1 would admit index 0; only the null base makes this write fail.
    EXPECT_FALSE((sf2::WritableTable<sf2::SampleHeader>{nullptr, 1}.write(0, sf2::SampleHeader{})));
    EXPECT_EQ(shdr, before);
}

TEST(Sf2Records, ReadsOutsideATableFailAndLeaveTheRecordAlone) {
    Loaded l(basicFont().build());
    const sf2::Table<sf2::PresetHeader> presets{l.file.phdr.get(), l.file.phdrCount};
    const sf2::Table<sf2::InstrumentHeader> instruments{l.file.inst.get(), l.file.instCount};
    const sf2::Table<sf2::Bag> missing{nullptr, 5};  // a chunk the file does not have
    sf2::PresetHeader p;
    // A value that basicFont's presets do not use, so a failed read that still touched the record
    // would show.
    p.program = 77;
    EXPECT_FALSE(presets.read(presets.count, p));
    EXPECT_FALSE(presets.read(0xFFFFFFFFu, p));
    EXPECT_EQ(p.program, 77);
    sf2::InstrumentHeader in;
    in.bagIndex = 99;
    EXPECT_FALSE(instruments.read(instruments.count, in));
    EXPECT_EQ(in.bagIndex, 99);
    sf2::Bag bag;
    bag.generatorIndex = 5;
    // Index 0 is within the claimed count of 5, so the read has to refuse because of the null
    // pointer.
    EXPECT_FALSE(missing.read(0, bag));
    EXPECT_EQ(bag.generatorIndex, 5);
}

}  // namespace
