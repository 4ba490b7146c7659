// The shared sample store: ids and reference counts, file sharing and
// freeing, voice building and its safety on broken fonts, threads, and a
// real font when one is installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "modules/soundfont/riff_chunk_reader.h"
#include "modules/soundfont/soundfont_store.h"
#include "tests/soundfont/font_presets.h"
#include "tests/soundfont/sf2_builder.h"

using namespace sf2test;

namespace {

struct Note {
    std::vector<SoundfontZone*> zones;
    std::vector<SampleVoice> voices;
};

Note build(SoundfontStore& store, int32_t id, int key, int velocity = 100) {
    Note n;
    store.buildVoices(id, 0, key, velocity, n.zones, n.voices);
    EXPECT_EQ(n.zones.size(), n.voices.size());
    return n;
}

// Every sample a kernel can reach (s[-3] .. s[+4] around each position a
// voice plays) lies inside the data plus its guard samples.
void expectReachInside(const SampleVoice& v, const int16_t* base, uint32_t sampleCount, const std::string& what) {
    const int16_t* lo = base - kSampleGuardSamples;
    const int16_t* hi = base + sampleCount + kSampleGuardSamples;
    EXPECT_LT(v.position, v.end) << what;
    EXPECT_GE(v.position - 3, lo) << what;
    EXPECT_LE(v.end + 3, hi) << what;
    EXPECT_GE(v.position, base) << what;
    EXPECT_LE(v.end, base + sampleCount) << what;
    EXPECT_EQ(v.limit, std::min(v.end, v.loopEnd)) << what;
    if (v.loopMode & 1) {
        EXPECT_LE(v.position, v.loopStart) << what;
        EXPECT_LT(v.loopStart, v.loopEnd) << what;
        EXPECT_LE(v.loopEnd, v.end) << what;
    }
    if (v.partner) {
        EXPECT_EQ(v.partnerPosition, v.position + v.partnerOffset) << what;
        EXPECT_GE(v.partnerPosition, base) << what;
        EXPECT_LE(v.end + v.partnerOffset, base + sampleCount) << what;
    }
}

class SoundfontStoreTest : public ::testing::Test {
protected:
    SoundfontStore store{false};  // frees only on reclaim(), for exact counts
    const int baseline = SoundfontFile::liveCount();
    gmpi::MpString write(const Bytes& bytes, const char* name) {
        gmpi::MpString p = writeTemp(bytes, std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" + name);
        paths.push_back(p);
        return p;
    }
    void TearDown() override {
        for (const auto& p : paths) std::filesystem::remove(ostra::platform::toPath(p));
    }
    std::vector<gmpi::MpString> paths;
};

TEST_F(SoundfontStoreTest, ReferenceCountsAndIds) {
    const auto path = write(basicFont().build(), "font.sf2");
    const int32_t a = store.load(path, 0, 0);
    ASSERT_GE(a, 0);
    ASSERT_LE(a, 32767);
    EXPECT_EQ(store.load(path, 0, 0), a);
    EXPECT_EQ(store.addRef(a), 3);
    EXPECT_EQ(store.release(a), 2);
    EXPECT_EQ(store.release(a), 1);
    EXPECT_EQ(store.release(a), 0);
    EXPECT_EQ(store.idCount(), 0u);
    EXPECT_EQ(store.addRef(a), -1);
    EXPECT_EQ(store.release(a), -1);
    EXPECT_EQ(store.release(-1), 0);
    EXPECT_EQ(store.sampleData(a), nullptr);
    EXPECT_EQ(store.sampleHeader(a, 0), nullptr);
    EXPECT_TRUE(build(store, a, 40).voices.empty());

    // A bank and patch the font lacks still give an id, with no voices.
    const int32_t none = store.load(path, 3, 9);
    ASSERT_GE(none, 0);
    EXPECT_TRUE(build(store, none, 60).voices.empty());
    EXPECT_EQ(store.release(none), 0);

    // Not a sound font: -1 and nothing stored.
    EXPECT_EQ(store.load(path + MP_TEXT(".missing"), 0, 0), -1);
    EXPECT_EQ(store.load(write(list("WAVE", chunk("fmt ", Bytes(16, 0)), "RIFF"), "x.wav"), 0, 0), -1);
    EXPECT_EQ(store.idCount(), 0u);
}

TEST_F(SoundfontStoreTest, AFileIsReadOnceAndFreedWithItsLastPatch) {
    Sf2Builder b = basicFont();
    b.presets.push_back({"Other", 1, 0, {{{gen(41, 0)}}}});
    const auto path = write(b.build(), "font.sf2");
    const int32_t a = store.load(path, 0, 0);
    const int32_t c = store.load(path, 0, 1);
    ASSERT_GE(a, 0);
    ASSERT_GE(c, 0);
    EXPECT_NE(a, c);
    EXPECT_EQ(SoundfontFile::liveCount(), baseline + 1);
    EXPECT_EQ(store.sampleData(a), store.sampleData(c));

    // Letter case counts: another name is another file, read again.
    std::string upper = ostra::platform::toUtf8(path);
    upper.replace(upper.size() - 3, 3, "SF2");
    const auto upperPath = ostra::platform::fromUtf8(upper);
    std::filesystem::copy_file(ostra::platform::toPath(path), upper, std::filesystem::copy_options::overwrite_existing);
    paths.push_back(upperPath);
    const int32_t u = store.load(upperPath, 0, 0);
    ASSERT_GE(u, 0);
    EXPECT_NE(u, a);
    EXPECT_EQ(SoundfontFile::liveCount(), baseline + 2);
    EXPECT_EQ(store.release(u), 0);

    // Releasing one preset leaves the other playable on the same data.
    EXPECT_EQ(store.release(a), 0);
    store.reclaim();
    EXPECT_EQ(SoundfontFile::liveCount(), baseline + 1);
    EXPECT_EQ(build(store, c, 40).voices.size(), 1u);
    // The last patch takes the file with it, but not on the releasing call.
    EXPECT_EQ(store.release(c), 0);
    EXPECT_EQ(SoundfontFile::liveCount(), baseline + 1);
    store.reclaim();
    EXPECT_EQ(SoundfontFile::liveCount(), baseline);
}

// Two presets whose samples lie far apart in the data, every sample of
// preset A being `value`, of preset B value + 1.
Sf2Builder spreadFont(int16_t value) {
    Sf2Builder b;
    b.data.assign(20000, 0);
    for (uint32_t i = 100; i < 600; ++i) b.data[i] = value;
    for (uint32_t i = 15000; i < 15500; ++i) b.data[i] = static_cast<int16_t>(value + 1);
    b.samples = {{"a", 100, 600, 200, 500, 44100, 60, 0, 0, 1}, {"b", 15000, 15500, 15100, 15400, 44100, 60, 0, 0, 1}};
    b.instruments = {{"A", {{{gen(53, 0)}}}}, {"B", {{{gen(53, 1)}}}}};
    b.presets = {{"A", 0, 0, {{{gen(41, 0)}}}}, {"B", 1, 0, {{{gen(41, 1)}}}}};
    return b;
}

int16_t firstSample(SoundfontStore& store, int32_t id) {
    const Note n = build(store, id, 60);
    EXPECT_EQ(n.voices.size(), 1u);
    return n.voices.empty() ? INT16_MIN : n.voices[0].position[0];
}

TEST_F(SoundfontStoreTest, APresetReadsOnlyTheSamplesItsZonesReach) {
    const auto path = write(spreadFont(100).build(), "font.sf2");
    constexpr uint64_t kSpan = (500 + 2 * kSpanReach) * 2;  // bytes of one preset's sample with its reach
    uint64_t before = SoundfontFile::sampleBytesRead();
    const int32_t a = store.load(path, 0, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(SoundfontFile::sampleBytesRead() - before, kSpan);
    EXPECT_EQ(firstSample(store, a), 100);
    EXPECT_EQ(store.sampleData(a)[15000], 0);  // B's samples: not read
    EXPECT_EQ(store.sampleData(a)[100 - kSpanReach - 1], 0);

    // The second preset reads what it adds, once; the first keeps its data.
    before = SoundfontFile::sampleBytesRead();
    const int32_t b = store.load(path, 0, 1);
    EXPECT_EQ(SoundfontFile::sampleBytesRead() - before, kSpan);
    EXPECT_EQ(firstSample(store, b), 101);
    EXPECT_EQ(firstSample(store, a), 100);
    EXPECT_EQ(store.release(b), 0);
    store.reclaim();
    before = SoundfontFile::sampleBytesRead();
    const int32_t again = store.load(path, 0, 1);
    EXPECT_EQ(SoundfontFile::sampleBytesRead(), before);  // the file's entry kept what B read
    EXPECT_EQ(firstSample(store, again), 101);
    EXPECT_EQ(SoundfontFile::liveCount(), baseline + 1);
    store.release(again);
    store.release(a);
}

TEST_F(SoundfontStoreTest, ALargePresetReadInPiecesHoldsExactlyItsSpans) {
    // Over 1 MiB: read in pieces, by several threads where there are
    // processors. Every sample of the spans arrives, the gaps stay silence.
    Sf2Builder b = basicFont();
    b.data.resize(size_t{1} << 20);
    for (size_t i = 0; i < b.data.size(); ++i) b.data[i] = static_cast<int16_t>(i * 7 + 1);
    b.samples[0] = {"mono", 10, 600000, 1000, 590000, 44100, 60, 0, 0, 1};
    b.samples[1] = {"right", 600100, 824000, 600200, 823000, 44100, 60, 0, 2, 2};
    b.samples[2] = {"left", 824100, 1048000, 824200, 1047000, 44100, 60, 0, 1, 4};
    const auto path = write(b.build(), "large.sf2");
    const uint64_t before = SoundfontFile::sampleBytesRead();
    const int32_t id = store.load(path, 0, 0);
    ASSERT_GE(id, 0);
    const std::pair<uint32_t, uint32_t> spans[] = {{0, 600000 + kSpanReach},
                                                   {600100 - kSpanReach, 824000 + kSpanReach},
                                                   {824100 - kSpanReach, 1048000 + kSpanReach}};
    uint64_t bytes = 0;
    for (const auto& [from, to] : spans) bytes += (to - from) * 2;
    EXPECT_EQ(SoundfontFile::sampleBytesRead() - before, bytes);
    const int16_t* data = store.sampleData(id);
    size_t wrong = 0;
    for (uint32_t i = 0; i < b.data.size(); ++i) {
        bool inside = false;
        for (const auto& [from, to] : spans) inside = inside || (i >= from && i < to);
        wrong += data[i] != (inside ? b.data[i] : 0);
    }
    EXPECT_EQ(wrong, 0u);
    store.release(id);
}

// Pages backed ahead (the store's page reserve) and moved into place for a
// large read hold exactly the file's samples, whether the reserve covers the
// read, runs out in the middle of it, meets the cap on moves, holds nothing
// or is filled by the loads themselves; the edge pages a new span shares with
// one read before keep their samples; the reserve's memory goes with the
// last file.
// A small preset (bank 0, patch 0), then one of four 2 MiB samples (patch
// 1), the first of which begins in the last page of the small one's span;
// spans: what each sample's zone reads.
constexpr uint32_t kLongSample = 1u << 20;
// The samples alone: the small one, the four long ones (one zone each in
// `zones`), then `tail` samples no zone plays.
Sf2Builder smallAndLongSamples(uint32_t tail, std::vector<Zone>& zones) {
    Sf2Builder b;
    b.data.resize(1000 + 40000 + 4 * (kLongSample + 100) + tail);
    for (size_t i = 0; i < b.data.size(); ++i) b.data[i] = static_cast<int16_t>(i * 13 + 5);
    b.samples.push_back({"small", 1000, 41000, 1100, 40900, 44100, 60, 0, 0, 1});
    zones.clear();
    for (uint16_t k = 0; k < 4; ++k) {
        const uint32_t start = 41100 + k * (kLongSample + 100);
        b.samples.push_back({"long", start, start + kLongSample, start + 100, start + kLongSample - 100, 44100, 60, 0, 0, 1});
        zones.push_back({{gen(53, static_cast<int16_t>(k + 1))}});
    }
    return b;
}

// What each sample's zone reads.
std::vector<std::pair<uint32_t, uint32_t>> spansOf(const Sf2Builder& b) {
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const Sample& sample : b.samples) spans.push_back({sample.start - kSpanReach, sample.end + kSpanReach});
    return spans;
}

Sf2Builder smallAndLongFont(std::vector<std::pair<uint32_t, uint32_t>>& spans) {
    std::vector<Zone> zones;
    Sf2Builder b = smallAndLongSamples(1000, zones);
    b.instruments = {{"Small", {{{gen(53, 0)}}}}, {"Long", zones}};
    b.presets = {{"Small", 0, 0, {{{gen(41, 0)}}}}, {"Long", 1, 0, {{{gen(41, 1)}}}}};
    spans = spansOf(b);
    return b;
}

// Samples of the data that differ from the file's inside the spans, or from
// silence outside them.
size_t wrongSamples(const int16_t* data, const Sf2Builder& b, const std::vector<std::pair<uint32_t, uint32_t>>& spans) {
    size_t wrong = 0;
    for (uint32_t i = 0; i < b.data.size(); ++i) {
        bool inside = false;
        for (const auto& [from, to] : spans) inside = inside || (i >= from && i < to);
        wrong += data[i] != (inside ? b.data[i] : 0);
    }
    return wrong;
}

TEST_F(SoundfontStoreTest, PagesMovedFromTheReserveHoldTheFilesSamples) {
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    const Sf2Builder b = smallAndLongFont(spans);
    const auto path = write(b.build(), "reserve.sf2");
    constexpr uint32_t kLong = kLongSample;
    uint64_t longBytes = 0;
    for (size_t k = 1; k <= 4; ++k) longBytes += (spans[k].second - spans[k].first) * 2;
    const size_t page = ostra::platform::pageBytes();
    const size_t unread = (b.data.size() - (spans[0].second - spans[0].first)) * 2;
    const bool moves = ostra::platform::canMovePages();  // elsewhere: nothing held, nothing moved

    enum class Moved { Some, One, None };
    struct Case {
        const char* what;
        PageReserveLimits limits;
        bool loadsFill;  // the loads fill the reserve, else the test does
        Moved moved;
        bool emptyAfter;  // the large read takes all it holds
    };
    using std::chrono::seconds;
    const Case cases[] = {
        {"enough", {16u << 20, 1024, seconds(0)}, false, Moved::Some, false},
        {"runs out", {1u << 20, 1024, seconds(0)}, false, Moved::Some, true},
        {"cap on moves", {16u << 20, 1, seconds(0)}, false, Moved::One, false},
        {"none held", {0, 1024, seconds(0)}, false, Moved::None, true},
        {"filled by loads", {16u << 20, 1024, seconds(60)}, true, Moved::Some, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoundfontStore s(false, c.limits);
        const int32_t small = s.load(path, 0, 0);
        ASSERT_GE(small, 0);
        if (!c.loadsFill) {
            EXPECT_EQ(s.reserveHeld(), 0u);
            s.fillReserve();
        }
        const size_t held = s.reserveHeld();
        EXPECT_EQ(held, moves ? std::min(unread, c.limits.capacity) / page * page : 0);

        const uint64_t movedBefore = SoundfontFile::piecesMoved();
        const uint64_t readBefore = SoundfontFile::sampleBytesRead();
        const int32_t big = s.load(path, 0, 1);
        ASSERT_GE(big, 0);
        const uint64_t moved = SoundfontFile::piecesMoved() - movedBefore;
        EXPECT_EQ(SoundfontFile::sampleBytesRead() - readBefore, longBytes);
        if (!moves || c.moved == Moved::None) {
            EXPECT_EQ(moved, 0u);
        } else if (c.moved == Moved::One) {
            EXPECT_EQ(moved, 1u);
        } else {
            EXPECT_GE(moved, 1u);
        }
        if (c.emptyAfter || !moves) {
            EXPECT_LT(s.reserveHeld(), kMinMovedBytes);
        } else {
            EXPECT_LT(s.reserveHeld(), held);
            EXPECT_GE(s.reserveHeld(), held - 4 * (size_t{kLong} * 2));
        }

        ASSERT_EQ(s.sampleData(big), s.sampleData(small));
        EXPECT_EQ(wrongSamples(s.sampleData(big), b, spans), 0u);
        EXPECT_EQ(build(s, big, 60).voices.size(), 4u);

        s.release(small);
        s.release(big);
        s.reclaim();
        EXPECT_EQ(s.reserveHeld(), 0u);  // no file left to read for
    }
}

#if defined(__linux__)
// What the process has backed (VmRSS) and locked of it (smaps_rollup), in
// bytes; and the same for the mappings that meet [from, to).
struct Resident {
    uint64_t backed = 0, locked = 0;
};
uint64_t kibField(const std::string& line) { return std::stoull(line.substr(line.find(':') + 1)) * 1024; }
Resident processResident() {
    Resident r;
    std::string line;
    for (std::ifstream status("/proc/self/status"); std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) r.backed = kibField(line);
    for (std::ifstream rollup("/proc/self/smaps_rollup"); std::getline(rollup, line);)
        if (line.rfind("Locked:", 0) == 0) r.locked = kibField(line);
    return r;
}
Resident residentIn(const void* from, const void* to) {
    Resident r;
    bool inside = false;
    std::string line;
    for (std::ifstream smaps("/proc/self/smaps"); std::getline(smaps, line);) {
        unsigned long begin, end;
        char dash;
        if (std::istringstream(line) >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin < reinterpret_cast<uintptr_t>(to) && end > reinterpret_cast<uintptr_t>(from);
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            r.backed += kibField(line);
        } else if (inside && line.rfind("Locked:", 0) == 0) {
            r.locked += kibField(line);
        }
    }
    return r;
}

// A process that locks its memory, present and future, as a live host may
// (mlockall): a load backs the pages its preset reads and locks them, not
// the file's whole sample array; pages the reserve backs ahead and moves in
// arrive locked, the second time round too (after a move, where the moved
// pages were); and the reserve's memory (and the helper threads' stacks)
// still goes with the last file. Run
// in a child process: the locking cannot be undone for the tests after it.
TEST(SoundfontStoreLockedMemory, ALockedProcessBacksAndLocksOnlyWhatItReads) {
    // A small preset (patch 0), two of two 2 MiB samples each (patches 1
    // and 2), and 48 MiB of samples no preset plays.
    constexpr uint32_t kLong = kLongSample, kUnplayed = 24u << 20;
    std::vector<Zone> zones;
    Sf2Builder b = smallAndLongSamples(kUnplayed, zones);
    b.instruments = {{"Small", {{{gen(53, 0)}}}}, {"A", {zones[0], zones[1]}}, {"B", {zones[2], zones[3]}}};
    b.presets = {{"Small", 0, 0, {{{gen(41, 0)}}}}, {"A", 1, 0, {{{gen(41, 1)}}}}, {"B", 2, 0, {{{gen(41, 2)}}}}};
    const std::vector<std::pair<uint32_t, uint32_t>> spans = spansOf(b);
    const auto path = writeTemp(b.build(), "locked.sf2");
    constexpr uint64_t kMiB = 1 << 20;
    // What the process may hold more once every file is gone (not the
    // reserve's 16 MiB); a sanitizer's allocator keeps what was freed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr uint64_t kSlack = 10 * kMiB;
#else
    constexpr uint64_t kSlack = 4 * kMiB;
#endif
    const uint64_t longRead = 2 * (kLong + 2 * kSpanReach) * 2;  // bytes one long preset reads

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        ::close(report[0]);
        std::ostringstream out;
        const auto check = [&](bool ok, const std::string& what) {
            if (!ok) out << what << "\n";
        };
        const auto mib = [](uint64_t bytes) { return std::to_string(static_cast<double>(bytes) / kMiB) + " MiB"; };
        // Under a sanitizer the present mappings include terabytes of
        // shadow: only the future ones are locked there, and by the system
        // call itself (the sanitizer's mlockall does nothing).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        const bool locked = ::syscall(SYS_mlockall, MCL_FUTURE) == 0;
#else
        const bool locked = ::mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
#endif
        if (!locked) {
            out << "mlockall refused (" << std::strerror(errno) << "): run as root or with an unlimited RLIMIT_MEMLOCK\n";
        } else {
            const Resident start = processResident();
            {
                SoundfontStore s(false, {16u << 20, 1024, std::chrono::microseconds(0)});
                const int32_t small = s.load(path, 0, 0);
                const Resident loaded = processResident();
                check(small >= 0 && s.sampleData(small), "the small preset did not load");
                check(loaded.backed - start.backed < 4 * kMiB,
                      "loading the small preset backed " + mib(loaded.backed - start.backed) + " (the sample array: 56 MiB)");
                s.fillReserve();
                const Resident filled = processResident();
                check(filled.locked - loaded.locked >= 16 * kMiB - kMiB / 2,
                      "filling the reserve's 16 MiB locked " + mib(filled.locked - loaded.locked));
                const uint64_t moved = SoundfontFile::piecesMoved();
                const int32_t first = s.load(path, 0, 1);
                s.fillReserve();  // backs pages again where the first moved out
                const int32_t second = s.load(path, 0, 2);
                check(first >= 0 && second >= 0, "the long presets did not load");
                check(SoundfontFile::piecesMoved() - moved >= 2, "the reserve moved no pages into both long presets");
                if (small >= 0 && first >= 0 && second >= 0) {
                    const int16_t* data = s.sampleData(small);
                    check(wrongSamples(data, b, spans) == 0, "the samples differ from the file's");
                    const Resident font = residentIn(data, data + b.data.size());
                    const uint64_t read = (spans[0].second - spans[0].first) * 2 + 2 * longRead;
                    check(font.backed <= read + kMiB,
                          "the sample array has " + mib(font.backed) + " backed, " + mib(read) + " read");
                    check(font.locked == font.backed,
                          "of the sample array's " + mib(font.backed) + " backed, " + mib(font.locked) + " locked");
                }
                s.release(small);
                s.release(first);
                s.release(second);
                s.reclaim();
                check(s.reserveHeld() == 0, "the reserve holds pages with no file left");
                const Resident end = processResident();
                check(end.backed < start.backed + kSlack,
                      "with no file left the store's memory stays: " + mib(end.backed - start.backed) + " more");
            }
        }
        const std::string text = out.str();
        const bool written = ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
    EXPECT_EQ(text, "");
    std::filesystem::remove(ostra::platform::toPath(path));
}
#endif

TEST_F(SoundfontStoreTest, AFileRewrittenOnDiskIsReadAfreshAsANewEntry) {
    const auto path = write(spreadFont(100).build(), "font.sf2");
    const auto file = ostra::platform::toPath(path);
    const int32_t a = store.load(path, 0, 0);
    ASSERT_GE(a, 0);

    // Rewritten in place, the same size: its modification time tells.
    const auto time = std::filesystem::last_write_time(file);
    write(spreadFont(-7).build(), "font.sf2");
    std::filesystem::last_write_time(file, time + std::chrono::seconds(2));
    const int32_t b = store.load(path, 0, 1);
    ASSERT_GE(b, 0);
    EXPECT_EQ(SoundfontFile::liveCount(), baseline + 2);
    EXPECT_EQ(firstSample(store, b), -6);
    EXPECT_EQ(firstSample(store, a), 100);  // loaded before: keeps its data
    // The same preset again is the new file's, not the entry of the old one.
    const int32_t a2 = store.load(path, 0, 0);
    EXPECT_NE(a2, a);
    EXPECT_EQ(firstSample(store, a2), -7);

    // Cut short (another size): a preset loaded anew reads what is left,
    // safely, even where an earlier patch read its samples already.
    EXPECT_EQ(store.release(a2), 0);
    Bytes cut = spreadFont(5).build();
    cut.resize(cut.size() / 2);
    write(cut, "font.sf2");
    const int32_t c = store.load(path, 0, 0);
    EXPECT_TRUE(c < 0 || build(store, c, 60).voices.empty());
    EXPECT_EQ(firstSample(store, b), -6);
    for (int32_t id : {a, b, c}) store.release(id);
    store.reclaim();
    EXPECT_EQ(SoundfontFile::liveCount(), baseline);
}

TEST_F(SoundfontStoreTest, VoicesOfMonoAndStereoZones) {
    const auto path = write(basicFont().build(), "font.sf2");
    const int32_t id = store.load(path, 0, 0);
    const int16_t* base = store.sampleData(id);
    ASSERT_NE(base, nullptr);

    Note mono = build(store, id, 40);
    ASSERT_EQ(mono.voices.size(), 1u);
    const SampleVoice& m = mono.voices[0];
    EXPECT_EQ(m.sample, store.sampleHeader(id, 0));
    EXPECT_EQ(m.partner, nullptr);
    EXPECT_EQ(m.position, base + 10);
    EXPECT_EQ(m.loopStart, base + 30);
    EXPECT_EQ(m.loopEnd, base + 90);
    EXPECT_EQ(m.end, base + 110);
    EXPECT_EQ(m.limit, base + 90);
    EXPECT_EQ(m.loopMode, 1);
    EXPECT_NEAR(m.leftGain, 1.0f, 1e-5f);  // pan -500 from the global zone
    EXPECT_NEAR(m.rightGain, 0.0f, 1e-5f);

    // The zone names the left sample: the right one comes first.
    Note stereo = build(store, id, 70);
    ASSERT_EQ(stereo.voices.size(), 1u);
    const SampleVoice& s = stereo.voices[0];
    EXPECT_EQ(s.sample, store.sampleHeader(id, 1));
    EXPECT_EQ(s.partner, store.sampleHeader(id, 2));
    EXPECT_EQ(s.partnerOffset, 270 - 150);
    EXPECT_EQ(s.position, base + 150);
    EXPECT_EQ(s.partnerPosition, base + 270);
    EXPECT_EQ(s.loopMode, 0);
    EXPECT_EQ(s.loopEnd, s.end);
    EXPECT_EQ(s.limit, base + 250);
    EXPECT_EQ(s.increment, 0);
    EXPECT_EQ(s.fraction, 0u);
    EXPECT_EQ(store.release(id), 0);
}

TEST_F(SoundfontStoreTest, OffsetsPanAndRomZones) {
    Sf2Builder b = basicFont();
    b.instruments[0].zones = {
        {{gen(0, 2), gen(1, -3), gen(2, 4), gen(3, -5), gen(54, 3), gen(53, 0)}},
        {{gen(53, 3)}},                     // ROM: no voice
        {{gen(17, 0), gen(54, 2), gen(53, 1)}},
    };
    b.samples[1].type = 1;  // mono here
    const int32_t id = store.load(write(b.build(), "font.sf2"), 0, 0);
    const int16_t* base = store.sampleData(id);
    const Note n = build(store, id, 60);
    ASSERT_EQ(n.voices.size(), 2u);
    // Reverse zone order, ROM zone gone from both lists.
    EXPECT_EQ(n.zones[0]->generators[kGenSampleId], 1);
    EXPECT_EQ(n.zones[1]->generators[kGenSampleId], 0);
    const SampleVoice& pan0 = n.voices[0];
    EXPECT_NEAR(pan0.leftGain, 0.70710778f, 1e-6f);
    EXPECT_NEAR(pan0.rightGain, 0.70710778f, 1e-6f);
    EXPECT_EQ(pan0.loopMode, 2);
    EXPECT_EQ(pan0.loopEnd, pan0.end);
    const SampleVoice& off = n.voices[1];
    EXPECT_EQ(off.position, base + 12);
    EXPECT_EQ(off.end, base + 107);
    EXPECT_EQ(off.loopStart, base + 34);
    EXPECT_EQ(off.loopEnd, base + 85);
    EXPECT_EQ(off.loopMode, 3);
}

// Broken fonts: each the smallest change that shows its fault, with what
// the voice for key 40 (mono zone) or 70 (stereo zone) becomes.
TEST_F(SoundfontStoreTest, BrokenSampleReferencesMakeSafeVoices) {
    enum Outcome { NoVoice, Voice, NotLooping, Mono };
    const struct {
        const char* name;
        int key;
        void (*breakIt)(Sf2Builder&);
        Outcome outcome;
    } cases[] = {
        {"intact mono", 40, [](Sf2Builder&) {}, Voice},
        {"intact pair", 70, [](Sf2Builder&) {}, Voice},
        {"header index past shdr", 40, [](Sf2Builder& b) { b.instruments[0].zones[1].gens[2] = gen(53, 99); }, NoVoice},
        {"terminal header", 40, [](Sf2Builder& b) { b.instruments[0].zones[1].gens[2] = gen(53, 4); }, NoVoice},
        {"end past the data", 40, [](Sf2Builder& b) { b.samples[0].end = 401; }, NoVoice},
        {"end exactly at the data's end", 40, [](Sf2Builder& b) { b.samples[0].end = 400; }, Voice},
        {"start at the first sample", 40, [](Sf2Builder& b) { b.samples[0].start = 0; }, Voice},
        {"start after end", 40, [](Sf2Builder& b) { b.samples[0].start = 120; }, NoVoice},
        {"empty sample", 40, [](Sf2Builder& b) { b.samples[0].start = 110; }, NoVoice},
        {"start offset past end", 40, [](Sf2Builder& b) { b.instruments[0].zones[1].gens.insert(b.instruments[0].zones[1].gens.begin(), gen(0, 200)); }, NoVoice},
        {"coarse offset wraps below 0", 40, [](Sf2Builder& b) { b.instruments[0].zones[1].gens.insert(b.instruments[0].zones[1].gens.begin(), gen(4, -1)); }, NoVoice},
        {"end coarse offset past the data", 40, [](Sf2Builder& b) { b.instruments[0].zones[1].gens.insert(b.instruments[0].zones[1].gens.begin(), gen(12, 1)); }, NoVoice},
        {"loop backwards", 40, [](Sf2Builder& b) { b.samples[0].loopStart = 95; }, NotLooping},
        {"loop of zero length", 40, [](Sf2Builder& b) { b.samples[0].loopStart = 90; }, NotLooping},
        {"loop end past end", 40, [](Sf2Builder& b) { b.samples[0].loopEnd = 300; }, NotLooping},
        {"loop start before start", 40, [](Sf2Builder& b) { b.samples[0].loopStart = 5; }, NotLooping},
        {"loop offset far away", 40, [](Sf2Builder& b) { b.instruments[0].zones[1].gens.insert(b.instruments[0].zones[1].gens.begin(), gen(50, 100)); }, NotLooping},
        {"link to a missing partner", 70, [](Sf2Builder& b) { b.samples[2].link = 99; }, Mono},
        {"partner beyond the data", 70, [](Sf2Builder& b) { b.samples[2].start = 330; }, Mono},
        {"partner before the data", 70, [](Sf2Builder& b) {
             b.samples[2].start = 0;
             b.instruments[0].zones[2].gens.insert(b.instruments[0].zones[2].gens.begin(), gen(0, -5));
         }, Mono},
        {"partner in ROM", 70, [](Sf2Builder& b) { b.samples[1].type = 0x8002; }, Mono},
        {"ROM sample", 40, [](Sf2Builder& b) { b.samples[0].type = 0x8001; }, NoVoice},
        {"no sample data", 40, [](Sf2Builder& b) { b.data.clear(); }, NoVoice},
        {"no shdr records", 40, [](Sf2Builder& b) { b.samples.clear(); }, NoVoice},
    };
    int i = 0;
    for (const auto& c : cases) {
        Sf2Builder b = basicFont();
        c.breakIt(b);
        const int32_t id = store.load(write(b.build(), (std::to_string(i++) + ".sf2").c_str()), 0, 0);
        ASSERT_GE(id, 0) << c.name;
        const Note n = build(store, id, c.key);
        ASSERT_EQ(n.voices.size(), c.outcome == NoVoice ? 0u : 1u) << c.name;
        if (c.outcome != NoVoice) {
            const SampleVoice& v = n.voices[0];
            expectReachInside(v, store.sampleData(id), static_cast<uint32_t>(b.data.size()), c.name);
            if (c.outcome == NotLooping) {
                EXPECT_EQ(v.loopMode & 1, 0) << c.name;
                EXPECT_EQ(v.loopEnd, v.end) << c.name;
            }
            EXPECT_EQ(v.partner == nullptr, c.outcome == Mono || c.key == 40) << c.name;
        }
        EXPECT_EQ(store.release(id), 0);
    }
    // A file without any sample data yields no sample data pointer.
    Sf2Builder noData = basicFont();
    noData.data.clear();
    Records r = noData.records();
    r.withSdta = false;
    const int32_t id = store.load(write(Sf2Builder::assemble(r), "nosdta.sf2"), 0, 0);
    EXPECT_EQ(store.sampleData(id), nullptr);
    EXPECT_TRUE(build(store, id, 40).voices.empty());
    store.release(id);
}

// Stereo links: the zone for key 70 names the left sample 2, which links to
// the right sample 1 and back. A link counts only between opposite sides that
// link back (not ROM, inside the data); a "linked" (8) sample keeps its link
// as written; anything else plays its own sample alone with the zone's pan.
TEST_F(SoundfontStoreTest, StereoLinksCountOnlyBetweenOppositeSidesThatLinkBack) {
    enum Outcome { Pair, OwnMono, LinkedAsWritten };
    const struct {
        const char* name;
        void (*change)(Sf2Builder&);
        Outcome outcome;
        uint32_t partnerIndex;  // LinkedAsWritten: the header the link names
    } cases[] = {
        {"intact pair", [](Sf2Builder&) {}, Pair, 1},
        {"every link 0, as in FluidR3_GM", [](Sf2Builder& b) { b.samples[1].link = b.samples[2].link = 0; }, OwnMono, 0},
        {"partner on the same side", [](Sf2Builder& b) { b.samples[1].type = 4; }, OwnMono, 0},
        {"partner is mono", [](Sf2Builder& b) { b.samples[1].type = 1; }, OwnMono, 0},
        {"partner links elsewhere", [](Sf2Builder& b) { b.samples[1].link = 0; }, OwnMono, 0},
        {"partner links to itself", [](Sf2Builder& b) { b.samples[1].link = 1; }, OwnMono, 0},
        {"partner ends past the data", [](Sf2Builder& b) { b.samples[1].end = 401; }, OwnMono, 0},
        {"partner in ROM", [](Sf2Builder& b) { b.samples[1].type = 0x8002; }, OwnMono, 0},
        {"no side bits", [](Sf2Builder& b) { b.samples[2].type = 0; }, OwnMono, 0},
        {"linked type, link 0", [](Sf2Builder& b) { b.samples[2].type = 8, b.samples[2].link = 0; }, LinkedAsWritten, 0},
        {"linked type, link 1", [](Sf2Builder& b) { b.samples[2].type = 8; }, LinkedAsWritten, 1},
    };
    int i = 0;
    for (const auto& c : cases) {
        Sf2Builder b = basicFont();
        c.change(b);
        const int32_t id = store.load(write(b.build(), ("links" + std::to_string(i++) + ".sf2").c_str()), 0, 0);
        const int16_t* base = store.sampleData(id);
        const Note n = build(store, id, 70);
        ASSERT_EQ(n.voices.size(), 1u) << c.name;
        const SampleVoice& v = n.voices[0];
        expectReachInside(v, base, static_cast<uint32_t>(b.data.size()), c.name);
        switch (c.outcome) {
            case Pair:
                EXPECT_EQ(v.sample, store.sampleHeader(id, 1)) << c.name;
                EXPECT_EQ(v.partner, store.sampleHeader(id, 2)) << c.name;
                EXPECT_EQ(v.partnerPosition, base + 270) << c.name;
                break;
            case OwnMono:
                EXPECT_EQ(v.sample, store.sampleHeader(id, 2)) << c.name;
                EXPECT_EQ(v.partner, nullptr) << c.name;
                EXPECT_EQ(v.position, base + 270) << c.name;
                EXPECT_NEAR(v.leftGain, 1.0f, 1e-5f) << c.name;  // the global zone's pan -500
                EXPECT_NEAR(v.rightGain, 0.0f, 1e-5f) << c.name;
                break;
            case LinkedAsWritten:
                EXPECT_EQ(v.sample, store.sampleHeader(id, 2)) << c.name;
                EXPECT_EQ(v.partner, store.sampleHeader(id, c.partnerIndex)) << c.name;
                break;
        }
        EXPECT_EQ(store.release(id), 0);
    }
}

// A hostile font: 8000 preset zones over one instrument of 2000 zones, all
// on every key. Unbounded, it built 16 million zones (2 GB) and a note
// started thousands of voices; now the preset stops at its zone cap and a
// note at its voice cap, and the oscillator's lists stay within their reserve.
Sf2Builder layeredFont(size_t presetZones, size_t instrumentZones) {
    Sf2Builder b;
    b.data.assign(400, 100);
    b.samples = {{"s", 10, 300, 20, 290, 44100, 60, 0, 0, 1}};
    Instrument in{"wide", {}};
    for (size_t i = 0; i < instrumentZones; ++i) in.zones.push_back({{gen(54, 1), gen(53, 0)}});
    b.instruments = {in};
    Preset p{"layers", 0, 0, {}};
    for (size_t i = 0; i < presetZones; ++i) {
        // Every other zone lists its range after the instrument, which
        // narrows every zone built so far.
        if (i % 2) p.zones.push_back({{gen(41, 0), range(43, 0, 127)}});
        else p.zones.push_back({{range(44, 0, 127), gen(41, 0)}});
    }
    b.presets = {p};
    return b;
}

TEST_F(SoundfontStoreTest, LayeringIsBoundedPerPresetAndPerNote) {
    const struct {
        size_t presetZones, instrumentZones, zones, voices;
    } cases[] = {
        {1, 3, 3, 3},
        {2, kMaxVoicesPerNote / 2, kMaxVoicesPerNote, kMaxVoicesPerNote},
        {3, kMaxVoicesPerNote / 2, kMaxVoicesPerNote / 2 * 3, kMaxVoicesPerNote},
        {8000, 2000, kMaxZonesPerPreset, kMaxVoicesPerNote},
    };
    for (const auto& c : cases) {
        const auto path = write(layeredFont(c.presetZones, c.instrumentZones).build(),
                                ("layers" + std::to_string(c.presetZones) + ".sf2").c_str());
        const int32_t id = store.load(path, 0, 0);
        ASSERT_GE(id, 0);
        EXPECT_EQ(store.zoneCount(id), c.zones) << c.presetZones << " x " << c.instrumentZones;
        const Note n = build(store, id, 60);
        EXPECT_EQ(n.voices.size(), c.voices) << c.presetZones << " x " << c.instrumentZones;
        EXPECT_EQ(store.release(id), 0);
    }
}

// Generator records the build reaches per preset are bounded too: an
// instrument of global zones only (nothing to append) referenced by 8000
// preset zones stops after kMaxInstrumentRecordsPerPreset records.
TEST_F(SoundfontStoreTest, InstrumentRecordsVisitedPerPresetAreBounded) {
    Sf2Builder b = layeredFont(8000, 0);
    Instrument globals{"globals", {}};
    for (int i = 0; i < 4000; ++i) globals.zones.push_back({{gen(17, 10), gen(54, 1), gen(17, 20), gen(54, 0)}});
    globals.zones.push_back({{gen(53, 0)}});  // reached only while the budget lasts
    b.instruments = {globals};
    const int32_t id = store.load(write(b.build(), "globals.sf2"), 0, 0);
    ASSERT_GE(id, 0);
    // Each reference visits 4001 zones and 16001 generators; the budget
    // lets whole references through until it runs out.
    const size_t perReference = 4001 + 16001;
    EXPECT_EQ(store.zoneCount(id), kMaxInstrumentRecordsPerPreset / perReference);
    EXPECT_EQ(store.release(id), 0);
}

// The oscillator's base: a note on the hostile font neither grows zones nor
// voices past their reserve (no allocation on the audio thread).
TEST_F(SoundfontStoreTest, ANoteOnAHostileFontKeepsTheReserve) {
    SoundfontStore& shared = SoundfontStore::instance();
    const int32_t id = shared.load(write(layeredFont(8000, 2000).build(), "hostile.sf2"), 0, 0);
    ASSERT_GE(id, 0);
    soundfontUser user;
    const size_t zonesReserve = user.zones.capacity(), voicesReserve = user.voices.capacity();
    const SampleVoice* voicesData = user.voices.data();
    user.sampleId = id;
    for (int key : {0, 60, 127}) {
        user.buildVoices(0, key, 100);
        EXPECT_EQ(user.voices.size(), kMaxVoicesPerNote);
        EXPECT_EQ(user.zones.size(), kMaxVoicesPerNote);
    }
    EXPECT_EQ(user.zones.capacity(), zonesReserve);
    EXPECT_EQ(user.voices.capacity(), voicesReserve);
    EXPECT_EQ(user.voices.data(), voicesData);
    EXPECT_EQ(shared.release(id), 0);
    // The process's reclaimer frees the file; the tests after this one count files.
    for (int i = 0; i < 400 && SoundfontFile::liveCount() != baseline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(SoundfontFile::liveCount(), baseline);
}

TEST(SoundfontStoreThreads, TwoLoadsOfOneFileKeepOneCopy) {
    const auto path = writeTemp(basicFont().build(), "race.sf2");
    const int baseline = SoundfontFile::liveCount();
    for (int round = 0; round < 20; ++round) {
        SoundfontStore store{false};
        int32_t ids[2];
        std::thread t([&] { ids[1] = store.load(path, 0, 0); });
        ids[0] = store.load(path, 0, 0);
        t.join();
        EXPECT_EQ(ids[0], ids[1]);
        store.reclaim();
        EXPECT_EQ(SoundfontFile::liveCount(), baseline + 1);
        EXPECT_EQ(store.release(ids[0]), 1);
        EXPECT_EQ(store.release(ids[0]), 0);
        store.reclaim();
        EXPECT_EQ(SoundfontFile::liveCount(), baseline);
    }
    std::filesystem::remove(ostra::platform::toPath(path));
}

// One thread loads and releases while another builds voices on an id it
// holds (run under ThreadSanitizer too); the reclaimer frees in between.
// Loads on one thread take pages from the reserve while another fills it
// (and a third reads what the first published): each file's samples arrive
// whole, whichever thread backed which page.
TEST(SoundfontStoreThreads, LoadsTakeFromTheReserveWhileAnotherFillsIt) {
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    const Sf2Builder b = smallAndLongFont(spans);
    const gmpi::MpString path = writeTemp(b.build(), "reserve_threads.sf2");
    SoundfontStore store(false, {PageReserve::kCapacity, kMaxMovedPiecesPerFile, std::chrono::microseconds(0)});
    for (int round = 0; round < 6; ++round) {
        const int32_t small = store.load(path, 0, 0);
        ASSERT_GE(small, 0);
        if (round % 2) store.fillReserve();  // else the filler's first steps race the take
        std::atomic<bool> loaded{false};
        std::thread filler([&] {
            while (!loaded.load()) store.fillReserve();
        });
        const int32_t big = store.load(path, 0, 1);
        loaded = true;
        filler.join();
        ASSERT_GE(big, 0);
        EXPECT_EQ(wrongSamples(store.sampleData(big), b, spans), 0u) << "round " << round;
        store.release(small);
        store.release(big);
        store.reclaim();  // the file goes: the next round reads it afresh
    }
    std::filesystem::remove(ostra::platform::toPath(path));
}

TEST(SoundfontStoreThreads, LoadAndReleaseWhileBuildingVoices) {
    Sf2Builder b = basicFont();
    for (uint16_t p = 1; p < 4; ++p) b.presets.push_back({"P", p, 0, {{{gen(41, 0)}}}});
    const auto path = writeTemp(b.build(), "threads.sf2");
    const auto other = writeTemp(basicFont().build(), "threads_other.sf2");
    const int baseline = SoundfontFile::liveCount();
    {
        SoundfontStore store;
        const int32_t held = store.load(path, 0, 0);
        ASSERT_GE(held, 0);
        std::atomic<bool> done{false};
        std::thread loader([&] {
            for (int i = 0; i < 300; ++i) {
                const int32_t id = store.load(i % 2 ? path : other, 0, i % 4);
                EXPECT_GE(id, 0);
                store.release(id);
            }
            done = true;
        });
        soundfontUser user;
        size_t notes = 0;
        while (!done) {
            store.buildVoices(held, 0, 40 + (notes % 40), 100, user.zones, user.voices);
            ASSERT_EQ(user.voices.size(), 1u);
            EXPECT_EQ(user.voices[0].position[0], user.voices[0].sample->dwStart * 10 % 65536);
            ++notes;
        }
        loader.join();
        EXPECT_EQ(store.release(held), 0);
        // The reclaimer frees the rest by itself.
        for (int i = 0; i < 200 && SoundfontFile::liveCount() != baseline; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(SoundfontFile::liveCount(), baseline);
    }
    std::filesystem::remove(ostra::platform::toPath(path));
    std::filesystem::remove(ostra::platform::toPath(other));
}

// A player takes and drops references on ids that another thread loads and
// releases to 0 at the same time: its addRef either gets the id (and can
// build voices from it until its own release) or is told it is gone; the
// last release of either side leaves nothing behind.
TEST(SoundfontStoreThreads, PlayersReferencesRaceTheLastRelease) {
    const auto path = writeTemp(basicFont().build(), "race.sf2");
    const int baseline = SoundfontFile::liveCount();
    {
        SoundfontStore store;
        std::atomic<int32_t> published{-1};
        std::atomic<uint64_t> tries{0};
        std::atomic<bool> done{false};
        std::thread loader([&] {
            for (int i = 0; i < 400; ++i) {
                const int32_t id = store.load(path, 0, i % 3);
                EXPECT_GE(id, 0);
                const uint64_t before = tries;
                published = id;
                // Until the player has tried it at least once; its own
                // reference may then be the id's last, or this release.
                while (tries == before) std::this_thread::yield();
                published = -1;
                store.release(id);
            }
            done = true;
        });
        soundfontUser user;
        size_t taken = 0, gone = 0;
        while (!done) {
            const int32_t id = published;
            if (id < 0) {
                std::this_thread::yield();
                continue;
            }
            const int32_t got = store.addRef(id);
            ++tries;
            if (got < 0) {
                ++gone;
                continue;
            }
            ++taken;
            store.buildVoices(id, 0, 60, 100, user.zones, user.voices);
            for (const SampleVoice& v : user.voices) EXPECT_EQ(v.position[0], v.sample->dwStart * 10 % 65536);
            EXPECT_GE(store.release(id), 0);
        }
        loader.join();
        EXPECT_GT(taken, 0u);
        for (int i = 0; i < 200 && SoundfontFile::liveCount() != baseline; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(SoundfontFile::liveCount(), baseline);
        EXPECT_EQ(store.idCount(), 0u);
        (void)gone;
    }
    std::filesystem::remove(ostra::platform::toPath(path));
}

TEST(SoundfontStoreProcess, OneStoreForTheProcess) {
    EXPECT_EQ(&SoundfontStore::instance(), &SoundfontStore::instance());
    SoundfontStore& store = SoundfontStore::instance();
    store.setGuiPresent(1);
    EXPECT_EQ(store.isGuiPresent(), 1);
    store.setGuiPresent(0);
    EXPECT_EQ(store.isGuiPresent(), 0);
    // soundfontUser builds from the process store.
    const auto path = writeTemp(basicFont().build(), "process.sf2");
    const int baseline = SoundfontFile::liveCount();
    soundfontUser user;
    user.sampleId = store.load(path, 0, 0);
    user.buildVoices(0, 70, 64);
    EXPECT_EQ(user.voices.size(), 1u);
    EXPECT_EQ(user.zones.size(), 1u);
    EXPECT_EQ(store.release(user.sampleId), 0);
    user.buildVoices(0, 70, 64);
    EXPECT_TRUE(user.voices.empty());
    // Freed by the process store's reclaimer, soon.
    for (int i = 0; i < 200 && SoundfontFile::liveCount() != baseline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(SoundfontFile::liveCount(), baseline);
    std::filesystem::remove(ostra::platform::toPath(path));
}

// Debian's timgm6mb-soundfont, when installed: every preset loads, every key
// and velocity builds voices whose reach stays inside the data.
TEST(SoundfontStoreRealFont, TimGM6mbEveryPresetKeyAndVelocity) {
    const char* file = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    ASSERT_TRUE(std::filesystem::exists(file)) << file << " not installed (tools/setup-debian.sh installs it)";
    const auto path = ostra::platform::fromUtf8(file);
    const std::vector<PresetRef> presets = presetsOf(path);
    ASSERT_GE(presets.size(), 100u);  // a General MIDI set

    SoundfontStore store{false};
    const int baseline = SoundfontFile::liveCount();
    std::vector<int32_t> ids;
    size_t presetsWithVoices = 0;
    Note n;
    n.zones.reserve(128), n.voices.reserve(128);
    for (const auto& [bank, program] : presets) {
        const int32_t id = store.load(path, bank, program);
        ASSERT_GE(id, 0);
        ids.push_back(id);
        const int16_t* base = store.sampleData(id);
        ASSERT_NE(base, nullptr);
        bool any = false;
        for (int key = 0; key < 128; ++key) {
            for (int velocity = 0; velocity < 128; ++velocity) {
                store.buildVoices(id, 0, key, velocity, n.zones, n.voices);
                for (const SampleVoice& v : n.voices) {
                    any = true;
                    const int16_t* hi = base + 0x7FFFFFFF / 2;
                    ASSERT_LT(v.position, v.end);
                    ASSERT_GE(v.position, base);
                    ASSERT_LE(v.limit, v.end);
                    ASSERT_LT(v.end, hi);
                }
            }
        }
        presetsWithVoices += any;
    }
    EXPECT_EQ(SoundfontFile::liveCount(), baseline + 1);  // read once
    EXPECT_GT(presetsWithVoices, (presets.size() + 1) / 2);
    for (int32_t id : ids) EXPECT_EQ(store.release(id), 0);
    store.reclaim();
    EXPECT_EQ(SoundfontFile::liveCount(), baseline);
}

}  // namespace
