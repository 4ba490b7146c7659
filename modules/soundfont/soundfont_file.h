// One loaded SoundFont 2 file: the ten record arrays of its "sdta" and
// "pdta" lists, exactly as stored (little-endian records, 16-bit samples).
// An SF3 file's compressed samples are decoded at load (compressed_samples.h):
// its sample array and headers are then those an SF2 would have.
// Nothing is checked against anything else here; the consumers (patch zone
// resolution, the store's voice building) check every index they follow.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "framework/interfaces/mp_types.h"
#include "modules/soundfont/sf2_records.h"

// Zeroed samples kept before and after the sample data, so that an
// interpolation kernel reading a few samples around a play position near
// either end of the data stays inside memory (and reads silence there).
constexpr uint32_t kSampleGuardSamples = 8;

class SoundfontFile {
public:
    SoundfontFile();
    ~SoundfontFile();
    SoundfontFile(const SoundfontFile&) = delete;
    SoundfontFile& operator=(const SoundfontFile&) = delete;

    // Reads one file into this (new) object: 0 on success, 1 when the file
    // cannot be opened, is not RIFF or its form type is not "sfbk".
    int load(std::basic_string_view<gmpi::MpChar> fileName);
    // The same from bytes in memory (tests, fuzzing).
    int loadMemory(const uint8_t* bytes, size_t size);

    // First sample of the data; null when the file has no sample data.
    // kSampleGuardSamples zero samples lie before it and after the last one.
    const int16_t* sampleData() const;

    // Number of live SoundfontFile objects in the process (tests use it to
    // prove a file is read once and freed with its last patch).
    static int liveCount();

    int32_t referenceCount = 0;  // patches using this file; managed by the store

    uint32_t imodCount = 0, ibagCount = 0, instCount = 0, pgenCount = 0, pbagCount = 0,
             pmodCount = 0, phdrCount = 0, shdrCount = 0, sampleCount = 0, igenCount = 0;

    // Absent (null) when the chunk was not found. smpl holds the guard
    // samples around the data: use sampleData().
    std::unique_ptr<uint8_t[]> pmod, ibag, inst, pgen, imod, pbag, smpl, shdr, phdr, igen;

    // Sample header i where it lies; null when the file has no header i.
    const SfSampleHeader* sampleHeader(uint32_t i) const { return sf2::Table<SfSampleHeader>{shdr.get(), shdrCount}.at(i); }

private:
    int loadWith(class RiffChunkReader& reader, uint32_t formType, bool opened);
};
