// Several hosted modules wired output -> input, run block by block.
#pragma once

#include <cstdint>
#include <vector>

#include "host/audio_module.h"

namespace ostra::host {

// Every wire carries its output to the input one block later, at the same
// offsets: control values and MIDI as events, audio as the samples of the
// previous block copied into the input buffer, with its streaming changes as
// streaming events. Modules run in the order they were added. The modules
// stay owned by the caller and must outlive the graph.
class Graph {
public:
    void add(AudioModule& module);  // connect() adds modules itself
    void connect(AudioModule& from, int32_t outputPin, AudioModule& to, int32_t inputPin);

    // Modules that asked to sleep are not processed until they have events
    // (the real host's behaviour); with true they are processed every block.
    void setProcessSleeping(bool processSleeping) { processSleeping_ = processSleeping; }

    // Delivers what the wires carry from the previous block, then processes
    // every module. frames must not exceed any module's maxBlockSize.
    void processBlock(int32_t frames);

private:
    struct Wire {
        AudioModule* from;
        int32_t outputPin;
        AudioModule* to;
        int32_t inputPin;
        bool audio;
    };
    void deliver(const Wire& w, int32_t frames);

    std::vector<AudioModule*> modules_;
    std::vector<Wire> wires_;
    // What each module recorded before the last block, so that only new
    // records travel.
    std::vector<size_t> valueMark_, streamMark_;
    std::vector<int32_t> lastFrames_;   // frames of each module's last processed block
    std::vector<char> processed_;       // processed in the previous block
    bool processSleeping_ = false;
};

}  // namespace ostra::host
