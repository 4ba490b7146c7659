// The one SoundFont writer of the project's fixtures, below the tests, the
// tools (the validator, the stereo-font generator) and the fuzz corpus:
// small SoundFont 2 (and SF3) files built in memory from presets,
// instruments (with global zones), sample headers and sample data.
// Sf2Builder::records() gives the raw chunk bodies, laid out by the
// library's own record encoders (sf2_records.h), which a test may break
// before assemble() wraps them into the RIFF structure; tinysf2::Font is a
// compact front door for one-instrument-per-preset fonts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/le.h"
#include "common/utf.h"
#include "framework/interfaces/mp_types.h"
#include "modules/soundfont/sf2_records.h"

namespace sf2test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v) { ostra::le::append16(b, v); }
inline void put32(Bytes& b, uint32_t v) { ostra::le::append32(b, v); }
inline void putId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A chunk: id, little-endian size, data, pad byte (unless pad is false).
inline Bytes chunk(const char* id, const Bytes& data, bool pad = true) {
    Bytes b;
    putId(b, id);
    put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (pad && (data.size() & 1)) b.push_back(0);
    return b;
}
// A "LIST" (or, with id "RIFF", a form) holding the concatenated children.
inline Bytes list(const char* type, const Bytes& children, const char* id = "LIST", bool pad = true) {
    Bytes data;
    putId(data, type);
    data.insert(data.end(), children.begin(), children.end());
    return chunk(id, data, pad);
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct Gen {
    uint16_t op;
    uint16_t amount;
};
inline Gen gen(uint16_t op, int16_t amount) { return {op, static_cast<uint16_t>(amount)}; }
inline Gen range(uint16_t op, uint8_t lo, uint8_t hi) { return {op, static_cast<uint16_t>(lo | hi << 8)}; }

struct Zone {
    std::vector<Gen> gens;
};
struct Preset {
    std::string name;
    uint16_t preset = 0;
    uint16_t bank = 0;
    std::vector<Zone> zones;
};
struct Instrument {
    std::string name;
    std::vector<Zone> zones;
};
struct Sample {
    std::string name;
    uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    uint32_t rate = 44100;
    uint8_t key = 60;
    int8_t correction = 0;
    uint16_t link = 0;
    uint16_t type = 1;

    sf2::SampleHeader header() const {
        sf2::SampleHeader h{};
        sf2::putRecordName(reinterpret_cast<uint8_t*>(h.achSampleName), name);
        h.dwStart = start, h.dwEnd = end, h.dwStartloop = loopStart, h.dwEndloop = loopEnd;
        h.dwSampleRate = rate;
        h.byOriginalPitch = key;
        h.chPitchCorrection = correction;
        h.wSampleLink = link;
        h.sfSampleType = type;
        return h;
    }
};

// Raw chunk bodies, terminal records included.
struct Records {
    Bytes smpl, phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    bool withSdta = true;
    bool withInfo = true;
    // SF3 tools write the Ogg Vorbis "smpl" without a pad byte.
    bool padSmpl = true;
};

struct Sf2Builder {
    std::vector<int16_t> data;
    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;

    // The terminal records are named "EOP" and "EOI"; nameless when false.
    bool namedTerminals = true;

    Records records() const {
        Records r;
        for (int16_t s : data) put16(r.smpl, static_cast<uint16_t>(s));
        uint16_t pbagIndex = 0, pgenIndex = 0;
        for (const auto& p : presets) {
            sf2::append(r.phdr, sf2::PresetHeader{p.name, p.preset, p.bank, pbagIndex});
            for (const auto& z : p.zones) {
                sf2::append(r.pbag, sf2::Bag{pgenIndex, 0});
                ++pbagIndex;
                for (const auto& g : z.gens) sf2::append(r.pgen, sf2::Generator{g.op, g.amount}), ++pgenIndex;
            }
        }
        sf2::append(r.phdr, sf2::PresetHeader{namedTerminals ? "EOP" : "", 0, 0, pbagIndex});
        sf2::append(r.pbag, sf2::Bag{pgenIndex, 0});
        sf2::append(r.pgen, sf2::Generator{});
        r.pmod.assign(sf2::kModRecordSize, 0);

        uint16_t ibagIndex = 0, igenIndex = 0;
        for (const auto& in : instruments) {
            sf2::append(r.inst, sf2::InstrumentHeader{in.name, ibagIndex});
            for (const auto& z : in.zones) {
                sf2::append(r.ibag, sf2::Bag{igenIndex, 0});
                ++ibagIndex;
                for (const auto& g : z.gens) sf2::append(r.igen, sf2::Generator{g.op, g.amount}), ++igenIndex;
            }
        }
        sf2::append(r.inst, sf2::InstrumentHeader{namedTerminals ? "EOI" : "", ibagIndex});
        sf2::append(r.ibag, sf2::Bag{igenIndex, 0});
        sf2::append(r.igen, sf2::Generator{});
        r.imod.assign(sf2::kModRecordSize, 0);

        for (const auto& s : samples) sf2::append(r.shdr, s.header());
        sf2::append(r.shdr, sf2::SampleHeader{});
        return r;
    }

    Bytes build() const { return assemble(records()); }

    static Bytes assemble(const Records& r) {
        Bytes ifil;
        put16(ifil, 2), put16(ifil, 1);
        const Bytes info = list("INFO", cat({chunk("ifil", ifil), chunk("INAM", Bytes{'t', 'e', 's', 't', 0, 0})}));
        const Bytes sdta = list("sdta", chunk("smpl", r.smpl, r.padSmpl), "LIST", r.padSmpl);
        const Bytes pdta = list("pdta", cat({chunk("phdr", r.phdr), chunk("pbag", r.pbag), chunk("pmod", r.pmod),
                                             chunk("pgen", r.pgen), chunk("inst", r.inst), chunk("ibag", r.ibag),
                                             chunk("imod", r.imod), chunk("igen", r.igen), chunk("shdr", r.shdr)}));
        return list("sfbk", cat({r.withInfo ? info : Bytes{}, r.withSdta ? sdta : Bytes{}, pdta}), "RIFF");
    }
};

// A small font: mono sample 0 (looped), a stereo pair 1 (right) / 2 (left),
// and a ROM sample 3. Instrument 0 has a global zone (pan -500) and two
// sample zones split at key 60; preset 0:0 "Piano" plays it over keys 36-100.
inline Sf2Builder basicFont() {
    Sf2Builder b;
    b.data.resize(400);
    for (size_t i = 0; i < b.data.size(); ++i) b.data[i] = static_cast<int16_t>(i * 10);
    b.samples = {
        {"mono", 10, 110, 30, 90, 44100, 60, 0, 0, 1},
        {"right", 150, 250, 160, 240, 44100, 60, 0, 2, 2},
        {"left", 270, 370, 280, 360, 44100, 60, 0, 1, 4},
        {"rom", 0, 100, 10, 90, 44100, 60, 0, 0, 0x8001},
    };
    b.instruments = {{"Piano",
                      {
                          {{gen(17, -500)}},
                          {{range(43, 0, 59), gen(54, 1), gen(53, 0)}},
                          {{range(43, 60, 127), gen(53, 2)}},
                      }}};
    b.presets = {{"Piano", 0, 0, {{{range(43, 36, 100), gen(41, 0)}}}}};
    return b;
}

// Writes bytes to a file in the temporary folder; returns its wide path.
inline gmpi::MpString writeTemp(const Bytes& bytes, const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() / ("ostra_sf_" + std::to_string(::getpid()) + "_" + name);
    if (std::FILE* f = std::fopen(path.string().c_str(), "wb")) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return ostra::utf::utf16FromUtf8<gmpi::MpChar>(path.string());
}

}  // namespace sf2test

// The compact front door of the same writer, for the player tests: samples,
// one-level instruments and one-zone presets, preset i (bank 0) playing
// instrument i. With compressedData set it writes an SF3 font: those bytes
// (Ogg Vorbis streams) are the "smpl" chunk.
namespace tinysf2 {

using Bytes = sf2test::Bytes;
using Gen = sf2test::Gen;
inline Gen gen(uint16_t op, int amount) { return {op, static_cast<uint16_t>(amount)}; }
using sf2test::range;

struct Sample {
    uint32_t start, end, loopStart, loopEnd, rate;
    uint8_t key;
    uint16_t link, type;
};
using Zone = std::vector<Gen>;  // instrument zone, closed by gen 53
using Instrument = std::vector<Zone>;

struct Font {
    std::vector<int16_t> data;
    std::vector<Sample> samples;
    std::vector<Instrument> instruments;  // preset i (bank 0) plays instrument i
    Bytes compressedData;                 // SF3: replaces data when not empty

    Bytes build() const {
        sf2test::Sf2Builder b;
        b.data = data;
        for (size_t i = 0; i < instruments.size(); ++i) {
            const auto n = static_cast<uint16_t>(i);
            b.presets.push_back({"", n, 0, {{{gen(41, n)}}}});
            sf2test::Instrument in;
            for (const Zone& z : instruments[i]) in.zones.push_back({z});
            b.instruments.push_back(std::move(in));
        }
        for (const Sample& s : samples)
            b.samples.push_back({"", s.start, s.end, s.loopStart, s.loopEnd, s.rate, s.key, 0, s.link, s.type});
        // This form has always written nameless terminal records and no INFO.
        b.namedTerminals = false;
        sf2test::Records r = b.records();
        r.withInfo = false;
        if (!compressedData.empty()) {
            r.smpl = compressedData;
            r.padSmpl = false;
        }
        return sf2test::Sf2Builder::assemble(r);
    }

    void write(const std::filesystem::path& path) const {
        const Bytes bytes = build();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

}  // namespace tinysf2
