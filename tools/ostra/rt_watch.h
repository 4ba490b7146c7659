// Counts what the audio thread allocates or frees, and the locks it takes:
// `ostra play` replaces the global operator new and delete and, on Linux,
// the C library's mutex and read-write lock calls (rt_watch.cpp, linked
// into the ostra program only, which exports them to the plug-in library),
// and reports the counts in its summary, which the JACK checks require to
// be 0.
#pragma once

#include <cstdint>

namespace ostra::cli {

// Marks the calling thread as the audio thread while it lives.
class AudioThreadScope {
public:
    AudioThreadScope() noexcept;
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

uint64_t audioThreadAllocations() noexcept;
uint64_t audioThreadLocks() noexcept;

}  // namespace ostra::cli
