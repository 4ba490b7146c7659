#include "host/graph.h"

#include <algorithm>

namespace ostra::host {

void Graph::add(AudioModule& module) {
    if (std::find(modules_.begin(), modules_.end(), &module) != modules_.end()) return;
    modules_.push_back(&module);
    valueMark_.push_back(module.pinValues.size());
    streamMark_.push_back(module.streamingRecords.size());
    lastFrames_.push_back(0);
    processed_.push_back(0);
}

void Graph::connect(AudioModule& from, int32_t outputPin, AudioModule& to, int32_t inputPin) {
    const PinInfo* out = from.pin(outputPin);
    const PinInfo* in = to.pin(inputPin);
    if (!out || !out->isOutput()) throw HostError("pin " + std::to_string(outputPin) + " of " + from.info().id + " is no output");
    if (!in || !in->isInput()) throw HostError("pin " + std::to_string(inputPin) + " of " + to.info().id + " is no input");
    if (out->isAudio() != in->isAudio()) throw HostError("an audio pin can only be wired to an audio pin");
    add(from);
    add(to);
    wires_.push_back({&from, outputPin, &to, inputPin, out->isAudio()});
}

void Graph::deliver(const Wire& w, int32_t frames) {
    const size_t fromIndex = static_cast<size_t>(std::find(modules_.begin(), modules_.end(), w.from) - modules_.begin());
    auto clampOffset = [frames](int32_t offset) { return std::clamp(offset, 0, std::max(frames - 1, 0)); };
    if (w.audio) {
        const float* src = w.from->output(w.outputPin);
        float* dst = w.to->input(w.inputPin);
        const int32_t have = lastFrames_[fromIndex];
        // A module left asleep holds its output: the last sample it wrote.
        const int32_t copied = processed_[fromIndex] ? std::min(have, frames) : 0;
        std::copy(src, src + copied, dst);
        const float hold = have > 0 ? src[have - 1] : src[0];
        std::fill(dst + copied, dst + frames, hold);
        const auto& recs = w.from->streamingRecords;
        for (size_t i = streamMark_[fromIndex]; i < recs.size(); ++i)
            if (recs[i].pinId == w.outputPin) w.to->queueStreaming(w.inputPin, recs[i].streaming, clampOffset(recs[i].offset));
        return;
    }
    const bool midi = w.from->pin(w.outputPin)->isMidi();
    const auto& recs = w.from->pinValues;
    for (size_t i = valueMark_[fromIndex]; i < recs.size(); ++i) {
        if (recs[i].pinId != w.outputPin) continue;
        QueuedEvent e;
        e.time = clampOffset(recs[i].offset);
        e.type = midi ? gmpi::EventMidi : gmpi::EventPinSet;
        e.pinId = w.inputPin;
        e.bytes = recs[i].bytes;
        w.to->queueEvent(std::move(e));
    }
}

void Graph::processBlock(int32_t frames) {
    for (const Wire& w : wires_) deliver(w, frames);
    for (size_t i = 0; i < modules_.size(); ++i) {
        valueMark_[i] = modules_[i]->pinValues.size();
        streamMark_[i] = modules_[i]->streamingRecords.size();
    }
    for (size_t i = 0; i < modules_.size(); ++i) {
        AudioModule& m = *modules_[i];
        bool ran = true;
        if (processSleeping_) {
            m.processBlock(frames);
        } else {
            ran = m.processBlockUnlessAsleep(frames);
        }
        processed_[i] = ran;
        if (ran) lastFrames_[i] = frames;
    }
}

}  // namespace ostra::host
