// Audio sides: each module runs in the host core (host::AudioModule) with
// pin buffers of exactly the run's largest block, so a write past them is
// caught, and every value that does not travel inline in a heap buffer of
// its exact size. The host reports what breaks its rules; a watch on top
// counts allocations and locks inside processBlock and checks sleeping.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "tools/validate/alloc_watch.h"
#include "framework/interfaces/mp_module_host.h"
#include "framework/interfaces/mp_plugin.h"
#include "framework/random.h"
#include "host/audio_module.h"
#include "host/pin_values.h"
#include "modules/control/control_pins.h"
#include "modules/recorder/recorder_pins.h"
#include "modules/scope/scope_pins.h"
#include "modules/soundfont/soundfont_pins.h"
#include "tools/validate/validate.h"
#include "tools/validate/values.h"

namespace ostra::validate {

namespace {

constexpr int32_t kMaxBlock = 4096;

using LoaderPin = soundfont::SampleLoader3Pin;
using OscPin = soundfont::SoundfontOscillator3Pin;
using RecorderPin = recorder::WaveRecorder3Pin;
using ScopePin = scope::Scope3Pin;

// Where the design places allocating work inside processBlock: the
// loader's load (file name, bank, patch) and the recorder's file write
// ("on", with the file name) in pinsChanged. String and blob inputs
// allocate their storage when a value of a new size arrives.
bool allocationAllowed(const std::string& plugin, const host::PinInfo& pin) {
    if (pin.datatype == host::Datatype::String || pin.datatype == host::Datatype::Blob) return true;
    if (plugin == "SampleLoader4Gui") return pin.id == LoaderPin::Filename || pin.id == LoaderPin::Bank || pin.id == LoaderPin::Patch;
    if (plugin == "Wave Recorder3") return pin.id == RecorderPin::FileName || pin.id == RecorderPin::On;
    return false;
}

struct PendingEvent {
    int32_t time = 0;
    int32_t type = gmpi::EventPinSet;
    int32_t pin = 0;
    Bytes bytes;
    bool inlineValue = true;  // up to 8 bytes carried in the record
};

// Watches one hosted module: counts what processBlock allocates and locks
// (not the host's own work in its callbacks), collects the host's problem
// reports, and checks what a module does around requestSleep.
class Watch final : public host::HostObserver {
public:
    std::vector<std::pair<std::string, std::string>> problems;
    WatchCounts counts;

    void processing(host::AudioModule&, int32_t frames) override {
        frames_ = frames;
        slept_ = false;
        beginWatch();
    }
    void processed(host::AudioModule& m, int32_t) override {
        counts = endWatch();
        if (!slept_) return;
        // After requestSleep the module processes nothing more in the block.
        for (auto& [pin, copy] : sleptAt_)
            if (std::memcmp(copy.data(), m.output(pin), copy.size() * sizeof(float)) != 0)
                problems.emplace_back("after-sleep", "audio output " + std::to_string(pin) + " written after requestSleep");
    }
    void hostWorkBegins() override { pause_.emplace(); }
    void hostWorkEnds() override { pause_.reset(); }
    void problem(host::AudioModule&, const std::string& kind, const std::string& detail) override {
        problems.emplace_back(kind, detail);
    }
    void streamingSent(host::AudioModule&, int32_t, int32_t pinId, int32_t streaming) override {
        outputStreaming_[pinId] = streaming != 0;
    }
    void sleepRequested(host::AudioModule& m) override {
        if (slept_ || frames_ == 0) return;  // the host reports a second request, and one outside a block
        // A sleeping module's buffers are left as they are: an output still
        // declared streaming must then hold one value, or the host would
        // play the stale block again and again.
        for (const auto& [pin, on] : outputStreaming_) {
            const host::PinInfo* p = m.pin(pin);
            if (!on || !p || !p->isAudio() || !p->isOutput()) continue;
            const float* buf = m.output(pin);
            const float* end = buf + m.settings().maxBlockSize;
            if (std::adjacent_find(buf, end, std::not_equal_to<float>()) != end)
                problems.emplace_back("sleep", "asked to sleep while audio output " + std::to_string(pin) +
                                                   " is declared streaming and its buffer is not constant");
        }
        slept_ = true;
        sleptAt_.clear();
        for (const host::PinInfo& p : m.info().audioPins)
            if (p.isAudio() && p.isOutput()) sleptAt_[p.id].assign(m.output(p.id), m.output(p.id) + frames_);
    }

private:
    std::optional<WatchPause> pause_;
    std::map<int32_t, bool> outputStreaming_;
    std::map<int32_t, std::vector<float>> sleptAt_;
    int32_t frames_ = 0;
    bool slept_ = false;
};

// One module in the host core with its watch, and the block's bookkeeping
// the runs need.
struct Hosted {
    Watch watch;
    std::unique_ptr<host::AudioModule> module;
    bool allowed = false;  // an event of the coming block may allocate
    uint64_t queued = 0;   // events queued for the coming block

    // Creates the module; returns what went wrong, or nothing.
    std::string create(const Context& ctx, const host::PluginInfo& info, float rate, int32_t maxBlock, int32_t settle, bool bare) {
        host::HostSettings s;
        s.sampleRate = rate;
        s.maxBlockSize = maxBlock;
        s.settleSamples = settle;
        s.deliverDefaults = false;  // the runs build their own first block
        try {
            module = std::make_unique<host::AudioModule>(ctx.factory, info, std::move(s),
                                                          bare ? host::AudioModule::Creation::BareThenAttach
                                                               : host::AudioModule::Creation::MakeInstance);
        } catch (const host::HostError& e) {
            return e.what();
        }
        module->setObserver(&watch);
        // Every name lands in the validator's folder: separators become '_'.
        module->setFileNameExpander([this, folder = ctx.fixtures.folder](const gmpi::MpChar* shortName, int32_t maxChars,
                                                                          gmpi::MpChar* fullName) {
            if (!fullName || maxChars <= 0) {
                watch.problems.emplace_back("send", "expandFileName without a buffer");
                return int32_t(gmpi::ResultFail);
            }
            gmpi::MpString name;
            if (shortName)
                for (const gmpi::MpChar* c = shortName; *c; ++c) name += (*c == '/' || *c == '\\' || *c == ':') ? gmpi::MpChar('_') : *c;
            gmpi::MpString full;
            if (!name.empty()) full = host::toWide(folder.string() + "/") + name;
            const size_t n = std::min(full.size(), static_cast<size_t>(maxChars - 1));
            std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n), fullName);
            fullName[n] = 0;
            return n == full.size() ? int32_t(gmpi::ResultOk) : int32_t(gmpi::ResultFail);
        });
        if (bare && module->attachResult() != gmpi::ResultOk) return "attachHost answered " + std::to_string(module->attachResult());
        return {};
    }
    std::string activate() {
        const int32_t r = module->activate();
        if (r != gmpi::ResultOk) return "activate answered " + std::to_string(r);
        for (const auto& [pin, result] : module->assignResults())
            if (result != gmpi::ResultOk) return "assignBuffer refused audio pin " + std::to_string(pin);
        return {};
    }
    void queue(const PendingEvent& q) {
        host::QueuedEvent e;
        e.time = q.time;
        e.type = q.type;
        e.pinId = q.pin;
        e.bytes = q.bytes;
        e.forceExtra = !q.inlineValue;
        module->queueEvent(std::move(e));
        ++queued;
        if (q.type == gmpi::EventPinSet)
            if (const host::PinInfo* p = module->pin(q.pin)) allowed = allowed || allocationAllowed(module->info().id, *p);
    }
    // Runs one block; returns whether an event of it sits where the design
    // lets processBlock allocate.
    bool process(int32_t frames) {
        const bool a = allowed;
        allowed = false;
        queued = 0;
        module->processBlock(frames);
        return a;
    }
    // The last value sent on pin in the last block, if one was.
    const host::SentValue* sentInLastBlock(int32_t pin) const {
        const auto& sent = module->sentValues();
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->pinId == pin) return &*it;
        return nullptr;
    }
};

// Random but typical block sizes: one sample, short, long, the largest.
int32_t blockSize(Rng& rng, int32_t maxBlock) {
    const double u = rng.uniform();
    int32_t n;
    if (u < 0.1) n = 1;
    else if (u < 0.45) n = static_cast<int32_t>(rng.range(1, 64));
    else if (u < 0.75) n = static_cast<int32_t>(rng.range(65, 512));
    else if (u < 0.9) n = static_cast<int32_t>(rng.range(513, kMaxBlock));
    else n = maxBlock;
    return std::min(n, maxBlock);
}

int32_t eventTime(Rng& rng, int32_t frames) {
    const double u = rng.uniform();
    if (u < 0.35) return 0;
    if (u < 0.55) return frames - 1;
    return static_cast<int32_t>(rng.range(0, frames - 1));
}

float sampleRate(Rng& rng) {
    static const std::vector<float> common = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    if (rng.chance(0.5)) return rng.pick(common);
    return static_cast<float>(rng.range(8000, 192000));
}

// Settings that put a module to work (playing, capturing, recording), given
// in the first block of most runs so that the random events meet a module
// in every state, not only switched off. Later: sent in a later block.
struct Setting {
    int32_t pin;
    int32_t lo, hi;  // an integer in [lo, hi]; float pins get it as a float
    bool later = false;
};
const std::map<std::string, std::vector<Setting>>& workingSettings() {
    static const std::map<std::string, std::vector<Setting>> table = {
        {"SampleOscillator3", {{OscPin::OnOff, 1, 1}, {OscPin::Quality, 0, 8}}},
        {"QV SCOPE V4", {{ScopePin::On, 1, 1}}},
        {"Wave Recorder3",
         {{RecorderPin::TimeLimit, 200, 4000},
          {RecorderPin::MulFs, 1, 4},
          {RecorderPin::MulLoop, 1, 4},
          {RecorderPin::Preview, 0, 1},
          {RecorderPin::On, 1, 1},
          {RecorderPin::On, 0, 0, true}}},
        {"QvPrgChange", {{control::PrgChPin::Mode, 0, 5}}},
        {"VELDRANO VOICE ID", {{control::RndVoicePin::On, 1, 1}, {control::RndVoicePin::Rnd, 0, 1}}},
    };
    return table;
}

// An audio input's signal in a run: noise of some amplitude, the list
// default with a little noise on it, or pulses between 0 and 1 (gates).
struct InputState {
    bool streaming = false;
    float constant = 0.0f;
    float amplitude = 1.0f;
    float base = 0.0f;  // the list default
    int style = 0;      // 0 noise, 1 default and a little noise, 2 pulses
    int32_t period = 1;
    int64_t phase = 0;

    float sample(Rng& rng) {
        switch (style) {
        case 1: return base + randomSample(rng, 0.02f);
        case 2: return (phase++ % period) < period / 2 ? 1.0f : 0.0f;
        default: return randomSample(rng, amplitude);
        }
    }
    float hold(Rng& rng) { return rng.chance(0.5) ? base : sample(rng); }
};

struct NumberCheck {
    const char* what;
    bool (*is)(float);
};
bool isNan(float x) { return std::isnan(x); }
bool isInf(float x) { return std::isinf(x); }
bool isSubnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }
constexpr NumberCheck kNumberChecks[] = {{"NaN", isNan}, {"infinity", isInf}, {"subnormal", isSubnormal}};

// One run of an audio side, in its steps: set-up (settings, the module and
// its companion loader, the audio inputs), the first block's events, then
// block after block, and the release. The steps draw from the run's
// generator in this order, so a seed replays the same run.
class AudioRun {
public:
    AudioRun(Context& ctx, const host::PluginInfo& info, SideStats& stats, int64_t run)
        : ctx_(ctx), info_(info), stats_(stats), run_(run), rng_(runSeed(ctx.options.seed, stats.label(), static_cast<uint64_t>(run))) {
        ostra::seedRandom(static_cast<uint32_t>(rng_.next()));
    }

    void go() {
        drawSettings();
        if (!createModules()) return;
        drawInputs();
        queueFirstBlock();
        const int64_t blocks = rng_.range(1, 12);
        queueWorkingSettings(blocks);
        for (int64_t b = 0; b < blocks; ++b) runBlock(b);
        release();
    }

private:
    void fault(const std::string& kind, const std::string& detail) { ctx_.fault(stats_, run_, kind, detail); }
    void takeProblems(Hosted& h, const char* who) {
        for (const auto& [kind, detail] : h.watch.problems) fault(kind, std::string(who) + detail);
        h.watch.problems.clear();
    }

    void drawSettings() {
        rate_ = sampleRate(rng_);
        maxBlock_ = rng_.chance(0.3) ? kMaxBlock : static_cast<int32_t>(rng_.range(1, kMaxBlock));
        settle_ = rng_.chance(0.5) ? maxBlock_ : static_cast<int32_t>(rng_.range(1, 20000));
        hostSkipsSleepers_ = rng_.chance(0.5);
        std::ostringstream what;
        what << "sample rate " << rate_ << ", largest block " << maxBlock_ << ", settle " << settle_;
        if (ctx_.options.verbose) std::printf("  run %lld: %s\n", static_cast<long long>(run_), what.str().c_str());
        for (const auto& p : info_.audioPins) {
            if (p.isAudio()) (p.isInput() ? audioIns_ : audioOuts_).push_back(p.id);
            else if (p.isInput()) controls_.push_back(modelOf(p));
        }
    }

    // The module, and for the oscillator a loader beside it whose font it
    // plays. False when the module could not be made.
    bool createModules() {
        module_ = std::make_unique<Hosted>();
        const host::PluginInfo* loaderInfo = info_.id == "SampleOscillator3" ? ctx_.list.find("SampleLoader4Gui") : nullptr;
        if (std::string e = module_->create(ctx_, info_, rate_, maxBlock_, settle_, rng_.chance(0.5)); !e.empty()) {
            fault("create", e);
            return false;
        }
        if (std::string e = module_->activate(); !e.empty()) fault("create", e);
        if (loaderInfo) {
            loader_ = std::make_unique<Hosted>();
            if (std::string e = loader_->create(ctx_, *loaderInfo, rate_, maxBlock_, settle_, false); !e.empty() || !(e = loader_->activate()).empty()) {
                fault("create", "companion loader: " + e);
                loader_.reset();
            } else {
                const auto& fonts = rng_.chance(0.85) ? ctx_.fixtures.goodFonts : ctx_.fixtures.fonts;
                loader_->queue({0, gmpi::EventGraphStart, 0, {}, true});
                loader_->queue({0, gmpi::EventPinSet, LoaderPin::Filename, bytesOfText(rng_.pick(fonts)), true});
                const bool second = rng_.chance(0.3);
                loader_->queue({0, gmpi::EventPinSet, LoaderPin::Bank, bytesOfInt(second ? 1 : 0), true});
                loader_->queue({0, gmpi::EventPinSet, LoaderPin::Patch, bytesOfInt(second ? 5 : 0), true});
            }
        }
        takeProblems(*module_, "");
        return true;
    }

    void drawInputs() {
        for (int32_t id : audioIns_) {
            InputState& s = inputs_[id];
            s.streaming = rng_.chance(0.5);
            s.amplitude = randomAmplitude(rng_);
            s.base = host::floatOfText(info_.audioPin(id)->defaultValue);
            s.style = rng_.chance(0.5) ? 1 : static_cast<int>(rng_.range(0, 1)) * 2;
            s.period = static_cast<int32_t>(rng_.range(2, 20000));
            s.constant = s.hold(rng_);
        }
    }

    // Most runs start as a host starts a block: graph start, every input's
    // list default, every audio input's streaming state.
    void queueFirstBlock() {
        if (!rng_.chance(0.9)) return;
        module_->queue({0, gmpi::EventGraphStart, 0, {}, true});
        for (const auto& c : controls_) {
            const host::PinInfo& p = *c.info;
            if (p.isMidi()) continue;
            module_->queue({0, gmpi::EventPinSet, p.id, host::bytesFromText(p.datatype, p.defaultValue), rng_.chance(0.5)});
        }
        for (int32_t id : audioIns_)
            module_->queue({0, inputs_[id].streaming ? gmpi::EventStreamingStart : gmpi::EventStreamingStop, id, {}, true});
    }

    void queueWorkingSettings(int64_t blocks) {
        const auto it = workingSettings().find(info_.id);
        if (it == workingSettings().end() || !rng_.chance(0.75)) return;
        for (const Setting& w : it->second) {
            const host::PinInfo* p = info_.audioPin(w.pin);
            const int32_t v = static_cast<int32_t>(rng_.range(w.lo, w.hi));
            Bytes bytes = host::bytesOfNumber(p ? p->datatype : host::Datatype::Int, v);
            if (w.later) later_.push_back({rng_.range(1, std::max<int64_t>(1, blocks - 1)), {0, gmpi::EventPinSet, w.pin, bytes, true}});
            else module_->queue({0, gmpi::EventPinSet, w.pin, bytes, true});
        }
    }

    void runBlock(int64_t b) {
        const int32_t frames = blockSize(rng_, maxBlock_);
        for (auto& [when, e] : later_)
            if (when == b) module_->queue(e);
        if (loader_) runLoader(b, frames);
        writeAudioInputs(frames, queueRandomEvents(frames));
        ++stats_.blocks;
        stats_.events += module_->queued;
        if (hostSkipsSleepers_ && module_->module->isAsleep()) return;  // left asleep
        processAndWatch(b, frames);
        checkOutputs(b, frames);
    }

    // The loader's block, and the wire from its "Sample ID" to the oscillator's.
    void runLoader(int64_t b, int32_t frames) {
        loader_->process(frames);
        const WatchCounts lc = loader_->watch.counts;
        stats_.storeLocks += lc.allowedLocks;
        if (b > 0 && (lc.allocations || lc.frees)) fault("alloc", "companion loader allocated in a block without a load");
        else stats_.allowedAllocations += lc.allocations;
        takeProblems(*loader_, "companion loader: ");
        if (const host::SentValue* id = loader_->sentInLastBlock(LoaderPin::SampleId))
            module_->queue({0, gmpi::EventPinSet, OscPin::SampleId, Bytes(id->data, id->data + id->size), true});
    }

    // Random events: control values, MIDI, streaming changes, and now and
    // then an event for a pin the module does not have. Returns each audio
    // input's streaming changes (time, on).
    std::map<int32_t, std::vector<std::pair<int32_t, bool>>> queueRandomEvents(int32_t frames) {
        const int64_t count = rng_.chance(0.3) ? 0 : rng_.range(1, 6);
        std::map<int32_t, std::vector<std::pair<int32_t, bool>>> streamChanges;
        for (int64_t i = 0; i < count; ++i) {
            const int32_t t = eventTime(rng_, frames);
            const double u = rng_.uniform();
            if (u < 0.03) {
                module_->queue({t, gmpi::EventPinSet, 1000 + static_cast<int32_t>(rng_.range(0, 5)), bytesOfInt(1), true});
            } else if (u < 0.25 && !audioIns_.empty()) {
                const int32_t id = rng_.pick(audioIns_);
                const bool on = rng_.chance(0.5);
                module_->queue({t, on ? gmpi::EventStreamingStart : gmpi::EventStreamingStop, id, {}, true});
                streamChanges[id].push_back({t, on});
            } else if (!controls_.empty()) {
                const PinModel& c = rng_.pick(controls_);
                if (c.info->isMidi()) {
                    module_->queue({t, gmpi::EventMidi, c.info->id, randomMidi(rng_), rng_.chance(0.5)});
                } else {
                    Value v = randomValue(rng_, c, ctx_.fixtures.names);
                    allTame_ = allTame_ && v.tame;
                    module_->queue({t, gmpi::EventPinSet, c.info->id, std::move(v.bytes), rng_.chance(0.5)});
                }
            }
        }
        return streamChanges;
    }

    // Audio inputs: a random signal while streaming, a constant while not.
    void writeAudioInputs(int32_t frames, std::map<int32_t, std::vector<std::pair<int32_t, bool>>> streamChanges) {
        for (int32_t id : audioIns_) {
            auto& changes = streamChanges[id];
            std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
            InputState& s = inputs_[id];
            float* buf = module_->module->input(id);
            size_t next = 0;
            for (int32_t i = 0; i < frames; ++i) {
                while (next < changes.size() && changes[next].first <= i) {
                    if (!changes[next].second && s.streaming) s.constant = s.hold(rng_);
                    s.streaming = changes[next].second;
                    ++next;
                }
                buf[i] = s.streaming ? s.sample(rng_) : s.constant;
            }
            while (next < changes.size()) s.streaming = changes[next++].second;
        }
    }

    // The block, with what it allocated and locked counted.
    void processAndWatch(int64_t b, int32_t frames) {
        const bool allowed = module_->process(frames);
        const WatchCounts& wc = module_->watch.counts;
        stats_.storeLocks += wc.allowedLocks;
        // Outputs send their values from storage made before processing,
        // so no allocation is explained by a send.
        const uint64_t allocations = wc.allocations, frees = wc.frees;
        if (allowed || (allocations == 0 && frees == 0)) {
            stats_.allowedAllocations += wc.allocations;
        } else {
            fault("alloc", std::to_string(allocations) + " allocations and " + std::to_string(frees) +
                               " frees in processBlock (block " + std::to_string(b) + ", " + std::to_string(frames) + " frames)");
        }
        // A load takes the file's own lock besides the store's: a block whose
        // events may load may lock, any other block locks nothing but the store.
        if (!allowed && wc.locks > wc.allowedLocks)
            fault("lock", std::to_string(wc.locks - wc.allowedLocks) + " mutex locks in processBlock (block " + std::to_string(b) + ")");
        takeProblems(*module_, "");
    }

    // Whether anything sounds, and while every input is tame, no NaN,
    // infinity or subnormal on an output.
    void checkOutputs(int64_t b, int32_t frames) {
        bool sounding = false;
        for (int32_t id : audioOuts_) {
            const float* out = module_->module->output(id);
            sounding = sounding || std::any_of(out, out + frames, [](float x) { return x != 0.0f; });
        }
        stats_.sounding += sounding ? 1 : 0;
        if (!allTame_) return;
        for (int32_t id : audioOuts_) {
            const float* out = module_->module->output(id);
            for (const NumberCheck& check : kNumberChecks) {
                const float* hit = std::find_if(out, out + frames, check.is);
                if (hit != out + frames) {
                    fault("output", std::string(check.what) + " on audio output " + std::to_string(id) + " at sample " +
                                        std::to_string(hit - out) + " of block " + std::to_string(b));
                    break;
                }
            }
        }
    }

    // Release in either order; every reference on the host must come back.
    void release() {
        const bool loaderFirst = rng_.chance(0.5);
        if (loader_ && loaderFirst) loader_->module->releaseInstance();
        module_->module->releaseInstance();
        if (loader_) loader_->module->releaseInstance();
        if (module_->module->hostReferences() != 0)
            fault("refs", "the instance kept " + std::to_string(module_->module->hostReferences()) + " references on its host");
        if (loader_ && loader_->module->hostReferences() != 0) fault("refs", "the companion loader kept references on its host");
        takeProblems(*module_, "");
        module_.reset();
        loader_.reset();
        checkStoreEmpty(ctx_, stats_, run_);
    }

    Context& ctx_;
    const host::PluginInfo& info_;
    SideStats& stats_;
    const int64_t run_;
    Rng rng_;
    float rate_ = 0.0f;
    int32_t maxBlock_ = 0, settle_ = 0;
    bool hostSkipsSleepers_ = false;
    std::vector<PinModel> controls_;  // non-audio inputs
    std::vector<int32_t> audioIns_, audioOuts_;
    std::unique_ptr<Hosted> module_;
    std::unique_ptr<Hosted> loader_;
    std::map<int32_t, InputState> inputs_;
    std::vector<std::pair<int64_t, PendingEvent>> later_;  // settings for a later block
    bool allTame_ = true;
};

}  // namespace

void runAudioSide(Context& ctx, const host::PluginInfo& info, SideStats& stats, int64_t run) { AudioRun(ctx, info, stats, run).go(); }

}  // namespace ostra::validate
