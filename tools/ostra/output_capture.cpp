#include "tools/ostra/output_capture.h"

#include <algorithm>

namespace ostra::cli {

void OutputCapture::build(const PatchSpec& patch, const PatchGraph& graph, int32_t maxBlock) {
    const size_t n = patch.outputs.size();
    buses_.assign(n, {});
    values_.assign(n, {});
    audioTaps_.assign(graph.size(), {});
    valueTaps_.assign(graph.size(), {});
    for (size_t o = 0; o < n; ++o) {
        const OutputSpec& out = patch.outputs[o];
        if (out.kind != OutputSpec::Kind::Wav) {
            for (int idx : graph.ofModule(out.pins[0].module)) valueTaps_[size_t(idx)].push_back({o, out.pins[0].pinId});
            continue;
        }
        buses_[o].assign(out.pins.size(), std::vector<float>(size_t(maxBlock), 0.0f));
        for (size_t c = 0; c < out.pins.size(); ++c)
            for (int idx : graph.ofModule(out.pins[c].module)) {
                const int k = graph[size_t(idx)].output(out.pins[c].pinId);
                if (k >= 0) audioTaps_[size_t(idx)].push_back({buses_[o][c].data(), k});
            }
    }
}

void OutputCapture::begin(int32_t frames) {
    frames_ = frames;
    next_ = 0;
    for (auto& output : buses_)
        for (auto& bus : output) std::fill(bus.begin(), bus.begin() + frames, 0.0f);
}

namespace {

// An asleep instance's output: its held sample, added when it is not zero
// (or when the output still streams, as its whole buffer would be).
void addHold(float* bus, const AudioOut& o, int32_t lastFrames, bool streamed, int32_t frames) {
    const float hold = o.hold(lastFrames);
    if (streamed || hold != 0.0f)
        for (int32_t i = 0; i < frames; ++i) bus[i] += hold;
}

// A processed output: its block, or only its first sample when it did not
// stream at all in the block (a constant: silent voices cost nothing).
void addBlock(float* bus, const AudioOut& o, bool streamed, int32_t frames) {
    if (!streamed) {
        const float c = o.buffer[0];
        if (c != 0.0f)
            for (int32_t i = 0; i < frames; ++i) bus[i] += c;
        return;
    }
    addInto(bus, o.buffer, frames);
}

}  // namespace

void OutputCapture::mix(const Instance& in, int index, int32_t frames, const host::Records* ran) {
    for (const AudioTap& t : audioTaps_[size_t(index)]) {
        const AudioOut& o = in.outputs[size_t(t.output)];
        // Streamed in the block: a change was sent in it or it still streams.
        bool streamed = o.streaming;
        if (ran)
            for (const auto& r : ran->streamingRecords)
                if (r.pinId == o.pin) streamed = true;
        if (ran) addBlock(t.bus, o, streamed, frames);
        else addHold(t.bus, o, in.lastFrames, streamed, frames);
    }
}

void OutputCapture::mixRan(const PatchGraph& graph, int index, int32_t frames) {
    // Those before it that were not mixed slept through the block.
    for (; next_ < size_t(index); ++next_)
        if (graph[next_].audio) mix(graph[next_], int(next_), frames, nullptr);
    mix(graph[size_t(index)], index, frames, &graph.records(size_t(index)));
    next_ = size_t(index) + 1;
}

void OutputCapture::mixRest(const PatchGraph& graph, int32_t frames) {
    // After the block's sends are collected: streamedNow tells whether an
    // output streamed in it.
    for (; next_ < graph.size(); ++next_) {
        const Instance& in = graph[next_];
        if (!in.audio) continue;
        for (const AudioTap& t : audioTaps_[next_]) {
            const AudioOut& o = in.outputs[size_t(t.output)];
            if (in.asleep) addHold(t.bus, o, in.lastFrames, o.streamedNow, frames);
            else addBlock(t.bus, o, o.streamedNow, frames);
        }
    }
}

void OutputCapture::takeValues(const Instance& in, int index, int64_t start, int32_t frames) {
    if (start < 0) return;
    for (const ValueTap& t : valueTaps_[size_t(index)])
        for (const auto& r : in.values)
            if (r.pinId == t.pinId) values_[t.output].push_back({start + std::clamp(r.offset, 0, frames - 1), r.bytes});
}

}  // namespace ostra::cli
