#include "tools/ostra/heap_pages.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define OSTRA_HEAP_PAGES 1
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ostra::cli {

void preferLargeHeapPages(size_t bytes) noexcept {
#if defined(OSTRA_HEAP_PAGES) && defined(MADV_HUGEPAGE)
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const size_t pad = std::clamp<size_t>(bytes, size_t{64} << 20, size_t{512} << 20);
    // The heap grows by the pad at once, and frees do not give it back.
    if (mallopt(M_TOP_PAD, static_cast<int>(pad)) != 1 || mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * pad)) != 1) return;
    // Take blocks (from the heap: below the size malloc maps by itself)
    // until the heap grows, then give them back; the grown part is untouched.
    constexpr size_t kBlock = 64 << 10;
    void* blocks[64];
    int taken = 0;
    const uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
    uintptr_t after = before;
    while (taken < 64 && after == before) {
        blocks[taken] = malloc(kBlock);
        if (!blocks[taken]) break;
        ++taken;
        after = reinterpret_cast<uintptr_t>(sbrk(0));
    }
    const uintptr_t begin = (before + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = after & ~(kLarge - 1);
    if (after > before && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    for (int i = 0; i < taken; ++i) free(blocks[i]);
    // The pad was for this one growth. glibc makes each thread's own heap
    // at least the pad large, and where the process locks its memory (ostra
    // play) every page of it is backed and locked at once: 64 MiB for each
    // thread that reads or decodes a font's samples. Back to glibc's default.
    mallopt(M_TOP_PAD, 128 << 10);
#else
    (void)bytes;
#endif
}

}  // namespace ostra::cli
