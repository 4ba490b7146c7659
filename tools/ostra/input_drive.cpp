#include "tools/ostra/input_drive.h"

#include <algorithm>
#include <cmath>

namespace ostra::cli {

namespace {

// Changes in one block from which a drive streams them (the samples read the
// same either way; fewer are cheaper as static values).
constexpr ptrdiff_t kStreamFrom = 3;

// The block [start, end)'s changes [from, to) into `b`, each filled up to
// the next only, so that a block costs its frames plus its changes.
template <class It>
void fillChanges(float* b, int64_t start, int64_t end, It from, It to) {
    for (It c = from; c != to; ++c) {
        const int32_t offset = static_cast<int32_t>(std::max<int64_t>(c->first - start, 0));
        const int64_t next = c + 1 == to ? end : (c + 1)->first;
        std::fill(b + offset, b + std::max<int64_t>(next - start, offset), c->second);
    }
}

int32_t offsetIn(int64_t sample, int64_t start) { return static_cast<int32_t>(std::max<int64_t>(sample - start, 0)); }

// The module is told of the changes [from, to) (not empty) of the block
// that its buffer now holds. A block of many changes streams from its first
// to its last, where the input holds still again: the module reads the
// samples between as they come instead of starting over at each (the
// samples read the same either way).
template <class It>
void tellChanges(Drive& d, host::AudioModule& module, int64_t start, It from, It to) {
    const It last = to - 1;
    if (to - from >= kStreamFrom) {
        module.queueStreaming(d.pin, true, offsetIn(from->first, start));
    } else {
        for (It c = from; c != last; ++c) module.queueStreaming(d.pin, false, offsetIn(c->first, start));
    }
    module.queueStreaming(d.pin, false, offsetIn(last->first, start));
    d.current = last->second;
    d.filled = offsetIn(last->first, start) == 0;
}
}  // namespace

Drive& Drives::operator[](int32_t pin) {
    changed_ = true;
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
        const int64_t end = start + frames;
        bool more = false;
        if (d.timed) {
            // A module's instances read the same values: the block is
            // filled from them once, and copied into each instance's input.
            TimedValues& t = *d.timed;
            if (t.start != start || t.from != d.timedAt || t.frames != frames) {
                t.start = start;
                t.frames = frames;
                t.from = t.to = d.timedAt;
                while (t.to < t.changes.size() && t.changes[t.to].first < end) ++t.to;
                fillChanges(t.played.data(), start, end, t.changes.begin() + ptrdiff_t(t.from), t.changes.begin() + ptrdiff_t(t.to));
            }
            if (t.to > t.from) {
                const int32_t first = offsetIn(t.changes[t.from].first, start);
                std::copy(t.played.begin() + first, t.played.begin() + frames, b + first);
                tellChanges(d, module, start, t.changes.begin() + ptrdiff_t(t.from), t.changes.begin() + ptrdiff_t(t.to));
            }
            d.timedAt = t.to;
            more = t.to < t.changes.size();
        } else {
            auto to = d.changes.begin();
            while (to != d.changes.end() && to->first < end) ++to;
            if (to != d.changes.begin()) {
                fillChanges(b, start, end, d.changes.begin(), to);
                tellChanges(d, module, start, d.changes.begin(), to);
            }
            d.changes.erase(d.changes.begin(), to);
            more = !d.changes.empty();
        }
        changed_ = changed_ || more || !d.filled;
    }
}

Timeline::Timeline(const PatchSpec& patch, float sampleRate)
    : patch_(patch), rate_(sampleRate), ratio_(double(sampleRate) / double(patch.sampleRate)), midi_(patch.midi.size(), 0) {
    total_ = scaled(patch.totalSamples());
}

int64_t Timeline::scaled(int64_t patchSample) const {
    // At the patch's own rate the product and quotient are exact: the same sample.
    return ratio_ == 1.0 ? patchSample : std::llround(double(patchSample) * ratio_);
}

}  // namespace ostra::cli
