// Preset zone resolution: presets to instruments to sample zones, with the
// preset level's instrument and range generators, and broken indices.
#include <gtest/gtest.h>

#include <memory>

#include "modules/soundfont/soundfont_file.h"
#include "modules/soundfont/soundfont_patch.h"
#include "tests/soundfont/sf2_builder.h"

using namespace sf2test;

namespace {

// A patch over its own file, as the store makes it.
std::unique_ptr<SoundfontPatch> patchFor(const Bytes& bytes, int bank, int program) {
    auto* file = new SoundfontFile;
    EXPECT_EQ(file->loadMemory(bytes.data(), bytes.size()), 0);
    file->referenceCount = 1;
    auto patch = std::make_unique<SoundfontPatch>(file);
    patch->setProgram(0, static_cast<uint16_t>(program));
    patch->setBank(0, static_cast<uint16_t>(bank));
    return patch;
}

std::vector<SoundfontZone*> find(SoundfontPatch& p, int key, int velocity = 100) {
    std::vector<SoundfontZone*> out;
    p.findZones(0, key, velocity, out);
    return out;
}

TEST(SoundfontPatchZones, InstrumentZonesStartFromTheGlobalZone) {
    auto p = patchFor(basicFont().build(), 0, 0);
    ASSERT_EQ(p->zones.size(), 2u);
    const SoundfontZone defaults = SoundfontZone::withDefaults();
    for (const auto& z : p->zones) {
        EXPECT_EQ(z.generators[kGenPan], -500);
        EXPECT_EQ(z.generators[kGenInitialFilterFc], 13500);
        EXPECT_EQ(z.generators[kGenScaleTuning], 100);
        EXPECT_EQ(z.generators[kGenOverridingRootKey], -1);
        EXPECT_EQ(z.generators[38], -12000);
        EXPECT_EQ(z.generators[kGenVelRange], defaults.generators[kGenVelRange]);
    }
    // Preset range 36-100 narrows the instrument's 0-59 and 60-127.
    EXPECT_EQ(p->zones[0].rangeLow(kGenKeyRange), 36);
    EXPECT_EQ(p->zones[0].rangeHigh(kGenKeyRange), 59);
    EXPECT_EQ(p->zones[0].generators[kGenSampleModes], 1);
    EXPECT_EQ(p->zones[1].rangeLow(kGenKeyRange), 60);
    EXPECT_EQ(p->zones[1].rangeHigh(kGenKeyRange), 100);
    EXPECT_EQ(p->zones[1].generators[kGenSampleId], 2);
}

TEST(SoundfontPatchZones, FindsByKeyAndVelocityLastAppendedFirst) {
    Sf2Builder b = basicFont();
    b.instruments[0].zones.push_back({{range(43, 50, 70), range(44, 0, 63), gen(53, 0)}});
    auto p = patchFor(b.build(), 0, 0);
    ASSERT_EQ(p->zones.size(), 3u);
    const struct {
        int key, velocity;
        std::vector<int> zones;  // indices into p->zones, in result order
    } cases[] = {
        {35, 100, {}},  {36, 100, {0}},   {59, 100, {0}},    {60, 100, {1}},  {100, 100, {1}},
        {101, 100, {}}, {55, 63, {2, 0}}, {55, 64, {0}},     {65, 0, {2, 1}}, {70, 127, {1}},
        {-1, 0, {}},    {60, 128, {}},
    };
    for (const auto& c : cases) {
        std::vector<SoundfontZone*> expected;
        for (int i : c.zones) expected.push_back(&p->zones[i]);
        EXPECT_EQ(find(*p, c.key, c.velocity), expected) << "key " << c.key << " velocity " << c.velocity;
    }
}

TEST(SoundfontPatchZones, PresetSelection) {
    Sf2Builder b = basicFont();
    // A second 0:0 preset with no zones (the first in file order wins), a
    // drum preset on bank 128 and a preset on program 5.
    b.presets.push_back({"Dup", 0, 0, {}});
    b.presets.push_back({"Drums", 0, 128, {{{gen(41, 0)}}}});
    b.presets.push_back({"Five", 5, 0, {{{range(43, 40, 41), gen(41, 0)}}}});
    const Bytes bytes = b.build();
    const struct {
        int bank, program;
        size_t zones;
    } cases[] = {{0, 0, 2}, {128, 0, 2}, {0, 5, 2}, {1, 0, 0}, {0, 6, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 256, 2}};
    for (const auto& c : cases) {
        auto p = patchFor(bytes, c.bank, c.program);
        EXPECT_EQ(p->zones.size(), c.zones) << c.bank << ":" << c.program;
    }
}

TEST(SoundfontPatchZones, PresetRangesAndGlobalPresetZones) {
    Sf2Builder b = basicFont();
    b.presets[0].zones = {
        {{range(43, 50, 55)}},               // global preset zone first: nothing to narrow yet
        {{range(43, 60, 61), gen(41, 0)}},   // narrows the zones it appends
        {{gen(41, 0), range(44, 10, 20)}},   // range after the instrument: narrows from zone 0
    };
    auto p = patchFor(b.build(), 0, 0);
    ASSERT_EQ(p->zones.size(), 4u);
    const struct {
        int keyLow, keyHigh, velLow, velHigh;
    } expected[] = {{60, 59, 10, 20}, {60, 61, 10, 20}, {0, 59, 0, 127}, {60, 127, 0, 127}};
    for (size_t i = 0; i < 4; ++i) {
        const SoundfontZone& z = p->zones[i];
        EXPECT_EQ(z.rangeLow(kGenKeyRange), expected[i].keyLow) << i;
        EXPECT_EQ(z.rangeHigh(kGenKeyRange), expected[i].keyHigh) << i;
        EXPECT_EQ(z.rangeLow(kGenVelRange), expected[i].velLow) << i;
        EXPECT_EQ(z.rangeHigh(kGenVelRange), expected[i].velHigh) << i;
    }
    // The emptied range matches nothing.
    EXPECT_EQ(find(*p, 59, 15), std::vector<SoundfontZone*>{&p->zones[2]});
}

// Ranges are gathered and applied in one pass; the result must equal
// narrowing zone by zone as the generators are visited (reverse file order:
// an instrument appends, a range narrows from the zones the preset zone's
// last-visited instrument appended, or from the first zone before any).
// Random presets of up to 12 zones with instruments, ranges and repeats in
// any order, against that walk done with the patch's own primitives.
TEST(SoundfontPatchZones, RangesGatheredInOnePassEqualZoneByZoneNarrowing) {
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 300; ++round) {
        Sf2Builder b = basicFont();
        b.instruments.push_back({"three", {{{range(43, 10, 90), gen(53, 0)}}, {{range(44, 20, 100), gen(53, 0)}},
                                           {{gen(53, 0)}}}});
        Preset p{"random", 0, 0, {}};
        const size_t zoneCount = 1 + next(12);
        for (size_t z = 0; z < zoneCount; ++z) {
            Zone zone;
            const size_t gens = next(5);
            for (size_t g = 0; g < gens; ++g) {
                const uint8_t lo = static_cast<uint8_t>(next(128)), hi = static_cast<uint8_t>(next(128));
                switch (next(3)) {
                    case 0: zone.gens.push_back(gen(41, static_cast<int16_t>(next(2)))); break;
                    case 1: zone.gens.push_back(range(43, lo, hi)); break;
                    default: zone.gens.push_back(range(44, lo, hi)); break;
                }
            }
            p.zones.push_back(zone);
        }
        b.presets = {p};
        const Bytes bytes = b.build();
        auto built = patchFor(bytes, 0, 0);

        // The same walk, zone by zone.
        auto* file = new SoundfontFile;
        ASSERT_EQ(file->loadMemory(bytes.data(), bytes.size()), 0);
        file->referenceCount = 1;
        SoundfontPatch walked(file);
        for (const Zone& zone : p.zones) {
            size_t appendedFrom = 0;
            for (size_t g = zone.gens.size(); g-- > 0;) {
                const Gen& gn = zone.gens[g];
                if (gn.op == 41) {
                    appendedFrom = walked.zones.size();
                    walked.addInstrumentZones(0, gn.amount);
                } else {
                    walked.narrowRange(gn.op, gn.amount & 0xFF, gn.amount >> 8, appendedFrom);
                }
            }
        }
        ASSERT_EQ(built->zones.size(), walked.zones.size()) << "round " << round;
        for (size_t i = 0; i < walked.zones.size(); ++i) {
            EXPECT_EQ(built->zones[i].generators[kGenKeyRange], walked.zones[i].generators[kGenKeyRange]) << round << " " << i;
            EXPECT_EQ(built->zones[i].generators[kGenVelRange], walked.zones[i].generators[kGenVelRange]) << round << " " << i;
        }
    }
}

TEST(SoundfontPatchZones, NonStandardInstrumentZones) {
    Sf2Builder b = basicFont();
    b.instruments[0].zones = {
        {{range(43, 0, 10), gen(53, 0), gen(17, 100)}},  // no closing sample: a global zone
        {},                                                // no generators: skipped
        {{gen(51, 3), gen(99, 7), gen(53, 1)}},           // generator 99 ignored
    };
    auto p = patchFor(b.build(), 0, 0);
    ASSERT_EQ(p->zones.size(), 1u);
    EXPECT_EQ(p->zones[0].generators[kGenPan], 100);
    EXPECT_EQ(p->zones[0].generators[kGenCoarseTune], 3);
    EXPECT_EQ(p->zones[0].rangeHigh(kGenKeyRange), 10);
}

// Broken indices: each the smallest change that shows its fault, and the
// zones that survive it. Nothing may be read outside the arrays (the asan
// build checks that).
TEST(SoundfontPatchZones, BrokenIndicesStayInsideTheArrays) {
    const struct {
        const char* name;
        void (*breakIt)(Records&);
        size_t zones;
    } cases[] = {
        {"no phdr", [](Records& r) { r.phdr.clear(); }, 0},
        {"phdr without terminal", [](Records& r) { r.phdr.resize(38); }, 0},
        {"no pbag", [](Records& r) { r.pbag.clear(); }, 0},
        {"no pgen", [](Records& r) { r.pgen.clear(); }, 0},
        {"no inst", [](Records& r) { r.inst.clear(); }, 0},
        {"no ibag", [](Records& r) { r.ibag.clear(); }, 0},
        {"no igen", [](Records& r) { r.igen.clear(); }, 0},
        {"preset bag range past pbag", [](Records& r) { r.phdr[38 + 24] = 200; }, 2},
        {"preset bag range backwards", [](Records& r) { r.phdr[24] = 1, r.phdr[38 + 24] = 0; }, 0},
        {"preset generators past pgen", [](Records& r) { r.pbag[4] = 200; }, 0},
        {"preset generators backwards", [](Records& r) { r.pbag[0] = 2, r.pbag[4] = 1; }, 0},
        {"instrument index past inst", [](Records& r) { r.pgen[6] = 9; }, 0},
        {"instrument index is the terminal", [](Records& r) { r.pgen[6] = 1; }, 0},
        {"instrument bag range past ibag", [](Records& r) { r.inst[22 + 20] = 250; }, 2},
        {"instrument generators past igen", [](Records& r) { r.ibag[12] = 250; }, 1},
        {"instrument generators backwards", [](Records& r) { r.ibag[4] = 5; }, 1},
        {"every index at its maximum", [](Records& r) {
             for (size_t i = 0; i < r.pbag.size(); ++i) r.pbag[i] = 0xFF;
             for (size_t i = 0; i < r.ibag.size(); ++i) r.ibag[i] = 0xFF;
         }, 0},
    };
    for (const auto& c : cases) {
        Records r = basicFont().records();
        c.breakIt(r);
        auto p = patchFor(Sf2Builder::assemble(r), 0, 0);
        EXPECT_EQ(p->zones.size(), c.zones) << c.name;
        for (int key = 0; key < 128; key += 7) find(*p, key);
    }
}

}  // namespace
