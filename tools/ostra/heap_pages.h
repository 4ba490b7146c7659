// Large pages for the heap the instances of a patch are made in.
//
// With an instance per voice, every block touches a few cache lines of each
// voice's wrapper, module, voice state and input buffers: with 4 KiB pages
// that is several pages per voice, hundreds of voices overflow the TLB, and
// the page walks (slow in a virtual machine) become a large part of the
// host's time per voice. glibc can put its heap in transparent huge pages
// (the glibc.malloc.hugetlb tunable), but only when set before the program
// starts; this does the same for the part of the heap about to be used.
#pragma once

#include <cstddef>

namespace ostra::cli {

// Makes the heap grow at once by about `bytes` (at least 64 MiB, at most
// 512 MiB: only address space until it is touched) and asks for
// large pages over the new part before anything is written there, once per
// process; later calls do nothing. Linux with glibc only (and not under a
// sanitizer, whose allocator is its own); elsewhere it does nothing. Memory
// is only ever taken as it is touched, except where the process locks its
// memory (ostra play): there the grown part is backed and locked at once,
// the engine's memory prefaulted. The pad serves that one growth only.
void preferLargeHeapPages(size_t bytes) noexcept;

}  // namespace ostra::cli
