/*
 * Counts the heap and lock calls of a thread marked as the audio thread. An AudioThreadScope sets
 * a per-thread flag; the replaced operator new and delete, and on Linux the replaced pthread lock
 * calls, test that flag, add to one of two process-wide counters and go on to the C library's own
 * function. Other threads pay only for the test. The counters grow from program start and are not
 * reset, so the two reading functions return totals.
 */
#include "tools/ostra/rt_watch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace ostra::cli {
namespace {
thread_local bool onAudioThread = false;
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> locks{0};

// Out of line, so that a debugger can stop on it: `break ostra::cli::allocatedOnAudioThread`.
[[gnu::noinline]] void allocatedOnAudioThread() noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    asm volatile("");
}
[[gnu::noinline]] void lockedOnAudioThread() noexcept {
    locks.fetch_add(1, std::memory_order_relaxed);
    asm volatile("");
}
inline void note() noexcept {
    if (onAudioThread) allocatedOnAudioThread();
}
void* allocate(std::size_t n) {
    note();
    // Zero bytes are asked for as one, since malloc(0) may return null, which here would be taken
    // for a failure and thrown.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* allocateAligned(std::size_t n, std::align_val_t a) {
    note();
    // For example, 40 bytes aligned to 32 become (40 + 31) / 32 = 2 units, so 64 bytes; 0 bytes
    // become one unit, 32.
    const std::size_t align = static_cast<std::size_t>(a);
    // aligned_alloc wants a whole number of alignments, at least one.
    const std::size_t size = std::max<std::size_t>(1, (n + align - 1) / align) * align;
    if (void* p = std::aligned_alloc(align, size)) return p;
    throw std::bad_alloc();
}
}  // namespace

AudioThreadScope::AudioThreadScope() noexcept { onAudioThread = true; }
// The flag holds no depth, so scopes on one thread must not nest: the end of the inner one would
// stop the counting for the outer.
AudioThreadScope::~AudioThreadScope() { onAudioThread = false; }
uint64_t audioThreadAllocations() noexcept { return allocations.load(); }
uint64_t audioThreadLocks() noexcept { return locks.load(); }

#if defined(__linux__)
namespace {
// The C library's own, found once. The program exports its replacements
// (tools/CMakeLists.txt), so the plug-in library's locks come here too.
template <class F>
F real(const char* name, std::atomic<F>& cache) noexcept {
    F f = cache.load(std::memory_order_acquire);
    if (!f) {
        // RTLD_NEXT looks past the program's own definition; finding the replacement instead would
        // make it call itself without end. Two threads may get here at once, and then store the
        // same pointer.
        f = reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
        cache.store(f, std::memory_order_release);
    }
    return f;
}
using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
std::atomic<MutexFn> realLock{nullptr}, realTryLock{nullptr};
std::atomic<RwFn> realRead{nullptr}, realWrite{nullptr};
inline void noteLock() noexcept {
    if (onAudioThread) lockedOnAudioThread();
}
}  // namespace
#endif

}  // namespace ostra::cli

#if defined(__linux__)
// Every lock taken on the audio thread is counted, whether it waits or not.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    ostra::cli::noteLock();
    return ostra::cli::real("pthread_mutex_lock", ostra::cli::realLock)(m);
}
extern "C" int pthread_mutex_trylock(pthread_mutex_t* m) {
    // An attempt counts even when the mutex turns out to be busy.
    ostra::cli::noteLock();
    return ostra::cli::real("pthread_mutex_trylock", ostra::cli::realTryLock)(m);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    ostra::cli::noteLock();
    return ostra::cli::real("pthread_rwlock_rdlock", ostra::cli::realRead)(l);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    ostra::cli::noteLock();
    return ostra::cli::real("pthread_rwlock_wrlock", ostra::cli::realWrite)(l);
}
#endif

using ostra::cli::allocate;
using ostra::cli::allocateAligned;

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }

void operator delete(void* p) noexcept {
    // Deleting null frees nothing and is not counted. The array, sized and aligned forms end here
    // too, so one delete counts once; free() takes memory from malloc and aligned_alloc alike.
    if (p) ostra::cli::note();
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
