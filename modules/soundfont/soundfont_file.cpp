/*
 * Turns a RIFF file or a byte buffer into the object's record arrays and their counts, and keeps a
 * process-wide tally of live objects. Both load entry points only open a reader their own way,
 * then share one path that checks the form type, requests ten chunks, reads them in one go and
 * finally decodes compressed samples.
 */
#include "modules/soundfont/soundfont_file.h"

#include <atomic>

#include "modules/soundfont/compressed_samples.h"
#include "modules/soundfont/riff_chunk_reader.h"

namespace {
// Relaxed order is enough, as the count publishes no other data; copying is deleted, so these two
// updates stay paired.
std::atomic<int> gLiveFiles{0};
}

SoundfontFile::SoundfontFile() { gLiveFiles.fetch_add(1, std::memory_order_relaxed); }
SoundfontFile::~SoundfontFile() { gLiveFiles.fetch_sub(1, std::memory_order_relaxed); }

int SoundfontFile::liveCount() { return gLiveFiles.load(std::memory_order_relaxed); }

const int16_t* SoundfontFile::sampleData() const {
    // The count matters too: a one-byte chunk gives 1 / 2 = 0 samples, hence null even if smpl is
    // set.
    if (!smpl || sampleCount == 0) return nullptr;
    // The cast comes first, so the offset counts samples: 8 of them skip the 16 guard bytes
    // requested in loadWith.
    return reinterpret_cast<const int16_t*>(smpl.get()) + kSampleGuardSamples;
}

int SoundfontFile::load(std::basic_string_view<gmpi::MpChar> fileName) {
    RiffChunkReader reader;
    uint32_t formType = 0;
    const bool opened = reader.open(fileName, formType);
    return loadWith(reader, formType, opened);
}

int SoundfontFile::loadMemory(const uint8_t* bytes, size_t size) {
    RiffChunkReader reader;
    uint32_t formType = 0;
    const bool opened = reader.openMemory(bytes, size, formType);
    return loadWith(reader, formType, opened);
}

int SoundfontFile::loadWith(RiffChunkReader& reader, uint32_t formType, bool opened) {
    if (!opened || formType != riffFourCc("sfbk")) {
        reader.close();
        return 1;
    }
    const uint32_t sdta = riffFourCc("sdta");
    const uint32_t pdta = riffFourCc("pdta");
    // The sample data is counted in bytes: SF3 data has any length.
    uint32_t smplBytes = 0;
    // Each request points at this object's members, apart from the local byte count, so none of
    // the results may be used before readAll.
    const RiffChunkRequest requests[] = {
        {"Sample Data", sdta, riffFourCc("smpl"), &smpl, &smplBytes, 1, kSampleGuardSamples * 2},
        {"Preset Headers", pdta, riffFourCc("phdr"), &phdr, &phdrCount, kPhdrRecordSize},
        {"Preset Bag Headers", pdta, riffFourCc("pbag"), &pbag, &pbagCount, kBagRecordSize},
        {"Preset Layer Modulators", pdta, riffFourCc("pmod"), &pmod, &pmodCount, kModRecordSize},
        {"Preset Layers", pdta, riffFourCc("pgen"), &pgen, &pgenCount, kGenRecordSize},
        {"Instruments", pdta, riffFourCc("inst"), &inst, &instCount, kInstRecordSize},
        {"Inst Splits", pdta, riffFourCc("ibag"), &ibag, &ibagCount, kBagRecordSize},
        {"Inst Split Modulators", pdta, riffFourCc("imod"), &imod, &imodCount, kModRecordSize},
        {"Inst Split Split Gens", pdta, riffFourCc("igen"), &igen, &igenCount, kGenRecordSize},
        {"Sample Headers", pdta, riffFourCc("shdr"), &shdr, &shdrCount, kShdrRecordSize},
    };
    for (const auto& r : requests) reader.addRequest(r);
    reader.readAll();
    // An odd last byte is dropped: 5 bytes give 2 samples.
    sampleCount = smplBytes / 2;
    decodeCompressedSamples(*this, smplBytes);
    // An absent chunk still ends here with 0, so callers must allow for null arrays.
    return 0;
}
