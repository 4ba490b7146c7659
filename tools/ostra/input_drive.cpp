#include "tools/ostra/input_drive.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
        // Most blocks change nothing: the buffer is refilled only after a change.
        if (!d.filled) std::fill(b, b + maxBlock, d.current);
        d.filled = true;
        while (d.planned() && (*d.pool)[d.first].sample < start + frames) {
            const auto [s, v] = d.takeFirst();
            const int32_t offset = static_cast<int32_t>(std::max<int64_t>(s - start, 0));
            std::fill(b + offset, b + frames, v);
            d.current = v;
            d.filled = offset == 0;
            module.queueStreaming(d.pin, false, offset);
        }
        changed_ = changed_ || d.planned() || !d.filled;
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
