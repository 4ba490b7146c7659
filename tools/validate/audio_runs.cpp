// Audio sides: the validator is the module's host (IMpModuleHost). It owns
// the pin buffers (exactly the run's largest block, so a write past them is
// caught), builds each block's event list with every value that does not
// fit inline in a heap buffer of its exact size, and checks everything the
// module sends back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>

#include "alloc_watch.h"
#include "framework/interfaces/mp_module_host.h"
#include "framework/interfaces/mp_plugin.h"
#include "random.h"
#include "validate.h"
#include "values.h"

namespace ostra::validate {

namespace {

constexpr int32_t kMaxBlock = 4096;

// Where the design places allocating work inside processBlock: the
// loader's load (file name, bank, patch) and the recorder's file write
// ("on", with the file name) in pinsChanged. String and blob inputs
// allocate their storage when a value of a new size arrives.
bool allocationAllowed(const std::string& plugin, const host::PinInfo& pin) {
    if (pin.datatype == "string" || pin.datatype == "blob") return true;
    if (plugin == "SampleLoader4Gui") return pin.id == 0 || pin.id == 1 || pin.id == 2;
    if (plugin == "Wave Recorder3") return pin.id == 0 || pin.id == 3;
    return false;
}

struct PendingEvent {
    int32_t time = 0;
    int32_t type = gmpi::EventPinSet;
    int32_t pin = 0;
    Bytes bytes;
    bool inlineValue = true;  // up to 8 bytes carried in the record
};

class AudioHarness final : public gmpi::IMpModuleHost, public gmpi::IMpModuleHostExtra {
public:
    AudioHarness(const host::PluginInfo& info, const std::filesystem::path& folder, float sampleRate,
                 int32_t maxBlock, int32_t settle)
        : info_(info), folder_(folder), sampleRate_(sampleRate), maxBlock_(maxBlock), settle_(settle) {
        for (const auto& p : info_.audioPins)
            if (p.isAudio()) buffers_[p.id].assign(static_cast<size_t>(maxBlock_), 0.0f);
    }
    ~AudioHarness() { releaseInstance(); }

    // Problems seen in the host's callbacks, collected until taken.
    std::vector<std::pair<std::string, std::string>> problems;
    std::vector<PendingEvent> queue;
    WatchCounts counts;
    bool sleptInLastBlock = false;

    std::string create(gmpi::IMpFactory2* factory, bool bare) {
        const gmpi::MpString id = host::toWide(info_.id);
        void* made = nullptr;
        int32_t r = bare ? factory->makeBareInstance(id.c_str(), gmpi::SubtypeAudio, &made)
                         : factory->makeInstance(id.c_str(), gmpi::SubtypeAudio, asUnknown(), &made);
        if (r != gmpi::ResultOk || !made) return "the factory did not make it (" + std::to_string(r) + ")";
        root_ = static_cast<gmpi::IMpUnknown*>(made);
        void* face = nullptr;
        if (root_->queryInterface(gmpi::MP_IID_PLUGIN, &face) != gmpi::ResultOk || !face) return "no IMpPlugin face";
        plugin_ = static_cast<gmpi::IMpPlugin*>(face);
        if (bare) {
            void* face2 = nullptr;
            if (root_->queryInterface(gmpi::MP_IID_PLUGIN2, &face2) != gmpi::ResultOk || !face2) return "no IMpPlugin2 face";
            auto* p2 = static_cast<gmpi::IMpPlugin2*>(face2);
            r = p2->attachHost(asUnknown());
            p2->release();
            if (r != gmpi::ResultOk) return "attachHost answered " + std::to_string(r);
        }
        for (auto& [pin, buf] : buffers_) assigned_[pin] = plugin_->assignBuffer(pin, buf.data());
        return {};
    }

    std::string activate() {
        const int32_t r = plugin_->activate();
        if (r != gmpi::ResultOk) return "activate answered " + std::to_string(r);
        // Pins registered in activate take their buffers now.
        for (auto& [pin, buf] : buffers_) {
            if (assigned_[pin] != gmpi::ResultOk) assigned_[pin] = plugin_->assignBuffer(pin, buf.data());
            if (assigned_[pin] != gmpi::ResultOk) return "assignBuffer refused audio pin " + std::to_string(pin);
        }
        return {};
    }

    float* buffer(int32_t pin) { return buffers_.at(pin).data(); }

    // Runs one block with the queued events; returns whether an event of the
    // block sits where the design lets processBlock allocate.
    bool process(int32_t frames) {
        std::stable_sort(queue.begin(), queue.end(), [](const PendingEvent& a, const PendingEvent& b) { return a.time < b.time; });
        std::vector<gmpi::MpEvent> events(queue.size());
        std::vector<Bytes> owned;
        owned.reserve(queue.size());
        bool allowed = false;
        for (size_t i = 0; i < queue.size(); ++i) {
            const PendingEvent& q = queue[i];
            gmpi::MpEvent& e = events[i];
            e.timeDelta = q.time;
            e.eventType = q.type;
            e.pinId = q.pin;
            e.sizeBytes = static_cast<int32_t>(q.bytes.size());
            if (q.bytes.size() <= sizeof e.inlineData && q.inlineValue) {
                if (!q.bytes.empty()) std::memcpy(e.inlineData, q.bytes.data(), q.bytes.size());
            } else {
                owned.emplace_back(q.bytes);  // exactly its size on the heap
                e.extraData = reinterpret_cast<char*>(owned.back().data());
            }
            e.next = i + 1 < queue.size() ? &events[i + 1] : nullptr;
            if (q.type == gmpi::EventPinSet)
                if (const host::PinInfo* p = info_.audioPin(q.pin)) allowed = allowed || allocationAllowed(info_.id, *p);
        }
        frames_ = frames;
        storedSends_.clear();
        sleptAt_.clear();
        slept_ = false;
        inBlock_ = true;
        beginWatch();
        plugin_->processBlock(frames, events.empty() ? nullptr : events.data());
        counts = endWatch();
        inBlock_ = false;
        sleptInLastBlock = slept_;
        if (slept_) {
            // After requestSleep the module processes nothing more in the block.
            for (auto& [pin, copy] : sleptAt_) {
                if (std::memcmp(copy.data(), buffers_.at(pin).data(), copy.size() * sizeof(float)) != 0)
                    problems.emplace_back("after-sleep", "audio output " + std::to_string(pin) + " written after requestSleep");
            }
        }
        queue.clear();
        ++blockIndex_;
        return allowed;
    }

    void releaseInstance() {
        if (plugin_) plugin_->release();
        plugin_ = nullptr;
        if (root_) root_->release();
        root_ = nullptr;
    }
    int32_t hostReferences() const { return refs_; }

    // Allocations and frees of the last block that no design rule explains.
    // Outputs send their values from storage made before processing, so
    // none is explained by a send.
    std::pair<uint64_t, uint64_t> unexplained() const { return {counts.allocations, counts.frees}; }
    // Last value sent on an output pin, when one was.
    const Bytes* lastSent(int32_t pin) const {
        const auto it = lastSent_.find(pin);
        return it == lastSent_.end() ? nullptr : &it->second;
    }
    // Sent on pin within the last block.
    bool sentInLastBlock(int32_t pin) const { return sentBlock_.count(pin) && sentBlock_.at(pin) == blockIndex_ - 1; }

    // --- IMpModuleHost ---
    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) override {
        WatchPause pause;
        if (!out) return gmpi::ResultNoSupport;
        *out = nullptr;
        if (iid == gmpi::MP_IID_HOST || iid == gmpi::MP_IID_UNKNOWN) *out = static_cast<gmpi::IMpModuleHost*>(this);
        else if (iid == gmpi::MP_IID_HOST_EXTRA) *out = static_cast<gmpi::IMpModuleHostExtra*>(this);
        else return gmpi::ResultNoSupport;
        ++refs_;
        return gmpi::ResultOk;
    }
    int32_t addRef() override { return ++refs_; }
    int32_t release() override { return --refs_; }

    int32_t sendPinValue(int32_t offset, int32_t pinId, int32_t size, const void* data) override {
        WatchPause pause;
        Bytes bytes;
        if (size > 0 && data) bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        const host::PinInfo* p = info_.audioPin(pinId);
        const std::string where = " on pin " + std::to_string(pinId);
        if (!p || !p->isOutput() || p->isAudio()) problems.emplace_back("send", "value sent" + where + ", not a control or MIDI output");
        if (size < 0 || (size > 0 && !data)) problems.emplace_back("send", "value of size " + std::to_string(size) + where);
        if (p && (p->datatype == "int" || p->datatype == "enum" || p->datatype == "float") && size != 4)
            problems.emplace_back("send", std::to_string(size) + "-byte value" + where);
        if (p && p->datatype == "string" && size % 2 != 0) problems.emplace_back("send", "odd-sized string" + where);
        checkTime(offset, "value" + where);
        if (inBlock_ && p && (p->datatype == "blob" || p->datatype == "string")) storedSends_.push_back(static_cast<size_t>(std::max(size, 0)));
        lastSent_[pinId] = std::move(bytes);
        if (inBlock_) sentBlock_[pinId] = blockIndex_;
        return gmpi::ResultOk;
    }
    int32_t sendPinStreaming(int32_t offset, int32_t pinId, int32_t streaming) override {
        WatchPause pause;
        const host::PinInfo* p = info_.audioPin(pinId);
        if (!p || !p->isOutput() || !p->isAudio())
            problems.emplace_back("send", "streaming state sent on pin " + std::to_string(pinId) + ", not an audio output");
        if (streaming != 0 && streaming != 1) problems.emplace_back("send", "streaming flag " + std::to_string(streaming));
        checkTime(offset, "streaming state on pin " + std::to_string(pinId));
        outputStreaming_[pinId] = streaming != 0;
        return gmpi::ResultOk;
    }
    int32_t requestSleep() override {
        WatchPause pause;
        if (!inBlock_) {
            problems.emplace_back("sleep", "requestSleep outside processBlock");
            return gmpi::ResultOk;
        }
        if (slept_) problems.emplace_back("after-sleep", "requestSleep twice in one block");
        // A sleeping module's buffers are left as they are: an output still
        // declared streaming must then hold one value, or the host would
        // play the stale block again and again.
        for (const auto& [pin, on] : outputStreaming_) {
            if (!on || !buffers_.count(pin)) continue;
            const auto& buf = buffers_.at(pin);
            if (std::adjacent_find(buf.begin(), buf.end(), std::not_equal_to<float>()) != buf.end())
                problems.emplace_back("sleep", "asked to sleep while audio output " + std::to_string(pin) +
                                                   " is declared streaming and its buffer is not constant");
        }
        slept_ = true;
        for (auto& [pin, buf] : buffers_) {
            const host::PinInfo* p = info_.audioPin(pin);
            if (p && p->isOutput()) sleptAt_[pin].assign(buf.begin(), buf.begin() + frames_);
        }
        return gmpi::ResultOk;
    }
    int32_t reserved6() override { return -1; }
    int32_t querySettleSamples(int32_t* settle) override {
        WatchPause pause;
        if (!settle) return gmpi::ResultFail;
        *settle = settle_;
        return gmpi::ResultOk;
    }
    int32_t querySampleRate(float* rate) override {
        WatchPause pause;
        if (!rate) return gmpi::ResultFail;
        *rate = sampleRate_;
        return gmpi::ResultOk;
    }
    int32_t reserved9() override { return -1; }
    int32_t reserved10() override { return -1; }
    int32_t reserved11() override { return -1; }
    int32_t reserved12() override { return -1; }
    int32_t reserved13() override { return -1; }
    int32_t reserved14() override { return -1; }
    int32_t reserved15() override { return -1; }
    int32_t reserved16() override { return -1; }
    // Every name lands in the validator's folder: separators become '_'.
    int32_t expandFileName(const gmpi::MpChar* shortName, int32_t maxChars, gmpi::MpChar* fullName) override {
        WatchPause pause;
        if (!fullName || maxChars <= 0) {
            problems.emplace_back("send", "expandFileName without a buffer");
            return gmpi::ResultFail;
        }
        gmpi::MpString name;
        if (shortName)
            for (const gmpi::MpChar* c = shortName; *c; ++c) name += (*c == '/' || *c == '\\' || *c == ':') ? gmpi::MpChar('_') : *c;
        gmpi::MpString full;
        if (!name.empty()) full = host::toWide(folder_.string() + "/") + name;
        const size_t n = std::min(full.size(), static_cast<size_t>(maxChars - 1));
        std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n), fullName);
        fullName[n] = 0;
        return n == full.size() ? gmpi::ResultOk : gmpi::ResultFail;
    }

private:
    gmpi::IMpUnknown* asUnknown() { return static_cast<gmpi::IMpModuleHost*>(this); }
    void checkTime(int32_t offset, const std::string& what) {
        if (!inBlock_) return;
        if (slept_) problems.emplace_back("after-sleep", what + " sent after requestSleep");
        if (offset < 0 || offset >= std::max(frames_, 1))
            problems.emplace_back("send", what + " at offset " + std::to_string(offset) + " of a " + std::to_string(frames_) + "-frame block");
    }

    const host::PluginInfo& info_;
    std::filesystem::path folder_;
    float sampleRate_;
    int32_t maxBlock_, settle_;
    std::map<int32_t, std::vector<float>> buffers_;
    std::map<int32_t, int32_t> assigned_;
    std::map<int32_t, bool> outputStreaming_;
    std::map<int32_t, Bytes> lastSent_;
    std::map<int32_t, int64_t> sentBlock_;
    std::map<int32_t, std::vector<float>> sleptAt_;
    std::vector<size_t> storedSends_;
    gmpi::IMpUnknown* root_ = nullptr;
    gmpi::IMpPlugin* plugin_ = nullptr;
    int32_t refs_ = 0;
    int32_t frames_ = 0;
    int64_t blockIndex_ = 0;
    bool inBlock_ = false;
    bool slept_ = false;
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
        {"SampleOscillator3", {{8, 1, 1}, {5, 0, 8}}},
        {"QV SCOPE V4", {{4, 1, 1}}},
        {"Wave Recorder3", {{2, 200, 4000}, {7, 1, 4}, {10, 1, 4}, {8, 0, 1}, {3, 1, 1}, {3, 0, 0, true}}},
        {"QvPrgChange", {{5, 0, 5}}},
        {"VELDRANO VOICE ID", {{6, 1, 1}, {3, 0, 1}}},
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

    auto module = std::make_unique<AudioHarness>(info, ctx.fixtures.folder, rate, maxBlock, settle);
    // The oscillator plays what a loader beside it loads.
    std::unique_ptr<AudioHarness> loader;
    const host::PluginInfo* loaderInfo = info.id == "SampleOscillator3" ? ctx.list.find("SampleLoader4Gui") : nullptr;

    const auto takeProblems = [&](AudioHarness& h, const char* who) {
        for (const auto& [kind, detail] : h.problems) fault(kind, std::string(who) + detail);
        h.problems.clear();
    };

    if (std::string e = module->create(ctx.factory, rng.chance(0.5)); !e.empty()) {
        fault("create", e);
        return;
    }
    if (std::string e = module->activate(); !e.empty()) fault("create", e);
    if (loaderInfo) {
        loader = std::make_unique<AudioHarness>(*loaderInfo, ctx.fixtures.folder, rate, maxBlock, settle);
        if (std::string e = loader->create(ctx.factory, false); !e.empty() || !(e = loader->activate()).empty()) {
            fault("create", "companion loader: " + e);
            loader.reset();
        } else {
            const auto& fonts = rng.chance(0.85) ? ctx.fixtures.goodFonts : ctx.fixtures.fonts;
            loader->queue.push_back({0, gmpi::EventGraphStart, 0, {}, true});
            loader->queue.push_back({0, gmpi::EventPinSet, 0, bytesOfText(rng.pick(fonts)), true});
            const bool second = rng.chance(0.3);
            loader->queue.push_back({0, gmpi::EventPinSet, 1, bytesOfInt(second ? 1 : 0), true});
            loader->queue.push_back({0, gmpi::EventPinSet, 2, bytesOfInt(second ? 5 : 0), true});
        }
    }
    takeProblems(*module, "");

    std::map<int32_t, InputState> inputs;
    for (int32_t id : audioIns) {
        InputState& s = inputs[id];
        s.streaming = rng.chance(0.5);
        s.amplitude = randomAmplitude(rng);
        s.base = std::strtof(info.audioPin(id)->defaultValue.c_str(), nullptr);
        s.style = rng.chance(0.5) ? 1 : static_cast<int>(rng.range(0, 1)) * 2;
        s.period = static_cast<int32_t>(rng.range(2, 20000));
        s.constant = s.hold(rng);
    }
    bool allTame = true;

    // The first block, as a host starts one: graph start, every input's
    // list default, every audio input's streaming state.
    if (rng.chance(0.9)) {
        module->queue.push_back({0, gmpi::EventGraphStart, 0, {}, true});
        for (const auto& c : controls) {
            const host::PinInfo& p = *c.info;
            if (p.isMidi()) continue;
            std::vector<uint8_t> b;
            if (p.datatype == "int" || p.datatype == "enum") b = bytesOfInt(static_cast<int32_t>(std::strtol(p.defaultValue.c_str(), nullptr, 10)));
            else if (p.datatype == "float") b = bytesOfFloat(std::strtof(p.defaultValue.c_str(), nullptr));
            else if (p.datatype == "bool") b = {uint8_t(p.defaultValue == "true" || p.defaultValue == "1")};
            else if (p.datatype == "string") b = bytesOfText(p.defaultValue);
            module->queue.push_back({0, gmpi::EventPinSet, p.id, b, rng.chance(0.5)});
        }
        for (int32_t id : audioIns)
            module->queue.push_back({0, inputs[id].streaming ? gmpi::EventStreamingStart : gmpi::EventStreamingStop, id, {}, true});
    }

    const int64_t blocks = rng.range(1, 12);
    std::vector<std::pair<int64_t, PendingEvent>> later;
    if (const auto it = workingSettings().find(info.id); it != workingSettings().end() && rng.chance(0.75)) {
        for (const Setting& w : it->second) {
            const host::PinInfo* p = info.audioPin(w.pin);
            const int32_t v = static_cast<int32_t>(rng.range(w.lo, w.hi));
            Bytes bytes = p && p->datatype == "float" ? bytesOfFloat(static_cast<float>(v)) : bytesOfInt(v);
            if (w.later) later.push_back({rng.range(1, std::max<int64_t>(1, blocks - 1)), {0, gmpi::EventPinSet, w.pin, bytes, true}});
            else module->queue.push_back({0, gmpi::EventPinSet, w.pin, bytes, true});
        }
    }
    for (int64_t b = 0; b < blocks; ++b) {
        const int32_t frames = blockSize(rng, maxBlock);
        for (auto& [when, e] : later)
            if (when == b) module->queue.push_back(e);
        if (loader) {
            loader->process(frames);
            const WatchCounts lc = loader->counts;
            stats.storeLocks += lc.allowedLocks;
            if (b > 0 && (lc.allocations || lc.frees)) fault("alloc", "companion loader allocated in a block without a load");
            else stats.allowedAllocations += lc.allocations;
            takeProblems(*loader, "companion loader: ");
            // The wire from the loader's "Sample ID" to the oscillator's.
            if (loader->sentInLastBlock(3) && loader->lastSent(3))
                module->queue.push_back({0, gmpi::EventPinSet, 0, *loader->lastSent(3), true});
        }

        // Random events: control values, MIDI, streaming changes, and now
        // and then an event for a pin the module does not have.
        const int64_t count = rng.chance(0.3) ? 0 : rng.range(1, 6);
        std::map<int32_t, std::vector<std::pair<int32_t, bool>>> streamChanges;
        for (int64_t i = 0; i < count; ++i) {
            const int32_t t = eventTime(rng, frames);
            const double u = rng.uniform();
            if (u < 0.03) {
                module->queue.push_back({t, gmpi::EventPinSet, 1000 + static_cast<int32_t>(rng.range(0, 5)), bytesOfInt(1), true});
            } else if (u < 0.25 && !audioIns.empty()) {
                const int32_t id = rng.pick(audioIns);
                const bool on = rng.chance(0.5);
                module->queue.push_back({t, on ? gmpi::EventStreamingStart : gmpi::EventStreamingStop, id, {}, true});
                streamChanges[id].push_back({t, on});
            } else if (!controls.empty()) {
                const PinModel& c = rng.pick(controls);
                if (c.info->isMidi()) {
                    module->queue.push_back({t, gmpi::EventMidi, c.info->id, randomMidi(rng), rng.chance(0.5)});
                } else {
                    Value v = randomValue(rng, c, ctx.fixtures.names);
                    allTame = allTame && v.tame;
                    module->queue.push_back({t, gmpi::EventPinSet, c.info->id, std::move(v.bytes), rng.chance(0.5)});
                }
            }
        }

        // Audio inputs: a random signal while streaming, a constant while not.
        for (int32_t id : audioIns) {
            auto& changes = streamChanges[id];
            std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& c) { return a.first < c.first; });
            InputState& s = inputs[id];
            float* buf = module->buffer(id);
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
        stats.events += module->queue.size();
        if (hostSkipsSleepers && module->sleptInLastBlock && module->queue.empty()) continue;  // left asleep
        const bool allowed = module->process(frames);
        const WatchCounts& wc = module->counts;
        stats.storeLocks += wc.allowedLocks;
        const auto [allocations, frees] = module->unexplained();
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
            const float* out = module->buffer(id);
            sounding = sounding || std::any_of(out, out + frames, [](float x) { return x != 0.0f; });
        }
        stats.sounding += sounding ? 1 : 0;
        if (allTame) {
            for (int32_t id : audioOuts) {
                const float* out = module->buffer(id);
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
    if (loader && loaderFirst) loader->releaseInstance();
    module->releaseInstance();
    if (loader) loader->releaseInstance();
    if (module->hostReferences() != 0)
        fault("refs", "the instance kept " + std::to_string(module->hostReferences()) + " references on its host");
    if (loader && loader->hostReferences() != 0) fault("refs", "the companion loader kept references on its host");
    takeProblems(*module, "");
    module.reset();
    loader.reset();
    checkStoreEmpty(ctx, stats, run);
}

}  // namespace ostra::validate
