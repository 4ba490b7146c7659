// Hosted modules wired output -> input and run block by block, in one
// defined order.
//
// Order. Modules run in dependency order: a module runs after every module
// that feeds it, and what a wire carries reaches its input in the same
// block, at the same offsets (offsets outside the block are clamped into
// it). Among modules free to run, the one added first runs first.
//
// Fan-in. Audio wires into one input are summed; the input streams while any
// of its sources streams (a stop always travels, as it announces a new
// static value; a start travels when the sum begins to stream). Values and
// MIDI messages from several wires arrive as separate events in time order.
//
// Cycles. A cycle through a MIDI wire is refused when the graph is built
// (GraphError naming the modules): a message would go round it every block,
// and with two wires into one input its count would double each time. A
// cycle of audio and value wires is broken: when no module is free to run,
// the first added of those left runs next, and every wire into a module that
// has already run in the block (a wire whose source runs at or after its
// destination) carries what its source produced one block later.
//
// Bounds. A wire carries at most kMaxMessagesPerWire values or MIDI messages
// into one block; the rest of that block's are dropped, counted and reported
// once per wire (warnings()).
//
// Driving a graph from outside: queue events on a module (AudioModule's
// queue*) and write an unwired audio input's buffer (AudioModule::input)
// before processBlock; read an output's buffer (AudioModule::output) and its
// block's sends (AudioModule::sentValues / sentStreaming) after it. Queued
// events come before wire events of the same time. With HostSettings
// exactValueBuffers off and no host::Records observing, a block allocates
// nothing once the buffers have grown to their usual size, and walks no map.
//
// The modules stay owned by the caller and must outlive the graph.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/audio_module.h"

namespace ostra::host {

struct GraphError : HostError {
    using HostError::HostError;
};

class Graph {
public:
    // Far above what a block of real MIDI carries (every key of every channel
    // pressed and released in one block is 4096 messages).
    static constexpr int32_t kMaxMessagesPerWire = 16384;

    // A module's name in errors and warnings: `name`, or its plug-in id.
    // connect() adds modules itself; adding twice keeps the first name.
    void add(AudioModule& module, std::string name = {});
    // Throws GraphError when the pins cannot be wired (not an output, not an
    // input, audio to non-audio).
    void connect(AudioModule& from, int32_t outputPin, AudioModule& to, int32_t inputPin);

    // Sorts the modules and resolves the wires; processBlock does it when
    // the wiring has changed. Throws GraphError for a cycle through MIDI.
    void build();
    // The running order (builds if needed).
    const std::vector<AudioModule*>& order();
    // Whether the wire added n-th (from 0) carries its values one block late.
    bool isDelayed(size_t wire);

    // Modules that asked to sleep are not processed until they have events
    // (the real host's behaviour); with true they are processed every block.
    void setProcessSleeping(bool processSleeping) { processSleeping_ = processSleeping; }

    // Runs every module once, in order, delivering what the wires carry just
    // before each module runs. frames must not exceed any module's maxBlockSize.
    void processBlock(int32_t frames);

    // Messages dropped at the per-wire bound so far, and one line per wire
    // that hit it.
    uint64_t droppedMessages() const noexcept { return dropped_; }
    const std::vector<std::string>& warnings() const noexcept { return warnings_; }

    // The order and cycle rules above on bare wiring: nodes numbered 0, 1, ...
    // in the order added, a wire a (from, to) pair of them. build() asks
    // them, and so does a caller with no modules made yet (ostra checks a
    // patch before it makes anything).
    using Ends = std::pair<int, int>;
    // Dependency order; ties, and the node that breaks a cycle, by number.
    static std::vector<int> runningOrder(size_t nodes, const std::vector<Ends>& wires);
    // For each wire, whether it lies on a cycle (its ends are in one
    // strongly connected part of the wiring; a wire into its own node too).
    static std::vector<char> onCycle(size_t nodes, const std::vector<Ends>& wires);
    // A way round through wire k, which lies on a cycle: its source, the
    // nodes of a shortest way from its destination back, its source again.
    static std::vector<int> wayRound(size_t nodes, const std::vector<Ends>& wires, size_t k);

private:
    enum class Kind { Audio, Value, Midi };
    struct Wire {
        int from, to;  // node indices
        int32_t outputPin, inputPin;
        Kind kind;
        bool delayed = false;
        bool warned = false;
        int outIndex = -1;  // of the source's audio outputs
    };
    // An audio output of a node: its buffer and its streaming state.
    struct Output {
        int32_t pin;
        const float* buffer;
        bool streaming = false;
        bool changed = false;  // a streaming change in the node's last block
    };
    // An audio input fed by wires.
    struct AudioInput {
        int32_t pin;
        float* buffer;
        std::vector<int> wires;
        std::vector<char> streaming;  // last state of each source
        bool anyStreaming = false;
    };
    struct Node {
        AudioModule* module;
        std::string name;
        std::vector<int> valueWires;  // value and MIDI wires into this node
        std::vector<AudioInput> audioInputs;
        std::vector<Output> outputs;
        int32_t lastFrames = 0;  // frames of its last processed block
        bool processed = false;  // in its last turn
    };

    int nodeOf(AudioModule& module);
    std::vector<Ends> ends() const;
    void refuseMidiCycles(const std::vector<Ends>& ends) const;
    void resolveWires(const std::vector<int>& position);
    void deliver(Node& node, int32_t frames);
    void deliverAudio(AudioInput& in, AudioModule& to, int32_t frames);
    void noteOutputs(Node& node);

    std::vector<Node> nodes_;
    std::vector<Wire> wires_;
    std::vector<AudioModule*> order_;
    std::vector<int> orderIndex_;  // node indices in running order
    std::vector<std::pair<int32_t, std::pair<size_t, bool>>> changes_;  // scratch: streaming changes of a block
    std::vector<std::string> warnings_;
    uint64_t dropped_ = 0;
    bool built_ = false;
    bool processSleeping_ = false;
};

}  // namespace ostra::host
