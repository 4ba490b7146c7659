/*
 * Turns a checked patch into running module instances, joins them with wires and runs them block
 * by block. build() must come first: it makes the instances in dependency order, hands each audio
 * side a Watch, then connects and builds the host graph. afterRun() and recordOnly() then change
 * how outputs and values are kept, by indexes that build() filled in. process() runs the graph for
 * one block. Instances already settled with nothing sent are skipped; collect() moves the records
 * of the others from their Watch into the instance and lists those that sent values.
 */
#include "tools/ostra/patch_graph.h"

#include <algorithm>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <string>

#include "tools/ostra/lv2.h"

namespace ostra::cli {

using host::PinInfo;

// Leaves the sorting to host::Graph, so that modules are ordered by the rules the graph itself
// uses; build() compares the two orders at its end.
std::vector<int> runningOrder(const PatchSpec& patch) { return host::Graph::runningOrder(patch.modules.size(), patch.moduleWires()); }

namespace {

// In groups of eight that the compiler turns into vector instructions at any
// optimisation level that vectorises straight-line code.
void addIntoPlain(float* __restrict dst, const float* __restrict src, int32_t n) {
    // With n = 20 the first loop adds samples 0 to 15 in two groups and the last loop adds 16 to
    // 19. An n of zero or less adds nothing.
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // All eight sums are finished before any is stored, which keeps the loads and the stores
        // in separate straight runs.
        float t[8];
        for (int k = 0; k < 8; ++k) t[k] = dst[i + k] + src[i + k];
        for (int k = 0; k < 8; ++k) dst[i + k] = t[k];
    }
    for (; i < n; ++i) dst[i] += src[i];
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight at a time where the processor has AVX: the same additions, so the
// same sums bit for bit.
__attribute__((target("avx"))) void addIntoAvx(float* __restrict dst, const float* __restrict src, int32_t n) {
    int32_t i = 0;
    // The unaligned load and store forms let the buffers start at any float. This function may be
    // called only once the processor is known to have AVX, or its instructions trap.
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_loadu_ps(dst + i), _mm256_loadu_ps(src + i)));
    for (; i < n; ++i) dst[i] += src[i];
}
#endif

}  // namespace

// Adds src into dst sample by sample. The two must not overlap, as __restrict promises the
// compiler.
void addInto(float* __restrict dst, const float* __restrict src, int32_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    // Asked of the processor on the first call only; later calls read the stored answer.
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx) return addIntoAvx(dst, src, n);
#endif
    addIntoPlain(dst, src, n);
}

// Works in phases whose order matters: first all instances are made, then watches are attached,
// then wires are connected, and last the graph is built. A plug-in that cannot be made, or a graph
// that is refused, ends it with RenderError.
void PatchGraph::build(const PatchSpec& patch, const host::Library& library, const GraphSettings& settings) {
    const int voiceCount = std::max(patch.voices.count, 1);
    byModule_.assign(patch.modules.size(), {});
    for (int m : runningOrder(patch)) {
        const ModuleSpec& ms = patch.modules[size_t(m)];
        bool writesFiles = false;
        for (const PinInfo& p : ms.info->audioPins) writesFiles = writesFiles || writesFile(p);
        lv2::MidiDrops* drops = nullptr;
        if (ms.lv2) {
            // One set of counters per module, made outside the voice loop, so the drops of all its
            // voices add up together. The table has an entry for every port because it is indexed
            // by port number: MIDI inputs 1 and 3 of a five-port plug-in use two of five entries.
            Lv2Drops d;
            for (const lv2::Port& port : ms.lv2->ports)
                if (port.input && port.kind == lv2::Port::Kind::Midi) {
                    const PinInfo* pin = ms.info->audioPin(int32_t(port.index));
                    d.inputs.emplace_back(port.index, "module \"" + ms.name + "\" (" + ms.plugin + ") input \"" + (pin ? pin->name : std::to_string(port.index)) + "\"");
                }
            if (!d.inputs.empty()) {
                d.drops = std::make_unique<lv2::MidiDrops>(ms.lv2->ports.size());
                // The counters live on the heap, so this pointer stays good when d is moved into
                // lv2Drops_ and when that vector grows.
                drops = d.drops.get();
                lv2Drops_.push_back(std::move(d));
            }
        }
        for (int v = 0; v < (ms.voice ? voiceCount : 1); ++v) {
            host::PatchOptions o;
            o.audio.sampleRate = settings.sampleRate;
            o.audio.maxBlockSize = settings.maxBlock;
            o.audio.exactValueBuffers = false;  // values in one reused buffer: nothing allocated per value
            // A recorder writes its takes among the other outputs; fonts and
            // other inputs are found beside the patch.
            o.audio.baseFolder = writesFiles ? settings.fileFolder : patch.folder;
            o.gui.baseFolder = patch.folder;
            o.hostSettings = settings.hostSettings;
            Instance in;
            in.module = m;
            // -1 marks an instance outside the voices: it gets no place in byVoice_ and is not
            // counted in voiceBlocks_.
            in.voice = ms.voice ? v : -1;
            try {
                in.patch = ms.lv2 ? lv2::makePatch(*ms.lv2, o, drops) : std::make_unique<host::Patch>(library, ms.plugin, o);
            } catch (const std::exception& e) {
                throw RenderError("module \"" + ms.name + "\" (" + ms.plugin + "): " + e.what());
            }
            in.audio = in.patch->audio();
            // The module's name is copied into the callback, which therefore does not depend on
            // the patch description staying alive.
            if (in.audio && writesFiles && settings.moduleFiles)
                in.audio->setFileNameExpander([files = settings.moduleFiles, name = ms.name](const gmpi::MpChar* s, int32_t n, gmpi::MpChar* full) {
                    return files->expand(name, s, n, full);
                });
            if (in.audio)
                for (const PinInfo& p : ms.info->audioPins) {
                    if (p.isAudio() && p.isOutput()) in.outputs.push_back({p.id, in.audio->buffer(p.id)});
                    if (p.isInput() && p.hostConnect == "Voice/Active") in.voiceActive.emplace_back(p.id, p.datatype == host::Datatype::Float);
                }
            // An audio input has no message to send, so its constant is kept in drives; other pins
            // get their bytes at once. Each pin id must be one of the plug-in's audio side pins,
            // as the lookup result is used directly.
            for (const auto& [pin, value] : ms.set) {
                const PinInfo* p = ms.info->audioPin(pin);
                if (p->isAudio()) in.drives[pin].current = value.audio;
                else in.patch->setAudioInput(pin, value.bytes);
            }
            for (const auto& [pin, value] : ms.gui) in.patch->setGuiPin(pin, value.bytes);
            // The block's records swap with the wrapper's: both have room
            // from the start, so that a live host's first notes grow nothing.
            in.sent.reserve(4 * (ms.info->audioPins.size() + 4));
            in.streams.reserve(4 * (ms.info->audioPins.size() + 4));
            // Taken before the push, so size() is the new instance's index. Voices are added in
            // ascending order, so entry v of a voice module's list is voice v; the wiring below
            // and at() rely on this.
            byModule_[size_t(m)].push_back(int(instances_.size()));
            instances_.push_back(std::move(in));
        }
    }
    byVoice_.assign(size_t(std::max(patch.voices.count, 0)), {});
    ran_.assign(instances_.size(), kNotRun);
    sent_.reserve(instances_.size());
    // Sized once, before any address is given out: the modules keep pointers to these elements, so
    // the vector must not be resized while they are observed.
    watches_.assign(instances_.size(), Watch{});
    for (size_t i = 0; i < instances_.size(); ++i) {
        Instance& in = instances_[i];
        if (in.voice >= 0) byVoice_[size_t(in.voice)].push_back(int(i));
        if (!in.audio) continue;
        const ModuleSpec& ms = patch.modules[size_t(in.module)];
        graph_.add(*in.audio, in.voice >= 0 ? ms.name + "[" + std::to_string(in.voice) + "]" : ms.name);
        Watch& w = watches_[i];
        // The watch points back at this object, which therefore has to stay at its address after
        // build().
        w.graph = this;
        w.index = int(i);
        w.reserveFor(*in.audio);
        in.audio->setObserver(&w);
    }
    // A wire between two voice modules stays inside each voice; between a
    // voice module and another, it fans out or sums the voices.
    for (const WireSpec& w : patch.wires) {
        const bool fromVoice = patch.modules[size_t(w.from.module)].voice;
        const bool toVoice = patch.modules[size_t(w.to.module)].voice;
        const auto& froms = byModule_[size_t(w.from.module)];
        const auto& tos = byModule_[size_t(w.to.module)];
        // With four voices, a wire between two voice modules makes 4 connections out of 16 pairs,
        // one from a voice module to a single one makes 4 that are summed, and the reverse makes 4
        // copies. Pairs where either end has no audio side are passed over.
        for (size_t t = 0; t < tos.size(); ++t) {
            Instance& to = instances_[size_t(tos[t])];
            for (size_t f = 0; f < froms.size(); ++f) {
                if (fromVoice && toVoice && f != t) continue;
                Instance& from = instances_[size_t(froms[f])];
                if (from.audio && to.audio) graph_.connect(*from.audio, w.from.pinId, *to.audio, w.to.pinId);
            }
        }
    }
    try {
        graph_.build();
    } catch (const host::GraphError& e) {
        throw RenderError(e.what());
    }
    // The graph's order is the instances' own (both are dependency order,
    // ties by the file's order); anything else is mixed after the block.
    size_t k = 0;
    // k advances only for instances with an audio side, since the others were not added to the
    // graph. One mismatch leaves inOrder_ false, and afterRun() then shares no buffers.
    for (const Instance& in : instances_)
        if (in.audio) inOrder_ = inOrder_ && k < graph_.order().size() && graph_.order()[k++] == in.audio;
}

// Gives one entry for each MIDI input that lost something; inputs with a zero count are left out.
// The relaxed load is enough for a plain count, but orders no other data.
std::vector<lv2::DroppedMidi> PatchGraph::droppedMidi() const {
    std::vector<lv2::DroppedMidi> out;
    for (const Lv2Drops& d : lv2Drops_)
        for (const auto& [port, input] : d.inputs)
            if (const uint64_t n = d.drops->perPort[port].load(std::memory_order_relaxed)) out.push_back({input, n});
    return out;
}

std::string lv2::DroppedMidi::warning() const {
    return input + ": " + std::to_string(messages) + " MIDI message" + (messages == 1 ? "" : "s") + " dropped (an LV2 MIDI input takes at most " +
           std::to_string(kMidiPerRun) + " at one frame)";
}

// The callback is stored even when the early return below leaves the voices with buffers of their
// own. maxBlock must cover the longest block run afterwards, as it sets the size of the shared
// buffers.
void PatchGraph::afterRun(std::function<void(int index, int32_t frames)> f, const PatchSpec& patch, int32_t maxBlock) {
    afterRun_ = std::move(f);
    if (!inOrder_ || !afterRun_) return;
    // Outputs of voice modules that no wire reads: summed as each voice runs,
    // so one buffer serves every voice of the module (it stays in cache).
    for (size_t m = 0; m < patch.modules.size(); ++m) {
        if (!patch.modules[m].voice || byModule_[m].size() < 2) continue;
        for (const PinInfo& p : patch.modules[m].info->audioPins) {
            if (!p.isAudio() || !p.isOutput()) continue;
            // A wired output keeps its own buffer: its reader may run after the next voice would
            // have overwritten a shared one.
            if (std::any_of(patch.wires.begin(), patch.wires.end(), [&](const WireSpec& w) { return w.from.module == int(m) && w.from.pinId == p.id; }))
                continue;
            sharedBuffers_.push_back(std::make_unique<float[]>(size_t(maxBlock)));
            float* b = sharedBuffers_.back().get();
            for (int idx : byModule_[m]) {
                Instance& in = instances_[size_t(idx)];
                const int k = in.output(p.id);
                if (!in.audio || k < 0) continue;
                AudioOut& o = in.outputs[size_t(k)];
                // Taken before the buffer is exchanged, while the voice's own last samples can
                // still be reached.
                o.last = o.hold(in.lastFrames);
                in.audio->shareOutput(p.id, b);
                o.buffer = b;
                o.shared = true;
            }
        }
    }
}

// Switches one instance's watch to a fixed pool of records for the given pins. With no pins the
// pool is empty. Called after build(), which sizes watches_.
void PatchGraph::recordOnly(size_t index, const std::vector<int32_t>& pins, size_t room) {
    Watch& w = watches_[index];
    w.bounded = true;
    w.keep = pins;
    w.pool.assign(pins.empty() ? 0 : room, host::PinValueRecord{});
    // Reserved after the assign, because copying an empty record does not carry its capacity over.
    // Values of up to 16 bytes then fit without allocating.
    for (host::PinValueRecord& r : w.pool) r.bytes.reserve(16);
    w.used = 0;
    w.pinValues.clear();
}

// Fetches the instance and its audio module in steps of 64 bytes. An index past the end is
// ignored, so a caller looking ahead needs no test at the last instance.
void PatchGraph::prefetch(size_t index) const {
    if (index >= instances_.size()) return;
    const Instance& in = instances_[index];
    const char* p = reinterpret_cast<const char*>(&in);
    for (size_t at = 0; at < sizeof(Instance); at += 64) __builtin_prefetch(p + at);
    if (!in.outputs.empty()) __builtin_prefetch(in.outputs.data());
    if (in.audio) {
        const char* m = reinterpret_cast<const char*>(in.audio);
        for (size_t at = 0; at < sizeof(host::AudioModule); at += 64) __builtin_prefetch(m + at);
    }
    __builtin_prefetch(&watches_[index]);
}

// A module with a single instance gives that one whatever the voice, so -1 is allowed there;
// otherwise voice must be a valid voice number.
int PatchGraph::at(int module, int voice) const {
    const std::vector<int>& all = byModule_[size_t(module)];
    return all.size() == 1 ? all[0] : all[size_t(voice)];
}

// The short path for an instance that ran quietly. If its watch holds anything it returns without
// marking, and process() passes the instance to collect() instead.
void PatchGraph::settle(size_t index, int32_t frames) {
    Instance& in = instances_[index];
    const Watch& m = watches_[index];
    if (m.sends() > 0 || !m.streamingRecords.empty() || !m.sleepRequests.empty()) return;
    // What collect() does for an instance that ran and sent nothing.
    in.values = {};
    in.streams.clear();
    in.asleep = false;
    if (in.voice >= 0) ++voiceBlocks_;
    in.lastFrames = frames;
    for (AudioOut& o : in.outputs) o.streamedNow = o.streaming;
    ran_[index] = kSettled;
}

void PatchGraph::collect(size_t i, int32_t frames) {
    Instance& in = instances_[i];
    // Emptied before the test for an audio side, so that no records of the previous block remain
    // visible on any path.
    in.values = {};
    in.streams.clear();
    if (!in.audio) return;
    in.asleep = ran_[i] == kNotRun;
    if (in.voice >= 0 && !in.asleep) ++voiceBlocks_;
    if (in.asleep) {
        // Asleep: its outputs hold their last sample.
        for (const AudioOut& o : in.outputs) {
            // Other voices write to a shared buffer too, so filling it here would destroy their
            // samples.
            if (o.shared) continue;
            const float hold = o.hold(in.lastFrames);
            std::fill(o.buffer, o.buffer + frames, hold);
        }
    }
    // Set after the hold above, which needs the length of the block before: when 64 frames are
    // followed by 32, hold() must still be given 64.
    in.lastFrames = frames;
    Watch& m = watches_[i];
    if (m.bounded) {
        // Kept in the pool until the instance runs again.
        in.values = std::span<const host::PinValueRecord>(m.pool.data(), m.used);
        m.used = 0;
        if (!in.values.empty()) in.patch->carryParameters(in.values);
    } else {
        // Cleared first, so the swap hands the watch an empty vector that keeps its capacity, and
        // neither side allocates for the next block.
        in.sent.clear();
        if (!m.pinValues.empty()) {
            in.patch->carryParameters(m.pinValues);
            in.sent.swap(m.pinValues);
        }
        in.values = in.sent;
    }
    if (!m.streamingRecords.empty()) in.streams.swap(m.streamingRecords);
    if (!in.values.empty() || !in.streams.empty() || !m.sleepRequests.empty()) m.clear();
    // streamedNow is true if a pin streams at the end of the block or had any streaming record in
    // it. A pin that stops midway ends with streaming false but streamedNow true, because part of
    // its block may still carry signal.
    for (AudioOut& o : in.outputs) o.streamedNow = false;
    for (const auto& r : in.streams) {
        const int k = in.output(r.pinId);
        if (k < 0) continue;
        in.outputs[size_t(k)].streaming = r.streaming;
        in.outputs[size_t(k)].streamedNow = true;
    }
    for (AudioOut& o : in.outputs) o.streamedNow = o.streamedNow || o.streaming;
    // Each instance is added at most once per block and in instance order, so the room reserved in
    // build() is enough.
    if (!in.values.empty()) sent_.push_back(int(i));
}

void PatchGraph::process(int32_t frames) {
    // Reset before the graph runs: whatever is still kNotRun afterwards is taken by collect() as
    // asleep.
    std::fill(ran_.begin(), ran_.end(), kNotRun);
    graph_.processBlock(frames);
    // Only the bytes of ran_ are read for the instances settled in the block.
    sent_.clear();
    for (size_t i = 0; i < instances_.size(); ++i)
        if (ran_[i] != kSettled) collect(i, frames);
}

}  // namespace ostra::cli
