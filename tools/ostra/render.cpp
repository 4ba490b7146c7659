#include "tools/ostra/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#define OSTRA_ISATTY(fd) _isatty(fd)
#define OSTRA_GETPID() _getpid()
#else
#include <unistd.h>
#define OSTRA_ISATTY(fd) isatty(fd)
#define OSTRA_GETPID() getpid()
#endif

#include "host/drawing_context.h"
#include "host/gui_patch.h"
#include "tools/ostra/output_commit.h"
#include "tools/ostra/wav.h"

namespace ostra::cli {

namespace fs = std::filesystem;
using host::PinInfo;

namespace {

// An audio input the host itself drives: a constant that changes at exact
// samples (each change is a streaming-stop event at its offset, so the module
// sees a new static value there).
struct Drive {
    float current = 0.0f;
    float* buffer = nullptr;  // the input's buffer, fixed once the module is made
    bool filled = false;      // the whole buffer holds `current`
    std::deque<std::pair<int64_t, float>> changes;  // sorted by sample
    void change(int64_t sample, float value) {
        while (!changes.empty() && changes.back().first >= sample) changes.pop_back();
        changes.emplace_back(sample, value);
    }
    float latest() const { return changes.empty() ? current : changes.back().second; }
};

struct Instance {
    int module = -1;
    int voice = -1;
    std::unique_ptr<host::Patch> patch;
    host::AudioModule* audio = nullptr;
    std::vector<host::PinValueRecord> values;  // what the latest block sent
    std::vector<host::StreamingRecord> streams;
    std::map<int32_t, bool> outStreaming;
    std::vector<std::pair<int32_t, float*>> audioOutputs;  // pin id, buffer
    int32_t lastFrames = 0;
    bool asleep = false;
    std::map<int32_t, Drive> drives;
    // A sound-font loader: its file input, its "Sample ID" output and the
    // name last sent to the input.
    int32_t fontPin = -1, fontIdPin = -1;
    std::string fontName;
    std::optional<int32_t> fontId;  // the latest "Sample ID" sent
};

struct Inbound {
    int32_t inPin;
    int32_t outPin;
    bool audio, midi;
    std::vector<int> from;  // instance indices
    std::vector<char> streaming;  // last known state of each source
    bool anyStreaming = false;
    float* buffer = nullptr;  // the input's buffer
};

struct Pending {
    int instance;
    int32_t pinId;
    bool midi;
    std::vector<uint8_t> bytes;
};

struct Voice {
    enum State { Idle, Held, Released } state = Idle;
    bool silent = true;  // its outputs have stopped after release
    int channel = -1, key = -1;
    uint64_t serial = 0;  // start (held) or release (released) order
};

class Renderer {
public:
    Renderer(const PatchSpec& parsed, const host::Library& lib, const RenderOptions& opt)
        : spec_(parsed), lib_(lib), opt_(opt) {}
    RenderResult run();

private:
    void build();
    void processBlock(int64_t start, int32_t frames);
    void runInstance(int index, int64_t start, int32_t frames);
    void deliver(int index, int64_t start, int32_t frames);
    void harvest(int index, int64_t start, int32_t frames);
    void midiToVoices(int64_t sample, const std::vector<uint8_t>& bytes);
    void startVoice(int v, int64_t sample, int channel, int key, int velocity);
    void releaseVoice(int v, int64_t sample);
    void voiceActive(int v, int64_t sample, float value);
    void checkVoicesEnded(int64_t nextSample);
    void drive(int module, int voice, int32_t pin, int64_t sample, float value);
    std::vector<int> instancesOf(int module) const { return byModule_[size_t(module)]; }
    void finish(RenderResult& result);
    // A loader that ends a font's time with no sample (id -1) gets a warning.
    void fontLoaded(const Instance& in);
    void progress(int64_t done, int64_t total, bool last);

    const PatchSpec& spec_;
    const host::Library& lib_;
    const RenderOptions& opt_;
    fs::path staging_;
    std::unique_ptr<ModuleFiles> moduleFiles_;
    std::set<std::string> fontWarned_;
    std::shared_ptr<host::HostConnectSettings> settings_ = std::make_shared<host::HostConnectSettings>();
    std::vector<Instance> instances_;  // in running order
    std::vector<std::vector<int>> byModule_;
    std::vector<std::vector<int>> byVoice_;  // instance indices of each voice
    std::vector<std::vector<Inbound>> inbound_;  // per instance
    std::multimap<int64_t, Pending> pending_;
    std::vector<Voice> voices_;
    uint64_t serial_ = 0;
    // Recorded outputs.
    std::vector<std::vector<std::vector<float>>> audioOut_;  // per output, per channel
    std::vector<std::vector<std::pair<int64_t, std::vector<uint8_t>>>> valueOut_;  // per output
    RenderResult stats_;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    double lastDrawn_ = -1.0;
    bool barShown_ = false;
};

// Modules in an order where a module runs after those that feed it, so
// that values and audio reach it in the same block; wires that close a
// cycle carry theirs one block later.
std::vector<int> runningOrder(const PatchSpec& parsed) {
    const size_t n = parsed.modules.size();
    std::vector<std::set<int>> feeds(n);
    for (const WireSpec& w : parsed.wires) feeds[size_t(w.to.module)].insert(w.from.module);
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

// dst[i] += src[i], in groups of eight that the compiler turns into vector
// instructions at any optimisation level that vectorises straight-line code.
void addInto(float* __restrict dst, const float* __restrict src, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        float t[8];
        for (int k = 0; k < 8; ++k) t[k] = dst[i + k] + src[i + k];
        for (int k = 0; k < 8; ++k) dst[i + k] = t[k];
    }
    for (; i < n; ++i) dst[i] += src[i];
}

constexpr int kSettleBlocks = 16;

void Renderer::build() {
    const int voiceCount = std::max(spec_.voices.count, 1);
    byModule_.assign(spec_.modules.size(), {});
    for (int m : runningOrder(spec_)) {
        const ModuleSpec& ms = spec_.modules[size_t(m)];
        bool writesFiles = false;
        for (const PinInfo& p : ms.info->audioPins) writesFiles = writesFiles || writesFile(p);
        for (int v = 0; v < (ms.voice ? voiceCount : 1); ++v) {
            host::PatchOptions o;
            o.audio.sampleRate = spec_.sampleRate;
            o.audio.maxBlockSize = spec_.blockSize;
            // A recorder writes its takes among the other outputs; fonts and
            // other inputs are found beside the patch.
            o.audio.baseFolder = writesFiles ? staging_ : spec_.folder;
            o.gui.baseFolder = spec_.folder;
            o.hostSettings = settings_;
            Instance in;
            in.module = m;
            in.voice = ms.voice ? v : -1;
            try {
                in.patch = std::make_unique<host::Patch>(lib_, ms.plugin, o);
            } catch (const std::exception& e) {
                throw RenderError("module \"" + ms.name + "\" (" + ms.plugin + "): " + e.what());
            }
            in.audio = in.patch->audio();
            if (in.audio && writesFiles)
                in.audio->setFileNameExpander([this, name = ms.name](const gmpi::MpChar* s, int32_t n, gmpi::MpChar* full) {
                    return moduleFiles_->expand(name, s, n, full);
                });
            if (in.audio)
                for (const PinInfo& p : ms.info->audioPins)
                    if (p.isAudio() && p.isOutput()) in.audioOutputs.emplace_back(p.id, in.audio->buffer(p.id));
            for (const auto& [pin, value] : ms.set) {
                const PinInfo* p = ms.info->audioPin(pin);
                if (p->isAudio()) in.drives[pin].current = value.audio;
                else in.patch->setAudioInput(pin, value.bytes);
            }
            for (const auto& [pin, value] : ms.gui) in.patch->setGuiPin(pin, value.bytes);
            for (const PinInfo& p : ms.info->audioPins) {
                if (p.isInput() && p.isFilename && p.metadata == "sf2") {
                    in.fontPin = p.id;
                    const auto set = ms.set.find(p.id);
                    in.fontName = set != ms.set.end() ? host::toUtf8(host::stringOfBytes(set->second.bytes)) : p.defaultValue;
                }
                if (p.isOutput() && p.name == "Sample ID" && (p.datatype == "int" || p.datatype == "enum")) in.fontIdPin = p.id;
            }
            if (in.fontIdPin < 0) in.fontPin = -1;
            byModule_[size_t(m)].push_back(int(instances_.size()));
            instances_.push_back(std::move(in));
        }
    }
    // Voice-driven pins start low: no note until the host starts one.
    if (spec_.voices.count > 0) {
        voices_.assign(size_t(spec_.voices.count), Voice{});
        for (int v = 0; v < spec_.voices.count; ++v) {
            if (spec_.voices.gate) drive(spec_.voices.gate->module, v, spec_.voices.gate->pinId, -1, 0.0f);
            if (spec_.voices.trigger) drive(spec_.voices.trigger->module, v, spec_.voices.trigger->pinId, -1, 0.0f);
            if (spec_.voices.pitch) drive(spec_.voices.pitch->module, v, spec_.voices.pitch->pinId, -1, 0.5f);
            if (spec_.voices.velocity) drive(spec_.voices.velocity->module, v, spec_.voices.velocity->pinId, -1, 0.8f);
        }
    }
    byVoice_.assign(size_t(std::max(spec_.voices.count, 0)), {});
    for (size_t i = 0; i < instances_.size(); ++i) {
        Instance& in = instances_[i];
        if (in.voice >= 0) byVoice_[size_t(in.voice)].push_back(int(i));
        if (in.audio)
            for (auto& [pin, d] : in.drives) d.buffer = in.audio->input(pin);
    }
    inbound_.assign(instances_.size(), {});
    for (const WireSpec& w : spec_.wires) {
        const PinInfo* out = spec_.modules[size_t(w.from.module)].info->audioPin(w.from.pinId);
        const bool fromVoice = spec_.modules[size_t(w.from.module)].voice;
        const bool toVoice = spec_.modules[size_t(w.to.module)].voice;
        const auto& froms = byModule_[size_t(w.from.module)];
        const auto& tos = byModule_[size_t(w.to.module)];
        for (size_t t = 0; t < tos.size(); ++t) {
            Inbound in{w.to.pinId, w.from.pinId, out->isAudio(), out->isMidi(), {}, {}, false, nullptr};
            if (fromVoice && toVoice) in.from = {froms[t]};
            else in.from = froms;  // all voices summed, or one module fanned out
            in.streaming.assign(in.from.size(), 0);
            inbound_[size_t(tos[t])].push_back(std::move(in));
        }
    }
    for (const TimedSet& e : spec_.events) {
        const ModuleSpec& ms = spec_.modules[size_t(e.pin.module)];
        if (e.pin.gui) continue;
        const PinInfo* p = ms.info->audioPin(e.pin.pinId);
        for (int idx : byModule_[size_t(e.pin.module)]) {
            if (p->isAudio()) instances_[size_t(idx)].drives[e.pin.pinId].change(e.sample, e.value.audio);
            else pending_.emplace(e.sample, Pending{idx, e.pin.pinId, false, e.value.bytes});
        }
    }
    for (const MidiInputSpec& m : spec_.midi) {
        if (m.toVoices) continue;
        for (const TimedMidi& t : m.events) {
            const int64_t s = std::llround(t.seconds * spec_.sampleRate);
            if (s >= spec_.totalSamples()) break;
            for (int idx : byModule_[size_t(m.pin.module)]) pending_.emplace(s, Pending{idx, m.pin.pinId, true, t.bytes});
        }
    }
    audioOut_.resize(spec_.outputs.size());
    valueOut_.resize(spec_.outputs.size());
    for (size_t o = 0; o < spec_.outputs.size(); ++o)
        if (spec_.outputs[o].kind == OutputSpec::Kind::Wav) {
            audioOut_[o].assign(spec_.outputs[o].pins.size(), {});
            for (auto& ch : audioOut_[o]) ch.reserve(size_t(spec_.totalSamples()));
        }
    // The host's own settings before anything opens... they were given
    // before the modules were made, see run().
}

void Renderer::drive(int module, int voice, int32_t pin, int64_t sample, float value) {
    for (int idx : byModule_[size_t(module)]) {
        Instance& in = instances_[size_t(idx)];
        if (voice >= 0 && in.voice != voice) continue;
        Drive& d = in.drives[pin];
        if (sample < 0) d.current = value;
        else d.change(sample, value);
    }
}

void Renderer::deliver(int index, int64_t start, int32_t frames) {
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
            std::vector<std::pair<int32_t, std::pair<size_t, bool>>> changes;
            for (size_t s = 0; s < w.from.size(); ++s) {
                Instance& src = instances_[size_t(w.from[s])];
                if (!src.audio) continue;
                const float* b = nullptr;
                for (const auto& [pin, buffer] : src.audioOutputs)
                    if (pin == w.outPin) b = buffer;
                if (!b) continue;
                const int32_t have = std::min(src.lastFrames, frames);
                addInto(dst, b, have);
                const float hold = src.lastFrames > 0 ? b[src.lastFrames - 1] : 0.0f;
                for (int32_t i = std::max(have, 0); i < frames; ++i) dst[i] += hold;
                for (const auto& r : src.streams)
                    if (r.pinId == w.outPin) changes.push_back({r.offset, {s, r.streaming}});
            }
            std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [offset, c] : changes) {
                w.streaming[c.first] = c.second;
                const bool any = std::any_of(w.streaming.begin(), w.streaming.end(), [](char x) { return x != 0; });
                // A stop always travels (a new static value); a start only
                // when the sum begins to stream.
                if (any && w.anyStreaming) continue;
                w.anyStreaming = any;
                in.audio->queueStreaming(w.inPin, any, clampOffset(offset));
            }
            continue;
        }
        for (int s : w.from) {
            for (const auto& r : instances_[size_t(s)].values) {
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
    // Host-driven audio inputs.
    for (auto& [pin, d] : in.drives) {
        float* b = d.buffer ? d.buffer : (d.buffer = in.audio->input(pin));
        // Most blocks change nothing: the buffer is refilled only after a change.
        if (!d.filled) std::fill(b, b + spec_.blockSize, d.current);
        d.filled = true;
        while (!d.changes.empty() && d.changes.front().first < start + frames) {
            const auto [s, v] = d.changes.front();
            d.changes.pop_front();
            const int32_t offset = static_cast<int32_t>(std::max<int64_t>(s - start, 0));
            std::fill(b + offset, b + frames, v);
            d.current = v;
            d.filled = offset == 0;
            in.audio->queueStreaming(pin, false, offset);
        }
    }
}

void Renderer::harvest(int index, int64_t start, int32_t frames) {
    Instance& in = instances_[size_t(index)];
    in.values.clear();
    in.streams.clear();
    if (!in.audio) return;
    in.patch->carryParameters();
    in.values.swap(in.audio->pinValues);
    in.streams.swap(in.audio->streamingRecords);
    in.audio->clearRecords();
    in.patch->carryParameters();  // its mark follows the cleared records
    for (const auto& r : in.streams) in.outStreaming[r.pinId] = r.streaming;
    if (in.fontIdPin >= 0)
        for (const auto& r : in.values)
            if (r.pinId == in.fontIdPin) in.fontId = host::intOfBytes(r.bytes);
    // What the recorded outputs see.
    for (size_t o = 0; o < spec_.outputs.size(); ++o) {
        const OutputSpec& out = spec_.outputs[o];
        if (out.kind == OutputSpec::Kind::Wav) continue;
        const PinRef& p = out.pins[0];
        if (p.module != in.module) continue;
        for (const auto& r : in.values)
            if (r.pinId == p.pinId && start >= 0) valueOut_[o].push_back({start + std::clamp(r.offset, 0, frames - 1), r.bytes});
    }
}

void Renderer::runInstance(int index, int64_t start, int32_t frames) {
    Instance& in = instances_[size_t(index)];
    if (!in.audio) return;
    deliver(index, start, frames);
    const bool ran = in.audio->processBlockUnlessAsleep(frames);
    in.asleep = !ran;
    if (!ran) {
        // Asleep: its outputs hold their last sample.
        for (const auto& [pin, b] : in.audioOutputs) {
            const float hold = in.lastFrames > 0 ? b[in.lastFrames - 1] : 0.0f;
            std::fill(b, b + frames, hold);
        }
    }
    in.lastFrames = frames;
    harvest(index, start, frames);
    // Voices played by a module's MIDI output follow one block later, as a wire would.
    const auto& from = spec_.voices.midiFrom;
    if (from && from->module == in.module)
        for (const auto& r : in.values)
            if (r.pinId == from->pinId) midiToVoices(start + std::clamp(r.offset, 0, frames - 1) + spec_.blockSize, r.bytes);
}

void Renderer::voiceActive(int v, int64_t sample, float value) {
    for (int idx : byVoice_[size_t(v)]) {
        const Instance& in = instances_[size_t(idx)];
        for (const PinInfo& p : spec_.modules[size_t(in.module)].info->audioPins)
            if (p.isInput() && p.hostConnect == "Voice/Active") {
                std::vector<uint8_t> bytes = p.datatype == "float" ? host::bytesOfFloat(value) : host::bytesOfInt(value > 0 ? 1 : 0);
                pending_.emplace(sample, Pending{idx, p.id, false, std::move(bytes)});
            }
    }
}

void Renderer::startVoice(int v, int64_t sample, int channel, int key, int velocity) {
    Voice& voice = voices_[size_t(v)];
    const VoiceSpec& vs = spec_.voices;
    // A rising edge is needed: a voice whose gate is high (or fell at this
    // very sample) is dropped for one sample first.
    bool high = false;
    for (const auto* ref : {&vs.gate, &vs.trigger}) {
        if (!*ref) continue;
        for (int idx : byModule_[size_t((*ref)->module)]) {
            const Instance& in = instances_[size_t(idx)];
            if (in.voice != v) continue;
            const Drive& d = in.drives.at((*ref)->pinId);
            high = high || d.latest() > 0 || (!d.changes.empty() && d.changes.back().first >= sample);
        }
    }
    if (voice.state != Voice::Idle && (voice.state == Voice::Held || !voice.silent)) ++stats_.notesStolen;
    int64_t at = sample;
    if (high) {
        if (vs.gate) drive(vs.gate->module, v, vs.gate->pinId, sample, 0.0f);
        if (vs.trigger) drive(vs.trigger->module, v, vs.trigger->pinId, sample, 0.0f);
        at = sample + 1;
    }
    if (vs.pitch) drive(vs.pitch->module, v, vs.pitch->pinId, at, 0.5f + float(key - 69) / 120.0f);
    // (velocity + 0.5) / 127 truncates back to the same velocity.
    if (vs.velocity) drive(vs.velocity->module, v, vs.velocity->pinId, at, (float(velocity) + 0.5f) / 127.0f);
    if (vs.gate) drive(vs.gate->module, v, vs.gate->pinId, at, 1.0f);
    if (vs.trigger) drive(vs.trigger->module, v, vs.trigger->pinId, at, 1.0f);
    if (voice.silent || voice.state == Voice::Idle) voiceActive(v, at, 1.0f);
    voice.state = Voice::Held;
    voice.silent = false;
    voice.channel = channel;
    voice.key = key;
    voice.serial = ++serial_;
    ++stats_.notesPlayed;
    const int busy = int(std::count_if(voices_.begin(), voices_.end(), [](const Voice& x) { return !x.silent; }));
    stats_.peakVoices = std::max(stats_.peakVoices, busy);
}

void Renderer::releaseVoice(int v, int64_t sample) {
    Voice& voice = voices_[size_t(v)];
    const VoiceSpec& vs = spec_.voices;
    if (vs.gate) drive(vs.gate->module, v, vs.gate->pinId, sample, 0.0f);
    if (vs.trigger) drive(vs.trigger->module, v, vs.trigger->pinId, sample, 0.0f);
    voice.state = Voice::Released;
    voice.serial = ++serial_;
}

void Renderer::midiToVoices(int64_t sample, const std::vector<uint8_t>& b) {
    if (b.size() < 2) return;
    const int type = b[0] & 0xF0, channel = b[0] & 0x0F;
    const bool on = type == 0x90 && b.size() >= 3 && b[2] > 0;
    const bool off = type == 0x80 || (type == 0x90 && b.size() >= 3 && b[2] == 0);
    if (on) {
        const int key = b[1];
        int pick = -1;
        // The same key again restarts its own voice; else a silent voice,
        // then the oldest released, then the oldest held.
        for (size_t i = 0; i < voices_.size() && pick < 0; ++i)
            if (voices_[i].state == Voice::Held && voices_[i].channel == channel && voices_[i].key == key) pick = int(i);
        auto oldest = [&](auto pred) {
            int best = -1;
            for (size_t i = 0; i < voices_.size(); ++i)
                if (pred(voices_[i]) && (best < 0 || voices_[i].serial < voices_[size_t(best)].serial)) best = int(i);
            return best;
        };
        if (pick < 0) pick = oldest([](const Voice& x) { return x.silent && x.state != Voice::Held; });
        if (pick < 0) pick = oldest([](const Voice& x) { return x.state == Voice::Released; });
        if (pick < 0) pick = oldest([](const Voice& x) { return x.state == Voice::Held; });
        if (pick >= 0) startVoice(pick, sample, channel, key, b[2]);
    } else if (off) {
        for (size_t i = 0; i < voices_.size(); ++i)
            if (voices_[i].state == Voice::Held && voices_[i].channel == channel && voices_[i].key == b[1]) releaseVoice(int(i), sample);
    } else if (type == 0xB0 && b.size() >= 3 && (b[1] == 123 || b[1] == 120)) {
        for (size_t i = 0; i < voices_.size(); ++i)
            if (voices_[i].state == Voice::Held && voices_[i].channel == channel) releaseVoice(int(i), sample);
    }
}

void Renderer::checkVoicesEnded(int64_t nextSample) {
    for (size_t v = 0; v < voices_.size(); ++v) {
        Voice& voice = voices_[v];
        if (voice.silent || voice.state != Voice::Released) continue;
        // A host's voice ends when its modules sleep or their audio stopped.
        bool quiet = true;
        for (int idx : byVoice_[v]) {
            const Instance& in = instances_[size_t(idx)];
            if (!in.audio || in.asleep) continue;
            for (const auto& [pin, buffer] : in.audioOutputs) {
                const auto it = in.outStreaming.find(pin);
                if (it != in.outStreaming.end() && it->second) quiet = false;
            }
        }
        // A gate drop still waiting does not count as the end of the voice.
        if (quiet) {
            voice.silent = true;
            voiceActive(int(v), nextSample, 0.0f);
        }
    }
}

void Renderer::processBlock(int64_t start, int32_t frames) {
    const int64_t end = start + frames;
    // Host setting changes take effect at the block that holds them.
    for (const TimedHost& h : spec_.hostEvents) {
        if (h.sample < start || h.sample >= end) continue;
        if (h.change.program) settings_->accept("Program", host::bytesOfInt(*h.change.program));
        if (h.change.programName) settings_->setProgramName(host::toWide(*h.change.programName));
        if (h.change.polyphony) settings_->setPolyphony(*h.change.polyphony);
        if (h.change.reserveVoices) settings_->setReserveVoices(*h.change.reserveVoices);
    }
    for (const TimedSet& e : spec_.events) {
        if (!e.pin.gui || e.sample < start || e.sample >= end) continue;
        for (int idx : byModule_[size_t(e.pin.module)]) instances_[size_t(idx)].patch->setGuiPin(e.pin.pinId, e.value.bytes);
    }
    for (const MidiInputSpec& m : spec_.midi) {
        if (!m.toVoices) continue;
        // Events are sorted; a cursor per input would do, but inputs are few
        // and lower_bound keeps this simple.
        auto it = std::lower_bound(m.events.begin(), m.events.end(), double(start) / spec_.sampleRate - 1.0,
                                   [](const TimedMidi& t, double s) { return t.seconds < s; });
        for (; it != m.events.end(); ++it) {
            const int64_t s = std::llround(it->seconds * spec_.sampleRate);
            if (s >= end) break;
            if (s >= start) midiToVoices(s, it->bytes);
        }
    }
    while (!pending_.empty() && pending_.begin()->first < end) {
        const auto node = pending_.extract(pending_.begin());
        const Pending& p = node.mapped();
        Instance& in = instances_[size_t(p.instance)];
        if (!in.audio) continue;
        const int32_t offset = static_cast<int32_t>(std::max<int64_t>(node.key() - start, 0));
        if (p.midi) in.audio->queueMidi(p.pinId, p.bytes, offset);
        else in.audio->queueBytes(p.pinId, p.bytes.data(), static_cast<int32_t>(p.bytes.size()), offset);
        if (!p.midi && p.pinId == in.fontPin) {
            fontLoaded(in);  // the name it had is done with
            in.fontName = host::toUtf8(host::stringOfBytes(p.bytes));
            in.fontId.reset();
        }
    }
    for (size_t i = 0; i < instances_.size(); ++i) runInstance(int(i), start, frames);
    for (size_t o = 0; start >= 0 && o < spec_.outputs.size(); ++o) {
        const OutputSpec& out = spec_.outputs[o];
        if (out.kind != OutputSpec::Kind::Wav) continue;
        for (size_t c = 0; c < out.pins.size(); ++c) {
            std::vector<float>& ch = audioOut_[o][c];
            const size_t at = ch.size();
            ch.resize(at + size_t(frames), 0.0f);
            float* __restrict dst = ch.data() + at;
            const int32_t pinId = out.pins[c].pinId;
            for (int idx : byModule_[size_t(out.pins[c].module)]) {
                Instance& in = instances_[size_t(idx)];
                const float* b = nullptr;
                for (const auto& [pin, buffer] : in.audioOutputs)
                    if (pin == pinId) b = buffer;
                if (!b) continue;
                // An output that did not stream at all in this block is a
                // constant: silent voices cost nothing.
                const auto st = in.outStreaming.find(pinId);
                const bool streamed = (st != in.outStreaming.end() && st->second) ||
                                      std::any_of(in.streams.begin(), in.streams.end(), [&](const auto& r) { return r.pinId == pinId; });
                if (!streamed) {
                    if (b[0] != 0.0f)
                        for (int32_t i = 0; i < frames; ++i) dst[i] += b[0];
                    continue;
                }
                addInto(dst, b, frames);
            }
        }
    }
    if (!voices_.empty()) checkVoicesEnded(end);
}

void Renderer::progress(int64_t done, int64_t total, bool last) {
    if (!opt_.progress) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    if (!barShown_ && (elapsed < 1.0 || last)) return;
    if (!last && elapsed - lastDrawn_ < 0.1) return;
    lastDrawn_ = elapsed;
    barShown_ = true;
    constexpr int kWidth = 30;
    const double f = total > 0 ? double(done) / double(total) : 1.0;
    const int filled = static_cast<int>(f * kWidth);
    std::fprintf(stderr, "\rrendering [%.*s%*s] %3d%%  %.1f / %.1f s", filled, "##############################", kWidth - filled, "",
                 static_cast<int>(f * 100), double(done) / spec_.sampleRate, double(total) / spec_.sampleRate);
    if (last) std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

std::string valueText(const PinInfo& p, const std::vector<uint8_t>& bytes) {
    char buf[64];
    if (p.isMidi()) return describeMidi(bytes);
    if ((p.datatype == "int" || p.datatype == "enum") && bytes.size() == 4) return std::to_string(*host::intOfBytes(bytes));
    if (p.datatype == "float" && bytes.size() == 4) {
        std::snprintf(buf, sizeof buf, "%.9g", double(*host::floatOfBytes(bytes)));
        return buf;
    }
    if (p.datatype == "bool" && bytes.size() == 1) return bytes[0] ? "true" : "false";
    if (p.datatype == "string") return "\"" + host::toUtf8(host::stringOfBytes(bytes)) + "\"";
    return "(" + std::to_string(bytes.size()) + " bytes)";
}

uintmax_t sizeOf(const fs::path& p) {
    std::error_code ec;
    const auto s = fs::file_size(p, ec);
    return ec ? 0 : s;
}

// Why a font the loader could not use failed, as far as the host can tell.
std::string fontProblem(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return "no such file";
    if (!fs::is_regular_file(file, ec)) return "not a regular file";
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    if (!f) return "cannot be opened for reading";
    char head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (got < sizeof head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0) return "not a sound font (no RIFF sfbk header)";
    return "the loader refused it (damaged, unsupported, or more than the memory available)";
}

void Renderer::fontLoaded(const Instance& in) {
    if (in.fontIdPin < 0 || in.fontName.empty() || in.fontId != -1) return;
    const ModuleSpec& ms = spec_.modules[size_t(in.module)];
    if (!fontWarned_.insert(ms.name + "\n" + in.fontName).second) return;
    fs::path file = fs::path(in.fontName);
    if (file.is_relative()) file = spec_.folder / file;
    stats_.warnings.push_back("module \"" + ms.name + "\": font \"" + in.fontName + "\" did not load: " + fontProblem(file));
}

void Renderer::finish(RenderResult& result) {
    const double seconds = double(spec_.totalSamples()) / spec_.sampleRate;
    char what[160];
    for (size_t o = 0; o < spec_.outputs.size(); ++o) {
        const OutputSpec& out = spec_.outputs[o];
        const fs::path file = staging_ / out.file;
        if (out.kind == OutputSpec::Kind::Wav) {
            const std::string err = writeFloatWav(file, audioOut_[o], static_cast<int>(spec_.sampleRate));
            if (!err.empty()) throw RenderError("cannot write " + out.file + ": " + err);
            float peak = 0.0f;
            for (const auto& ch : audioOut_[o])
                for (float x : ch) peak = std::max(peak, std::fabs(x));
            std::snprintf(what, sizeof what, "%s WAV, 32-bit float, %d Hz, %.2f s, peak %.3f",
                          out.pins.size() == 1 ? "mono" : out.pins.size() == 2 ? "stereo" : (std::to_string(out.pins.size()) + "-channel").c_str(),
                          static_cast<int>(spec_.sampleRate), seconds, double(peak));
            result.files.push_back({out.file, what, 0});
            continue;
        }
        const PinRef& ref = out.pins[0];
        const PinInfo* p = spec_.modules[size_t(ref.module)].info->audioPin(ref.pinId);
        std::vector<std::pair<int64_t, std::vector<uint8_t>>>& recs = valueOut_[o];
        std::stable_sort(recs.begin(), recs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string bytes;
        if (out.kind == OutputSpec::Kind::Smf) {
            std::vector<TimedMidi> events;
            for (const auto& [s, b] : recs) events.push_back({double(s) / spec_.sampleRate, b});
            size_t skipped = 0;
            const std::vector<uint8_t> smf = writeSmf(events, &skipped);
            bytes.assign(smf.begin(), smf.end());
            std::snprintf(what, sizeof what, "Standard MIDI File, %zu messages from \"%s\"", recs.size() - skipped, ref.text.c_str());
            if (skipped) result.notes.push_back(out.file + ": " + std::to_string(skipped) + " MIDI messages left out (too many or too long for the file)");
        } else {
            char line[512];
            std::snprintf(line, sizeof line, "# %s, %zu %s\n", ref.text.c_str(), recs.size(), p->isMidi() ? "MIDI messages" : "values");
            bytes += line;
            for (const auto& [s, b] : recs) {
                std::snprintf(line, sizeof line, "%10.6f s  ", double(s) / spec_.sampleRate);
                bytes += line + valueText(*p, b) + "\n";
            }
            std::snprintf(what, sizeof what, "log, %zu %s from \"%s\"", recs.size(), p->isMidi() ? "MIDI messages" : "values", ref.text.c_str());
        }
        const std::string err = writeWholeFile(file, bytes.data(), bytes.size());
        if (!err.empty()) throw RenderError("cannot write " + out.file + ": " + err);
        result.files.push_back({out.file, what, 0});
    }
    for (size_t m = 0; m < spec_.modules.size(); ++m) {
        const ModuleSpec& ms = spec_.modules[m];
        if (ms.png.empty()) continue;
        host::GuiModule* gui = instances_[size_t(byModule_[m][0])].patch->gui();
        if (!gui || !gui->graphics()) throw RenderError("module \"" + ms.name + "\" has no drawing GUI to draw");
        // Laid out as a host lays out a panel: size asked, bounds given, drawn.
        gmpi::MpSize desired{float(ms.pngWidth), float(ms.pngHeight)};
        gui->querySize({float(ms.pngWidth), float(ms.pngHeight)}, &desired);
        const int32_t w = std::clamp(static_cast<int32_t>(desired.width), 1, 4096);
        const int32_t h = std::clamp(static_cast<int32_t>(desired.height), 1, 4096);
        gui->placeBounds({0.0f, 0.0f, float(w), float(h)});
        host::DrawingContext dc(w, h);
        gui->draw(dc.unknown());
#if OSTRA_HAVE_PNG
        if (!dc.writePng(staging_ / ms.png)) throw RenderError("cannot write " + ms.png);
        std::snprintf(what, sizeof what, "PNG %dx%d, drawing of \"%s\", %lld pixels painted", w, h, ms.name.c_str(), static_cast<long long>(dc.paintedPixels()));
        result.files.push_back({ms.png, what, 0});
#else
        result.notes.push_back(ms.png + " skipped: this build has no PNG writer (the drawing has " + std::to_string(dc.lines().size()) + " lines)");
#endif
    }
}

RenderResult Renderer::run() {
    std::error_code ec;
    const bool madeOut = !fs::exists(opt_.outDir, ec);
    fs::create_directories(opt_.outDir, ec);
    if (!fs::is_directory(opt_.outDir, ec)) throw RenderError("cannot create the output folder " + opt_.outDir.string());
    staging_ = opt_.outDir / (".ostra-partial-" + std::to_string(OSTRA_GETPID()));
    fs::remove_all(staging_, ec);
    if (!fs::create_directory(staging_, ec)) throw RenderError("cannot write into the output folder " + opt_.outDir.string());
    moduleFiles_ = std::make_unique<ModuleFiles>(staging_, [&] {
        const std::vector<std::string> files = outputFiles(spec_);
        return std::set<std::string>(files.begin(), files.end());
    }());
    auto cleanUp = [&] {
        std::error_code e;
        instances_.clear();
        discardStaging(staging_);
        if (madeOut) fs::remove(opt_.outDir, e);  // only if still empty
    };
    try {
        // The host's settings come before any module opens, as a host's would.
        if (spec_.host.polyphony) settings_->setPolyphony(*spec_.host.polyphony);
        if (spec_.host.reserveVoices) settings_->setReserveVoices(*spec_.host.reserveVoices);
        if (spec_.host.program) settings_->accept("Program", host::bytesOfInt(*spec_.host.program));
        if (spec_.host.programName) settings_->setProgramName(host::toWide(*spec_.host.programName));
        build();
        const int64_t total = spec_.totalSamples();
        // The patch settles before time 0, as a host opens a patch before
        // it plays: loaders have their fonts ready for a note at 0 s.
        // Nothing of it is recorded.
        for (int64_t start = -kSettleBlocks * int64_t(spec_.blockSize); start < 0; start += spec_.blockSize)
            processBlock(start, spec_.blockSize);
        for (int64_t start = 0; start < total; start += spec_.blockSize) {
            processBlock(start, static_cast<int32_t>(std::min<int64_t>(spec_.blockSize, total - start)));
            progress(start, total, false);
        }
        progress(total, total, true);
        for (const Instance& in : instances_) fontLoaded(in);
        RenderResult result = stats_;
        finish(result);
        instances_.clear();  // recorders close their files
        // Everything is written: every file a module wrote is listed, and
        // all of them move into place or none does.
        std::set<std::string> ours;
        for (const WrittenFile& f : result.files) ours.insert(f.name);
        std::vector<std::string> fromModules;
        for (const auto& entry : fs::directory_iterator(staging_)) fromModules.push_back(entry.path().filename().string());
        std::sort(fromModules.begin(), fromModules.end());
        for (const std::string& name : fromModules) {
            if (ours.count(name)) continue;
            const auto owner = moduleFiles_->owners().find(name);
            result.files.push_back({name, owner == moduleFiles_->owners().end() ? "written by a module" : "written by module \"" + owner->second + "\" (wave recorder take)", 0});
        }
        for (const std::string& w : moduleFiles_->refusals()) result.warnings.push_back(w);
        std::vector<std::string> names;
        for (WrittenFile& f : result.files) {
            f.bytes = sizeOf(staging_ / f.name);
            names.push_back(f.name);
        }
        const std::string moved = commitOutputs(staging_, opt_.outDir, names);
        if (!moved.empty()) throw RenderError(moved);
        fs::remove_all(staging_, ec);
        result.program = settings_->program();
        result.programName = host::toUtf8(settings_->programName());
        result.polyphony = settings_->polyphony();
        result.reserveVoices = settings_->reserveVoices();
        for (const auto& [name, bytes] : settings_->acceptedFromModules) {
            const auto i = host::intOfBytes(bytes);
            result.settingChanges.push_back(name + " := " + (name == "ProgramName" ? "\"" + host::toUtf8(host::stringOfBytes(bytes)) + "\"" : i ? std::to_string(*i) : std::string("?")));
        }
        result.renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
        return result;
    } catch (const RenderError&) {
        cleanUp();
        throw;
    } catch (const std::exception& e) {
        cleanUp();
        throw RenderError(e.what());
    }
}

}  // namespace

RenderResult render(const PatchSpec& parsed, const host::Library& library, const RenderOptions& options) {
    RenderOptions o = options;
    if (o.progress) o.progress = OSTRA_ISATTY(2) != 0;
    return Renderer(parsed, library, o).run();
}

}  // namespace ostra::cli
