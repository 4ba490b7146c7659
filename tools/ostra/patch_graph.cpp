#include "tools/ostra/patch_graph.h"

#include <algorithm>
#include <set>
#include <string>

namespace ostra::cli {

using host::PinInfo;

std::vector<int> runningOrder(const PatchSpec& patch) {
    const size_t n = patch.modules.size();
    std::vector<std::set<int>> feeds(n);
    for (const WireSpec& w : patch.wires) feeds[size_t(w.to.module)].insert(w.from.module);
    std::vector<int> order;
    std::vector<char> placed(n, 0);
    while (order.size() < n) {
        bool progress = false;
        for (size_t i = 0; i < n; ++i) {
            if (placed[i]) continue;
            if (std::all_of(feeds[i].begin(), feeds[i].end(), [&](int f) { return placed[size_t(f)]; })) {
                placed[i] = 1;
                order.push_back(int(i));
                progress = true;
                break;
            }
        }
        if (!progress) {  // a cycle: take the first module left
            for (size_t i = 0; i < n; ++i)
                if (!placed[i]) {
                    placed[i] = 1;
                    order.push_back(int(i));
                    break;
                }
        }
    }
    return order;
}

// In groups of eight that the compiler turns into vector instructions at any
// optimisation level that vectorises straight-line code.
void addInto(float* __restrict dst, const float* __restrict src, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        float t[8];
        for (int k = 0; k < 8; ++k) t[k] = dst[i + k] + src[i + k];
        for (int k = 0; k < 8; ++k) dst[i + k] = t[k];
    }
    for (; i < n; ++i) dst[i] += src[i];
}

namespace {

bool isRecorderFile(const PinInfo& p) { return p.isInput() && p.isFilename && p.metadata == "wav"; }

}  // namespace

void PatchGraph::build(const PatchSpec& patch, const host::Library& library, const GraphSettings& settings) {
    const int voiceCount = std::max(patch.voices.count, 1);
    byModule_.assign(patch.modules.size(), {});
    for (int m : runningOrder(patch)) {
        const ModuleSpec& ms = patch.modules[size_t(m)];
        bool writesFiles = false;
        for (const PinInfo& p : ms.info->audioPins) writesFiles = writesFiles || isRecorderFile(p);
        for (int v = 0; v < (ms.voice ? voiceCount : 1); ++v) {
            host::PatchOptions o;
            o.audio.sampleRate = settings.sampleRate;
            o.audio.maxBlockSize = settings.maxBlock;
            // A recorder writes its takes among the other outputs; fonts and
            // other inputs are found beside the patch.
            o.audio.baseFolder = writesFiles ? settings.fileFolder : patch.folder;
            o.gui.baseFolder = patch.folder;
            o.hostSettings = settings.hostSettings;
            Instance in;
            in.module = m;
            in.voice = ms.voice ? v : -1;
            try {
                in.patch = std::make_unique<host::Patch>(library, ms.plugin, o);
            } catch (const std::exception& e) {
                throw RenderError("module \"" + ms.name + "\" (" + ms.plugin + "): " + e.what());
            }
            in.audio = in.patch->audio();
            if (in.audio)
                for (const PinInfo& p : ms.info->audioPins) {
                    if (p.isAudio() && p.isOutput()) in.outputs.push_back({p.id, in.audio->buffer(p.id)});
                    if (p.isInput() && p.hostConnect == "Voice/Active") in.voiceActive.emplace_back(p.id, p.datatype == "float");
                }
            for (const auto& [pin, value] : ms.set) {
                const PinInfo* p = ms.info->audioPin(pin);
                if (p->isAudio()) in.drives[pin].current = value.audio;
                else in.patch->setAudioInput(pin, value.bytes);
            }
            for (const auto& [pin, value] : ms.gui) in.patch->setGuiPin(pin, value.bytes);
            byModule_[size_t(m)].push_back(int(instances_.size()));
            instances_.push_back(std::move(in));
        }
    }
    byVoice_.assign(size_t(std::max(patch.voices.count, 0)), {});
    for (size_t i = 0; i < instances_.size(); ++i)
        if (instances_[i].voice >= 0) byVoice_[size_t(instances_[i].voice)].push_back(int(i));
    inbound_.assign(instances_.size(), {});
    for (const WireSpec& w : patch.wires) {
        const PinInfo* out = patch.modules[size_t(w.from.module)].info->audioPin(w.from.pinId);
        const bool fromVoice = patch.modules[size_t(w.from.module)].voice;
        const bool toVoice = patch.modules[size_t(w.to.module)].voice;
        const auto& froms = byModule_[size_t(w.from.module)];
        const auto& tos = byModule_[size_t(w.to.module)];
        for (size_t t = 0; t < tos.size(); ++t) {
            Inbound in{w.to.pinId, w.from.pinId, out->isAudio(), out->isMidi(), {}, {}, 0, nullptr};
            auto source = [&](int s) { return Source{s, instances_[size_t(s)].output(w.from.pinId)}; };
            if (fromVoice && toVoice) in.from = {source(froms[t])};
            else
                for (int s : froms) in.from.push_back(source(s));  // all voices summed, or one module fanned out
            in.streaming.assign(in.from.size(), 0);
            inbound_[size_t(tos[t])].push_back(std::move(in));
        }
    }
}

int PatchGraph::at(int module, int voice) const {
    const std::vector<int>& all = byModule_[size_t(module)];
    return all.size() == 1 ? all[0] : all[size_t(voice)];
}

void PatchGraph::deliver(int index, int32_t frames) {
    Instance& in = instances_[size_t(index)];
    if (!in.audio) return;
    auto clampOffset = [frames](int32_t o) { return std::clamp(o, 0, frames - 1); };
    for (Inbound& w : inbound_[size_t(index)]) {
        if (w.audio) {
            if (!w.buffer) w.buffer = in.audio->input(w.inPin);
            float* dst = w.buffer;
            std::fill(dst, dst + frames, 0.0f);
            // Streaming changes of the sources, in time order: the input
            // streams while any source does.
            changes_.clear();
            for (size_t s = 0; s < w.from.size(); ++s) {
                const Instance& src = instances_[size_t(w.from[s].instance)];
                if (!src.audio || w.from[s].output < 0) continue;
                const float* b = src.outputs[size_t(w.from[s].output)].buffer;
                const int32_t have = std::min(src.lastFrames, frames);
                addInto(dst, b, have);
                const float hold = src.lastFrames > 0 ? b[src.lastFrames - 1] : 0.0f;
                for (int32_t i = std::max(have, 0); i < frames; ++i) dst[i] += hold;
                for (const auto& r : src.streams)
                    if (r.pinId == w.outPin) changes_.push_back({r.offset, {s, r.streaming}});
            }
            std::stable_sort(changes_.begin(), changes_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            const bool wasStreaming = w.streamingCount > 0;
            bool sent = wasStreaming;
            for (const auto& [offset, c] : changes_) {
                char& was = w.streaming[c.first];
                w.streamingCount += int(c.second) - int(was != 0);
                was = c.second;
                const bool any = w.streamingCount > 0;
                // A stop always travels (a new static value); a start only
                // when the sum begins to stream.
                if (any && sent) continue;
                sent = any;
                in.audio->queueStreaming(w.inPin, any, clampOffset(offset));
            }
            continue;
        }
        for (const Source& s : w.from) {
            for (const auto& r : instances_[size_t(s.instance)].values) {
                if (r.pinId != w.outPin) continue;
                host::QueuedEvent e;
                e.time = clampOffset(r.offset);
                e.type = w.midi ? gmpi::EventMidi : gmpi::EventPinSet;
                e.pinId = w.inPin;
                e.bytes = r.bytes;
                in.audio->queueEvent(std::move(e));
            }
        }
    }
}

void PatchGraph::process(int index, int32_t frames) {
    Instance& in = instances_[size_t(index)];
    in.values.clear();
    in.streams.clear();
    if (!in.audio) return;
    const bool ran = in.audio->processBlockUnlessAsleep(frames);
    in.asleep = !ran;
    if (!ran) {
        // Asleep: its outputs hold their last sample.
        for (const AudioOut& o : in.outputs) {
            const float hold = in.lastFrames > 0 ? o.buffer[in.lastFrames - 1] : 0.0f;
            std::fill(o.buffer, o.buffer + frames, hold);
        }
    }
    in.lastFrames = frames;
    in.patch->carryParameters();
    in.values.swap(in.audio->pinValues);
    in.streams.swap(in.audio->streamingRecords);
    in.audio->clearRecords();
    in.patch->carryParameters();  // its mark follows the cleared records
    for (AudioOut& o : in.outputs) o.streamedNow = false;
    for (const auto& r : in.streams) {
        const int k = in.output(r.pinId);
        if (k < 0) continue;
        in.outputs[size_t(k)].streaming = r.streaming;
        in.outputs[size_t(k)].streamedNow = true;
    }
    for (AudioOut& o : in.outputs) o.streamedNow = o.streamedNow || o.streaming;
}

}  // namespace ostra::cli
