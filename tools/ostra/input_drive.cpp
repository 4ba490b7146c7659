/*
 * Writes host-driven constants into module input buffers block by block, and converts patch sample
 * positions to the rate being run. Asking for a drive marks the set changed, which is what makes
 * the next apply look at it.
 */
#include "tools/ostra/input_drive.h"

#include <algorithm>
#include <cmath>

namespace ostra::cli {

Drive& Drives::operator[](int32_t pin) {
    changed_ = true;
    // Keeps the drives in pin order. An insertion can move the others, so references returned
    // earlier may dangle.
    auto it = std::lower_bound(drives_.begin(), drives_.end(), pin, [](const Drive& d, int32_t p) { return d.pin < p; });
    if (it == drives_.end() || it->pin != pin) {
        it = drives_.insert(it, Drive{});
        it->pin = pin;
    }
    return *it;
}

const Drive* Drives::find(int32_t pin) const {
    for (const Drive& d : drives_)
        if (d.pin == pin) return &d;
    return nullptr;
}

void Drives::apply(host::AudioModule& module, int64_t start, int32_t frames, int32_t maxBlock) {
    // Most blocks of most voices change nothing.
    if (!changed_) return;
    changed_ = false;
    for (Drive& d : drives_) {
        float* b = d.buffer ? d.buffer : (d.buffer = module.input(d.pin));
        // Most blocks change nothing: the buffer is refilled only after a change.
        if (!d.filled) std::fill(b, b + maxBlock, d.current);
        d.filled = true;
        while (!d.changes.empty() && d.changes.front().first < start + frames) {
            const auto [s, v] = d.changes.front();
            d.changes.pop_front();
            // A change at 1010 in a block starting at 1000 gets offset 10, so ten samples keep the
            // old value and the next apply must refill; a late change lands at 0.
            const int32_t offset = static_cast<int32_t>(std::max<int64_t>(s - start, 0));
            std::fill(b + offset, b + frames, v);
            d.current = v;
            d.filled = offset == 0;
            module.queueStreaming(d.pin, false, offset);
        }
        changed_ = changed_ || !d.changes.empty() || !d.filled;
    }
}

Timeline::Timeline(const PatchSpec& patch, float sampleRate)
    : patch_(patch), rate_(sampleRate), ratio_(double(sampleRate) / double(patch.sampleRate)), midi_(patch.midi.size(), 0) {
    // Uses ratio_, set just above: at twice the patch's rate, sample 100 becomes 200.
    total_ = scaled(patch.totalSamples());
}

int64_t Timeline::scaled(int64_t patchSample) const {
    // At the patch's own rate the product and quotient are exact: the same sample.
    return ratio_ == 1.0 ? patchSample : std::llround(double(patchSample) * ratio_);
}

}  // namespace ostra::cli
