// The process-wide store of loaded sound fonts, keyed by Sample ID. Loaders
// load (file, bank, patch) and get an id; oscillators take references on it
// and build their voices from it at note time.
//
// Threads. Loader audio sides and oscillators call the store from the audio
// processing, loader GUIs from the user-interface thread.
//  - A note takes no lock and never waits behind a load: addRef, release
//    and buildVoices find the id's entry in a table of atomic pointers, one
//    per id, and count atomically. An entry is in the table from the load
//    that makes it until the release that brings its count to 0, and what
//    its voices read never changes meanwhile: its patch's zones, the sample
//    headers they and their stereo partners name (a later load of the same
//    file decodes and rewrites only headers no earlier load tried), and the
//    sample data up to the count the entry was published with (later loads
//    only add samples after it).
//  - The other operations are serialised by one mutex, held only for map
//    lookups and zone scans, never while a file is read or freed:
//  - load reads a new file's records, builds a patch's zones and reads the
//    samples they reach outside the lock, then inserts the patch under the
//    lock; when two threads load the same file at once, the first to insert
//    wins and the other copy is discarded;
//  - release never frees memory: an id whose count drops to 0 leaves the
//    table at once (its id may be drawn again), and the store's reclaimer
//    thread, woken, destroys the patch and, with its last patch, the file,
//    once every lock-free lookup that began before the id left has ended
//    (each counts itself in one of two counters, which the reclaimer flips
//    and waits out). So a 100 MB font is never freed on the audio thread,
//    and a font's memory is gone shortly after its last release.
//    (On Windows there is no such thread, since a DLL cannot join its own
//    thread while it unloads: the next load frees what releases left.)
//  - a load that is done within kReserveTopUpUntil of its start backs
//    pages for later large reads in the rest of that time (a PageReserve,
//    up to 16 MiB, no more than the file has left to read); the reserve
//    never waits for another thread, and gives back what it holds beyond
//    what the loaded files have left to read as releases are reclaimed.
// A loader's audio side (its load, its lookups) may therefore wait for
// another thread's short critical section (microseconds), never for file
// I/O; an oscillator never waits.
//
// Ids: 0..32767, drawn with ostra::randomInt. With 32768 ids in use, load
// returns -1.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/interfaces/mp_types.h"
#include "modules/soundfont/page_reserve.h"
#include "modules/soundfont/sample_voice.h"
#include "modules/soundfont/soundfont_file.h"
#include "modules/soundfont/soundfont_patch.h"

// Voices one note starts at most. The Debian fonts layer at most 8 zones (FluidR3_GM) on
// one key and velocity (see tests/soundfont/debian_fonts_unit_test.cpp);
// a font that layers more plays its last-appended zones.
constexpr size_t kMaxVoicesPerNote = 32;
// A load done sooner than this after it began backs reserve pages until then.
constexpr std::chrono::microseconds kReserveTopUpUntil{1000};

// The page reserve's limits (tests make them small).
struct PageReserveLimits {
    size_t capacity = PageReserve::kCapacity;
    uint32_t movesPerFile = kMaxMovedPiecesPerFile;
    std::chrono::microseconds topUpUntil = kReserveTopUpUntil;
};

struct SoundfontStoreEntry {
    SoundfontStoreEntry(int32_t entryId, gmpi::MpString path, int32_t entryBank, int32_t entryPatch, SoundfontFile* file)
        : id(entryId), fileName(std::move(path)), bank(entryBank), patch(entryPatch), patchObject(file) {}

    int32_t id;
    gmpi::MpString fileName;   // the full path as loaded, compared exactly
    int32_t bank;
    int32_t patch;
    SoundfontPatch patchObject;
    // References on the id, counted without a lock (patchObject's own count
    // is not used by the store); 0: released, waiting to be reclaimed.
    std::atomic<int32_t> references{0};
    // The file's sample data and count when the entry was published: its
    // voices are built from these, never from the file's growing count.
    const int16_t* sampleData = nullptr;
    uint32_t sampleCount = 0;
};

class SoundfontStore {
public:
    // The process's store, created on first use (thread-safe static
    // initialisation), destroyed when the library is unloaded.
    static SoundfontStore& instance();

    // backgroundReclaim false: nothing is freed until reclaim() is called
    // (tests that check memory deterministically).
    explicit SoundfontStore(bool backgroundReclaim = true, PageReserveLimits reserveLimits = {});
    // Destroys every entry, patch and file whatever their counts.
    ~SoundfontStore();
    SoundfontStore(const SoundfontStore&) = delete;
    SoundfontStore& operator=(const SoundfontStore&) = delete;

    // Sample ID with one reference for the caller, or -1 when the file
    // cannot be read as a sound font (or all 32768 ids are in use). A bank
    // and patch the file lacks still give an id, with no zones. The file's
    // records are read once, with its first patch; each patch reads the
    // samples its zones reach that no earlier patch read (soundfont_file.h).
    int32_t load(std::basic_string_view<gmpi::MpChar> fileName, int32_t bank, int32_t patch);
    // Whether a patch of this file (as it is on disk, as far as the store
    // knows) is loaded: a load of another preset of it opens nothing.
    bool holdsFile(std::basic_string_view<gmpi::MpChar> fileName);
    // The new count, or -1 when the id is not in the store.
    int32_t addRef(int32_t id);
    // The remaining count; -1 when the id is not in the store; 0 for a
    // negative id (nothing happens).
    int32_t release(int32_t id);

    // Matching zones of the id's patch, last appended first; empty when the
    // id is not in the store.
    void findZones(int32_t id, int channel, int key, int velocity, std::vector<SoundfontZone*>& out);
    // First sample of the file's data; null when the id is unknown or the
    // file has no sample data. Guard samples lie around it (sample_voice.h).
    const int16_t* sampleData(int32_t id);
    // The index-th sample header; null when the id is unknown or the index
    // is not below the file's header count.
    const sf2::SampleHeader* sampleHeader(int32_t id, uint32_t index);

    // Rebuilds zones and voices for a note: one voice per playable zone,
    // voice i belonging to zone i, at most kMaxVoicesPerNote (the zones
    // appended last win). Zones that cannot play safely (ROM sample, header
    // index past the headers, range outside the sample data, no sample
    // data) are left out of both lists. Audio thread: allocates only when
    // the lists lack capacity (soundfontUser reserves ahead).
    void buildVoices(int32_t id, int channel, int key, int velocity,
                     std::vector<SoundfontZone*>& zones, std::vector<SampleVoice>& voices);

    // Zones of the id's patch (0 when the id is unknown).
    size_t zoneCount(int32_t id);
    // The compressed samples the id's file refused so far (none when the id
    // is unknown).
    SampleRefusals refusedSamples(int32_t id);

    void setGuiPresent(int32_t present);
    int32_t isGuiPresent() const;

    // Frees what releases have left (off the audio thread). The reclaimer
    // thread calls it by itself.
    void reclaim();
    // Backs the page reserve up to what the loaded files have left to read,
    // at most its capacity, without a time limit (tests), and the bytes it
    // holds.
    void fillReserve();
    size_t reserveHeld() const { return reserve_.held(); }
    // Ids currently handed out (tests).
    size_t idCount();

private:
    // A lookup without the lock: while one lives, no entry it may find is
    // freed.
    class Lookup {
    public:
        explicit Lookup(const SoundfontStore& store) noexcept;
        ~Lookup();
        Lookup(const Lookup&) = delete;
        Lookup& operator=(const Lookup&) = delete;

    private:
        const SoundfontStore& store_;
        uint32_t phase_;
    };
    // The id's entry in the table, null when it has none: under the lock or
    // within a Lookup.
    SoundfontStoreEntry* findLive(int32_t id) const;
    // Waits until every Lookup begun before the call has ended (reclaim).
    void waitForLookups();
    // Under the lock: whether no entry holds the id, taking aside one that
    // was released.
    bool takeFreeId(int32_t id);
    // Whether an entry was released and has left the table (under the lock).
    bool gone(const SoundfontStoreEntry& e) const;
    bool released() const;  // under the lock: the reclaimer has work
    // Under the lock: the id of (file, bank, patch) with a new reference,
    // else -1, with file set to a file of that name as it is on disk, if any.
    int32_t findEntry(std::basic_string_view<gmpi::MpChar> fileName, int32_t bank, int32_t patch,
                      SoundfontFile*& file);
    // Outside the lock: decodes and reads what the zones reach; false when
    // the file changed on disk.
    bool loadSamplesFor(SoundfontFile& file, const std::vector<SoundfontZone>& zones);
    void reclaimerLoop();
    void startReclaimer();
    // The most any loaded file has left to read, up to the reserve's capacity.
    size_t reserveWanted();

    std::mutex mutex_;
    using EntryMap = std::map<int32_t, std::unique_ptr<SoundfontStoreEntry>>;
    EntryMap entries_;  // under the lock: every entry not yet reclaimed
    // Per id, its entry while it has references (load publishes, the last
    // release clears it).
    std::unique_ptr<std::atomic<SoundfontStoreEntry*>[]> table_;
    // Released entries whose id a load has drawn again, waiting for the reclaimer.
    std::vector<EntryMap::node_type> released_;
    mutable std::atomic<uint32_t> lookupPhase_{0};
    mutable std::atomic<int32_t> lookups_[2] = {0, 0};
    std::mutex graceMutex_;  // one reclaim waits out the lookups at a time
    std::vector<SoundfontFile*> deadFiles_;  // discarded duplicate loads
    std::atomic<int32_t> guiPresent_{0};
    const PageReserveLimits reserveLimits_;
    PageReserve reserve_;

    const bool backgroundReclaim_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool reclaimerFailed_ = false;
    std::thread reclaimer_;
};

// Base of the sample oscillator: the zones and voices of its current note.
class soundfontUser {
public:
    soundfontUser();
    virtual ~soundfontUser();

    // Rebuilds zones and voices for a new note from the process's store
    // (channel 0, key and velocity 0..127 from the oscillator).
    void buildVoices(int channel, int key, int velocity);

    std::vector<SoundfontZone*> zones;
    std::vector<SampleVoice> voices;
    const float* sincTable = nullptr;  // the oscillator's shared sinc table
    int32_t sampleId = -1;

    // Capacity reserved at construction: buildVoices never makes more than
    // kMaxVoicesPerNote, so no note allocates on the audio thread. No more
    // than that: a voice with its loop seams is over 600 bytes, and a host
    // with an instance per voice keeps this reserve for every one of them.
    static constexpr size_t kReservedVoices = kMaxVoicesPerNote;
    static_assert(kMaxVoicesPerNote <= kReservedVoices, "a note's voices fit the reserve");
};
