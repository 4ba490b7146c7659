// The record layout of a SoundFont 2 "pdta" list, written once for the
// reader, the preset zones, the store, the loader GUI, the fuzzer, the
// fixture writer and the tests: the size of each record, typed views of the
// preset, bag, generator and instrument records, and the sample header as
// stored. Every record type decodes from and encodes to its stored bytes.
//
// A table is the bytes of one chunk as the reader keeps them and the count
// of whole records in it. Reading record i of a table checks that the table
// is there and holds record i, so a caller that follows an index taken from
// the file needs no check of its own to stay inside the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/le.h"

// Sample types (sfSampleType).
constexpr uint16_t kSampleMono = 1;
constexpr uint16_t kSampleRight = 2;
constexpr uint16_t kSampleLeft = 4;
constexpr uint16_t kSampleLinked = 8;
constexpr uint16_t kSampleRom = 0x8000;

namespace sf2 {

// Record sizes in bytes.
constexpr uint32_t kPhdrRecordSize = 38;
constexpr uint32_t kBagRecordSize = 4;
constexpr uint32_t kModRecordSize = 10;
constexpr uint32_t kGenRecordSize = 4;
constexpr uint32_t kInstRecordSize = 22;
constexpr uint32_t kShdrRecordSize = 46;

#pragma pack(push, 1)
// A "shdr" record as stored in the file (both targets are little-endian),
// read where it lies: voices point at it. Its fields are not aligned, so
// code that works on a header copies it out (decode) and back (encode).
struct SampleHeader {
    static constexpr uint32_t kSize = kShdrRecordSize;

    static SampleHeader decode(const uint8_t* p) noexcept {
        SampleHeader h;
        std::memcpy(&h, p, kSize);
        return h;
    }
    void encode(uint8_t* p) const noexcept { std::memcpy(p, this, kSize); }

    char achSampleName[20];
    uint32_t dwStart;
    uint32_t dwEnd;
    uint32_t dwStartloop;
    uint32_t dwEndloop;
    uint32_t dwSampleRate;
    uint8_t byOriginalPitch;
    int8_t chPitchCorrection;
    uint16_t wSampleLink;
    uint16_t sfSampleType;
};
#pragma pack(pop)
static_assert(sizeof(SampleHeader) == kShdrRecordSize, "shdr records are 46 bytes");

using ostra::le::get16;
using ostra::le::get32;
using ostra::le::put16;
using ostra::le::put32;

// The 20-byte name at the head of preset, instrument and sample records: up
// to its first zero byte, all 20 bytes when it has none.
constexpr uint32_t kNameBytes = 20;
inline std::string_view recordName(const uint8_t* p) noexcept {
    const auto* name = reinterpret_cast<const char*>(p);
    const void* zero = std::memchr(name, 0, kNameBytes);
    return {name, zero ? static_cast<size_t>(static_cast<const char*>(zero) - name) : kNameBytes};
}
// Writes a name the way the standard asks: at most 19 characters, so that a
// zero always ends it, and zeros to the end of the field.
inline void putRecordName(uint8_t* p, std::string_view name) noexcept {
    const size_t n = name.size() < kNameBytes - 1 ? name.size() : kNameBytes - 1;
    std::memcpy(p, name.data(), n);
    std::memset(p + n, 0, kNameBytes - n);
}

// "phdr": one preset, its zones being bags bagIndex up to the next record's.
struct PresetHeader {
    static constexpr uint32_t kSize = kPhdrRecordSize;
    std::string_view name;
    uint16_t program = 0, bank = 0, bagIndex = 0;
    uint32_t library = 0, genre = 0, morphology = 0;

    static PresetHeader decode(const uint8_t* p) noexcept {
        return {recordName(p), get16(p + 20), get16(p + 22), get16(p + 24),
                get32(p + 26), get32(p + 30), get32(p + 34)};
    }
    void encode(uint8_t* p) const noexcept {
        putRecordName(p, name);
        put16(p + 20, program), put16(p + 22, bank), put16(p + 24, bagIndex);
        put32(p + 26, library), put32(p + 30, genre), put32(p + 34, morphology);
    }
};

// "pbag"/"ibag": one zone, its generators from generatorIndex up to the
// next record's.
struct Bag {
    static constexpr uint32_t kSize = kBagRecordSize;
    uint16_t generatorIndex = 0, modulatorIndex = 0;

    static Bag decode(const uint8_t* p) noexcept { return {get16(p), get16(p + 2)}; }
    void encode(uint8_t* p) const noexcept { put16(p, generatorIndex), put16(p + 2, modulatorIndex); }
};

// "pgen"/"igen": one generator; amount is a signed value or, for ranges, a
// low byte and a high byte.
struct Generator {
    static constexpr uint32_t kSize = kGenRecordSize;
    uint16_t op = 0, amount = 0;

    static Generator decode(const uint8_t* p) noexcept { return {get16(p), get16(p + 2)}; }
    void encode(uint8_t* p) const noexcept { put16(p, op), put16(p + 2, amount); }
    uint8_t low() const noexcept { return static_cast<uint8_t>(amount); }
    uint8_t high() const noexcept { return static_cast<uint8_t>(amount >> 8); }
};

// "inst": one instrument, its zones being bags bagIndex up to the next
// record's.
struct InstrumentHeader {
    static constexpr uint32_t kSize = kInstRecordSize;
    std::string_view name;
    uint16_t bagIndex = 0;

    static InstrumentHeader decode(const uint8_t* p) noexcept { return {recordName(p), get16(p + 20)}; }
    void encode(uint8_t* p) const noexcept {
        putRecordName(p, name);
        put16(p + 20, bagIndex);
    }
};

// The records of one chunk: count whole records of Record::kSize bytes at
// data (null when the file has no such chunk).
template <typename Record>
struct Table {
    const uint8_t* data = nullptr;
    uint32_t count = 0;

    // Record i into out; false, leaving out alone, when there is no record i.
    bool read(uint32_t i, Record& out) const noexcept {
        if (!data || i >= count) return false;
        out = Record::decode(data + static_cast<size_t>(i) * Record::kSize);
        return true;
    }
    // Record i where it lies, for a record type that is the stored layout
    // itself; null when there is no record i.
    const Record* at(uint32_t i) const noexcept
        requires(sizeof(Record) == Record::kSize)
    {
        if (!data || i >= count) return nullptr;
        return reinterpret_cast<const Record*>(data + static_cast<size_t>(i) * Record::kSize);
    }
};

// The same records in bytes that may be rewritten in place (a loaded
// font's sample headers once its compressed samples are decoded).
template <typename Record>
struct WritableTable {
    uint8_t* data = nullptr;
    uint32_t count = 0;

    bool read(uint32_t i, Record& out) const noexcept { return Table<Record>{data, count}.read(i, out); }
    // Record i from r; false, writing nothing, when there is no record i.
    bool write(uint32_t i, const Record& r) const noexcept {
        if (!data || i >= count) return false;
        r.encode(data + static_cast<size_t>(i) * Record::kSize);
        return true;
    }
};

// One record more at the end of a chunk being built (the fixture writer).
template <typename Record>
void append(std::vector<uint8_t>& chunk, const Record& r) {
    const size_t at = chunk.size();
    chunk.resize(at + Record::kSize);
    r.encode(chunk.data() + at);
}

}  // namespace sf2
