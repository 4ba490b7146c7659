// The record layout: each typed view, and the sample header read in place,
// reads back field by field what the fixture writer put into a font; a read
// outside a table fails and leaves its record alone.
#include <gtest/gtest.h>

#include <string>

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
    b.presets[0].preset = 0x0105, b.presets[0].bank = 0x0203;
    b.presets.push_back({"Second", 7, 128, {{{gen(41, 0)}}}});
    return b;
}

struct Loaded {
    SoundfontFile file;
    explicit Loaded(const Bytes& bytes) { EXPECT_EQ(file.loadMemory(bytes.data(), bytes.size()), 0); }
};

TEST(Sf2Records, PresetAndInstrumentHeadersReadBackAsWritten) {
    const Sf2Builder b = distinctFont();
    Loaded l(b.build());
    const sf2::Table<sf2::PresetHeader> presets{l.file.phdr.get(), l.file.phdrCount};
    ASSERT_EQ(presets.count, 3u);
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
    EXPECT_EQ(p.library | p.genre | p.morphology, 0u);

    const sf2::Table<sf2::InstrumentHeader> instruments{l.file.inst.get(), l.file.instCount};
    sf2::InstrumentHeader in;
    ASSERT_TRUE(instruments.read(0, in));
    EXPECT_EQ(in.name, "abcdefghijklmnopqrs");
    EXPECT_EQ(in.bagIndex, 0);
    ASSERT_TRUE(instruments.read(1, in));
    EXPECT_EQ(in.name, "EOI");
    EXPECT_EQ(in.bagIndex, 3);
}

TEST(Sf2Records, BagsAndGeneratorsReadBackAsWritten) {
    const Sf2Builder b = distinctFont();
    Loaded l(b.build());
    // Instrument zones: {pan -500}, {key range 0-59, mode 1, sample 0}, {key range 60-127, sample 2}.
    const sf2::Table<sf2::Bag> bags{l.file.ibag.get(), l.file.ibagCount};
    const sf2::Table<sf2::Generator> gens{l.file.igen.get(), l.file.igenCount};
    const uint16_t firstGenerator[] = {0, 1, 4, 6};
    ASSERT_EQ(bags.count, 4u);
    for (uint32_t i = 0; i < bags.count; ++i) {
        sf2::Bag bag;
        ASSERT_TRUE(bags.read(i, bag));
        EXPECT_EQ(bag.generatorIndex, firstGenerator[i]) << i;
        EXPECT_EQ(bag.modulatorIndex, 0) << i;
    }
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
    b.samples[1] = {"right", 150, 250, 160, 240, 22050, 71, -7, 0x0102, 2};
    Loaded l(b.build());
    ASSERT_EQ(l.file.shdrCount, b.samples.size() + 1);  // and the terminal record
    for (uint32_t i = 0; i < b.samples.size(); ++i) {
        SCOPED_TRACE(i);
        const Sample& w = b.samples[i];
        const SfSampleHeader* s = l.file.sampleHeader(i);
        ASSERT_NE(s, nullptr);
        // Packed fields are compared as values: a reference to one is misaligned.
        EXPECT_EQ(std::string(s->achSampleName), w.name);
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
    EXPECT_EQ(l.file.sampleHeader(0xFFFFFFFFu), nullptr);
    SoundfontFile empty;
    EXPECT_EQ(empty.sampleHeader(0), nullptr);
}

TEST(Sf2Records, NamesEndAtTheirFirstZeroOrFillTheField) {
    uint8_t record[kPhdrRecordSize] = {};
    const std::string full = "twenty characters!!!";
    ASSERT_EQ(full.size(), sf2::kNameBytes);
    std::copy(full.begin(), full.end(), record);
    const sf2::Table<sf2::PresetHeader> table{record, 1};
    sf2::PresetHeader p;
    ASSERT_TRUE(table.read(0, p));
    EXPECT_EQ(p.name, full);
    record[4] = 0;
    ASSERT_TRUE(table.read(0, p));
    EXPECT_EQ(p.name, "twen");
    record[0] = 0;
    ASSERT_TRUE(table.read(0, p));
    EXPECT_EQ(p.name, "");
}

TEST(Sf2Records, ReadsOutsideATableFailAndLeaveTheRecordAlone) {
    Loaded l(basicFont().build());
    const sf2::Table<sf2::PresetHeader> presets{l.file.phdr.get(), l.file.phdrCount};
    const sf2::Table<sf2::InstrumentHeader> instruments{l.file.inst.get(), l.file.instCount};
    const sf2::Table<sf2::Bag> missing{nullptr, 5};  // a chunk the file does not have
    sf2::PresetHeader p;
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
    EXPECT_FALSE(missing.read(0, bag));
    EXPECT_EQ(bag.generatorIndex, 5);
}

}  // namespace
