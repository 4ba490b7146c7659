// Counts what the audio thread allocates or frees: `ostra play` replaces
// the global operator new and delete (rt_watch.cpp, linked into the ostra
// program only) and reports the count in its summary, which the JACK check
// requires to be 0.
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

}  // namespace ostra::cli
