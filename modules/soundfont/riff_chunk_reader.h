// A portable RIFF walker: given a list of chunk requests, it walks every
// chunk of a file once, depth first, and copies the requested chunks into
// newly allocated buffers. Lists of every type are entered, so a request
// names the container type its chunk must sit in ("sdta"/"smpl").
//
// Odd-sized chunks are followed by a pad byte. A file that leaves the pad out
// is still read: after an odd-sized chunk, the padded position is used unless
// it holds no plausible header (printable id, size inside the container)
// while the unpadded position does.
//
// The file is outside input. Sizes are never trusted: a chunk never reaches
// past its container nor past the end of the data, and nothing is allocated
// for bytes the file does not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/interfaces/mp_types.h"

// Four ASCII characters as one little-endian value, first character lowest.
constexpr uint32_t riffFourCc(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

struct RiffChunkRequest {
    const char* label = "";     // descriptive only
    uint32_t listType = 0;      // form or list type of the enclosing container
    uint32_t chunkId = 0;
    std::unique_ptr<uint8_t[]>* data = nullptr;  // receives a copy; null: skip the data
    uint32_t* count = nullptr;  // receives the number of whole records read
    uint32_t recordSize = 1;    // never 0
    uint64_t* offset = nullptr;  // receives where the chunk's data starts in the source
};

// Where the walker reads from: a file or, for tests and fuzzing, memory.
class RiffSource {
public:
    virtual ~RiffSource() = default;
    // Reads up to size bytes at offset; returns the number read.
    virtual size_t readAt(uint64_t offset, void* out, size_t size) = 0;
    // The same, from several threads at once where readsShared says so
    // (while no readAt runs); else it is readAt, one thread at a time.
    virtual bool readsShared() const { return false; }
    virtual size_t readShared(uint64_t offset, void* out, size_t size) { return readAt(offset, out, size); }
    // Total size of the data in bytes.
    virtual uint64_t size() const = 0;
};

class RiffChunkReader {
public:
    RiffChunkReader();
    ~RiffChunkReader();
    RiffChunkReader(const RiffChunkReader&) = delete;
    RiffChunkReader& operator=(const RiffChunkReader&) = delete;

    // Opens a file by wide path and reads its first chunk header. Returns
    // false (file closed) when it cannot be opened or does not start with
    // "RIFF"; on success formType is the RIFF form type. formType is 0 on
    // every failure.
    bool open(std::basic_string_view<gmpi::MpChar> fileName, uint32_t& formType);
    // The same over bytes in memory, which must outlive readAll.
    bool openMemory(const uint8_t* bytes, size_t size, uint32_t& formType);

    void addRequest(const RiffChunkRequest& request);

    // Walks the whole file, fills every destination a request names, closes
    // the file (unless keepSourceOpen) and returns 0. A damaged structure
    // ends the walk early and keeps what was read.
    int readAll();

    // After readAll, the source stays open for takeSource: a reader of the
    // sample data later, by offset.
    void keepSourceOpen() { keepSource_ = true; }
    std::unique_ptr<RiffSource> takeSource();

    void close();

    // Deepest container nesting (the RIFF chunk and 29 lists). A list nested
    // deeper is skipped like an unrequested chunk.
    static constexpr int kStackSize = 30;

private:
    struct Container {
        uint32_t id = 0;
        uint32_t size = 0;
        uint32_t type = 0;       // form or list type
        uint64_t dataOffset = 0; // first byte after the 8-byte header
        uint64_t end = 0;        // end of the data, clipped to the parent
    };

    bool openSource(std::unique_ptr<RiffSource> source, uint32_t& formType);
    const RiffChunkRequest* findRequest(uint32_t listType, uint32_t chunkId) const;
    // Copies one chunk; false when the data could not be read completely.
    bool readChunk(const RiffChunkRequest& request, uint64_t offset, uint64_t available);
    // Whether a chunk header at pos has a printable id and a size that fits
    // the innermost open container.
    bool headerFits(uint64_t pos);
    // Where the chunk after one ending at `after` starts (see the pad rule).
    uint64_t nextChunk(uint64_t after, bool odd);

    std::unique_ptr<RiffSource> source_;
    bool keepSource_ = false;
    std::vector<RiffChunkRequest> requests_;
    int depth_ = -1;
    Container stack_[kStackSize];
};
