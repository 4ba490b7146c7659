// A minimal SoundFont 2 writer for the player tests (ostra_tests links no
// library code, so it stands alone): samples, one-level instruments and
// one-zone presets, each preset zone naming one instrument. With
// compressedData set it writes an SF3 font instead: those bytes (Ogg Vorbis
// streams) are the "smpl" chunk, written without a pad byte as SF3 tools do.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tinysf2 {

using Bytes = std::vector<uint8_t>;

struct Gen {
    uint16_t op;
    uint16_t amount;
};
inline Gen gen(uint16_t op, int amount) { return {op, static_cast<uint16_t>(amount)}; }
inline Gen range(uint16_t op, uint8_t lo, uint8_t hi) { return {op, static_cast<uint16_t>(lo | hi << 8)}; }

struct Sample {
    uint32_t start, end, loopStart, loopEnd, rate;
    uint8_t key;
    uint16_t link, type;
};
using Zone = std::vector<Gen>;            // instrument zone, closed by gen 53
using Instrument = std::vector<Zone>;

struct Font {
    std::vector<int16_t> data;
    std::vector<Sample> samples;
    std::vector<Instrument> instruments;  // preset i (bank 0) plays instrument i
    Bytes compressedData;                 // SF3: replaces data when not empty

    Bytes build() const {
        Bytes smpl, phdr, pbag, pgen, inst, ibag, igen, shdr;
        for (int16_t s : data) put16(smpl, static_cast<uint16_t>(s));
        if (!compressedData.empty()) smpl = compressedData;
        uint16_t bagIndex = 0, genIndex = 0;
        for (uint16_t i = 0; i < instruments.size(); ++i) {
            name(phdr), put16(phdr, i), put16(phdr, 0), put16(phdr, i), zeros(phdr, 12);
            put16(pbag, i), put16(pbag, 0);
            put16(pgen, 41), put16(pgen, i);
            name(inst), put16(inst, bagIndex);
            for (const Zone& z : instruments[i]) {
                put16(ibag, genIndex), put16(ibag, 0), ++bagIndex;
                for (const Gen& g : z) put16(igen, g.op), put16(igen, g.amount), ++genIndex;
            }
        }
        const uint16_t presets = static_cast<uint16_t>(instruments.size());
        name(phdr), put16(phdr, 0), put16(phdr, 0), put16(phdr, presets), zeros(phdr, 12);
        put16(pbag, presets), put16(pbag, 0);
        zeros(pgen, 4);
        name(inst), put16(inst, bagIndex);
        put16(ibag, genIndex), put16(ibag, 0);
        zeros(igen, 4);
        for (const Sample& s : samples) {
            name(shdr), put32(shdr, s.start), put32(shdr, s.end), put32(shdr, s.loopStart), put32(shdr, s.loopEnd);
            put32(shdr, s.rate), shdr.push_back(s.key), shdr.push_back(0), put16(shdr, s.link), put16(shdr, s.type);
        }
        zeros(shdr, 46);
        Bytes mod;
        zeros(mod, 10);
        const Bytes pdta = cat({chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", mod), chunk("pgen", pgen),
                                chunk("inst", inst), chunk("ibag", ibag), chunk("imod", mod), chunk("igen", igen),
                                chunk("shdr", shdr)});
        const bool pad = compressedData.empty();
        return chunk("RIFF", cat({tag("sfbk"), list("sdta", chunk("smpl", smpl, pad), pad), list("pdta", pdta)}));
    }

    void write(const std::filesystem::path& path) const {
        const Bytes b = build();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

private:
    static void put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
    static void put32(Bytes& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }
    static void zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }
    static void name(Bytes& b) { zeros(b, 20); }
    static Bytes tag(const char* id) { return Bytes(id, id + 4); }
    static Bytes cat(std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    }
    static Bytes chunk(const char* id, const Bytes& data, bool pad = true) {
        Bytes b = tag(id);
        put32(b, static_cast<uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        if (pad && (data.size() & 1)) b.push_back(0);
        return b;
    }
    static Bytes list(const char* type, const Bytes& children, bool pad = true) {
        return chunk("LIST", cat({tag(type), children}), pad);
    }
};

}  // namespace tinysf2
