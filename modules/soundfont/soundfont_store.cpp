#include "modules/soundfont/soundfont_store.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "modules/soundfont/compressed_samples.h"
#include "framework/random.h"

namespace {
constexpr int32_t kIdSpace = 32768;

// Takes a file's reference back from a patch; returns the file when that was
// its last one. Under the store's lock.
SoundfontFile* detachFile(SoundfontPatch& patch) {
    SoundfontFile* file = patch.file;
    patch.file = nullptr;
    return (file && --file->referenceCount <= 0) ? file : nullptr;
}

std::vector<SampleSpan> neededSpans(const SoundfontFile& f, const std::vector<SoundfontZone>& zones);
}  // namespace

SoundfontStore& SoundfontStore::instance() {
    static SoundfontStore store;
    return store;
}

SoundfontStore::SoundfontStore(bool backgroundReclaim, PageReserveLimits reserveLimits)
    : table_(new std::atomic<SoundfontStoreEntry*>[kIdSpace]),
      reserveLimits_(reserveLimits),
      reserve_(reserveLimits.capacity),
      backgroundReclaim_(backgroundReclaim) {
    for (size_t i = 0; i < static_cast<size_t>(kIdSpace); ++i) table_[i].store(nullptr, std::memory_order_relaxed);
}

// A lookup counts itself in the counter of the current phase; the reclaimer
// flips the phase and waits for the old counter to empty. A lookup that
// counted itself just as the phase flipped takes the new one, so none is
// ever missed.
SoundfontStore::Lookup::Lookup(const SoundfontStore& store) noexcept : store_(store) {
    for (;;) {
        phase_ = store_.lookupPhase_.load() & 1u;
        store_.lookups_[phase_].fetch_add(1);
        if ((store_.lookupPhase_.load() & 1u) == phase_) return;
        store_.lookups_[phase_].fetch_sub(1);
    }
}

SoundfontStore::Lookup::~Lookup() { store_.lookups_[phase_].fetch_sub(1); }

void SoundfontStore::waitForLookups() {
    std::lock_guard<std::mutex> lock(graceMutex_);
    const uint32_t old = lookupPhase_.fetch_add(1) & 1u;
    while (lookups_[old].load() != 0) std::this_thread::yield();
}

SoundfontStore::~SoundfontStore() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (reclaimer_.joinable()) reclaimer_.join();
    reclaim();
    // Whatever is still referenced goes now; patches free their files.
    entries_.clear();
}

void SoundfontStore::startReclaimer() {
    // Under the lock. Started by the first load, which already runs off the
    // note path, so no release ever starts a thread.
    if (!backgroundReclaim_ || reclaimer_.joinable() || reclaimerFailed_ || stopping_) return;
#if defined(_WIN32)
    // A DLL's own thread cannot be joined while the DLL unloads (the loader
    // lock is held, and at process exit the thread is already gone), so on
    // Windows the next load collects what releases left, as without a thread.
    reclaimerFailed_ = true;
    return;
#endif
    try {
        reclaimer_ = std::thread([this] { reclaimerLoop(); });
    } catch (...) {
        reclaimerFailed_ = true;  // memory is then reclaimed by the next load
    }
}

void SoundfontStore::reclaimerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A release wakes it without the lock, so a wake can come just
        // before the wait: it looks again at least every 50 ms.
        wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_ || !deadFiles_.empty() || released(); });
        if (stopping_) return;
        lock.unlock();
        reclaim();
        lock.lock();
    }
}

void SoundfontStore::reclaim() {
    std::vector<EntryMap::node_type> nodes;
    std::vector<SoundfontFile*> files;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Released and out of the table (a release clears the table just
        // after its count reaches 0: one caught between waits for the next).
        for (auto it = entries_.begin(); it != entries_.end();) {
            const auto next = std::next(it);
            if (gone(*it->second)) nodes.push_back(entries_.extract(it));
            it = next;
        }
        for (auto& node : released_) nodes.push_back(std::move(node));
        released_.clear();
        files.swap(deadFiles_);
    }
    if (nodes.empty() && files.empty()) return;
    // A lock-free lookup (a note's voices) may still read what left the
    // table, its patch and file included: nothing of it changes before the
    // lookups that could see it are done.
    if (!nodes.empty()) waitForLookups();
    {
        // Reference counts of shared files change only under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& node : nodes) {
            if (SoundfontFile* f = detachFile(node.mapped()->patchObject)) files.push_back(f);
        }
    }
    nodes.clear();  // frees patches, zone lists and map nodes, outside the lock
    for (SoundfontFile* f : files) delete f;
    // The reserve holds no more than what the files left have to read.
    reserve_.trim(reserveWanted());
}

size_t SoundfontStore::reserveWanted() {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t want = 0;
    for (const auto& [id, entry] : entries_) {
        const SoundfontFile* f = entry->patchObject.file;
        if (f && !f->stale) want = std::max(want, f->unreadRawBytes());
    }
    return static_cast<size_t>(std::min<uint64_t>(want, reserve_.capacity()));
}

void SoundfontStore::fillReserve() { reserve_.fill(reserveWanted()); }

bool SoundfontStore::gone(const SoundfontStoreEntry& e) const {
    return e.references.load() <= 0 && table_[static_cast<size_t>(e.id)].load() != &e;
}

bool SoundfontStore::released() const {
    if (!released_.empty()) return true;
    for (const auto& [id, entry] : entries_)
        if (gone(*entry)) return true;
    return false;
}

bool SoundfontStore::takeFreeId(int32_t id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return true;
    if (!gone(*it->second)) return false;
    released_.push_back(entries_.extract(it));
    return true;
}

size_t SoundfontStore::idCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& [id, entry] : entries_) n += entry->references.load() > 0 ? 1u : 0u;
    return n;
}

SoundfontStoreEntry* SoundfontStore::findLive(int32_t id) const {
    return id >= 0 && id < kIdSpace ? table_[static_cast<size_t>(id)].load(std::memory_order_acquire) : nullptr;
}

bool SoundfontStore::holdsFile(std::basic_string_view<gmpi::MpChar> fileName) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, entry] : entries_) {
        const SoundfontFile* f = entry->patchObject.file;
        if (f && !f->stale && entry->fileName == fileName) return true;
    }
    return false;
}

int32_t SoundfontStore::findEntry(std::basic_string_view<gmpi::MpChar> fileName, int32_t bank, int32_t patch,
                                  SoundfontFile*& file) {
    // Ascending ids: the same (file, bank, patch) returns its id, and any
    // entry of the same file, as it is on disk, lends its data.
    file = nullptr;
    for (auto& [id, entry] : entries_) {
        SoundfontFile* f = entry->patchObject.file;
        if (!f || f->stale || entry->fileName != fileName) continue;
        if (!file) file = f;
        if (f == file && entry->bank == bank && entry->patch == patch) {
            // An id released to 0 is gone, even before it is reclaimed.
            int32_t n = entry->references.load();
            while (n > 0)
                if (entry->references.compare_exchange_weak(n, n + 1)) return id;
        }
    }
    return -1;
}

bool SoundfontStore::loadSamplesFor(SoundfontFile& file, const std::vector<SoundfontZone>& zones) {
    // Every new patch looks at the file first, even one whose samples an
    // earlier patch read: a font rewritten since is read afresh.
    if (!file.unchangedOnDisk()) return false;
    if (file.compressed()) {
        // The compressed samples the zones name, with their stereo links
        // (a pair decodes together, so a zone pairs the same way whichever
        // patch loaded first).
        std::vector<uint32_t> headers;
        headers.reserve(zones.size() * 2);
        {
            std::lock_guard<std::mutex> lock(mutex_);  // headers are rewritten under it
            for (const SoundfontZone& z : zones) {
                const uint16_t index = z.amount(kGenSampleId);
                headers.push_back(index);
                if (const sf2::SampleHeader* h = file.sampleHeader(index); h && !(h->sfSampleType & kSampleMono)) {
                    headers.push_back(uint32_t{h->wSampleLink});
                }
            }
        }
        if (file.decodeSamples(std::move(headers), mutex_) != SoundfontFile::SamplesRead::Ok) return false;
    }
    std::vector<SampleSpan> spans;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        spans = neededSpans(file, zones);
    }
    return file.readSpans(std::move(spans), &reserve_, reserveLimits_.movesPerFile) == SoundfontFile::SamplesRead::Ok;
}

int32_t SoundfontStore::load(std::basic_string_view<gmpi::MpChar> fileName, int32_t bank, int32_t patch) {
    bool reclaimHere;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reclaimHere = backgroundReclaim_ && reclaimerFailed_;
    }
    if (reclaimHere) reclaim();  // no reclaimer thread: loads collect instead
    const auto started = std::chrono::steady_clock::now();

    // A file found changed on disk is read afresh as a new entry; a file
    // that keeps changing is taken as it reads the last time.
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SoundfontFile* file = nullptr;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            startReclaimer();
            const int32_t id = findEntry(fileName, bank, patch, file);
            if (id >= 0) return id;
            if (file) ++file->referenceCount;  // held by the patch built below
        }
        if (!file) {
            // First time this file is asked for (as it is on disk): its
            // records, without holding the lock.
            file = new (std::nothrow) SoundfontFile;
            if (!file) return -1;
            if (file->load(fileName) != 0) {
                delete file;
                return -1;
            }
            file->referenceCount = 1;
            fresh = true;
        }
        // The patch's zones and the samples they reach, outside the lock:
        // records never change once read, and the file serialises its reads.
        std::unique_ptr<SoundfontStoreEntry> entry;
        bool changed = false;
        try {
            entry = std::make_unique<SoundfontStoreEntry>(-1, gmpi::MpString(fileName), bank, patch, file);
            SoundfontPatch& p = entry->patchObject;
            p.referenceCount = 1;
            entry->references.store(1);
            p.setProgram(0, static_cast<uint16_t>(patch));
            p.setBank(0, static_cast<uint16_t>(bank));
            changed = !loadSamplesFor(*file, p.zones);
            if (!changed) {
                // Where the load took little of its time, pages for a later
                // large read: spread over the quick loads before it, what
                // that read would do at once.
                const size_t want = static_cast<size_t>(std::min<uint64_t>(file->unreadRawBytes(), reserve_.capacity()));
                reserve_.fill(want, started + reserveLimits_.topUpUntil);
            }
        } catch (...) {
            entry.reset();  // out of memory
        }

        std::unique_lock<std::mutex> lock(mutex_);
        const auto discard = [&] {
            // Under the lock: the file's reference back; a file no entry
            // uses is freed off this thread.
            SoundfontFile* unused = nullptr;
            if (entry) {
                unused = detachFile(entry->patchObject);
            } else if (--file->referenceCount <= 0) {
                unused = file;
            }
            if (unused) deadFiles_.push_back(unused);
        };
        const auto leave = [&](int32_t id) {
            const bool wake = !deadFiles_.empty();
            lock.unlock();
            entry.reset();
            if (wake) wake_.notify_one();
            return id;
        };
        if (!entry) {
            try {
                discard();
            } catch (...) {
            }
            return leave(-1);
        }
        if (changed) {
            file->stale = true;
            if (attempt + 1 < kAttempts) {
                discard();
                leave(-1);
                continue;
            }
        }
        if (fresh) {
            // Another thread read the same file meanwhile: theirs is kept.
            SoundfontFile* other = nullptr;
            const int32_t id = findEntry(fileName, bank, patch, other);
            if (id >= 0 || (other && other != file)) {
                discard();
                if (id >= 0) return leave(id);
                leave(-1);
                continue;
            }
        } else {
            SoundfontFile* shared = nullptr;
            if (const int32_t id = findEntry(fileName, bank, patch, shared); id >= 0) {
                discard();
                return leave(id);
            }
        }
        if (entries_.size() >= static_cast<size_t>(kIdSpace)) {
            discard();
            return leave(-1);  // every id is in use
        }
        try {
            int32_t id = ostra::randomInt();
            while (!takeFreeId(id)) id = ostra::randomInt();
            entry->id = id;
            // What its notes read of the file's data, as it is now: later
            // loads only add samples after it.
            entry->sampleData = file->sampleData();
            entry->sampleCount = file->sampleCount;
            SoundfontStoreEntry* published = entry.get();
            entries_.emplace(id, std::move(entry));
            table_[static_cast<size_t>(id)].store(published, std::memory_order_release);  // whole before it is seen
            return leave(id);
        } catch (...) {
            discard();
            return leave(-1);
        }
    }
    return -1;
}

int32_t SoundfontStore::addRef(int32_t id) {
    const Lookup lookup(*this);
    SoundfontStoreEntry* e = findLive(id);
    if (!e) return -1;
    int32_t n = e->references.load();
    while (n > 0)
        if (e->references.compare_exchange_weak(n, n + 1)) return n + 1;
    return -1;  // its last reference went just now
}

int32_t SoundfontStore::release(int32_t id) {
    if (id < 0) return 0;
    {
        const Lookup lookup(*this);
        SoundfontStoreEntry* e = findLive(id);
        if (!e) return -1;
        int32_t n = e->references.load();
        do {
            if (n <= 0) return -1;
        } while (!e->references.compare_exchange_weak(n, n - 1));
        if (n > 1) return n - 1;
        // The last reference: out of the table now (the id may be drawn
        // again), freed off this thread once no lookup can see it.
        table_[static_cast<size_t>(id)].store(nullptr);
    }
    wake_.notify_one();
    return 0;
}

void SoundfontStore::findZones(int32_t id, int channel, int key, int velocity, std::vector<SoundfontZone*>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    SoundfontStoreEntry* e = findLive(id);
    if (!e) {
        out.clear();
        return;
    }
    e->patchObject.findZones(channel, key, velocity, out);
}

const int16_t* SoundfontStore::sampleData(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    SoundfontStoreEntry* e = findLive(id);
    return e && e->patchObject.file ? e->patchObject.file->sampleData() : nullptr;
}

const sf2::SampleHeader* SoundfontStore::sampleHeader(int32_t id, uint32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    SoundfontStoreEntry* e = findLive(id);
    const SoundfontFile* f = e ? e->patchObject.file : nullptr;
    return f ? f->sampleHeader(index) : nullptr;
}

namespace {

// Whether count samples from start lie inside the data.
bool inside(uint64_t start, uint64_t count, uint32_t sampleCount) { return start + count <= sampleCount; }

// The sample that plays beside header (sample index) as the other channel of
// a pair, or null for a mono voice. A left or right sample's link counts only
// when it names a sample of the opposite side, not in ROM (nor compressed and
// left undecoded), inside the data,
// that links back: fonts such as FluidR3_GM leave link 0 in every header, and
// pairing by it alone played a stranger's sample as the other channel. A
// "linked" (8) sample keeps its link as written. Anything else plays its own
// sample alone, panned as its zone says.
const sf2::SampleHeader* stereoPartner(const SoundfontFile& f, uint32_t sampleCount, uint32_t index, const sf2::SampleHeader& header) {
    const uint16_t type = header.sfSampleType;
    if (type & kSampleMono) return nullptr;
    const sf2::SampleHeader* partner = f.sampleHeader(header.wSampleLink);
    if (!partner || (partner->sfSampleType & (kSampleRom | kSampleCompressed))) return nullptr;
    if (type & kSampleLinked) return partner;
    const uint16_t side = type & (kSampleLeft | kSampleRight);
    const uint16_t partnerSide = partner->sfSampleType & (kSampleLeft | kSampleRight);
    const bool opposite = (side == kSampleLeft && partnerSide == kSampleRight) ||
                          (side == kSampleRight && partnerSide == kSampleLeft);
    if (!opposite || partner->wSampleLink != index) return nullptr;
    if (partner->dwStart >= partner->dwEnd || partner->dwEnd > sampleCount) return nullptr;
    return partner;
}

// Where a zone plays in the sample data, as indices.
struct VoiceLayout {
    const sf2::SampleHeader* sample = nullptr;
    const sf2::SampleHeader* partner = nullptr;
    uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    int32_t partnerOffset = 0;
    uint8_t loopMode = 0;
};

// The layout of zone z within the first sampleCount samples; false when the
// zone cannot play safely.
bool layoutOf(const SoundfontFile& f, uint32_t sampleCount, const SoundfontZone& z, VoiceLayout& out) {
    const sf2::SampleHeader* header = f.sampleHeader(z.amount(kGenSampleId));
    // A compressed sample still marked so failed to decode: it never plays as raw data.
    if (!header || (header->sfSampleType & (kSampleRom | kSampleCompressed))) return false;

    const sf2::SampleHeader* sample = header;
    const sf2::SampleHeader* partner = stereoPartner(f, sampleCount, z.amount(kGenSampleId), *header);
    if (partner && (header->sfSampleType & kSampleLeft)) std::swap(sample, partner);

    const auto gen = [&z](int g) { return static_cast<uint32_t>(static_cast<int32_t>(z.generators[g])); };
    // 32-bit sums, taken as unsigned sample indices.
    const uint32_t start = sample->dwStart + gen(kGenStartAddrsOffset) + 32768u * gen(kGenStartAddrsCoarseOffset);
    uint32_t loopStart = sample->dwStartloop + gen(kGenStartloopAddrsOffset) + 32768u * gen(kGenStartloopAddrsCoarseOffset);
    uint32_t loopEnd = sample->dwEndloop + gen(kGenEndloopAddrsOffset) + 32768u * gen(kGenEndloopAddrsCoarseOffset);
    const uint32_t end = sample->dwEnd + gen(kGenEndAddrsOffset) + 32768u * gen(kGenEndAddrsCoarseOffset);

    if (start >= end || end > sampleCount) return false;
    const uint32_t length = end - start;

    int32_t partnerOffset = 0;
    if (partner) {
        // The partner plays the same span shifted by partnerOffset; without
        // room for it, the first sample plays alone.
        const int64_t offset = static_cast<int64_t>(partner->dwStart) - static_cast<int64_t>(sample->dwStart);
        const int64_t partnerStart = static_cast<int64_t>(start) + offset;
        if (offset < INT32_MIN || offset > INT32_MAX || partnerStart < 0 ||
            !inside(static_cast<uint64_t>(partnerStart), length, sampleCount)) {
            partner = nullptr;
        } else {
            partnerOffset = static_cast<int32_t>(offset);
        }
    }

    uint8_t loopMode = static_cast<uint8_t>(z.generators[kGenSampleModes] & 3);
    if ((loopMode & 1) && !(start <= loopStart && loopStart < loopEnd && loopEnd <= end)) {
        loopMode &= 2;  // loop points out of order or outside the sample: play once
        loopStart = start;
    }
    if (!(loopMode & 1)) {
        loopEnd = end;
        if (loopStart < start || loopStart > end) loopStart = start;
    }
    out = {sample, partner, start, end, loopStart, loopEnd, partnerOffset, loopMode};
    return true;
}

// Fills v from zone z of an entry, with the sample data as the entry was
// published; false when the zone cannot play safely.
bool makeVoice(const SoundfontFile& f, const SoundfontStoreEntry& e, const SoundfontZone& z, SampleVoice& v) {
    const int16_t* base = e.sampleData;
    if (!base) return false;  // no sample data: nothing can play
    VoiceLayout l;
    if (!layoutOf(f, e.sampleCount, z, l)) return false;

    v = SampleVoice{};
    v.sample = l.sample;
    v.partner = l.partner;
    v.position = base + l.start;
    if (l.partner) {
        v.partnerOffset = l.partnerOffset;
        v.partnerPosition = v.position + l.partnerOffset;
    }
    v.loopMode = l.loopMode;
    v.loopStart = base + l.loopStart;
    v.loopEnd = base + l.loopEnd;
    v.end = base + l.end;
    v.limit = std::min(v.end, v.loopEnd);

    const float angle = static_cast<float>(z.generators[kGenPan]) * 0.001f * 1.5707964f + 0.7853982f;
    v.rightGain = std::sin(angle) + 0.000001f;
    v.leftGain = std::cos(angle) + 0.000001f;
    return true;
}

// Everything the voices of these zones read: each stream's play range with
// kSpanReach samples on either side. Under the lock.
std::vector<SampleSpan> neededSpans(const SoundfontFile& f, const std::vector<SoundfontZone>& zones) {
    std::vector<SampleSpan> spans;
    spans.reserve(zones.size() * 2);
    const auto add = [&spans](int64_t start, int64_t end) {
        const int64_t from = std::max<int64_t>(start - kSpanReach, 0);
        const int64_t to = std::min<int64_t>(end + kSpanReach, UINT32_MAX);
        if (from < to) spans.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to)});
    };
    VoiceLayout l;
    for (const SoundfontZone& z : zones) {
        if (!layoutOf(f, f.sampleCount, z, l)) continue;
        add(l.start, l.end);
        if (l.partner) add(int64_t{l.start} + l.partnerOffset, int64_t{l.end} + l.partnerOffset);
    }
    return spans;
}

}  // namespace

void SoundfontStore::buildVoices(int32_t id, int channel, int key, int velocity,
                                 std::vector<SoundfontZone*>& zones, std::vector<SampleVoice>& voices) {
    // No lock: a note never waits behind a load (see the threading note).
    const Lookup lookup(*this);
    SoundfontStoreEntry* e = findLive(id);
    if (!e || !e->patchObject.file) {
        zones.clear();
        voices.clear();
        return;
    }
    // Matching zones, last appended first, each making a voice when it can
    // play safely, up to kMaxVoicesPerNote: with the callers' reserve the
    // lists never grow on the audio thread.
    zones.clear();
    voices.clear();
    SoundfontPatch& patch = e->patchObject;
    const SoundfontFile& f = *patch.file;
    SampleVoice v;
    for (size_t i = patch.zones.size(); i-- > 0 && voices.size() < kMaxVoicesPerNote;) {
        SoundfontZone& z = patch.zones[i];
        if (!SoundfontPatch::matches(z, channel, key, velocity) || !makeVoice(f, *e, z, v)) continue;
        zones.push_back(&z);
        voices.push_back(v);
    }
}

size_t SoundfontStore::zoneCount(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    SoundfontStoreEntry* e = findLive(id);
    return e ? e->patchObject.zones.size() : 0;
}

SampleRefusals SoundfontStore::refusedSamples(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    SoundfontStoreEntry* e = findLive(id);
    return e && e->patchObject.file ? e->patchObject.file->refusals() : SampleRefusals{};
}

void SoundfontStore::setGuiPresent(int32_t present) { guiPresent_.store(present, std::memory_order_relaxed); }
int32_t SoundfontStore::isGuiPresent() const { return guiPresent_.load(std::memory_order_relaxed); }

soundfontUser::soundfontUser() {
    zones.reserve(kReservedVoices);
    voices.reserve(kReservedVoices);
}

soundfontUser::~soundfontUser() = default;

void soundfontUser::buildVoices(int channel, int key, int velocity) {
    SoundfontStore::instance().buildVoices(sampleId, channel, key, velocity, zones, voices);
}
