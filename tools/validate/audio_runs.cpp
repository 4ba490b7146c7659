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
        s.keepRecords = false;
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

}  // namespace

void runAudioSide(Context& ctx, const host::PluginInfo& info, SideStats& stats, int64_t run) {
    Rng rng(runSeed(ctx.options.seed, stats.label(), static_cast<uint64_t>(run)));
    ostra::seedRandom(static_cast<uint32_t>(rng.next()));
    const auto fault = [&](const std::string& kind, const std::string& detail) { ctx.fault(stats, run, kind, detail); };

    const float rate = sampleRate(rng);
    const int32_t maxBlock = rng.chance(0.3) ? kMaxBlock : static_cast<int32_t>(rng.range(1, kMaxBlock));
    const int32_t settle = rng.chance(0.5) ? maxBlock : static_cast<int32_t>(rng.range(1, 20000));
    const bool hostSkipsSleepers = rng.chance(0.5);
    {
        std::ostringstream what;
        what << "sample rate " << rate << ", largest block " << maxBlock << ", settle " << settle;
        if (ctx.options.verbose) std::printf("  run %lld: %s\n", static_cast<long long>(run), what.str().c_str());
    }

    std::vector<PinModel> controls;  // non-audio inputs
    std::vector<int32_t> audioIns, audioOuts;
    for (const auto& p : info.audioPins) {
        if (p.isAudio()) (p.isInput() ? audioIns : audioOuts).push_back(p.id);
        else if (p.isInput()) controls.push_back(modelOf(p));
    }

    auto module = std::make_unique<Hosted>();
    // The oscillator plays what a loader beside it loads.
    std::unique_ptr<Hosted> loader;
    const host::PluginInfo* loaderInfo = info.id == "SampleOscillator3" ? ctx.list.find("SampleLoader4Gui") : nullptr;

    const auto takeProblems = [&](Hosted& h, const char* who) {
        for (const auto& [kind, detail] : h.watch.problems) fault(kind, std::string(who) + detail);
        h.watch.problems.clear();
    };

    if (std::string e = module->create(ctx, info, rate, maxBlock, settle, rng.chance(0.5)); !e.empty()) {
        fault("create", e);
        return;
    }
    if (std::string e = module->activate(); !e.empty()) fault("create", e);
    if (loaderInfo) {
        loader = std::make_unique<Hosted>();
        if (std::string e = loader->create(ctx, *loaderInfo, rate, maxBlock, settle, false); !e.empty() || !(e = loader->activate()).empty()) {
            fault("create", "companion loader: " + e);
            loader.reset();
        } else {
            const auto& fonts = rng.chance(0.85) ? ctx.fixtures.goodFonts : ctx.fixtures.fonts;
            loader->queue({0, gmpi::EventGraphStart, 0, {}, true});
            loader->queue({0, gmpi::EventPinSet, LoaderPin::Filename, bytesOfText(rng.pick(fonts)), true});
            const bool second = rng.chance(0.3);
            loader->queue({0, gmpi::EventPinSet, LoaderPin::Bank, bytesOfInt(second ? 1 : 0), true});
            loader->queue({0, gmpi::EventPinSet, LoaderPin::Patch, bytesOfInt(second ? 5 : 0), true});
        }
    }
    takeProblems(*module, "");

    std::map<int32_t, InputState> inputs;
    for (int32_t id : audioIns) {
        InputState& s = inputs[id];
        s.streaming = rng.chance(0.5);
        s.amplitude = randomAmplitude(rng);
        s.base = host::floatOfText(info.audioPin(id)->defaultValue);
        s.style = rng.chance(0.5) ? 1 : static_cast<int>(rng.range(0, 1)) * 2;
        s.period = static_cast<int32_t>(rng.range(2, 20000));
        s.constant = s.hold(rng);
    }
    bool allTame = true;

    // The first block, as a host starts one: graph start, every input's
    // list default, every audio input's streaming state.
    if (rng.chance(0.9)) {
        module->queue({0, gmpi::EventGraphStart, 0, {}, true});
        for (const auto& c : controls) {
            const host::PinInfo& p = *c.info;
            if (p.isMidi()) continue;
            module->queue({0, gmpi::EventPinSet, p.id, host::bytesFromText(p.datatype, p.defaultValue), rng.chance(0.5)});
        }
        for (int32_t id : audioIns)
            module->queue({0, inputs[id].streaming ? gmpi::EventStreamingStart : gmpi::EventStreamingStop, id, {}, true});
    }

    const int64_t blocks = rng.range(1, 12);
    std::vector<std::pair<int64_t, PendingEvent>> later;
    if (const auto it = workingSettings().find(info.id); it != workingSettings().end() && rng.chance(0.75)) {
        for (const Setting& w : it->second) {
            const host::PinInfo* p = info.audioPin(w.pin);
            const int32_t v = static_cast<int32_t>(rng.range(w.lo, w.hi));
            Bytes bytes = host::bytesOfNumber(p ? p->datatype : host::Datatype::Int, v);
            if (w.later) later.push_back({rng.range(1, std::max<int64_t>(1, blocks - 1)), {0, gmpi::EventPinSet, w.pin, bytes, true}});
            else module->queue({0, gmpi::EventPinSet, w.pin, bytes, true});
        }
    }
    for (int64_t b = 0; b < blocks; ++b) {
        const int32_t frames = blockSize(rng, maxBlock);
        for (auto& [when, e] : later)
            if (when == b) module->queue(e);
        if (loader) {
            loader->process(frames);
            const WatchCounts lc = loader->watch.counts;
            stats.storeLocks += lc.allowedLocks;
            if (b > 0 && (lc.allocations || lc.frees)) fault("alloc", "companion loader allocated in a block without a load");
            else stats.allowedAllocations += lc.allocations;
            takeProblems(*loader, "companion loader: ");
            // The wire from the loader's "Sample ID" to the oscillator's.
            if (const host::SentValue* id = loader->sentInLastBlock(LoaderPin::SampleId))
                module->queue({0, gmpi::EventPinSet, OscPin::SampleId, Bytes(id->data, id->data + id->size), true});
        }

        // Random events: control values, MIDI, streaming changes, and now
        // and then an event for a pin the module does not have.
        const int64_t count = rng.chance(0.3) ? 0 : rng.range(1, 6);
        std::map<int32_t, std::vector<std::pair<int32_t, bool>>> streamChanges;
        for (int64_t i = 0; i < count; ++i) {
            const int32_t t = eventTime(rng, frames);
            const double u = rng.uniform();
            if (u < 0.03) {
                module->queue({t, gmpi::EventPinSet, 1000 + static_cast<int32_t>(rng.range(0, 5)), bytesOfInt(1), true});
            } else if (u < 0.25 && !audioIns.empty()) {
                const int32_t id = rng.pick(audioIns);
                const bool on = rng.chance(0.5);
                module->queue({t, on ? gmpi::EventStreamingStart : gmpi::EventStreamingStop, id, {}, true});
                streamChanges[id].push_back({t, on});
            } else if (!controls.empty()) {
                const PinModel& c = rng.pick(controls);
                if (c.info->isMidi()) {
                    module->queue({t, gmpi::EventMidi, c.info->id, randomMidi(rng), rng.chance(0.5)});
                } else {
                    Value v = randomValue(rng, c, ctx.fixtures.names);
                    allTame = allTame && v.tame;
                    module->queue({t, gmpi::EventPinSet, c.info->id, std::move(v.bytes), rng.chance(0.5)});
                }
            }
        }

        // Audio inputs: a random signal while streaming, a constant while not.
        for (int32_t id : audioIns) {
            auto& changes = streamChanges[id];
            std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
            InputState& s = inputs[id];
            float* buf = module->module->input(id);
            size_t next = 0;
            for (int32_t i = 0; i < frames; ++i) {
                while (next < changes.size() && changes[next].first <= i) {
                    if (!changes[next].second && s.streaming) s.constant = s.hold(rng);
                    s.streaming = changes[next].second;
                    ++next;
                }
                buf[i] = s.streaming ? s.sample(rng) : s.constant;
            }
            while (next < changes.size()) s.streaming = changes[next++].second;
        }

        ++stats.blocks;
        stats.events += module->queued;
        if (hostSkipsSleepers && module->module->isAsleep()) continue;  // left asleep
        const bool allowed = module->process(frames);
        const WatchCounts& wc = module->watch.counts;
        stats.storeLocks += wc.allowedLocks;
        // Outputs send their values from storage made before processing,
        // so no allocation is explained by a send.
        const uint64_t allocations = wc.allocations, frees = wc.frees;
        if (allowed || (allocations == 0 && frees == 0)) {
            stats.allowedAllocations += wc.allocations;
        } else {
            fault("alloc", std::to_string(allocations) + " allocations and " + std::to_string(frees) +
                               " frees in processBlock (block " + std::to_string(b) + ", " + std::to_string(frames) + " frames)");
        }
        if (wc.locks > wc.allowedLocks)
            fault("lock", std::to_string(wc.locks - wc.allowedLocks) + " mutex locks in processBlock (block " + std::to_string(b) + ")");
        takeProblems(*module, "");

        bool sounding = false;
        for (int32_t id : audioOuts) {
            const float* out = module->module->output(id);
            sounding = sounding || std::any_of(out, out + frames, [](float x) { return x != 0.0f; });
        }
        stats.sounding += sounding ? 1 : 0;
        if (allTame) {
            for (int32_t id : audioOuts) {
                const float* out = module->module->output(id);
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
    }

    // Release in either order; every reference on the host must come back.
    const bool loaderFirst = rng.chance(0.5);
    if (loader && loaderFirst) loader->module->releaseInstance();
    module->module->releaseInstance();
    if (loader) loader->module->releaseInstance();
    if (module->module->hostReferences() != 0)
        fault("refs", "the instance kept " + std::to_string(module->module->hostReferences()) + " references on its host");
    if (loader && loader->module->hostReferences() != 0) fault("refs", "the companion loader kept references on its host");
    takeProblems(*module, "");
    module.reset();
    loader.reset();
    checkStoreEmpty(ctx, stats, run);
}

}  // namespace ostra::validate
