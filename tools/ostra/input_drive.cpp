#include "tools/ostra/input_drive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace ostra::cli {

void ChangePool::reserve(size_t count) {
    size_t spare = nodes_.size() - inUse_;
    if (spare >= count) return;
    nodes_.reserve(nodes_.size() + (count - spare));
    while (spare++ < count) {
        nodes_.push_back({0, 0.0f, kNone, free_});
        free_ = uint32_t(nodes_.size() - 1);
    }
}

uint32_t ChangePool::take(int64_t sample, float value) {
    if (free_ == kNone) reserve(std::max<size_t>(64, nodes_.size()));
    const uint32_t n = free_;
    free_ = nodes_[n].next;
    nodes_[n] = {sample, value, kNone, kNone};
    ++inUse_;
    return n;
}

void ChangePool::give(uint32_t node) {
    nodes_[node].next = free_;
    free_ = node;
    --inUse_;
}

void Drive::change(int64_t sample, float value) {
    ChangePool& p = *pool;
    while (last != ChangePool::kNone && p[last].sample >= sample) {
        const uint32_t prev = p[last].prev;
        p.give(last);
        last = prev;
    }
    const uint32_t n = p.take(sample, value);
    p[n].prev = last;
    if (last == ChangePool::kNone) first = n;
    else p[last].next = n;
    last = n;
}

std::pair<int64_t, float> Drive::takeFirst() {
    ChangePool& p = *pool;
    const uint32_t n = first;
    const std::pair<int64_t, float> c{p[n].sample, p[n].value};
    first = p[n].next;
    if (first == ChangePool::kNone) last = ChangePool::kNone;
    else p[first].prev = ChangePool::kNone;
    p.give(n);
    return c;
}

namespace {

// Changes in one block from which a drive streams them (the samples read the
// same either way; fewer are cheaper as static values).
constexpr ptrdiff_t kStreamFrom = 3;

int32_t offsetIn(int64_t sample, int64_t start) { return static_cast<int32_t>(std::max<int64_t>(sample - start, 0)); }

// The planned changes of a drive, from a node on, as (sample, value) pairs.
class PlannedIt {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<int64_t, float>;
    using difference_type = ptrdiff_t;
    using pointer = void;
    using reference = value_type;
    struct Arrow {
        value_type v;
        const value_type* operator->() const { return &v; }
    };
    PlannedIt(const ChangePool& pool, uint32_t node) : pool_(&pool), node_(node) {}
    value_type operator*() const { return {(*pool_)[node_].sample, (*pool_)[node_].value}; }
    Arrow operator->() const { return {**this}; }
    PlannedIt& operator++() {
        node_ = (*pool_)[node_].next;
        return *this;
    }
    PlannedIt operator++(int) {
        PlannedIt was = *this;
        ++*this;
        return was;
    }
    bool operator==(const PlannedIt& o) const { return node_ == o.node_; }

private:
    const ChangePool* pool_;
    uint32_t node_;
};

// The block's changes [from, to) into `b`, each filled up to the next only,
// so that a block costs its frames plus its changes; the last to `end`, the
// buffer's end.
template <class It>
void fillChanges(float* b, int64_t start, int64_t end, It from, It to) {
    for (It c = from; c != to;) {
        const It n = std::next(c);
        const int64_t next = n == to ? end : n->first;
        const int32_t offset = offsetIn(c->first, start);
        std::fill(b + offset, b + std::max<int64_t>(next - start, offset), c->second);
        c = n;
    }
}

// The module is told of the changes [from, to) (not empty) of the block
// that its buffer now holds. A block of many changes streams from its first
// to its last, where the input holds still again: the module reads the
// samples between as they come instead of starting over at each (the
// samples read the same either way).
template <class It>
void tellChanges(Drive& d, host::AudioModule& module, int64_t start, It from, It to) {
    const bool stream = std::distance(from, to) >= kStreamFrom;
    It last = from;
    if (stream) {
        module.queueStreaming(d.pin, true, offsetIn(from->first, start));
        if constexpr (std::random_access_iterator<It>) last = to - 1;
        else
            for (It n = std::next(last); n != to; ++n) last = n;
    } else {
        for (It n = std::next(last); n != to; ++n) {
            module.queueStreaming(d.pin, false, offsetIn(last->first, start));
            last = n;
        }
    }
    module.queueStreaming(d.pin, false, offsetIn(last->first, start));
    d.current = last->second;
    d.holdsFrom = offsetIn(last->first, start);
}

}  // namespace


Drive& Drives::operator[](int32_t pin) {
    changed_ = true;
    auto it = std::lower_bound(drives_.begin(), drives_.end(), pin, [](const Drive& d, int32_t p) { return d.pin < p; });
    if (it == drives_.end() || it->pin != pin) {
        if (!pool_) {
            own_ = std::make_unique<ChangePool>();
            pool_ = own_.get();
        }
        it = drives_.insert(it, Drive{});
        it->pin = pin;
        it->pool = pool_;
    }
    return *it;
}

void LateQueue::add(int64_t sample, int instance, int32_t pinId, const void* bytes, size_t size) {
    Item item{sample, instance, pinId, uint8_t(std::min<size_t>(size, sizeof item.bytes)), {}};
    std::memcpy(item.bytes, bytes, item.size);
    // Mostly in sample order already: the place is nearly always the end.
    auto at = items_.end();
    if (!items_.empty() && items_.back().sample > sample)
        at = std::upper_bound(items_.begin() + ptrdiff_t(head_), items_.end(), sample, [](int64_t s, const Item& i) { return s < i.sample; });
    items_.insert(at, item);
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
        // Most blocks change nothing: the buffer is refilled only after a
        // change, and only before the last change's offset.
        if (d.holdsFrom > 0) std::fill(b, b + std::min(d.holdsFrom, maxBlock), d.current);
        d.holdsFrom = 0;
        const int64_t bufferEnd = start + maxBlock;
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
                fillChanges(t.played.data(), start, bufferEnd, t.changes.begin() + ptrdiff_t(t.from), t.changes.begin() + ptrdiff_t(t.to));
            }
            if (t.to > t.from) {
                const int32_t first = offsetIn(t.changes[t.from].first, start);
                std::copy(t.played.begin() + first, t.played.begin() + maxBlock, b + first);
                tellChanges(d, module, start, t.changes.begin() + ptrdiff_t(t.from), t.changes.begin() + ptrdiff_t(t.to));
            }
            d.timedAt = t.to;
            more = t.to < t.changes.size();
        } else if (d.planned()) {
            const ChangePool& pool = *d.pool;
            uint32_t after = d.first;
            while (after != ChangePool::kNone && pool[after].sample < end) after = pool[after].next;
            if (after != d.first) {
                fillChanges(b, start, bufferEnd, PlannedIt(pool, d.first), PlannedIt(pool, after));
                tellChanges(d, module, start, PlannedIt(pool, d.first), PlannedIt(pool, after));
            }
            while (d.first != after) d.takeFirst();
            more = d.planned();
        }
        changed_ = changed_ || more || d.holdsFrom > 0;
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
