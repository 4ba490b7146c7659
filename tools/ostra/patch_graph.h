// The modules of a patch made through the plug-in library, one instance per
// voice for voice modules, and the wires between them: modules run in
// dependency order, so that values and audio reach a module in the block
// they were sent; fan-in is summed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "host/gui_patch.h"
#include "host/library.h"
#include "tools/ostra/input_drive.h"
#include "tools/ostra/patch_file.h"
#include "tools/ostra/render_error.h"

namespace ostra::cli {

// An audio output of an instance.
struct AudioOut {
    int32_t pin = -1;
    float* buffer = nullptr;
    bool streaming = false;     // its last declared state
    bool streamedNow = false;   // streamed at some point of the last block
    float last = 0.0f;          // its last sample
};

struct Instance {
    int module = -1;
    int voice = -1;  // -1: not a voice module
    std::unique_ptr<host::Patch> patch;
    host::AudioModule* audio = nullptr;
    std::vector<host::PinValueRecord> values;  // what the latest block sent
    std::vector<host::StreamingRecord> streams;
    std::vector<AudioOut> outputs;  // the plug-in list's order
    std::vector<std::pair<int32_t, bool>> voiceActive;  // "Voice/Active" inputs: pin, takes a float
    int32_t lastFrames = 0;
    bool asleep = false;
    Drives drives;

    int output(int32_t pin) const {
        for (size_t i = 0; i < outputs.size(); ++i)
            if (outputs[i].pin == pin) return int(i);
        return -1;
    }
};

struct GraphSettings {
    float sampleRate = 44100.0f;
    int32_t maxBlock = 64;
    std::filesystem::path fileFolder;  // where modules that write files write
    std::shared_ptr<host::HostConnectSettings> hostSettings;
};

class PatchGraph {
public:
    // Makes every instance (values from "set" and "gui" given). Throws
    // RenderError naming the module that cannot be made.
    void build(const PatchSpec& patch, const host::Library& library, const GraphSettings& settings);

    size_t size() const { return instances_.size(); }
    Instance& operator[](size_t i) { return instances_[i]; }
    const Instance& operator[](size_t i) const { return instances_[i]; }
    // A module's instances, in voice order.
    const std::vector<int>& ofModule(int module) const { return byModule_[size_t(module)]; }
    // The instance of `module` playing `voice` (its only one when it is not a voice module).
    int at(int module, int voice) const;
    const std::vector<int>& ofVoice(int voice) const { return byVoice_[size_t(voice)]; }

    // What the instance's wires carry, into its inputs and event queue.
    void deliver(int index, int32_t frames);
    // Processes the instance (unless asleep) and collects what it sent.
    void process(int index, int32_t frames);
    void clear() { instances_.clear(); }

private:
    struct Source {
        int instance;
        int output;  // index into its outputs, -1 for control and MIDI pins
    };
    struct Inbound {
        int32_t inPin, outPin;
        bool audio;
        bool midi;
        std::vector<Source> from;
        std::vector<char> streaming;  // last known state of each source
        int streamingCount = 0;
        float* buffer = nullptr;  // the input's buffer
    };

    std::vector<Instance> instances_;  // in running order
    std::vector<std::vector<int>> byModule_, byVoice_;
    std::vector<std::vector<Inbound>> inbound_;  // per instance
    std::vector<std::pair<int32_t, std::pair<size_t, bool>>> changes_;  // scratch of deliver
};

// Modules in an order where a module runs after those that feed it; a wire
// that closes a cycle carries its messages one block later.
std::vector<int> runningOrder(const PatchSpec& patch);

// dst[i] += src[i].
void addInto(float* __restrict dst, const float* __restrict src, int32_t n);

}  // namespace ostra::cli
