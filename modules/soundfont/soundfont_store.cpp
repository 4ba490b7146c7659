#include "modules/soundfont/soundfont_store.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "modules/soundfont/compressed_samples.h"
#include "framework/random.h"

namespace {
constexpr int32_t kIdSpace = 32768;
constexpr int32_t kNeedsFile = -2;

// Takes a file's reference back from a patch; returns the file when that was
// its last one. Under the store's lock.
SoundfontFile* detachFile(SoundfontPatch& patch) {
    SoundfontFile* file = patch.file;
    patch.file = nullptr;
    return (file && --file->referenceCount <= 0) ? file : nullptr;
}
}  // namespace

SoundfontStore& SoundfontStore::instance() {
    static SoundfontStore store;
    return store;
}

SoundfontStore::SoundfontStore(bool backgroundReclaim)
    : table_(new std::atomic<SoundfontStoreEntry*>[kIdSpace]), backgroundReclaim_(backgroundReclaim) {
    for (int32_t i = 0; i < kIdSpace; ++i) table_[i].store(nullptr, std::memory_order_relaxed);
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
        // Reference counts of shared files change only under the lock.
        for (auto& node : nodes) {
            if (SoundfontFile* f = detachFile(node.mapped()->patchObject)) files.push_back(f);
        }
    }
    if (nodes.empty() && files.empty()) return;
    // A note's lookup may still read what left the table: freed after it.
    waitForLookups();
    nodes.clear();  // frees patches, zone lists and map nodes, outside the lock
    for (SoundfontFile* f : files) delete f;
}

bool SoundfontStore::gone(const SoundfontStoreEntry& e) const {
    return e.references.load() <= 0 && table_[e.id].load() != &e;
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
    for (const auto& [id, entry] : entries_) n += entry->references.load() > 0 ? 1 : 0;
    return n;
}

SoundfontStoreEntry* SoundfontStore::findLive(int32_t id) const {
    return id >= 0 && id < kIdSpace ? table_[id].load(std::memory_order_acquire) : nullptr;
}

int32_t SoundfontStore::load(std::basic_string_view<gmpi::MpChar> fileName, int32_t bank, int32_t patch) {
    bool reclaimHere;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reclaimHere = backgroundReclaim_ && reclaimerFailed_;
    }
    if (reclaimHere) reclaim();  // no reclaimer thread: loads collect instead

    std::unique_ptr<SoundfontFile> fresh;
    for (int pass = 0; pass < 2; ++pass) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            startReclaimer();
            const int32_t id = insert(fileName, bank, patch, fresh);
            if (fresh) deadFiles_.push_back(fresh.release());  // another thread's copy won
            const bool wake = !deadFiles_.empty();
            lock.unlock();
            if (wake) wake_.notify_one();
            if (id != kNeedsFile) return id;
        }
        if (pass == 1) break;
        // First time this file is asked for: read it without holding the lock.
        try {
            fresh = std::make_unique<SoundfontFile>();
        } catch (...) {
            return -1;
        }
        if (fresh->load(fileName) != 0) return -1;
    }
    return -1;
}

int32_t SoundfontStore::insert(std::basic_string_view<gmpi::MpChar> fileName, int32_t bank, int32_t patch,
                               std::unique_ptr<SoundfontFile>& fresh) {
    // Ascending ids: the same (file, bank, patch) returns its id, and any
    // entry of the same file lends its data.
    SoundfontFile* file = nullptr;
    for (auto& [id, entry] : entries_) {
        if (entry->fileName != fileName) continue;
        file = entry->patchObject.file;  // valid until reclaimed, which takes this lock
        if (entry->bank == bank && entry->patch == patch) {
            // An id released to 0 is gone, even before it is reclaimed.
            int32_t n = entry->references.load();
            while (n > 0)
                if (entry->references.compare_exchange_weak(n, n + 1)) return id;
        }
    }
    if (!file) {
        if (!fresh) return kNeedsFile;
        file = fresh.release();
    }
    if (entries_.size() >= static_cast<size_t>(kIdSpace)) {
        if (file->referenceCount == 0) deadFiles_.push_back(file);
        return -1;  // every id is in use
    }
    std::unique_ptr<SoundfontStoreEntry> entry;
    try {
        entry = std::make_unique<SoundfontStoreEntry>(-1, gmpi::MpString(fileName), bank, patch, nullptr);
        SoundfontPatch& p = entry->patchObject;
        p.file = file;
        ++file->referenceCount;
        p.referenceCount = 1;
        entry->references.store(1);
        p.setProgram(0, static_cast<uint16_t>(patch));
        p.setBank(0, static_cast<uint16_t>(bank));
        int32_t id = ostra::randomInt();
        while (!takeFreeId(id)) id = ostra::randomInt();
        entry->id = id;
        SoundfontStoreEntry* published = entry.get();
        entries_.emplace(id, std::move(entry));
        table_[id].store(published, std::memory_order_release);  // whole before it is seen
        return id;
    } catch (...) {
        // Out of memory. A file that no entry uses is freed off this thread.
        SoundfontFile* unused = nullptr;
        if (entry) {
            unused = detachFile(entry->patchObject);
        } else if (file->referenceCount == 0) {
            unused = file;
        }
        if (unused) deadFiles_.push_back(unused);
        return -1;
    }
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
        // The last reference: out of the table now, freed off this thread
        // once no lookup can see it.
        table_[id].store(nullptr);
    }
    wake_.notify_one();
    return 0;
}

void SoundfontStore::findZones(int32_t id, int channel, int key, int velocity, std::vector<SoundfontZone*>& out) {
    const Lookup lookup(*this);
    SoundfontStoreEntry* e = findLive(id);
    if (!e) {
        out.clear();
        return;
    }
    e->patchObject.findZones(channel, key, velocity, out);
}

const int16_t* SoundfontStore::sampleData(int32_t id) {
    const Lookup lookup(*this);
    SoundfontStoreEntry* e = findLive(id);
    return e && e->patchObject.file ? e->patchObject.file->sampleData() : nullptr;
}

const SfSampleHeader* SoundfontStore::sampleHeader(int32_t id, uint32_t index) {
    const Lookup lookup(*this);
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
const SfSampleHeader* stereoPartner(const SoundfontFile& f, uint32_t index, const SfSampleHeader& header) {
    const uint16_t type = header.sfSampleType;
    if (type & kSampleMono) return nullptr;
    const SfSampleHeader* partner = f.sampleHeader(header.wSampleLink);
    if (!partner || (partner->sfSampleType & (kSampleRom | kSampleCompressed))) return nullptr;
    if (type & kSampleLinked) return partner;
    const uint16_t side = type & (kSampleLeft | kSampleRight);
    const uint16_t partnerSide = partner->sfSampleType & (kSampleLeft | kSampleRight);
    const bool opposite = (side == kSampleLeft && partnerSide == kSampleRight) ||
                          (side == kSampleRight && partnerSide == kSampleLeft);
    if (!opposite || partner->wSampleLink != index) return nullptr;
    if (partner->dwStart >= partner->dwEnd || partner->dwEnd > f.sampleCount) return nullptr;
    return partner;
}

// Fills v from zone z; false when the zone cannot play safely.
bool makeVoice(const SoundfontFile& f, const SoundfontZone& z, SampleVoice& v) {
    const int16_t* base = f.sampleData();
    if (!base) return false;  // no sample data: nothing can play
    const SfSampleHeader* header = f.sampleHeader(z.amount(kGenSampleId));
    // A compressed sample still marked so failed to decode: it never plays as raw data.
    if (!header || (header->sfSampleType & (kSampleRom | kSampleCompressed))) return false;

    const SfSampleHeader* sample = header;
    const SfSampleHeader* partner = stereoPartner(f, z.amount(kGenSampleId), *header);
    if (partner && (header->sfSampleType & kSampleLeft)) std::swap(sample, partner);

    const auto gen = [&z](int g) { return static_cast<uint32_t>(static_cast<int32_t>(z.generators[g])); };
    // 32-bit sums, taken as unsigned sample indices.
    const uint32_t start = sample->dwStart + gen(kGenStartAddrsOffset) + 32768u * gen(kGenStartAddrsCoarseOffset);
    uint32_t loopStart = sample->dwStartloop + gen(kGenStartloopAddrsOffset) + 32768u * gen(kGenStartloopAddrsCoarseOffset);
    uint32_t loopEnd = sample->dwEndloop + gen(kGenEndloopAddrsOffset) + 32768u * gen(kGenEndloopAddrsCoarseOffset);
    const uint32_t end = sample->dwEnd + gen(kGenEndAddrsOffset) + 32768u * gen(kGenEndAddrsCoarseOffset);

    if (start >= end || end > f.sampleCount) return false;
    const uint32_t length = end - start;

    int32_t partnerOffset = 0;
    if (partner) {
        // The partner plays the same span shifted by partnerOffset; without
        // room for it, the first sample plays alone.
        const int64_t offset = static_cast<int64_t>(partner->dwStart) - static_cast<int64_t>(sample->dwStart);
        const int64_t partnerStart = static_cast<int64_t>(start) + offset;
        if (offset < INT32_MIN || offset > INT32_MAX || partnerStart < 0 ||
            !inside(static_cast<uint64_t>(partnerStart), length, f.sampleCount)) {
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

    v = SampleVoice{};
    v.sample = sample;
    v.partner = partner;
    v.position = base + start;
    if (partner) {
        v.partnerOffset = partnerOffset;
        v.partnerPosition = v.position + partnerOffset;
    }
    v.loopMode = loopMode;
    v.loopStart = base + loopStart;
    v.loopEnd = base + loopEnd;
    v.end = base + end;
    v.limit = std::min(v.end, v.loopEnd);

    const float angle = static_cast<float>(z.generators[kGenPan]) * 0.001f * 1.5707964f + 0.7853982f;
    v.rightGain = std::sin(angle) + 0.000001f;
    v.leftGain = std::cos(angle) + 0.000001f;
    return true;
}

}  // namespace

void SoundfontStore::buildVoices(int32_t id, int channel, int key, int velocity,
                                 std::vector<SoundfontZone*>& zones, std::vector<SampleVoice>& voices) {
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
        if (!SoundfontPatch::matches(z, channel, key, velocity) || !makeVoice(f, z, v)) continue;
        zones.push_back(&z);
        voices.push_back(v);
    }
}

size_t SoundfontStore::zoneCount(int32_t id) {
    const Lookup lookup(*this);
    SoundfontStoreEntry* e = findLive(id);
    return e ? e->patchObject.zones.size() : 0;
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
