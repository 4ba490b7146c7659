// The progress bar of a long render, on stderr: drawn once a render has
// taken a second, at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>

namespace ostra::cli {

class Progress {
public:
    // shown: draw at all (the caller has checked that stderr is a terminal).
    Progress(bool shown, float sampleRate) : shown_(shown), sampleRate_(sampleRate) {}
    void update(int64_t done, int64_t total, bool last);
    double elapsed() const;

private:
    bool shown_;
    float sampleRate_;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    double lastDrawn_ = -1.0;
    bool barShown_ = false;
};

}  // namespace ostra::cli
