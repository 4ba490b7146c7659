// One SoundFont 2 file: the nine record arrays of its "pdta" list, exactly as
// stored (little-endian records), read once when the file is opened, and its
// sample data, read piece by piece as the patches that play it ask.
//
// The sample data lies in one array of 16-bit samples, laid out as in the
// file, whose pages take memory only once written: at open it reads as
// silence, and loadSamples reads from the open file, by offset, the spans a
// patch's zones reach (each zone's start to end and kSpanReach samples
// around it, for the kernels' taps), only those not read before. An SF3
// file's compressed samples are decoded the same way, only those the zones
// name (and their stereo links), and appended to the array; their headers
// are then rewritten as an SF2 would have them (compressed_samples.h). So
// everything after this class sees SF2 data, and a patch sees exactly the
// samples of the file around everything it plays.
//
// The file is not memory-mapped: one that another program truncates or
// rewrites reads short, never faults. loadSamples notices when the file on
// disk is no longer the one whose records were read (size or modification
// time differ, or a read comes back short) and then reads nothing: the
// store opens the file afresh as a new entry, and patches already loaded
// keep their data.
//
// Nothing is checked against anything else here; the consumers (patch zone
// resolution, the store's voice building) check every index they follow.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "framework/interfaces/mp_types.h"
#include "modules/soundfont/compressed_samples.h"
#include "modules/soundfont/sf2_records.h"

class PageReserve;
class RiffSource;

// Samples [start, end) of the sample array.
struct SampleSpan {
    uint32_t start, end;
};

// Zeroed samples kept before and after the sample data, so that an
// interpolation kernel reading a few samples around a play position near
// either end of the data stays inside memory (and reads silence there).
constexpr uint32_t kSampleGuardSamples = 8;
// Samples read around each span a zone plays: more than any kernel's taps
// and the batch kernels' loads past them, so a voice reads only what was read.
constexpr uint32_t kSpanReach = 16;

// A large read moves backed pages from a PageReserve into place, each move
// up to two more of the system's memory mappings (Linux allows 65530 by
// default): at most this many moves per file and in the process (live
// files), so that fonts with many spans cannot use them up; beyond either,
// pages are backed where they are, as without a reserve. (All 128 programs
// of FluidR3_GM take about 630.) Pieces smaller than kMinMovedBytes are
// always backed where they are: that costs them little.
constexpr uint32_t kMaxMovedPiecesPerFile = 1024;
constexpr uint32_t kMaxMovedPieces = 4096;
constexpr size_t kMinMovedBytes = size_t{64} << 10;

// Why compressed samples of a file were refused (they play no voice).
struct SampleRefusals {
    uint32_t damaged = 0;      // a hole, a damaged page, not mono, or not its claimed length
    uint32_t tooLong = 0;      // claims more than kMaxDecodedSampleFrames
    uint32_t overBudget = 0;   // past the font's decoded total (kMaxDecodedFontSamples)
    uint32_t outsideData = 0;  // its bytes lie outside the sample data
    uint32_t total() const { return damaged + tooLong + overBudget + outsideData; }
};

class SoundfontFile {
public:
    SoundfontFile();
    ~SoundfontFile();
    SoundfontFile(const SoundfontFile&) = delete;
    SoundfontFile& operator=(const SoundfontFile&) = delete;

    // Opens one file into this (new) object and reads its records, keeping
    // the file open for loadSamples: 0 on success, 1 when the file cannot be
    // opened, is not RIFF or its form type is not "sfbk".
    int load(std::basic_string_view<gmpi::MpChar> fileName);
    // The same from bytes in memory (tests, fuzzing), copied.
    int loadMemory(const uint8_t* bytes, size_t size);

    enum class SamplesRead { Ok, FileChanged };
    // Decodes the compressed samples among the given header indices that
    // were not tried before (others are skipped). The sample headers it
    // rewrites and the count it raises are published under publishLock (the
    // store's lock, which the voice building holds). FileChanged: the file
    // on disk is no longer the one opened, and nothing was published.
    SamplesRead decodeSamples(std::vector<uint32_t> headers, std::mutex& publishLock,
                              const DecodeLimits& limits = {});
    // Reads the parts of the spans (clipped to the file's raw samples) not
    // read before. FileChanged as above: what did not arrive reads as
    // silence. A read of over 1 MiB first takes backed pages from the
    // reserve, if one is given, for the whole pages it writes, in at most
    // maxMoves moves for the file.
    SamplesRead readSpans(std::vector<SampleSpan> spans, PageReserve* reserve = nullptr,
                          uint32_t maxMoves = kMaxMovedPiecesPerFile);
    // Bytes [start, end) of the "smpl" chunk into out (a tool's look at an
    // SF3 stream); false when they lie outside it or do not read whole.
    bool readSampleBytes(uint32_t start, uint32_t end, std::vector<uint8_t>& out);
    // Every sample of the file (tests, fuzzing, tools).
    SamplesRead loadAllSamples(const DecodeLimits& limits = {});

    // First sample of the data; null when the file has no sample data.
    // kSampleGuardSamples zero samples lie before it and after the last one.
    const int16_t* sampleData() const;

    // Number of live SoundfontFile objects in the process (tests use it to
    // prove a file is read once and freed with its last patch).
    static int liveCount();
    // Bytes of sample data read from files and samples decoded, by all
    // files of the process so far (tests).
    static uint64_t sampleBytesRead();
    static uint64_t samplesDecoded();
    // Pieces moved from a reserve into place by all files so far (tests).
    static uint64_t piecesMoved();
    // Bytes of raw sample data not read yet (any thread).
    uint64_t unreadRawBytes() const;

    int32_t referenceCount = 0;  // patches using this file; managed by the store
    bool stale = false;          // changed on disk: no new patch uses it; under the store's lock

    uint32_t imodCount = 0, ibagCount = 0, instCount = 0, pgenCount = 0, pbagCount = 0,
             pmodCount = 0, phdrCount = 0, shdrCount = 0, igenCount = 0;
    // Samples of the data: of the file's "smpl" chunk, with an SF3's decoded
    // samples after them (it grows as they decode). Voices play below it.
    uint32_t sampleCount = 0;

    // Absent (null) when the chunk was not found.
    std::unique_ptr<uint8_t[]> pmod, ibag, inst, pgen, imod, pbag, shdr, phdr, igen;

    // Sample header i where it lies; null when the file has no header i.
    const sf2::SampleHeader* sampleHeader(uint32_t i) const { return sf2::Table<sf2::SampleHeader>{shdr.get(), shdrCount}.at(i); }

    // Whether the file on disk is still the one opened (size and
    // modification time; always for memory).
    bool unchangedOnDisk() const;
    // Whether any header names a compressed sample (an SF3 file).
    bool compressed() const { return compressed_; }
    // Compressed samples refused so far; under the store's lock.
    SampleRefusals refusals() const;

private:
    int loadWith(class RiffChunkReader& reader, uint32_t formType, bool opened);
    bool commitThrough(uint64_t samples);  // makes the array usable up to samples (guards and reach after it)
    void addRead(uint32_t start, uint32_t end);

    std::unique_ptr<RiffSource> source_;
    uint8_t* pages_ = nullptr;         // the sample array with its guards
    size_t pageBytes_ = 0, committedBytes_ = 0;
    std::vector<uint8_t> memoryCopy_;  // loadMemory's bytes
    std::filesystem::path path_;       // empty for memory
    uint64_t stampSize_ = 0;
    std::filesystem::file_time_type stampTime_{};
    uint64_t smplOffset_ = 0, smplBytes_ = 0;  // the "smpl" chunk in the source
    uint32_t rawSamples_ = 0;                  // samples of the chunk that reads as raw data
    bool compressed_ = false;                  // any header names a compressed sample
    bool decodedAny_ = false;

    std::mutex loadMutex_;                      // one loadSamples at a time
    std::map<uint32_t, uint32_t> read_;         // spans of raw samples read: start -> end
    std::atomic<uint64_t> rawSamplesRead_{0};   // samples in read_
    uint32_t movedPieces_ = 0;                  // pieces moved from a reserve into pages_
    struct Decoded {
        uint32_t at = 0;        // first sample in the array
        int64_t frames = -1;    // -1: refused
    };
    std::map<std::pair<uint32_t, uint32_t>, Decoded> decoded_;  // by the stream's bytes
    SampleRefusals refusals_;
    SampleRefusals publishedRefusals_;  // under the store's lock
};
