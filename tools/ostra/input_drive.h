// What the host itself feeds into a patch: constant audio inputs that change
// at exact samples, and the patch's timeline (timed values, host settings,
// MIDI) read with cursors, so that a block costs only the events due in it.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "host/audio_module.h"
#include "tools/ostra/patch_file.h"

namespace ostra::cli {

// Timed values that the patch sets on an audio input no voice drives, one
// list for all of a module's instances, and the block last played from them.
struct TimedValues {
    std::vector<std::pair<int64_t, float>> changes;  // sorted by sample, one value a sample
    int64_t start = -1;
    int32_t frames = 0;
    size_t from = 0, to = 0;   // that block's changes
    std::vector<float> played;  // that block's samples from its first change to maxBlock
};

// The changes planned on the drives of one engine, in one pool of linked
// nodes: a note plans a few, a block takes them, and nothing is allocated
// while the pool has room (a live host plans them on its audio thread).
class ChangePool {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Node {
        int64_t sample;
        float value;
        uint32_t prev, next;
    };
    // Room for `count` more nodes than are in use.
    void reserve(size_t count);
    uint32_t take(int64_t sample, float value);  // grows only when the pool is empty
    void give(uint32_t node);
    Node& operator[](uint32_t node) { return nodes_[node]; }
    const Node& operator[](uint32_t node) const { return nodes_[node]; }
    size_t inUse() const { return inUse_; }

private:
    std::vector<Node> nodes_;
    uint32_t free_ = kNone;
    size_t inUse_ = 0;
};

// An audio input the host drives: a constant that changes at exact samples
// (each change is a streaming-stop event at its offset, so the module sees a
// new static value there). Its planned changes, sorted by sample, are nodes
// of its Drives' pool.
struct Drive {
    int32_t pin = -1;
    float current = 0.0f;
    float* buffer = nullptr;  // the input's buffer, fixed once the module is made
    // The buffer holds `current` from this offset to its end; what comes
    // before is refilled at the next block (INT32_MAX: all of it).
    int32_t holdsFrom = INT32_MAX;
    ChangePool* pool = nullptr;
    uint32_t first = ChangePool::kNone, last = ChangePool::kNone;
    // A pin that no voice drives takes the patch's timed values from one
    // list that a module's instances share, read with a cursor, instead of
    // each planning its own copy of every value.
    TimedValues* timed = nullptr;
    size_t timedAt = 0;  // the next of timed->changes

    // A change at `sample` replaces any change planned at or after it.
    void change(int64_t sample, float value);
    float latest() const { return last == ChangePool::kNone ? current : (*pool)[last].value; }
    // Whether a change is planned at `sample` or later.
    bool plannedFrom(int64_t sample) const { return last != ChangePool::kNone && (*pool)[last].sample >= sample; }
    bool planned() const { return first != ChangePool::kNone; }
    // Takes the first planned change.
    std::pair<int64_t, float> takeFirst();
};

// An instance's driven inputs, in pin order.
class Drives {
public:
    Drive& operator[](int32_t pin);  // made when first asked for; marks the drives changed
    const Drive* find(int32_t pin) const;
    // Fills the buffers for the block [start, start + frames) and queues a
    // streaming stop at each change. maxBlock: the size of the buffers.
    void apply(host::AudioModule& module, int64_t start, int32_t frames, int32_t maxBlock);
    bool empty() const { return drives_.empty(); }
    // Whether the next apply has anything to do: a change waits, or a buffer needs filling.
    bool pending() const { return changed_ && !drives_.empty(); }
    // The pool the changes go into (an engine's, shared by its instances);
    // until set, one of their own. Set before the first drive is made.
    void usePool(ChangePool* pool) { pool_ = pool; }
    std::vector<Drive>::iterator begin() { return drives_.begin(); }
    std::vector<Drive>::iterator end() { return drives_.end(); }

private:
    std::vector<Drive> drives_;
    ChangePool* pool_ = nullptr;
    std::unique_ptr<ChangePool> own_;
    bool changed_ = true;  // a change may be waiting, or a buffer needs filling
};

// Values the host makes while it runs (a voice's "Voice/Active"), kept in
// sample order; those found late go at the start of the next block. Held
// in place, a few bytes each: a list reserved ahead takes them without
// allocating.
class LateQueue {
public:
    struct Item {
        int64_t sample;
        int instance;
        int32_t pinId;
        uint8_t size;
        uint8_t bytes[8];
    };
    void reserve(size_t count) { items_.reserve(count); }
    // `size` is at most 8.
    void add(int64_t sample, int instance, int32_t pinId, const void* bytes, size_t size);
    // Hands every item due before `end` to f(offset, item).
    template <class F>
    void due(int64_t start, int64_t end, F&& f) {
        for (; head_ < items_.size() && items_[head_].sample < end; ++head_)
            f(static_cast<int32_t>(std::max<int64_t>(items_[head_].sample - start, 0)), items_[head_]);
        if (head_ == items_.size()) {
            items_.clear();
            head_ = 0;
        }
    }

private:
    std::vector<Item> items_;  // sorted by sample, equal samples in the order added
    size_t head_ = 0;          // items before it are done
};

// The patch's own timeline, read forwards block by block.
class Timeline {
public:
    // sampleRate: the rate being run; times written at the patch's rate are
    // scaled to it.
    Timeline(const PatchSpec& patch, float sampleRate);
    // Timed values of the block (in file order), GUI ones included.
    template <class F>
    void events(int64_t end, F&& f) {
        for (; event_ < patch_.events.size() && eventSample(event_) < end; ++event_) f(patch_.events[event_], eventSample(event_));
    }
    template <class F>
    void hostChanges(int64_t end, F&& f) {
        for (; host_ < patch_.hostEvents.size() && scaled(patch_.hostEvents[host_].sample) < end; ++host_) f(patch_.hostEvents[host_].change);
    }
    // MIDI of input `input` due before `end`: f(sample, bytes).
    template <class F>
    void midi(size_t input, int64_t end, F&& f) {
        const MidiInputSpec& m = patch_.midi[input];
        size_t& i = midi_[input];
        for (; i < m.events.size(); ++i) {
            const int64_t s = std::llround(m.events[i].seconds * rate_);
            if (s >= end || s >= total_) break;
            f(s, m.events[i].bytes);
        }
    }
    int64_t total() const { return total_; }
    int64_t scaled(int64_t patchSample) const;

private:
    int64_t eventSample(size_t i) const { return scaled(patch_.events[i].sample); }

    const PatchSpec& patch_;
    double rate_, ratio_;
    int64_t total_;
    size_t event_ = 0, host_ = 0;
    std::vector<size_t> midi_;
};

}  // namespace ostra::cli
