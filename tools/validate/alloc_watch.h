// What the audio thread does that it must not: heap allocations, frees and
// mutex locks, counted per thread while a watch is open. The validator opens
// a watch around each module's processBlock and pauses it inside the host's
// own callbacks (whose records are the host's business, not the module's).
//
// Sanitizer builds count through the sanitizer allocator's hooks; plain
// builds replace the global allocation functions of the executable. Mutex
// locks are counted by interposing pthread_mutex_lock (not under
// ThreadSanitizer, which owns that function).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostra::validate {

struct WatchCounts {
    static constexpr int kSizes = 16;
    uint64_t allocations = 0;
    size_t sizes[kSizes] = {};  // of the first kSizes allocations
    uint64_t frees = 0;
    uint64_t locks = 0;         // every mutex lock
    uint64_t allowedLocks = 0;  // locks of the mutex range set by allowLocksIn
};

// Opens a watch on this thread (counts start at 0).
void beginWatch() noexcept;
// Closes it and returns what it saw.
WatchCounts endWatch() noexcept;

// While one lives, the open watch ignores this thread's calls.
struct WatchPause {
    WatchPause() noexcept;
    ~WatchPause();
    WatchPause(const WatchPause&) = delete;
    WatchPause& operator=(const WatchPause&) = delete;
};

// Locks of a mutex whose address lies in [begin, begin + size) are counted
// as allowed (the sample store's own mutex).
void allowLocksIn(const void* begin, size_t size) noexcept;

// With true, the first event of each kind inside a watch prints a stack
// trace to stderr (once per kind until reset by the next call).
void traceFirstFault(bool on) noexcept;

// Whether allocations and locks are counted in this build.
bool countsAllocations() noexcept;
bool countsLocks() noexcept;

}  // namespace ostra::validate
