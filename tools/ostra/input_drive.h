// What the host itself feeds into a patch: constant audio inputs that change
// at exact samples, and the patch's timeline (timed values, host settings,
// MIDI) read with cursors, so that a block costs only the events due in it.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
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
    std::vector<float> played;  // that block's samples from its first change on (maxBlock floats)
};

// An audio input the host drives: a constant that changes at exact samples
// (each change is a streaming-stop event at its offset, so the module sees a
// new static value there).
struct Drive {
    int32_t pin = -1;
    float current = 0.0f;
    float* buffer = nullptr;  // the input's buffer, fixed once the module is made
    bool filled = false;      // the whole buffer holds `current`
    std::deque<std::pair<int64_t, float>> changes;  // sorted by sample
    // A pin that no voice drives takes the patch's timed values from one
    // list that a module's instances share, read with a cursor, instead of
    // each planning its own copy of every value.
    TimedValues* timed = nullptr;
    size_t timedAt = 0;  // the next of timed->changes
    // A change at `sample` replaces any change planned at or after it.
    void change(int64_t sample, float value) {
        while (!changes.empty() && changes.back().first >= sample) changes.pop_back();
        changes.emplace_back(sample, value);
    }
    float latest() const { return changes.empty() ? current : changes.back().second; }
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
    std::vector<Drive>::iterator begin() { return drives_.begin(); }
    std::vector<Drive>::iterator end() { return drives_.end(); }

private:
    std::vector<Drive> drives_;
    bool changed_ = true;  // a change may be waiting, or a buffer needs filling
};

// A value or MIDI message for one pin of one instance, at a sample.
struct Delivery {
    int instance;
    int32_t pinId;
    bool midi;
    std::vector<uint8_t> bytes;
};

// Messages the host makes while it runs (a voice's "Voice/Active"), kept in
// sample order; those found late go at the start of the next block.
class LateQueue {
public:
    void add(int64_t sample, Delivery d) { queue_.emplace(sample, std::move(d)); }
    // Hands every delivery due before `end` to f(offset, delivery).
    template <class F>
    void due(int64_t start, int64_t end, F&& f) {
        while (!queue_.empty() && queue_.begin()->first < end) {
            auto node = queue_.extract(queue_.begin());
            f(static_cast<int32_t>(std::max<int64_t>(node.key() - start, 0)), node.mapped());
        }
    }

private:
    std::multimap<int64_t, Delivery> queue_;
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
