// Helpers shared by the control module tests: blocks run in a row with one
// output collected, and the values and streaming states a module sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "host/gui_module.h"
#include "host/gui_patch.h"
#include "host/reference_host.h"
#include "tests/support/host_support.h"

namespace ostra::control_test {

// Runs `blocks` blocks of `frames` samples; returns one output, block after block.
inline std::vector<float> runBlocks(host::AudioModule& m, int32_t outPin, int blocks, int32_t frames) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        m.processBlock(frames);
        const std::vector<float> s = m.outputSamples(outPin, frames);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// Samples [from, to) of a run equal to value.
inline bool allEqual(const std::vector<float>& s, size_t from, size_t to, float value) {
    if (to > s.size() || from > to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] != value) return false;
    return true;
}

// The integers a module sent on one pin, in order (from its Records).
inline std::vector<int32_t> intsSent(const host::Records& m, int32_t pinId) {
    std::vector<int32_t> out;
    for (const host::PinValueRecord& r : m.valuesOf(pinId)) {
        int32_t v = 0;
        if (r.bytes.size() == sizeof v) std::memcpy(&v, r.bytes.data(), sizeof v);
        out.push_back(v);
    }
    return out;
}

inline std::vector<float> floatsSent(const host::Records& m, int32_t pinId) {
    std::vector<float> out;
    for (const host::PinValueRecord& r : m.valuesOf(pinId)) {
        float v = 0.0f;
        if (r.bytes.size() == sizeof v) std::memcpy(&v, r.bytes.data(), sizeof v);
        out.push_back(v);
    }
    return out;
}

// The block in which an output was last declared not streaming.
inline std::optional<int64_t> lastStopBlock(const host::Records& m, int32_t pinId) {
    for (auto it = m.streamingRecords.rbegin(); it != m.streamingRecords.rend(); ++it)
        if (it->pinId == pinId) return it->streaming ? std::nullopt : std::optional<int64_t>(it->block);
    return std::nullopt;
}

}  // namespace ostra::control_test
