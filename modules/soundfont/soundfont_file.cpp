#include "modules/soundfont/soundfont_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "framework/platform.h"
#include "modules/soundfont/page_reserve.h"
#include "modules/soundfont/riff_chunk_reader.h"
#include "modules/soundfont/shared_work.h"

namespace {
std::atomic<int> gLiveFiles{0};
std::atomic<uint64_t> gBytesRead{0};
std::atomic<uint64_t> gSamplesDecoded{0};
std::atomic<uint64_t> gPiecesMoved{0};
std::atomic<uint32_t> gLiveMovedPieces{0};  // moved into files not yet destroyed

// Zero samples between one batch of decoded samples and the next, so that
// no voice of an earlier batch reads where a later one is being written.
constexpr uint32_t kBatchGap = kSpanReach;
// Compressed bytes read before they are decoded, at most (and one stream more).
constexpr size_t kStreamBytesPerGroup = size_t{64} << 20;

// A read of more than this many sample bytes is shared among up to
// kMaxReadThreads threads, in pieces that meet on kPieceAlign boundaries of
// the array, so that every page inside a span is backed in one step by one
// piece (populatePages leaves a range's partial end pages to the read).
constexpr size_t kSharedReadBytes = size_t{1} << 20;
constexpr size_t kMaxReadThreads = 4;
constexpr uintptr_t kPieceAlign = 64 << 10;  // a multiple of every usual page size
// What each thread beside the loading one backs of a large read itself (in
// about the time it backs the first MiB alone); the reserve serves the rest,
// so that it lasts longer where there are processors to share the work.
constexpr size_t kBackedByEachHelper = size_t{1} << 20;

struct Piece {
    uint32_t start, end;  // samples
    size_t share;         // which run of pieces it belongs to
    size_t span;          // which span it is part of
    size_t got = 0;       // bytes read
};

// The spans, in file order, cut into `shares` runs of consecutive pieces of
// about equal bytes, each cut where the array's address is a multiple of
// kPieceAlign. One share is one thread's work at a time: far from the other
// threads' in the array, so that they seldom back pages of the same page
// table.
std::vector<Piece> cutIntoShares(const std::vector<SampleSpan>& spans, const int16_t* base, size_t total,
                                 size_t shares) {
    std::vector<Piece> pieces;
    pieces.reserve(spans.size() + shares);
    const uintptr_t origin = reinterpret_cast<uintptr_t>(base);
    const size_t shareBytes = total / shares + 1;
    size_t before = 0;  // bytes of the pieces so far
    size_t share = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const SampleSpan& s = spans[i];
        uint32_t at = s.start;
        while (share + 1 < shares && before + size_t{s.end - at} * 2 > (share + 1) * shareBytes) {
            const uintptr_t from = origin + uintptr_t{at} * 2;
            const uintptr_t cut = (from + ((share + 1) * shareBytes - before)) & ~(kPieceAlign - 1);
            if (cut > from) {
                const uint32_t next = at + static_cast<uint32_t>((cut - from) / 2);  // base is 2-aligned
                pieces.push_back({at, next, share, i});
                before += size_t{next - at} * 2;
                at = next;
            }
            ++share;
        }
        pieces.push_back({at, s.end, share, i});
        before += size_t{s.end - at} * 2;
    }
    return pieces;
}

// Backs the whole pages of [from, to) that are not in [movedFrom, movedTo).
void backOutside(uint8_t* from, uint8_t* to, uint8_t* movedFrom, uint8_t* movedTo) {
    if (movedFrom >= movedTo) {
        ostra::platform::populatePages(from, static_cast<size_t>(to - from));
        return;
    }
    if (from < movedFrom) ostra::platform::populatePages(from, static_cast<size_t>(std::min(to, movedFrom) - from));
    if (to > movedTo) {
        uint8_t* at = std::max(from, movedTo);
        ostra::platform::populatePages(at, static_cast<size_t>(to - at));
    }
}

uint32_t absolute(uint64_t at, uint32_t relative) {
    return static_cast<uint32_t>(std::min<uint64_t>(at + relative, UINT32_MAX));
}
}  // namespace

SoundfontFile::SoundfontFile() { gLiveFiles.fetch_add(1, std::memory_order_relaxed); }

SoundfontFile::~SoundfontFile() {
    ostra::platform::releasePages(pages_, pageBytes_);
    gLiveMovedPieces.fetch_sub(movedPieces_, std::memory_order_relaxed);
    gLiveFiles.fetch_sub(1, std::memory_order_relaxed);
}

int SoundfontFile::liveCount() { return gLiveFiles.load(std::memory_order_relaxed); }
uint64_t SoundfontFile::sampleBytesRead() { return gBytesRead.load(std::memory_order_relaxed); }
uint64_t SoundfontFile::samplesDecoded() { return gSamplesDecoded.load(std::memory_order_relaxed); }
uint64_t SoundfontFile::piecesMoved() { return gPiecesMoved.load(std::memory_order_relaxed); }

uint64_t SoundfontFile::unreadRawBytes() const {
    return (uint64_t{rawSamples_} - std::min<uint64_t>(rawSamples_, rawSamplesRead_.load(std::memory_order_relaxed))) * 2;
}

const int16_t* SoundfontFile::sampleData() const {
    if (!pages_ || sampleCount == 0) return nullptr;
    return reinterpret_cast<const int16_t*>(pages_) + kSampleGuardSamples;
}

SampleRefusals SoundfontFile::refusals() const { return publishedRefusals_; }

int SoundfontFile::load(std::basic_string_view<gmpi::MpChar> fileName) {
    // The stamp first: a change while the records are read shows later.
    try {
        path_ = ostra::platform::toPath(fileName);
    } catch (...) {
        return 1;
    }
    std::error_code ec;
    stampSize_ = std::filesystem::file_size(path_, ec);
    if (ec) stampSize_ = ~uint64_t{0};
    stampTime_ = std::filesystem::last_write_time(path_, ec);
    RiffChunkReader reader;
    uint32_t formType = 0;
    const bool opened = reader.open(fileName, formType);
    return loadWith(reader, formType, opened);
}

int SoundfontFile::loadMemory(const uint8_t* bytes, size_t size) {
    try {
        memoryCopy_.assign(bytes, bytes + (bytes ? size : 0));
    } catch (...) {
        return 1;
    }
    RiffChunkReader reader;
    uint32_t formType = 0;
    const bool opened = reader.openMemory(memoryCopy_.data(), memoryCopy_.size(), formType);
    return loadWith(reader, formType, opened);
}

int SoundfontFile::loadWith(RiffChunkReader& reader, uint32_t formType, bool opened) {
    if (!opened || formType != riffFourCc("sfbk")) {
        reader.close();
        return 1;
    }
    const uint32_t sdta = riffFourCc("sdta");
    const uint32_t pdta = riffFourCc("pdta");
    // The sample data is only found here, counted in bytes (SF3 data has any
    // length); loadSamples reads it later, by offset.
    uint32_t smplBytes = 0;
    RiffChunkRequest sampleData{"Sample Data", sdta, riffFourCc("smpl"), nullptr, &smplBytes, 1};
    sampleData.offset = &smplOffset_;
    const RiffChunkRequest requests[] = {
        sampleData,
        {"Preset Headers", pdta, riffFourCc("phdr"), &phdr, &phdrCount, sf2::kPhdrRecordSize},
        {"Preset Bag Headers", pdta, riffFourCc("pbag"), &pbag, &pbagCount, sf2::kBagRecordSize},
        {"Preset Layer Modulators", pdta, riffFourCc("pmod"), &pmod, &pmodCount, sf2::kModRecordSize},
        {"Preset Layers", pdta, riffFourCc("pgen"), &pgen, &pgenCount, sf2::kGenRecordSize},
        {"Instruments", pdta, riffFourCc("inst"), &inst, &instCount, sf2::kInstRecordSize},
        {"Inst Splits", pdta, riffFourCc("ibag"), &ibag, &ibagCount, sf2::kBagRecordSize},
        {"Inst Split Modulators", pdta, riffFourCc("imod"), &imod, &imodCount, sf2::kModRecordSize},
        {"Inst Split Split Gens", pdta, riffFourCc("igen"), &igen, &igenCount, sf2::kGenRecordSize},
        {"Sample Headers", pdta, riffFourCc("shdr"), &shdr, &shdrCount, sf2::kShdrRecordSize},
    };
    for (const auto& r : requests) reader.addRequest(r);
    reader.keepSourceOpen();
    reader.readAll();
    source_ = reader.takeSource();
    smplBytes_ = smplBytes;

    bool anyRaw = false;
    for (uint32_t i = 0; i < shdrCount; ++i) {
        const sf2::SampleHeader h = sf2::SampleHeader::decode(shdr.get() + static_cast<size_t>(i) * sf2::kShdrRecordSize);
        if (h.sfSampleType & kSampleRom) continue;
        if (h.sfSampleType & kSampleCompressed) {
            compressed_ = true;
        } else if (h.dwEnd > h.dwStart) {
            anyRaw = true;
        }
    }
    // A font mixing both kinds keeps its raw data first, where its headers
    // point; the decoded samples follow.
    rawSamples_ = (!compressed_ || anyRaw) ? smplBytes / 2 : 0;
    sampleCount = rawSamples_;
    const uint64_t capacity = std::max<uint64_t>(uint64_t{rawSamples_} + 2 * kSampleGuardSamples,
                                                 compressed_ ? kMaxDecodedFontSamples : 0);
    if (rawSamples_ == 0 && !compressed_) return 0;  // no sample data
    if (capacity * 2 > SIZE_MAX) return 0;
    pageBytes_ = static_cast<size_t>(capacity * 2);
    pages_ = static_cast<uint8_t*>(ostra::platform::reservePages(pageBytes_));
    if (!pages_) {
        pageBytes_ = 0;
        sampleCount = rawSamples_ = 0;  // no memory: nothing plays
        return 0;
    }
    // Small pages, each backed as a span is read (populatePages): large
    // pages would halve a big read's time, but the system may stall for
    // milliseconds to find one, and a load may run on the audio thread.
    if (!commitThrough(rawSamples_)) {
        ostra::platform::releasePages(pages_, pageBytes_);
        pages_ = nullptr;
        pageBytes_ = 0;
        sampleCount = rawSamples_ = 0;
    }
    return 0;
}

bool SoundfontFile::commitThrough(uint64_t samples) {
    // The guards, the reach and a batch gap after the last sample read as silence too.
    const uint64_t bytes = std::min<uint64_t>((samples + 2 * kSampleGuardSamples + kSpanReach + kBatchGap) * 2, pageBytes_);
    if (bytes <= committedBytes_) return true;
    if (!ostra::platform::commitPages(pages_ + committedBytes_, static_cast<size_t>(bytes - committedBytes_))) return false;
    committedBytes_ = static_cast<size_t>(bytes);
    return true;
}

bool SoundfontFile::unchangedOnDisk() const {
    if (path_.empty()) return true;
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path_, ec);
    if (ec || size != stampSize_) return false;
    const auto time = std::filesystem::last_write_time(path_, ec);
    return !ec && time == stampTime_;
}

void SoundfontFile::addRead(uint32_t start, uint32_t end) {
    auto it = read_.upper_bound(start);
    if (it != read_.begin() && std::prev(it)->second >= start) {
        it = std::prev(it);
        start = it->first;
        end = std::max(end, it->second);
        it = read_.erase(it);
    }
    while (it != read_.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = read_.erase(it);
    }
    read_.emplace(start, end);
}

SoundfontFile::SamplesRead SoundfontFile::readSpans(std::vector<SampleSpan> spans, PageReserve* reserve, uint32_t maxMoves) {
    std::lock_guard<std::mutex> lock(loadMutex_);
    if (!pages_ || !source_ || rawSamples_ == 0) return SamplesRead::Ok;
    for (SampleSpan& s : spans) s.end = std::min(s.end, rawSamples_);
    std::sort(spans.begin(), spans.end(), [](const SampleSpan& a, const SampleSpan& b) { return a.start < b.start; });
    // The parts not read before, in file order.
    std::vector<SampleSpan> missing;
    uint32_t from = 0;  // everything below is already listed
    for (const SampleSpan& s : spans) {
        uint32_t at = std::max(s.start, from);
        if (at >= s.end) continue;
        auto it = read_.upper_bound(at);
        if (it != read_.begin() && std::prev(it)->second > at) at = std::prev(it)->second;
        while (at < s.end) {
            if (it == read_.end() || it->first >= s.end) {
                missing.push_back({at, s.end});
                break;
            }
            if (it->first > at) missing.push_back({at, it->first});
            at = std::max(at, it->second);
            ++it;
        }
        from = std::max(from, s.end);
    }
    if (missing.empty()) return SamplesRead::Ok;
    if (!unchangedOnDisk()) return SamplesRead::FileChanged;
    int16_t* base = reinterpret_cast<int16_t*>(pages_) + kSampleGuardSamples;
    // Backing fresh pages and copying from the file cost the system about
    // 0.4 ms per MiB on one thread: a large read (a program change to a big
    // preset, on the audio thread) is cut into pieces read side by side.
    size_t total = 0;
    for (const SampleSpan& m : missing) total += size_t{m.end - m.start} * 2;
    const size_t threads = total > kSharedReadBytes && source_->readsShared()
                               ? std::min(ostra::platform::usableProcessors(), kMaxReadThreads)
                               : 1;
    const size_t shares = threads > 1 ? 2 * threads : 1;
    std::vector<Piece> pieces = cutIntoShares(missing, base, total, shares);
    // Most of that time is backing the pages: a large read takes pages
    // backed beforehand (by the quick loads before it) for the whole pages
    // of its spans, in file order after what its helpers back, as far as
    // the reserve and the caps on moves reach. Those pages hold nothing
    // yet: a page with samples read before, or that a voice may read, lies
    // at least partly in a span read before.
    std::vector<std::pair<uint8_t*, uint8_t*>> moved(missing.size(), {nullptr, nullptr});
    if (reserve && total > kSharedReadBytes) {
        const uintptr_t page = ostra::platform::pageBytes();
        size_t before = 0;  // bytes of the spans so far
        for (size_t i = 0; i < missing.size(); ++i) {
            before += size_t{missing[i].end - missing[i].start} * 2;
            if (before <= (threads - 1) * kBackedByEachHelper) continue;  // backed side by side
            if (movedPieces_ >= maxMoves) break;
            const uintptr_t first = (reinterpret_cast<uintptr_t>(base + missing[i].start) + page - 1) & ~(page - 1);
            const uintptr_t last = reinterpret_cast<uintptr_t>(base + missing[i].end) & ~(page - 1);
            if (last <= first || last - first < kMinMovedBytes) continue;
            if (reserve->held() < kMinMovedBytes) break;
            if (gLiveMovedPieces.fetch_add(1, std::memory_order_relaxed) >= kMaxMovedPieces) {
                gLiveMovedPieces.fetch_sub(1, std::memory_order_relaxed);
                break;
            }
            const size_t n = reserve->take(reinterpret_cast<void*>(first), last - first);
            if (n == 0) {
                gLiveMovedPieces.fetch_sub(1, std::memory_order_relaxed);
                break;  // empty, or busy with another load
            }
            ++movedPieces_;
            gPiecesMoved.fetch_add(1, std::memory_order_relaxed);
            moved[i] = {reinterpret_cast<uint8_t*>(first), reinterpret_cast<uint8_t*>(first + n)};
        }
    }
    // Where each share's pieces begin, and the order the shares are handed
    // out in: every other one first, so that threads working at the same
    // time work apart.
    std::vector<size_t> firstPiece(shares + 1, pieces.size());
    for (size_t j = pieces.size(); j-- > 0;) firstPiece[pieces[j].share] = j;
    for (size_t k = shares; k-- > 0;) firstPiece[k] = std::min(firstPiece[k], firstPiece[k + 1]);
    std::atomic<bool> cutShort{false};
    shareWork(shares, threads, [&](size_t k) {
        const size_t share = k < (shares + 1) / 2 ? 2 * k : 2 * (k - (shares + 1) / 2) + 1;
        for (size_t j = firstPiece[share]; j < firstPiece[share + 1]; ++j) {
            Piece& p = pieces[j];
            if (cutShort.load(std::memory_order_relaxed)) return;  // the file changed: the rest stays unread
            const size_t bytes = size_t{p.end - p.start} * 2;
            backOutside(reinterpret_cast<uint8_t*>(base + p.start), reinterpret_cast<uint8_t*>(base + p.end),
                        moved[p.span].first, moved[p.span].second);
            p.got = source_->readShared(smplOffset_ + uint64_t{p.start} * 2, base + p.start, bytes);
            if (p.got != bytes) {
                cutShort.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    bool whole = true;
    for (const Piece& p : pieces) {
        gBytesRead.fetch_add(p.got, std::memory_order_relaxed);
        if (p.got == size_t{p.end - p.start} * 2) {
            addRead(p.start, p.end);
            rawSamplesRead_.fetch_add(p.end - p.start, std::memory_order_relaxed);
        } else {
            // What did not arrive stays silence; whole samples that did are kept.
            if (p.got % 2) reinterpret_cast<uint8_t*>(base + p.start)[p.got - 1] = 0;
            whole = false;
        }
    }
    return whole ? SamplesRead::Ok : SamplesRead::FileChanged;
}

SoundfontFile::SamplesRead SoundfontFile::decodeSamples(std::vector<uint32_t> headers, std::mutex& publishLock,
                                                        const DecodeLimits& limits) {
    std::lock_guard<std::mutex> lock(loadMutex_);
    if (!compressed_ || !pages_) return SamplesRead::Ok;
    // Header order, whatever order the zones name them in: the layout then
    // depends only on which samples a load decodes.
    std::sort(headers.begin(), headers.end());
    headers.erase(std::unique(headers.begin(), headers.end()), headers.end());
    const sf2::WritableTable<sf2::SampleHeader> table{shdr.get(), shdrCount};

    using Span = std::pair<uint32_t, uint32_t>;
    // Appended after what is there, each in a slot of its claim with a pad
    // of silence after it. The slots are address space until written: a
    // stream that claims more than it yields takes only what it wrote, and
    // that is zeroed again when it is refused.
    const uint64_t first = decodedAny_ ? uint64_t{sampleCount} + kBatchGap : sampleCount;
    const uint64_t ceiling = std::min<uint64_t>(limits.fontSamples, pageBytes_ / 2);
    uint64_t at = first;
    int16_t* base = reinterpret_cast<int16_t*>(pages_) + kSampleGuardSamples;
    std::vector<CompressedStream> streams;
    std::vector<Span> streamSpans;
    size_t groupBytes = 0;
    // Decodes the streams read so far: in groups of bounded size, so that a
    // font whose headers name many long spans never holds them all at once.
    const auto flush = [&] {
        claimStreams(streams, limits);
        std::vector<uint64_t> slots(streams.size(), 0);
        for (size_t j = 0; j < streams.size(); ++j) {
            CompressedStream& s = streams[j];
            if (s.result != CompressedStream::Pending) continue;
            if (at + 2 * kSampleGuardSamples + s.claim + kDecodedSamplePad > ceiling ||
                !commitThrough(at + s.claim + kDecodedSamplePad)) {
                s.result = CompressedStream::OverBudget;
                continue;
            }
            slots[j] = at;
            s.out = base + at;
            at += s.claim + kDecodedSamplePad;
        }
        decodeStreams(streams);
        for (size_t j = 0; j < streams.size(); ++j) {
            const CompressedStream& s = streams[j];
            Decoded d;
            if (s.result == CompressedStream::Decoded) {
                gSamplesDecoded.fetch_add(s.claim, std::memory_order_relaxed);
                d.at = static_cast<uint32_t>(slots[j]);
                d.frames = static_cast<int64_t>(s.claim);
            } else if (s.result == CompressedStream::TooLong) {
                ++refusals_.tooLong;
            } else if (s.result == CompressedStream::OverBudget) {
                ++refusals_.overBudget;
            } else {
                ++refusals_.damaged;
            }
            decoded_[streamSpans[j]] = d;
        }
        streams.clear();
        streamSpans.clear();
        groupBytes = 0;
    };

    std::vector<uint32_t> rewrite;  // headers whose stream is decoded (now or before)
    bool checked = false;
    try {
        for (uint32_t i : headers) {
            sf2::SampleHeader h;
            if (!table.read(i, h) || (h.sfSampleType & kSampleRom) || !(h.sfSampleType & kSampleCompressed)) continue;
            const Span span{h.dwStart, h.dwEnd};
            rewrite.push_back(i);
            if (decoded_.count(span)) continue;  // decoded or refused before, or in this group
            if (!(span.first < span.second && span.second <= smplBytes_)) {
                decoded_.emplace(span, Decoded{});
                ++refusals_.outsideData;
                continue;
            }
            if (!checked) {
                if (!unchangedOnDisk()) return SamplesRead::FileChanged;
                checked = true;
            }
            // A stream starts with the page of its identification header: a
            // span that does not is refused before its bytes are read.
            uint8_t head[64] = {};
            const size_t headBytes = std::min<size_t>(sizeof head, span.second - span.first);
            const size_t gotHead = source_->readAt(smplOffset_ + span.first, head, headBytes);
            gBytesRead.fetch_add(gotHead, std::memory_order_relaxed);
            if (gotHead != headBytes) return SamplesRead::FileChanged;
            const size_t packet = headBytes > 27 ? 27 + size_t{head[26]} : headBytes;
            if (headBytes < 27 || std::memcmp(head, "OggS", 4) != 0 || packet + 7 > headBytes ||
                std::memcmp(head + packet, "\x01vorbis", 7) != 0) {
                decoded_.emplace(span, Decoded{});
                ++refusals_.damaged;
                continue;
            }
            CompressedStream stream;
            stream.bytes.resize(span.second - span.first);
            const size_t got = source_->readAt(smplOffset_ + span.first, stream.bytes.data(), stream.bytes.size());
            gBytesRead.fetch_add(got, std::memory_order_relaxed);
            if (got != stream.bytes.size()) return SamplesRead::FileChanged;
            groupBytes += stream.bytes.size();
            streams.push_back(std::move(stream));
            streamSpans.push_back(span);
            decoded_.emplace(span, Decoded{});  // refused until its group decodes it
            if (groupBytes >= kStreamBytesPerGroup) flush();
        }
        if (!streams.empty()) flush();
    } catch (const std::bad_alloc&) {
        // No memory: what is not decoded keeps its bit and plays no voice.
        for (const Span& span : streamSpans) decoded_[span] = Decoded{};
    }

    std::lock_guard<std::mutex> publish(publishLock);
    publishedRefusals_ = refusals_;
    for (uint32_t i : rewrite) {
        sf2::SampleHeader h;
        table.read(i, h);
        const Decoded& d = decoded_[{h.dwStart, h.dwEnd}];
        if (d.frames < 0) continue;
        h.dwStartloop = absolute(d.at, h.dwStartloop);
        h.dwEndloop = absolute(d.at, h.dwEndloop);
        h.dwStart = d.at;
        h.dwEnd = static_cast<uint32_t>(d.at + static_cast<uint64_t>(d.frames));
        h.sfSampleType = static_cast<uint16_t>(h.sfSampleType & ~kSampleCompressed);
        table.write(i, h);
    }
    if (at > first) {
        sampleCount = static_cast<uint32_t>(at);
        decodedAny_ = true;
    }
    return SamplesRead::Ok;
}

bool SoundfontFile::readSampleBytes(uint32_t start, uint32_t end, std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> lock(loadMutex_);
    if (!source_ || !(start < end && end <= smplBytes_)) return false;
    try {
        out.resize(end - start);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return source_->readAt(smplOffset_ + start, out.data(), out.size()) == out.size();
}

SoundfontFile::SamplesRead SoundfontFile::loadAllSamples(const DecodeLimits& limits) {
    std::vector<uint32_t> all(shdrCount);
    for (uint32_t i = 0; i < shdrCount; ++i) all[i] = i;
    std::mutex unshared;
    if (decodeSamples(std::move(all), unshared, limits) != SamplesRead::Ok) return SamplesRead::FileChanged;
    return readSpans({{0, rawSamples_}});
}
