// The patch's recorded outputs as the engine sees them, block by block:
// each "wav" channel a bus that the instances feeding it are mixed into as
// soon as each has run (its buffer still in cache), and the values or MIDI
// of "log" and "smf" outputs with the sample each was sent at.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tools/ostra/patch_graph.h"

namespace ostra::cli {

struct TimedBytes {
    int64_t sample;
    std::vector<uint8_t> bytes;
};

class OutputCapture {
public:
    void build(const PatchSpec& patch, const PatchGraph& graph, int32_t maxBlock);
    // Empties the buses for a block of `frames`.
    void begin(int32_t frames);
    // Mixes instance `index`, just processed, into the buses it feeds, after
    // every instance before it (those were asleep: they hold their last
    // sample). Instances are mixed in index order, as the sums of a block
    // always are.
    void mixRan(const PatchGraph& graph, int index, int32_t frames);
    // Mixes the instances not mixed yet (asleep, or all when the graph's
    // order is not the instances' own), as collected after the block.
    void mixRest(const PatchGraph& graph, int32_t frames);
    // Keeps the values the instance sent, when `start` (the block's first
    // sample) is not before 0.
    void takeValues(const Instance& in, int index, int64_t start, int32_t frames);
    // Live: "log" and "smf" outputs take nothing.
    void takeNoValues() {
        for (auto& taps : valueTaps_) taps.clear();
    }

    size_t outputs() const { return buses_.size(); }
    // The "wav" output's channel for the last block (empty for other outputs).
    const std::vector<std::vector<float>>& buses(size_t output) const { return buses_[output]; }
    std::vector<TimedBytes>& values(size_t output) { return values_[output]; }

private:
    struct AudioTap {
        float* bus;
        int output;  // index into the instance's outputs
    };
    struct ValueTap {
        size_t output;
        int32_t pinId;
    };
    // Mixes an instance during the block: processed just now (`ran`: what
    // it sent), or asleep (null).
    void mix(const Instance& in, int index, int32_t frames, const host::Records* ran);
    int32_t frames_ = 0;
    size_t next_ = 0;  // the first instance not mixed in this block
    std::vector<std::vector<std::vector<float>>> buses_;  // per output, per channel
    std::vector<std::vector<TimedBytes>> values_;         // per output
    std::vector<std::vector<AudioTap>> audioTaps_;         // per instance
    std::vector<std::vector<ValueTap>> valueTaps_;         // per instance
};

}  // namespace ostra::cli
