/*
 * Redraws a single stderr line in place from sample counts; a render that ends before its bar
 * first appeared prints nothing.
 */
#include "tools/ostra/progress.h"

#include <cstdio>

namespace ostra::cli {

double Progress::elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count(); }

void Progress::update(int64_t done, int64_t total, bool last) {
    if (!shown_) return;
    const double now = elapsed();
    if (!barShown_ && (now < 1.0 || last)) return;
    // The last call skips this throttle, so a visible bar ends on its final figures.
    if (!last && now - lastDrawn_ < 0.1) return;
    lastDrawn_ = now;
    barShown_ = true;
    constexpr int kWidth = 30;
    const double f = total > 0 ? double(done) / double(total) : 1.0;
    // At f = 0.5, filled is 15: fifteen # and fifteen spaces.
    const int filled = static_cast<int>(f * kWidth);
    std::fprintf(stderr, "\rrendering [%.*s%*s] %3d%%  %.1f / %.1f s", filled, "##############################", kWidth - filled, "",
                 static_cast<int>(f * 100), double(done) / sampleRate_, double(total) / sampleRate_);
    if (last) std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

}  // namespace ostra::cli
