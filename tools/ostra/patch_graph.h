// The modules of a patch made through the plug-in library, one instance per
// voice for voice modules, wired in the host core's graph (host/graph.h):
// modules run in dependency order, so that values and audio reach a module
// in the block they were sent; fan-in is summed.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/graph.h"
#include "host/gui_patch.h"
#include "host/library.h"
#include "tools/ostra/input_drive.h"
#include "tools/ostra/lv2.h"
#include "tools/ostra/output_commit.h"
#include "tools/ostra/patch_file.h"
#include "tools/ostra/render_error.h"

namespace ostra::cli {

// An audio output of an instance.
struct AudioOut {
    int32_t pin = -1;
    float* buffer = nullptr;
    bool streaming = false;     // its last declared state
    bool streamedNow = false;   // streamed at some point of the last block
    bool shared = false;        // the buffer is one all voices write into
    float last = 0.0f;          // its last sample, kept for a shared buffer
    bool voiceOutput = true;    // what a voice sounds through: its end is told from these

    // What it holds while its module sleeps: its last sample.
    float hold(int32_t lastFrames) const { return shared ? last : lastFrames > 0 ? buffer[lastFrames - 1] : 0.0f; }
};

struct Instance {
    int module = -1;
    int voice = -1;  // -1: not a voice module
    std::unique_ptr<host::Patch> patch;
    host::AudioModule* audio = nullptr;
    std::span<const host::PinValueRecord> values;  // what the latest block sent, until the next
    std::vector<host::PinValueRecord> sent;        // where `values` are kept unless recording is bounded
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
    ModuleFiles* moduleFiles = nullptr;  // the names they may write there; none: any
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

    // One block: every instance that is not asleep runs, in the graph's
    // order, given what its wires carry; then each instance's sends are
    // collected. Inputs the host drives are filled and queued before.
    void process(int32_t frames);
    // Called right after an instance is processed (its outputs still in
    // cache, its sends recorded); `inOrder()`: the instances run in index
    // order. With a hook in order, the voices of a voice module write the
    // outputs no wire reads into one shared buffer: the hook must sum them.
    void afterRun(std::function<void(int index, int32_t frames)> f, const PatchSpec& patch, int32_t maxBlock);
    bool inOrder() const { return inOrder_; }
    // Wires that hit the graph's bound of messages per block, one line each.
    const std::vector<std::string>& warnings() const { return graph_.warnings(); }
    // The LV2 MIDI inputs that dropped messages so far (more at one frame of
    // a block than a run of the plug-in holds), with how many.
    std::vector<lv2::DroppedMidi> droppedMidi() const;
    // For benchmarks: the time spent inside the modules' processBlock since
    // timing was turned on, and the blocks voice instances were processed.
    void timeModules(bool on) { timing_ = on; }
    double moduleSeconds() const { return moduleSeconds_; }
    uint64_t voiceBlocksRun() const { return voiceBlocks_; }
    // The instances that sent values in the last block (in index order):
    // every other instance's `values` is empty.
    const std::vector<int>& sentValues() const { return sent_; }
    // What instance `index` sent in the block so far (until collected).
    const host::Records& records(size_t index) const { return watches_[index]; }
    // Live: instance `index` keeps only what it sends on `pins` (what the
    // host reads back), in room for `room` sends a block made now; more in
    // a block are counted (droppedSends) and not kept. Call after build.
    void recordOnly(size_t index, const std::vector<int32_t>& pins, size_t room);
    uint64_t droppedSends() const { return droppedSends_.load(std::memory_order_relaxed); }
    void clear() {
        graph_ = host::Graph();
        instances_.clear();
        ran_.clear();
        sent_.clear();
    }

private:
    // What ran_ holds for an instance in a block.
    enum : char { kNotRun = 0, kRan = 1, kSettled = 2 };
    // Which instance is processed in a block, and the hook after it.
    // It keeps what the instance sends (host::Records), in place of the
    // patch's own records.
    struct Watch : host::Records {
        PatchGraph* graph = nullptr;
        int index = -1;
        std::chrono::steady_clock::time_point began;
        // Bounded (recordOnly): the sends kept on `keep`, in `pool[0, used)`.
        bool bounded = false;
        std::vector<int32_t> keep;
        std::vector<host::PinValueRecord> pool;
        size_t used = 0;
        size_t sends() const { return bounded ? used : pinValues.size(); }
        void valueSent(host::AudioModule& m, int32_t offset, int32_t pinId, int32_t size, const void* data) override {
            if (!bounded) return host::Records::valueSent(m, offset, pinId, size, data);
            if (std::find(keep.begin(), keep.end(), pinId) == keep.end()) return;
            if (used == pool.size()) {
                graph->droppedSends_.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            host::PinValueRecord& r = pool[used++];
            r.block = m.currentBlock();
            r.offset = offset;
            r.pinId = pinId;
            const auto* b = static_cast<const uint8_t*>(data);
            r.bytes.assign(b, size > 0 && b ? b + size : b);  // within its reserve for a value or MIDI message
        }
        void processing(host::AudioModule&, int32_t) override {
            graph->ran_[size_t(index)] = kRan;
            // The next instance's data arrives while this module works.
            graph->prefetch(size_t(index) + 1);
            if (graph->timing_) began = std::chrono::steady_clock::now();
        }
        void processed(host::AudioModule&, int32_t frames) override {
            if (graph->timing_) graph->moduleSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            for (AudioOut& o : graph->instances_[size_t(index)].outputs)
                if (o.shared) o.last = o.buffer[frames - 1];
            if (graph->afterRun_) graph->afterRun_(index, frames);
            graph->settle(size_t(index), frames);
        }
    };
    // Asks for the host's data of an instance about to run: with a thousand
    // voices it is no longer in cache, and waiting for it is most of the
    // host's time per voice.
    void prefetch(size_t index) const;
    // An instance that has just run and sent nothing (most voices in most
    // blocks) is brought up to date at once, while its data is in cache;
    // the others wait for the pass after the block.
    void settle(size_t index, int32_t frames);
    // The pass after the block for an instance not settled in it.
    void collect(size_t index, int32_t frames);

    // The counts of an LV2 module with MIDI inputs, shared by its instances.
    struct Lv2Drops {
        std::unique_ptr<lv2::MidiDrops> drops;
        std::vector<std::pair<uint32_t, std::string>> inputs;  // port index, what a warning names
    };
    std::vector<Lv2Drops> lv2Drops_;  // outlive the instances
    std::vector<std::unique_ptr<float[]>> sharedBuffers_;  // outlive the instances
    std::vector<Instance> instances_;  // in running order
    std::vector<std::vector<int>> byModule_, byVoice_;
    host::Graph graph_;
    std::vector<char> ran_;  // per instance, in the last block: kNotRun, kRan, kSettled
    std::vector<int> sent_;  // instances whose values are not empty after the block, in order
    std::function<void(int, int32_t)> afterRun_;
    bool inOrder_ = true;
    bool timing_ = false;
    double moduleSeconds_ = 0.0;
    uint64_t voiceBlocks_ = 0;
    std::atomic<uint64_t> droppedSends_{0};
    std::vector<Watch> watches_;  // one per instance, sized once (the modules point at them)
};

// Modules in an order where a module runs after those that feed it; a wire
// that closes a cycle carries its messages one block later.
std::vector<int> runningOrder(const PatchSpec& patch);

// dst[i] += src[i].
void addInto(float* __restrict dst, const float* __restrict src, int32_t n);

}  // namespace ostra::cli
