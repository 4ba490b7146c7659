/*
 * Replaces global operator new and delete with versions over malloc and free that count the calls
 * of marked threads. AudioThreadScope sets a thread-local flag, note() tests it on each allocation
 * or non-null delete, and audioThreadAllocations() reads the total shared by all threads. Direct
 * calls to malloc or free are not counted.
 */
#include "tools/ostra/rt_watch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace ostra::cli {
namespace {
thread_local bool onAudioThread = false;
std::atomic<uint64_t> allocations{0};

// Out of line, so that a debugger can stop on it: `break ostra::cli::allocatedOnAudioThread`.
[[gnu::noinline]] void allocatedOnAudioThread() noexcept {
    // Relaxed is enough: the counter orders no other memory.
    allocations.fetch_add(1, std::memory_order_relaxed);
    asm volatile("");
}
inline void note() noexcept {
    if (onAudioThread) allocatedOnAudioThread();
}
void* allocate(std::size_t n) {
    note();
    // malloc(0) may return null, which would pass for failure here, while operator new must return
    // a non-null pointer even for 0 bytes.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* allocateAligned(std::size_t n, std::align_val_t a) {
    note();
    // With an alignment of 64, n = 100 gives a size of 128 and n = 0 gives 64.
    const std::size_t align = static_cast<std::size_t>(a);
    // aligned_alloc wants a whole number of alignments, at least one.
    const std::size_t size = std::max<std::size_t>(1, (n + align - 1) / align) * align;
    if (void* p = std::aligned_alloc(align, size)) return p;
    throw std::bad_alloc();
}
}  // namespace

AudioThreadScope::AudioThreadScope() noexcept { onAudioThread = true; }
// Clears the flag outright, so scopes must not nest on one thread: the inner one would end the
// counting for both.
AudioThreadScope::~AudioThreadScope() { onAudioThread = false; }
uint64_t audioThreadAllocations() noexcept { return allocations.load(); }

}  // namespace ostra::cli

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
    if (p) ostra::cli::note();
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
// Memory from aligned_alloc is released with plain free, so the aligned forms can share the same
// path.
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
