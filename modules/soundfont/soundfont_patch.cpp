#include "modules/soundfont/soundfont_patch.h"

#include <algorithm>

#include "modules/soundfont/soundfont_file.h"

namespace {

// First generator index of bag record i (callers stay below the last bag).
uint32_t bagGenerator(const sf2::Table<sf2::Bag>& bags, uint32_t i) {
    sf2::Bag bag;
    return bags.read(i, bag) ? bag.generatorIndex : 0;
}

// The zone's range becomes its intersection with lowest..highest.
void narrowZone(SoundfontZone& z, int generator, uint8_t lowest, uint8_t highest) {
    const uint8_t lo = std::max(z.rangeLow(generator), lowest);
    const uint8_t hi = std::min(z.rangeHigh(generator), highest);
    z.generators[generator] = static_cast<int16_t>(lo | hi << 8);
}

}  // namespace

SoundfontZone SoundfontZone::withDefaults() {
    SoundfontZone z{};
    z.channel = 0;
    z.generators[kGenInitialFilterFc] = 13500;
    for (int g : {21, 23, 25, 26, 27, 28, 30, 33, 34, 35, 36, 38}) z.generators[g] = -12000;
    z.generators[kGenKeyRange] = 0x7F00;
    z.generators[kGenVelRange] = 0x7F00;
    z.generators[kGenKeynum] = -1;
    z.generators[kGenVelocity] = -1;
    z.generators[kGenOverridingRootKey] = -1;
    z.generators[kGenScaleTuning] = 100;
    return z;
}

SoundfontPatch::SoundfontPatch(SoundfontFile* f) : file(f) {}

SoundfontPatch::~SoundfontPatch() {
    if (file && --file->referenceCount <= 0) delete file;
}

void SoundfontPatch::setProgram(int channel, uint16_t program) {
    if (channel < 0 || channel >= 16) return;
    Slot& slot = channels[channel];
    if (static_cast<int>(slot.program) == program) return;
    slot.program = static_cast<int8_t>(program & 0xFF);
    if (slot.bank >= 0) rebuildZones(channel, slot.bank, slot.program);
}

void SoundfontPatch::setBank(int channel, uint16_t bank) {
    if (channel < 0 || channel >= 16) return;
    Slot& slot = channels[channel];
    if (static_cast<int>(slot.bank) == bank) return;
    slot.bank = static_cast<int8_t>(bank & 0xFF);
    if (slot.program >= 0) rebuildZones(channel, static_cast<int16_t>(bank), slot.program);
}

bool SoundfontPatch::rebuildZones(int channel, int bank, int program) {
    zones.erase(std::remove_if(zones.begin(), zones.end(),
                               [channel](const SoundfontZone& z) { return z.channel == channel; }),
                zones.end());
    if (!file || !file->phdr || file->phdrCount == 0) return false;

    const sf2::Table<sf2::PresetHeader> headers{file->phdr.get(), file->phdrCount};
    const uint32_t presetCount = file->phdrCount - 1;  // the terminal record is no preset
    sf2::PresetHeader preset, following;
    uint32_t found = presetCount;
    for (uint32_t i = 0; i < presetCount && headers.read(i, preset); ++i) {
        if (preset.program == program && preset.bank == bank) {
            found = i;
            break;
        }
    }
    if (found == presetCount || !headers.read(found + 1, following)) return false;

    const uint32_t firstBag = preset.bagIndex;
    const uint32_t nextBag = following.bagIndex;
    // A zone needs the bag record after it (its generator range ends there).
    const uint32_t lastBag = std::min(nextBag, file->pbagCount ? file->pbagCount - 1 : 0);
    const sf2::Table<sf2::Bag> bags{file->pbag.get(), file->pbagCount};
    const sf2::Table<sf2::Generator> gens{file->pgen.get(), file->pgenCount};
    zoneLimit_ = zones.size() + kMaxZonesPerPreset;
    recordsLeft_ = kMaxInstrumentRecordsPerPreset;

    // Ranges narrow by intersection, so the order in which they apply does
    // not matter, and each is applied once instead of zone by zone:
    //  - a range after its zone's instrument (in visiting order) narrows the
    //    zones that instrument appended: gathered in block, applied when the
    //    block closes;
    //  - a range visited before any instrument of its preset zone narrows
    //    every zone in the list at that moment: kept with that list size and
    //    applied in one sweep at the end.
    struct Narrowing {
        uint8_t lowest[2] = {0, 0};
        uint8_t highest[2] = {0xFF, 0xFF};
        void add(int generator, uint8_t lo, uint8_t hi) {
            const int i = generator == kGenVelRange;
            lowest[i] = std::max(lowest[i], lo);
            highest[i] = std::min(highest[i], hi);
        }
        bool narrows() const { return lowest[0] | lowest[1] || (highest[0] & highest[1]) != 0xFF; }
    };
    struct Early {
        size_t end;
        int generator;
        uint8_t lowest, highest;
    };
    std::vector<Early> early;
    const auto applyBlock = [this](const Narrowing& n, size_t from) {
        if (!n.narrows()) return;
        for (size_t i = from; i < zones.size(); ++i) {
            narrowZone(zones[i], kGenKeyRange, n.lowest[0], n.highest[0]);
            narrowZone(zones[i], kGenVelRange, n.lowest[1], n.highest[1]);
        }
    };
    for (uint32_t b = firstBag; b < lastBag; ++b) {
        const uint32_t genBegin = bagGenerator(bags, b);
        const uint32_t genEnd = bagGenerator(bags, b + 1);
        if (genBegin > genEnd || genEnd > file->pgenCount) continue;  // zone left out
        bool inBlock = false;
        size_t appendedFrom = 0;
        Narrowing block;
        // Reverse file order: the instrument generator closes a preset zone,
        // so its ranges then narrow exactly the zones it appended.
        for (uint32_t g = genEnd; g-- > genBegin;) {
            sf2::Generator gen;
            gens.read(g, gen);
            const uint16_t number = gen.op;
            switch (number) {
                case kGenInstrument:
                    if (inBlock) applyBlock(block, appendedFrom);
                    block = Narrowing{};
                    inBlock = true;
                    appendedFrom = zones.size();
                    addInstrumentZones(channel, gen.amount);
                    break;
                case kGenKeyRange:
                case kGenVelRange:
                    if (inBlock) {
                        block.add(number, gen.low(), gen.high());
                    } else if (!zones.empty()) {
                        early.push_back({zones.size(), number, gen.low(), gen.high()});
                    }
                    break;
                default:
                    break;
            }
        }
        if (inBlock) applyBlock(block, appendedFrom);
    }
    // Zone i takes every early range given while it was in the list. The
    // list only grows, so early is ordered by end.
    Narrowing acc;
    size_t next = early.size();
    for (size_t i = zones.size(); i-- > 0;) {
        while (next > 0 && early[next - 1].end > i) {
            --next;
            acc.add(early[next].generator, early[next].lowest, early[next].highest);
        }
        if (acc.narrows()) {
            narrowZone(zones[i], kGenKeyRange, acc.lowest[0], acc.highest[0]);
            narrowZone(zones[i], kGenVelRange, acc.lowest[1], acc.highest[1]);
        }
    }
    return true;
}

void SoundfontPatch::addInstrumentZones(int channel, uint32_t instrument) {
    // The instrument needs the record after it, which ends its zone range.
    if (!file || !file->inst || instrument + 1 >= file->instCount) return;
    const sf2::Table<sf2::InstrumentHeader> instruments{file->inst.get(), file->instCount};
    sf2::InstrumentHeader first, next;
    if (!instruments.read(instrument, first) || !instruments.read(instrument + 1, next)) return;
    const uint32_t firstBag = first.bagIndex;
    const uint32_t nextBag = next.bagIndex;
    const uint32_t lastBag = std::min(nextBag, file->ibagCount ? file->ibagCount - 1 : 0);
    const sf2::Table<sf2::Bag> bags{file->ibag.get(), file->ibagCount};
    const sf2::Table<sf2::Generator> gens{file->igen.get(), file->igenCount};

    SoundfontZone defaults = SoundfontZone::withDefaults();
    for (uint32_t z = firstBag; z < lastBag; ++z) {
        // The preset's bounds: what lies beyond them is left out.
        if (zones.size() >= zoneLimit_ || recordsLeft_ == 0) return;
        --recordsLeft_;
        const uint32_t genBegin = bagGenerator(bags, z);
        const uint32_t genEnd = bagGenerator(bags, z + 1);
        if (genBegin >= genEnd) continue;          // no generators
        if (genEnd > file->igenCount) continue;    // zone left out
        if (genEnd - genBegin > recordsLeft_) {
            recordsLeft_ = 0;
            return;
        }
        recordsLeft_ -= genEnd - genBegin;
        SoundfontZone work = defaults;
        uint16_t last = 0;
        for (uint32_t g = genBegin; g < genEnd; ++g) {
            sf2::Generator gen;
            gens.read(g, gen);
            last = gen.op;
            if (last < kGenCount) work.generators[last] = static_cast<int16_t>(gen.amount);
        }
        if (last == kGenSampleId) {
            work.channel = static_cast<int16_t>(channel);
            zones.push_back(work);
        } else {
            defaults = work;  // a global zone: the following zones start from it
        }
    }
}

void SoundfontPatch::narrowRange(int generator, uint8_t lowest, uint8_t highest, size_t from) {
    for (size_t i = from; i < zones.size(); ++i) narrowZone(zones[i], generator, lowest, highest);
}

bool SoundfontPatch::matches(const SoundfontZone& z, int channel, int key, int velocity) {
    const int16_t k = static_cast<int16_t>(key);
    const int16_t v = static_cast<int16_t>(velocity);
    return z.channel == channel && z.rangeLow(kGenKeyRange) <= k && k <= z.rangeHigh(kGenKeyRange) &&
           z.rangeLow(kGenVelRange) <= v && v <= z.rangeHigh(kGenVelRange);
}

void SoundfontPatch::findZones(int channel, int key, int velocity, std::vector<SoundfontZone*>& out) {
    out.clear();
    for (size_t i = zones.size(); i-- > 0;) {
        if (matches(zones[i], channel, key, velocity)) out.push_back(&zones[i]);
    }
}
