/*
 * Walks the nested chunks of a RIFF file or memory block and delivers the requested ones through
 * the pointers held in each request. Opening checks the 12-byte header and, on success, stores the
 * source and makes the form the bottom of a container stack. Requests must be added before
 * readAll, which walks from there with the stack clipping each chunk to its enclosing container.
 * The source is then closed, or stays available to takeSource when keepSource_ is set.
 */
#include "modules/soundfont/riff_chunk_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "common/le.h"
#include "framework/platform.h"

namespace {

constexpr uint32_t kRiff = riffFourCc("RIFF");
constexpr uint32_t kList = riffFourCc("LIST");

uint32_t readLe32(const uint8_t* p) { return ostra::le::get32(p); }

// Owns the stdio file from construction on and closes it when destroyed. If the size can't be
// found it stays 0, so every read returns 0 bytes.
class FileSource final : public RiffSource {
public:
    explicit FileSource(std::FILE* file) : file_(file) {
        if (seekTo(0, SEEK_END)) {
#if defined(_WIN32)
            const int64_t end = _ftelli64(file_);
#else
            const int64_t end = ftello(file_);
#endif
            size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
        // No offset that passes the size check can equal this value.
        position_ = ~uint64_t{0};  // unknown: the first read seeks
    }
    ~FileSource() override { std::fclose(file_); }

    size_t readAt(uint64_t offset, void* out, size_t size) override {
        if (offset >= size_ || size == 0) return 0;
        // Sequential reads skip the seek, which would drop the stdio buffer.
        if (offset != position_ && !seekTo(offset, SEEK_SET)) {
            position_ = ~uint64_t{0};
            return 0;
        }
        const size_t got = std::fread(out, 1, size, file_);
        // After a short read the stream position is not relied on, so the next read seeks again.
        position_ = got == size ? offset + got : ~uint64_t{0};
        return got;
    }
#if !defined(_WIN32)
    // By offset (pread), leaving the stream and its position alone. Windows
    // has no such read on a stdio stream: it reads through readAt.
    bool readsShared() const override { return true; }
    size_t readShared(uint64_t offset, void* out, size_t size) override {
        if (offset >= size_ || offset > static_cast<uint64_t>(INT64_MAX) - size) return 0;
        const int fd = fileno(file_);
        size_t got = 0;
        while (got < size) {
            const ssize_t n = pread(fd, static_cast<uint8_t*>(out) + got, size - got, static_cast<off_t>(offset + got));
            // pread may deliver less than asked or be interrupted by a signal, so the loop
            // continues until size bytes, end of file or a real error.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        return got;
    }
#endif
    uint64_t size() const override { return size_; }

private:
    bool seekTo(uint64_t offset, int whence) {
        if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
#if defined(_WIN32)
        return _fseeki64(file_, static_cast<int64_t>(offset), whence) == 0;
#else
        return fseeko(file_, static_cast<off_t>(offset), whence) == 0;
#endif
    }

    std::FILE* file_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

// Borrows the bytes without copying them, so they must outlive this source. A null pointer counts
// as size 0, which keeps memcpy from being reached.
class MemorySource final : public RiffSource {
public:
    MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(bytes ? size : 0) {}
    size_t readAt(uint64_t offset, void* out, size_t size) override {
        if (offset >= size_) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
        std::memcpy(out, bytes_ + offset, n);
        return n;
    }
    bool readsShared() const override { return true; }
    uint64_t size() const override { return size_; }

private:
    const uint8_t* bytes_;
    size_t size_;
};

}  // namespace

RiffChunkReader::RiffChunkReader() = default;
RiffChunkReader::~RiffChunkReader() = default;

bool RiffChunkReader::open(std::basic_string_view<gmpi::MpChar> fileName, uint32_t& formType) {
    formType = 0;
    close();
    std::FILE* file = ostra::platform::openForReading(fileName);
    if (!file) return false;
    std::unique_ptr<RiffSource> source;
    try {
        source = std::make_unique<FileSource>(file);
    } catch (...) {
        // The allocation failed before any FileSource took the file over, so it is closed here.
        std::fclose(file);
        return false;
    }
    return openSource(std::move(source), formType);
}

bool RiffChunkReader::openMemory(const uint8_t* bytes, size_t size, uint32_t& formType) {
    formType = 0;
    close();
    return openSource(std::make_unique<MemorySource>(bytes, size), formType);
}

bool RiffChunkReader::openSource(std::unique_ptr<RiffSource> source, uint32_t& formType) {
    uint8_t header[12];
    if (source->readAt(0, header, sizeof header) != sizeof header || readLe32(header) != kRiff) {
        return false;  // source (and its file) closes here
    }
    Container& riff = stack_[0];
    riff.id = kRiff;
    riff.size = readLe32(header + 4);
    riff.type = readLe32(header + 8);
    // The declared size counts the form type, so the data starts at 8, not 12.
    riff.dataOffset = 8;
    // A 100-byte file that declares 200 gets end = min(208, 100) = 100.
    riff.end = std::min<uint64_t>(riff.dataOffset + riff.size, source->size());
    depth_ = 0;
    source_ = std::move(source);
    formType = riff.type;
    return true;
}

void RiffChunkReader::addRequest(const RiffChunkRequest& request) { requests_.push_back(request); }

// Requests are kept, so they still apply to the next file opened.
void RiffChunkReader::close() {
    source_.reset();
    depth_ = -1;
}

// When two requests name the same list type and chunk id, the first one added wins.
const RiffChunkRequest* RiffChunkReader::findRequest(uint32_t listType, uint32_t chunkId) const {
    for (const auto& r : requests_) {
        if (r.listType == listType && r.chunkId == chunkId) return &r;
    }
    return nullptr;
}

// A record size of 0 counts bytes. Returning false makes readAll stop the walk.
bool RiffChunkReader::readChunk(const RiffChunkRequest& request, uint64_t offset, uint64_t available) {
    const uint32_t recordSize = request.recordSize ? request.recordSize : 1;
    if (request.offset) *request.offset = offset;
    // Without a data pointer only the offset and count are reported, and nothing is read.
    if (!request.data) {
        if (request.count) *request.count = static_cast<uint32_t>(available / recordSize);
        return true;
    }
    // available is clipped to the data that exists, so a lying size
    // allocates nothing beyond the file's own size.
    if (available > SIZE_MAX) return false;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(available)]);
    if (!buffer) {
        if (request.count) *request.count = 0;
        request.data->reset();
        return false;
    }
    ostra::platform::preferLargePages(buffer.get(), static_cast<size_t>(available));
    const size_t got = source_->readAt(offset, buffer.get(), static_cast<size_t>(available));
    // A short read keeps the whole records that arrived; the rest is zeroed
    // so the buffer never holds stale bytes.
    std::memset(buffer.get() + got, 0, static_cast<size_t>(available - got));
    // With 38-byte records, 80 bytes received give a count of 2.
    if (request.count) *request.count = static_cast<uint32_t>(got / recordSize);
    *request.data = std::move(buffer);
    return got == available;
}

// Tests for a printable four-character id and a size that stays inside the container on top of the
// stack, so depth_ must already name the container that pos lies in.
bool RiffChunkReader::headerFits(uint64_t pos) {
    const Container& top = stack_[depth_];
    uint8_t header[8];
    if (pos + 8 > top.end || source_->readAt(pos, header, 8) != 8) return false;
    for (int i = 0; i < 4; ++i) {
        if (header[i] < 0x20 || header[i] > 0x7E) return false;
    }
    return pos + 8 + readLe32(header + 4) <= top.end;
}

uint64_t RiffChunkReader::nextChunk(uint64_t after, bool odd) {
    // For 5 bytes of data at 100, after is 105: the walk goes on at 106, unless only 105 holds a
    // fitting header. If neither does, the padded position stands.
    if (!odd) return after;
    // An odd-sized chunk is followed by a pad byte. Some writers (SF3 tools
    // among them) leave it out; when the padded position holds no plausible
    // header and the unpadded one does, the pad is taken as missing.
    if (headerFits(after + 1) || !headerFits(after)) return after + 1;
    return after;
}

// Returns 0 in every case, also without a source or when a failed chunk read ends the walk early.
int RiffChunkReader::readAll() {
    if (!source_) return 0;
    uint64_t pos = stack_[0].dataOffset + 4;  // past the form type
    while (depth_ >= 0) {
        const Container& top = stack_[depth_];
        uint8_t header[12];
        // Fewer than 8 bytes left in a container count as its end.
        const bool haveHeader = pos + 8 <= top.end && source_->readAt(pos, header, 8) == 8;
        if (!haveHeader) {
            if (depth_ == 0) break;
            // Leave the list: continue after its end, pad byte included.
            const uint64_t after = top.dataOffset + top.size;
            const bool odd = (top.size & 1) != 0;
            // Popped before nextChunk, because the following header must be judged against the
            // parent's end. The size was read from the list's entry beforehand.
            --depth_;
            pos = nextChunk(after, odd);
            continue;
        }
        const uint32_t id = readLe32(header);
        const uint32_t size = readLe32(header + 4);
        const uint64_t dataOffset = pos + 8;
        // Can't wrap, since the header check ensured dataOffset <= top.end.
        const uint64_t available = std::min<uint64_t>(size, top.end - dataOffset);

        // A LIST too short for its type, or nested deeper than the stack holds, is handled as an
        // ordinary chunk and stepped over whole.
        if (id == kList && available >= 4 && depth_ + 1 < kStackSize &&
            source_->readAt(dataOffset, header + 8, 4) == 4) {
            Container& list = stack_[++depth_];
            list.id = id;
            list.size = size;
            list.type = readLe32(header + 8);
            list.dataOffset = dataOffset;
            list.end = dataOffset + available;
            pos = dataOffset + 4;
            continue;
        }

        // Chunks directly under the form are matched by the form type, others by their list's
        // type.
        if (const RiffChunkRequest* request = findRequest(top.type, id)) {
            if (!readChunk(*request, dataOffset, available)) break;
        }
        // Steps by the declared size, not the clipped one; an oversized chunk puts pos beyond
        // top.end, which ends the container.
        pos = nextChunk(dataOffset + static_cast<uint64_t>(size), (size & 1) != 0);
    }
    if (keepSource_) {
        // The source stays open, but another readAll walks nothing until a new open resets the
        // depth.
        depth_ = -1;
    } else {
        close();
    }
    return 0;
}

// Hands ownership to the caller, or null when nothing is open. A later readAll then returns at
// once.
std::unique_ptr<RiffSource> RiffChunkReader::takeSource() {
    depth_ = -1;
    return std::move(source_);
}
