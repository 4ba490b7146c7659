/*
 * Counts heap allocations, frees and mutex locks made by one thread between beginWatch and
 * endWatch. The hooks at the end stand in for the malloc family and the pthread mutex functions,
 * or register with the sanitizer runtime, and report to onAllocation, onFree or onLock. Those
 * count only while active() holds, in thread-local state, so both ends of a watch must run on the
 * same thread. The allowed lock range and the tracing switch are shared by the whole process.
 */
#include "tools/validate/alloc_watch.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTRA_SANITIZED 1
#endif
#if __has_feature(thread_sanitizer)
#define OSTRA_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces sanitizers through these macros, Clang through __has_feature, so both are asked.
#define OSTRA_SANITIZED 1
#endif
#if defined(__SANITIZE_THREAD__)
#define OSTRA_TSAN 1
#endif

#if defined(OSTRA_SANITIZED)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" void __sanitizer_print_stack_trace();
#endif

namespace ostra::validate {
namespace {

// Plain thread-locals of the executable: static TLS, no allocation to reach them.
thread_local bool watching = false;
// A depth, not a flag, so that WatchPause objects can nest.
thread_local int paused = 0;
// Set while a trace is printed, since printing may itself allocate or lock and would otherwise be
// counted and re-enter the trace.
thread_local bool inHook = false;
thread_local WatchCounts counts;
thread_local bool tracedAllocation = false, tracedFree = false, tracedLock = false;

const char* allowedBegin = nullptr;
size_t allowedSize = 0;
bool tracing = false;

bool active() noexcept { return watching && paused == 0 && !inHook; }

void printTrace(const char* what) noexcept {
    inHook = true;
    static const char header[] = "ostra-validate: stack of the first ";
    // Raw write calls, as stdio could allocate a buffer or take a lock inside the watched stretch.
    [[maybe_unused]] ssize_t w = ::write(2, header, sizeof header - 1);
    w = ::write(2, what, std::strlen(what));
    w = ::write(2, " inside processBlock:\n", 22);
#if defined(OSTRA_SANITIZED)
    __sanitizer_print_stack_trace();
#else
    void* frames[48];
    const int n = ::backtrace(frames, 48);
    ::backtrace_symbols_fd(frames, n, 2);
#endif
    inHook = false;
}

void onAllocation(size_t size) noexcept {
    if (!active()) return;
    // Sizes are kept for the first kSizes allocations only; the count goes on past them.
    if (counts.allocations < static_cast<uint64_t>(WatchCounts::kSizes)) counts.sizes[counts.allocations] = size;
    ++counts.allocations;
    if (tracing && !tracedAllocation) {
        tracedAllocation = true;
        printTrace("allocation");
    }
}

void onFree() noexcept {
    if (!active()) return;
    ++counts.frees;
    if (tracing && !tracedFree) {
        tracedFree = true;
        printTrace("free");
    }
}

[[maybe_unused]] void onLock(const void* mutex) noexcept {
    if (!active()) return;
    ++counts.locks;
    const char* m = static_cast<const char*>(mutex);
    // An allowed lock is in both locks and allowedLocks, so the locks outside the range are their
    // difference. It never uses up the single lock trace.
    if (allowedBegin && m >= allowedBegin && m < allowedBegin + allowedSize) {
        ++counts.allowedLocks;
    } else if (tracing && !tracedLock) {
        tracedLock = true;
        printTrace("lock");
    }
}

}  // namespace

void beginWatch() noexcept {
    counts = {};
    tracedAllocation = tracedFree = tracedLock = false;
    watching = true;
}

WatchCounts endWatch() noexcept {
    watching = false;
    return counts;
}

WatchPause::WatchPause() noexcept { ++paused; }
WatchPause::~WatchPause() { --paused; }

void allowLocksIn(const void* begin, size_t size) noexcept {
    allowedBegin = static_cast<const char*>(begin);
    allowedSize = size;
}

void traceFirstFault(bool on) noexcept {
#if !defined(OSTRA_SANITIZED)
    if (on) {
        // backtrace loads its unwinder on first use, which allocates.
        void* frames[2];
        // Keeps the warm-up's own allocations out of a watch that is already running.
        inHook = true;
        ::backtrace(frames, 2);
        inHook = false;
    }
#endif
    tracing = on;
}

bool countsAllocations() noexcept { return true; }
bool countsLocks() noexcept {
#if defined(OSTRA_TSAN)
    // The mutex functions are not replaced in this build, so a lock count of 0 says nothing here.
    return false;
#else
    return true;
#endif
}

}  // namespace ostra::validate

// --- the hooks -------------------------------------------------------------

#if defined(OSTRA_SANITIZED)

namespace {
void mallocHook(const volatile void*, size_t size) { ostra::validate::onAllocation(size); }
void freeHook(const volatile void* p) {
    // Freeing null releases nothing and is not counted.
    if (p) ostra::validate::onFree();
}
// Installed before main, so every allocation of the program is seen.
[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
}  // namespace

#else

// The executable's malloc family takes the place of the C library's for the
// whole process (libstdc++'s operator new included), forwarding to glibc.
extern "C" {
// glibc's own entry points: calling malloc from the malloc below would only come back to it.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    ostra::validate::onAllocation(size);
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    ostra::validate::onAllocation(n * size);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    // Counted as one allocation whether or not the block moves, with no matching free.
    ostra::validate::onAllocation(size);
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    ostra::validate::onAllocation(size);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    ostra::validate::onAllocation(size);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    ostra::validate::onAllocation(size);
    void* p = __libc_memalign(alignment, size);
    // posix_memalign reports failure by its return value, and *out keeps its old value.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    if (p) ostra::validate::onFree();
    __libc_free(p);
}
}

#endif

#if !defined(OSTRA_TSAN)
// Every mutex lock of the process passes here first. The C library's own
// functions are found on first use (dlsym takes no pthread mutex).
namespace {
using LockFn = int (*)(pthread_mutex_t*);
LockFn realLock = nullptr, realTryLock = nullptr;
}  // namespace
extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
    // RTLD_NEXT finds the definition after this one, where a plain lookup could return this very
    // function. It is resolved before onLock, whose trace may lock a mutex and enter here again.
    if (!realLock) realLock = reinterpret_cast<LockFn>(::dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    ostra::validate::onLock(m);
    return realLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (!realTryLock) realTryLock = reinterpret_cast<LockFn>(::dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    // An attempt counts even when the mutex turns out to be taken.
    ostra::validate::onLock(m);
    return realTryLock(m);
}
}
#endif
