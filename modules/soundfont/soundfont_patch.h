// Preset zones: a preset chosen by bank and program, followed through its
// preset zones to instruments and their zones to samples, kept as a flat
// list of zones with the generator values each sample plays with.
//
// The records are outside input. Every index followed here is checked:
//  - a preset's zones are those of its "pbag" range that have a following
//    record; a range running backwards is empty;
//  - a preset or instrument zone whose generator range is out of order or
//    runs past its generator array is left out whole;
//  - an instrument index without a following "inst" record adds nothing;
//  - missing arrays hold no records, so what needs them adds nothing.
//
// Building is bounded, whatever the records say: one preset keeps at most
// kMaxZonesPerPreset zones (the first ones built) and visits at most
// kMaxInstrumentRecordsPerPreset instrument zone and generator records, and
// key and velocity ranges are gathered and applied in one pass, so a
// preset's build takes time linear in the records it reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SoundfontFile;

// Generator numbers used by this system.
enum SfGenerator : int {
    kGenStartAddrsOffset = 0,
    kGenEndAddrsOffset = 1,
    kGenStartloopAddrsOffset = 2,
    kGenEndloopAddrsOffset = 3,
    kGenStartAddrsCoarseOffset = 4,
    kGenInitialFilterFc = 8,
    kGenEndAddrsCoarseOffset = 12,
    kGenPan = 17,
    kGenInstrument = 41,
    kGenKeyRange = 43,
    kGenVelRange = 44,
    kGenStartloopAddrsCoarseOffset = 45,
    kGenKeynum = 46,
    kGenVelocity = 47,
    kGenEndloopAddrsCoarseOffset = 50,
    kGenCoarseTune = 51,
    kGenFineTune = 52,
    kGenSampleId = 53,
    kGenSampleModes = 54,
    kGenScaleTuning = 56,
    kGenOverridingRootKey = 58,
    kGenCount = 60,
};

// The Debian fonts build at most 720 zones for one preset (FluidR3_GM; see
// tests/soundfont/debian_fonts_unit_test.cpp); a hostile font that layers
// 8000 preset zones over an instrument of 2000 would build 16 million.
constexpr size_t kMaxZonesPerPreset = 8192;
constexpr size_t kMaxInstrumentRecordsPerPreset = size_t{1} << 20;

struct SoundfontZone {
    int16_t channel;
    // Index = generator number. Ranges (43, 44): lowest in the low byte,
    // highest in the high byte.
    int16_t generators[kGenCount];

    // A zone with the default generator values, channel 0.
    static SoundfontZone withDefaults();

    uint8_t rangeLow(int generator) const { return static_cast<uint8_t>(static_cast<uint16_t>(generators[generator]) & 0xFF); }
    uint8_t rangeHigh(int generator) const { return static_cast<uint8_t>(static_cast<uint16_t>(generators[generator]) >> 8); }
    uint16_t amount(int generator) const { return static_cast<uint16_t>(generators[generator]); }
};

class SoundfontPatch {
public:
    // The caller has already counted this patch's reference on file.
    explicit SoundfontPatch(SoundfontFile* file);
    // Drops the reference on the file, destroying it with its last patch.
    ~SoundfontPatch();
    SoundfontPatch(const SoundfontPatch&) = delete;
    SoundfontPatch& operator=(const SoundfontPatch&) = delete;

    void setProgram(int channel, uint16_t program);
    void setBank(int channel, uint16_t bank);
    // Rebuilds the channel's zones; false when the preset is not found.
    bool rebuildZones(int channel, int bank, int program);
    void addInstrumentZones(int channel, uint32_t instrument);
    void narrowRange(int generator, uint8_t lowest, uint8_t highest, size_t from);
    // Matching zones, last appended first. Allocates only when out has less
    // capacity than the number of matches.
    void findZones(int channel, int key, int velocity, std::vector<SoundfontZone*>& out);
    // Whether z sounds for channel, key and velocity.
    static bool matches(const SoundfontZone& z, int channel, int key, int velocity);

    int32_t referenceCount = 0;
    struct Slot {
        int8_t program = -1;
        int8_t bank = -1;
    };
    Slot channels[16];
    std::vector<SoundfontZone> zones;
    SoundfontFile* file = nullptr;  // null once the store has taken the reference back

private:
    // Limits of the build under way (rebuildZones sets them).
    size_t zoneLimit_ = kMaxZonesPerPreset;
    size_t recordsLeft_ = kMaxInstrumentRecordsPerPreset;
};
