// An LV2 plug-in instance behind the audio-side binary interface: the host
// core (host::AudioModule) drives it exactly as it drives the pack's
// modules. Everything it needs is made here, when the patch is built; a
// block allocates nothing and takes no lock.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/morph/morph.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "framework/interfaces/mp_module_host.h"
#include "framework/interfaces/mp_plugin.h"
#include "tools/ostra/lv2.h"
#include "tools/ostra/lv2_world.h"
#include "tools/ostra/lv2_worker.h"

namespace ostra::cli::lv2 {

namespace {

// A sequence's room after its atom header (what its atom.size counts, the
// body header included), and what one MIDI message of 1 to 3 bytes takes
// there: its event header and its bytes, padded to 8. kMidiPerRun (lv2.h)
// is what an empty sequence holds.
constexpr uint32_t kSequenceCapacity = kSequenceBytes - sizeof(LV2_Atom);
constexpr uint32_t kMidiEventBytes = sizeof(LV2_Atom_Event) + 8;
static_assert(kMidiPerRun == int32_t((kSequenceCapacity - sizeof(LV2_Atom_Sequence_Body)) / kMidiEventBytes));

class Instance final : public gmpi::IMpPlugin, public gmpi::IMpPlugin2 {
public:
    Instance(const Placed& placed, float sampleRate, int32_t maxBlock, MidiDrops* drops) : ports_(placed.ports), drops_(drops) {
        World& w = World::get();
        UridMap& u = w.urids();
        const auto* plugin = static_cast<const LilvPlugin*>(placed.plugin);
        atomSequence_ = u.map(LV2_ATOM__Sequence);
        atomChunk_ = u.map(LV2_ATOM__Chunk);
        midiEvent_ = u.map(LV2_MIDI__MidiEvent);
        const size_t n = ports_.size();
        values_.assign(n, 0.0f);
        need_.assign(n, 0);
        sent_.assign(n, std::numeric_limits<float>::quiet_NaN());
        lo_.assign(n, -std::numeric_limits<float>::infinity());
        hi_.assign(n, std::numeric_limits<float>::infinity());
        buffers_.assign(n, nullptr);
        streaming_.assign(n, -1);
        lastSample_.assign(n, std::numeric_limits<float>::quiet_NaN());
        sequences_.resize(n);
        for (const Port& p : ports_) {
            values_[p.index] = p.defaultValue;
            lo_[p.index] = p.lowest(sampleRate);
            hi_[p.index] = p.highest(sampleRate);
            if (p.kind == Port::Kind::Midi || p.kind == Port::Kind::Atom) sequences_[p.index].assign(kSequenceBytes / 8, 0);
        }
        // Options: the rate, the block lengths this host keeps to (any
        // length from 1 to the largest: a block is split at its control
        // events), the size of an event buffer, and each morph port's type.
        rate_ = sampleRate;
        maxBlock_ = maxBlock;
        minBlock_ = 1;
        sequenceSize_ = int32_t(kSequenceBytes);
        cvType_ = u.map(LV2_CORE__CVPort);
        const LV2_URID floatType = u.map(LV2_ATOM__Float), intType = u.map(LV2_ATOM__Int), uridType = u.map(LV2_ATOM__URID);
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, u.map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType, &rate_});
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType, &minBlock_});
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType, &maxBlock_});
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType, &maxBlock_});
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), intType, &sequenceSize_});
        const LV2_URID currentType = u.map(LV2_MORPH__currentType);
        for (const Port& p : ports_)
            if ((p.morph || p.autoMorph) && p.kind == Port::Kind::Cv && p.input)
                options_.push_back({LV2_OPTIONS_PORT, p.index, currentType, sizeof(LV2_URID), uridType, &cvType_});
        const size_t morphOptions = options_.size() - 5;
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        uri_ = placed.uri;
        log_ = {this, &Instance::logPrintf, &Instance::logVprintf};
        schedule_ = {this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                         auto* self = static_cast<Instance*>(h);
                         return self->worker_ ? self->worker_->schedule(size, data) : LV2_WORKER_ERR_UNKNOWN;
                     }};
        features_ = {{LV2_URID__map, u.mapFeature()},
                     {LV2_URID__unmap, u.unmapFeature()},
                     {LV2_OPTIONS__options, options_.data()},
                     {LV2_BUF_SIZE__boundedBlockLength, nullptr},
                     {LV2_WORKER__schedule, &schedule_},
                     {LV2_LOG__log, &log_}};
        for (LV2_Feature& f : features_) featureList_.push_back(&f);
        featureList_.push_back(nullptr);
        instance_ = lilv_plugin_instantiate(plugin, double(sampleRate), featureList_.data());
        if (!instance_) throw std::runtime_error("the LV2 plug-in <" + placed.uri + "> could not be instantiated");
        // Set the morph types through the options interface too, and check
        // that each auto-morph output took the type the patch check gave it.
        const auto* opts = static_cast<const LV2_Options_Interface*>(lilv_instance_get_extension_data(instance_, LV2_OPTIONS__interface));
        if (opts && opts->set && morphOptions > 0) {
            std::vector<LV2_Options_Option> morphs(options_.begin() + 5, options_.end());
            opts->set(lilv_instance_get_handle(instance_), morphs.data());
        }
        if (opts && opts->get)
            for (const Port& p : ports_) {
                if (!p.autoMorph || p.input) continue;
                LV2_Options_Option q[2] = {{LV2_OPTIONS_PORT, p.index, currentType, 0, 0, nullptr}, {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
                if (opts->get(lilv_instance_get_handle(instance_), q) == LV2_OPTIONS_SUCCESS && q[0].value && q[0].size == sizeof(LV2_URID)) {
                    const bool cv = *static_cast<const LV2_URID*>(q[0].value) == cvType_;
                    if (cv != (p.kind == Port::Kind::Cv)) {
                        lilv_instance_free(instance_);
                        throw std::runtime_error("the LV2 plug-in <" + placed.uri + "> gave its output port " + std::to_string(p.index) +
                                                 " another type than its inputs' morph types imply");
                    }
                }
            }
        const auto* worker = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        if (worker && worker->work && worker->work_response) worker_ = std::make_unique<Worker>(worker, lilv_instance_get_handle(instance_));
        for (const Port& p : ports_) {
            switch (p.kind) {
                case Port::Kind::Control: lilv_instance_connect_port(instance_, p.index, &values_[p.index]); break;
                case Port::Kind::Midi:
                case Port::Kind::Atom: lilv_instance_connect_port(instance_, p.index, sequences_[p.index].data()); break;
                case Port::Kind::Unused: lilv_instance_connect_port(instance_, p.index, nullptr); break;
                default: break;  // audio: at each run, where the block begins
            }
            if (p.kind == Port::Kind::Control && !p.input) controlOuts_.push_back(p.index);
            if ((p.kind == Port::Kind::Audio || p.kind == Port::Kind::Cv) && !p.input) audioOuts_.push_back(p.index);
            if (p.kind == Port::Kind::Audio || p.kind == Port::Kind::Cv) audioPorts_.push_back(p.index);
            if (p.sampled) sampled_.push_back(p.index);
            if (p.kind == Port::Kind::Midi || p.kind == Port::Kind::Atom) (p.input ? atomIns_ : atomOuts_).push_back(p.index);
        }
        clearInputs();
    }
    ~Instance() {
        worker_.reset();
        if (active_) lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        if (iid == gmpi::MP_IID_PLUGIN || iid == gmpi::MP_IID_UNKNOWN) *out = static_cast<gmpi::IMpPlugin*>(this);
        else if (iid == gmpi::MP_IID_PLUGIN2) *out = static_cast<gmpi::IMpPlugin2*>(this);
        else {
            *out = nullptr;
            return gmpi::ResultNoSupport;
        }
        addRef();
        return gmpi::ResultOk;
    }
    int32_t addRef() override { return ++refs_; }
    int32_t release() override {
        const int32_t r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    int32_t attachHost(gmpi::IMpUnknown* host) override {
        void* h = nullptr;
        if (!host || host->queryInterface(gmpi::MP_IID_HOST, &h) != gmpi::ResultOk || !h) return gmpi::ResultFail;
        host_ = static_cast<gmpi::IMpModuleHost*>(h);
        host_->release();  // the host outlives its instance: no reference kept
        return gmpi::ResultOk;
    }
    int32_t activate() override {
        if (!active_) lilv_instance_activate(instance_);
        active_ = true;
        return gmpi::ResultOk;
    }
    int32_t assignBuffer(int32_t pinId, float* buffer) override {
        if (pinId < 0 || size_t(pinId) >= ports_.size()) return gmpi::ResultFail;
        const Port& p = ports_[size_t(pinId)];
        if (p.kind != Port::Kind::Audio && p.kind != Port::Kind::Cv && !p.sampled) return gmpi::ResultFail;
        buffers_[size_t(pinId)] = buffer;
        connectedAt_ = -1;
        return gmpi::ResultOk;
    }
    int32_t hostMessage(int32_t, int32_t, const void*) override { return gmpi::ResultNoSupport; }

    int32_t processBlock(int32_t frames, const gmpi::MpEvent* events) override {
        if (frames <= 0) return gmpi::ResultOk;
        if (worker_) worker_->deliver();
        int32_t begun = 0;
        // MIDI goes into the sequences of the run its frame falls in: events
        // from `unsent` on are not in a sequence yet. The messages of one
        // frame go in together; when they do not all fit, the run ends at
        // their frame and they start the next. What does not fit a run of
        // its own is dropped and counted.
        const gmpi::MpEvent* unsent = events;
        auto frameOf = [frames](const gmpi::MpEvent* x) { return std::clamp(x->timeDelta, 0, frames - 1); };
        auto flush = [&](int32_t before) {
            while (unsent && frameOf(unsent) < before) {
                const int32_t t = frameOf(unsent);
                const gmpi::MpEvent* end = unsent;
                bool fits = true;
                for (; end && frameOf(end) == t; end = end->next)
                    if (const int32_t p = midiInput(*end); p >= 0 && ++need_[size_t(p)] > room(uint32_t(p))) fits = false;
                for (const gmpi::MpEvent* x = unsent; x != end; x = x->next)
                    if (const int32_t p = midiInput(*x); p >= 0) need_[size_t(p)] = 0;
                if (!fits && t > begun) {
                    run(begun, t);
                    begun = t;
                }
                for (; unsent != end; unsent = unsent->next)
                    if (!appendMidi(*unsent, t - begun) && drops_) drops_->perPort[size_t(unsent->pinId)].fetch_add(1, std::memory_order_relaxed);
            }
        };
        for (const gmpi::MpEvent* e = events; e; e = e->next) {
            const int32_t t = std::clamp(e->timeDelta, 0, frames - 1);
            if (e->eventType != gmpi::EventPinSet || e->pinId < 0 || size_t(e->pinId) >= ports_.size()) continue;
            const Port& p = ports_[size_t(e->pinId)];
            if (!p.input || p.kind != Port::Kind::Control || e->sizeBytes != int32_t(sizeof(float))) continue;
            // Sample-accurate: what came before runs with the old value.
            if (t > begun) {
                flush(t);
                run(begun, t);
                begun = t;
            }
            float v;
            std::memcpy(&v, e->data(), sizeof v);
            values_[p.index] = std::isnan(v) ? p.defaultValue : std::clamp(v, lo_[p.index], hi_[p.index]);
        }
        flush(frames);
        run(begun, frames);
        // An output that holds one value through the block, the value it
        // ended the last block with, is not streaming: a voice whose
        // envelope has closed ends.
        for (uint32_t i : audioOuts_) {
            const float* b = buffers_[i];
            if (!b) continue;
            const float first = b[0];
            bool flat = first == lastSample_[i];
            for (int32_t k = 1; flat && k < frames; ++k) flat = b[k] == first;
            lastSample_[i] = b[frames - 1];
            const int8_t s = flat ? 0 : 1;
            if (s != streaming_[i] && host_) host_->sendPinStreaming(0, int32_t(i), s);
            streaming_[i] = s;
        }
        return gmpi::ResultOk;
    }

private:
    // What a plug-in logs goes to stderr, naming it (plug-ins log faults, not
    // in their processing).
    static int logVprintf(LV2_Log_Handle h, LV2_URID, const char* format, va_list args) {
        std::fprintf(stderr, "ostra: LV2 plug-in <%s>: ", static_cast<Instance*>(h)->uri_.c_str());
        return std::vfprintf(stderr, format, args);
    }
    static int logPrintf(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = logVprintf(h, type, format, args);
        va_end(args);
        return n;
    }
    LV2_Atom_Sequence* sequence(uint32_t port) { return reinterpret_cast<LV2_Atom_Sequence*>(sequences_[port].data()); }
    // The port of a MIDI message for a MIDI input; -1 for any other event.
    int32_t midiInput(const gmpi::MpEvent& e) const {
        if (e.eventType != gmpi::EventMidi || e.pinId < 0 || size_t(e.pinId) >= ports_.size() || e.sizeBytes <= 0 || e.sizeBytes > 3) return -1;
        const Port& p = ports_[size_t(e.pinId)];
        return p.input && p.kind == Port::Kind::Midi ? e.pinId : -1;
    }
    // The MIDI messages a MIDI input's sequence still has room for in this run.
    int32_t room(uint32_t port) { return int32_t((kSequenceCapacity - sequence(port)->atom.size) / kMidiEventBytes); }
    // A MIDI message for a MIDI input, at `frame` of the next run. False
    // only when it is one and the input's sequence has no room for it.
    bool appendMidi(const gmpi::MpEvent& e, int32_t frame) {
        if (midiInput(e) < 0) return true;
        const Port& p = ports_[size_t(e.pinId)];
        struct {
            LV2_Atom_Event head;
            uint8_t bytes[8];
        } ev{};
        ev.head.time.frames = frame;
        ev.head.body.size = uint32_t(e.sizeBytes);
        ev.head.body.type = midiEvent_;
        std::memcpy(ev.bytes, e.data(), size_t(e.sizeBytes));
        return lv2_atom_sequence_append_event(sequence(p.index), kSequenceCapacity, &ev.head) != nullptr;
    }
    void clearInputs() {
        for (uint32_t i : atomIns_) lv2_atom_sequence_clear(sequence(i)), sequence(i)->atom.type = atomSequence_;
    }
    // Runs frames [from, to) of the block and sends what the plug-in output.
    void run(int32_t from, int32_t to) {
        if (to <= from) return;
        for (uint32_t i : sampled_)
            if (buffers_[i]) values_[i] = std::isnan(buffers_[i][from]) ? ports_[i].defaultValue : std::clamp(buffers_[i][from], lo_[i], hi_[i]);
        if (connectedAt_ != from)
            for (uint32_t i : audioPorts_) lilv_instance_connect_port(instance_, i, buffers_[i] ? buffers_[i] + from : nullptr);
        connectedAt_ = from;
        for (uint32_t i : atomOuts_) {
            LV2_Atom_Sequence* s = sequence(i);
            s->atom.type = atomChunk_;
            s->atom.size = kSequenceCapacity;
        }
        lilv_instance_run(instance_, uint32_t(to - from));
        if (worker_) worker_->endRun();
        clearInputs();
        if (!host_) return;
        for (uint32_t i : controlOuts_) {
            const float v = values_[i];
            if (v == sent_[i] || (std::isnan(v) && std::isnan(sent_[i]))) continue;
            sent_[i] = v;
            host_->sendPinValue(from, int32_t(i), sizeof v, &v);
        }
        for (uint32_t i : atomOuts_) {
            if (ports_[i].kind != Port::Kind::Midi) continue;
            LV2_Atom_Sequence* s = sequence(i);
            if (s->atom.type != atomSequence_) continue;
            LV2_ATOM_SEQUENCE_FOREACH (s, ev) {
                if (ev->body.type != midiEvent_ || ev->body.size == 0 || ev->body.size > 3) continue;
                const int64_t at = std::clamp<int64_t>(from + ev->time.frames, from, to - 1);
                host_->sendPinValue(int32_t(at), int32_t(i), int32_t(ev->body.size), ev + 1);
            }
        }
    }

    std::vector<Port> ports_;
    MidiDrops* drops_;
    LilvInstance* instance_ = nullptr;
    gmpi::IMpModuleHost* host_ = nullptr;
    int32_t refs_ = 1;
    bool active_ = false;
    std::vector<float> values_, sent_, lo_, hi_, lastSample_;
    std::vector<float*> buffers_;
    std::vector<int8_t> streaming_;
    std::vector<int32_t> need_;  // per port: messages of one frame (0 between frames)
    std::vector<std::vector<uint64_t>> sequences_;  // 8-byte aligned atom buffers
    std::vector<uint32_t> controlOuts_, audioOuts_, audioPorts_, atomIns_, atomOuts_, sampled_;
    int32_t connectedAt_ = -1;
    LV2_URID atomSequence_ = 0, atomChunk_ = 0, midiEvent_ = 0, cvType_ = 0;
    float rate_ = 0.0f;
    int32_t minBlock_ = 1, maxBlock_ = 0, sequenceSize_ = 0;
    std::vector<LV2_Options_Option> options_;
    LV2_Worker_Schedule schedule_{};
    LV2_Log_Log log_{};
    std::string uri_;
    std::vector<LV2_Feature> features_;
    std::vector<const LV2_Feature*> featureList_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace

std::unique_ptr<host::Patch> makePatch(const Placed& placed, const host::PatchOptions& options, MidiDrops* drops) {
    const float rate = options.audio.sampleRate;
    const int32_t maxBlock = std::max(options.audio.maxBlockSize, 1);
    if (drops && drops->perPort.size() < placed.ports.size()) throw std::runtime_error("the count of dropped MIDI has too few ports");
    auto audio = [placed, rate, maxBlock, drops, settings = options.audio] {
        auto* instance = new Instance(placed, rate, maxBlock, drops);
        return std::make_unique<host::AudioModule>(static_cast<gmpi::IMpPlugin*>(instance), placed.info, settings, true);
    };
    return std::make_unique<host::Patch>(placed.info, audio, host::Patch::GuiMaker(), options);
}

}  // namespace ostra::cli::lv2
