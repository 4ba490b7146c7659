#include "tools/ostra/font_info.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

#include "host/plugin_list.h"
#include "modules/soundfont/compressed_samples.h"
#include "modules/soundfont/sf2_records.h"
#include "modules/soundfont/soundfont_file.h"
#include "modules/soundfont/soundfont_patch.h"
#include "tools/ostra/font_watch.h"

namespace ostra::cli {

namespace fs = std::filesystem;

FontInfo::FontInfo(const fs::path& path) : file_(std::make_unique<SoundfontFile>()) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw FontError(fontProblem(path));
    // The records, as the store reads them; the sample data stays where it is.
    SoundfontFile& f = *file_;
    if (f.load(host::toWide(path.string())) != 0) throw FontError(fontProblem(path));
    if (!f.phdr || f.phdrCount == 0) throw FontError("no preset headers (its \"pdta\" list has no \"phdr\" chunk)");

    // Each table ends with a terminal record, which is none of its kind.
    auto counted = [](uint32_t records) { return records > 0 ? records - 1 : 0; };
    const sf2::Table<sf2::PresetHeader> headers{f.phdr.get(), f.phdrCount};
    sf2::PresetHeader h;
    for (uint32_t i = 0; i < counted(f.phdrCount) && headers.read(i, h); ++i) {
        // One preset a line, whatever bytes its name holds.
        std::string name(h.name);
        std::replace_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
        presets.push_back({h.bank, h.program, std::move(name)});
    }
    std::stable_sort(presets.begin(), presets.end(),
                     [](const FontPreset& a, const FontPreset& b) { return a.bank != b.bank ? a.bank < b.bank : a.program < b.program; });
    presetZones = counted(f.pbagCount);
    instruments = counted(f.instCount);
    instrumentZones = counted(f.ibagCount);
    samples = counted(f.shdrCount);
    auto header = [&](uint32_t i) { return sf2::SampleHeader::decode(reinterpret_cast<const uint8_t*>(f.sampleHeader(i))); };
    // A left or right sample and the one of the other side it names, naming it back.
    auto paired = [&](uint32_t i, const sf2::SampleHeader& s) {
        const uint16_t side = s.sfSampleType & (kSampleLeft | kSampleRight);
        if ((side != kSampleLeft && side != kSampleRight) || s.wSampleLink >= samples) return false;
        const sf2::SampleHeader o = header(s.wSampleLink);
        return (o.sfSampleType & (kSampleLeft | kSampleRight)) == (side ^ (kSampleLeft | kSampleRight)) && o.wSampleLink == i;
    };
    for (uint32_t i = 0; i < samples; ++i) {
        const sf2::SampleHeader s = header(i);
        if (s.sfSampleType & kSampleCompressed) ++compressedSamples;
        if ((s.sfSampleType & (kSampleMono | kSampleLinked)) || !(s.sfSampleType & (kSampleLeft | kSampleRight))) continue;
        if (!paired(i, s)) ++unpaired;
        else if (s.sfSampleType & kSampleLeft) ++stereoPairs;  // each pair once, by its left sample
    }
}

FontInfo::~FontInfo() = default;
FontInfo::FontInfo(FontInfo&&) noexcept = default;

std::vector<SoundfontZone> FontInfo::zones(int32_t bank, int32_t patch) const {
    // The store's own steps: program first, then bank, each as 16 bits.
    // This object keeps its reference on the file, so the patch never frees it.
    file_->referenceCount = 2;
    SoundfontPatch p(file_.get());
    p.setProgram(0, static_cast<uint16_t>(patch));
    p.setBank(0, static_cast<uint16_t>(bank));
    return std::move(p.zones);
}

size_t FontInfo::zonesOf(int32_t bank, int32_t patch) const { return zones(bank, patch).size(); }

FontInfo::Refused FontInfo::refusedSamples(int32_t bank, int32_t patch) const {
    Refused r;
    if (!compressedSamples) return r;
    // The file stays open from the records' read: streams are read by offset.
    SoundfontFile& file = *file_;
    std::set<uint32_t> headers;
    for (const SoundfontZone& z : zones(bank, patch)) {
        const sf2::SampleHeader* h = file.sampleHeader(z.amount(kGenSampleId));
        if (!h) continue;
        headers.insert(z.amount(kGenSampleId));
        if (!(h->sfSampleType & kSampleMono)) headers.insert(uint32_t{h->wSampleLink});
    }
    std::set<std::pair<uint32_t, uint32_t>> seen;  // streams named by several headers count once
    std::vector<uint8_t> bytes;
    for (uint32_t i : headers) {
        const sf2::SampleHeader* at = file.sampleHeader(i);
        if (!at) continue;
        const sf2::SampleHeader h = *at;  // an aligned copy of the packed record
        if ((h.sfSampleType & kSampleRom) || !(h.sfSampleType & kSampleCompressed)) continue;
        if (!seen.insert({h.dwStart, h.dwEnd}).second) continue;
        if (!file.readSampleBytes(h.dwStart, h.dwEnd, bytes)) {
            ++r.outside;
            continue;
        }
        const int64_t claim = claimedVorbisFrames(bytes.data(), bytes.size());
        if (!vorbisStreamLooksWhole(bytes.data(), bytes.size()) || claim <= 0) ++r.damaged;
        else if (static_cast<uint64_t>(claim) > kMaxDecodedSampleFrames) ++r.tooLong;
        else if (countedVorbisFrames(bytes.data(), bytes.size()) != claim) ++r.otherLength;
    }
    return r;
}

int fontsCommand(const fs::path& font) {
    try {
        const FontInfo info(font);
        for (const FontPreset& p : info.presets) std::printf("%d:%d %s\n", p.bank, p.program, p.name.c_str());
        std::printf("%zu presets, %u preset zones, %u instruments, %u instrument zones, %u samples\n", info.presets.size(), info.presetZones,
                    info.instruments, info.instrumentZones, info.samples);
        std::printf("stereo pairs: %u", info.stereoPairs);
        if (info.unpaired) std::printf(" (%u left or right samples pair with none: each plays alone, panned)", info.unpaired);
        std::printf("\n");
        if (info.compressedSamples) std::printf("samples: %u of %u compressed (Ogg Vorbis, SF3)\n", info.compressedSamples, info.samples);
        else std::printf("samples: not compressed (16-bit PCM)\n");
        return 0;
    } catch (const FontError& e) {
        std::cerr << "ostra: fonts: " << font.string() << ": " << e.what() << "\n";
        return 1;
    }
}

}  // namespace ostra::cli
