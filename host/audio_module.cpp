#include "host/audio_module.h"

#include "host/file_names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace ostra::host {

namespace {

std::vector<uint8_t> bytesOf(const void* data, size_t size) {
    const auto* b = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(b, b + size);
}

// The value a real host gives an unwired input: the list default, parsed
// by the pin's datatype; a missing default is 0 or empty.
std::vector<uint8_t> defaultBytes(const PinInfo& p) {
    const std::string& d = p.defaultValue;
    if (p.datatype == "int" || p.datatype == "enum") {
        const int32_t v = static_cast<int32_t>(std::strtol(d.c_str(), nullptr, 10));
        return bytesOf(&v, sizeof v);
    }
    if (p.datatype == "float") {
        const float v = std::strtof(d.c_str(), nullptr);
        return bytesOf(&v, sizeof v);
    }
    if (p.datatype == "bool") {
        const uint8_t v = (d == "true" || d == "1") ? 1 : 0;
        return {v};
    }
    if (p.datatype == "string") {
        const MpString w = toWide(d);
        return bytesOf(w.data(), w.size() * sizeof(MpChar));
    }
    return {};  // blobs: empty
}

}  // namespace

AudioModule::AudioModule(const Library& library, std::string_view id, HostSettings settings, Creation creation)
    : settings_(std::move(settings)) {
    const PluginInfo* entry = library.plugin(id);
    if (!entry) throw HostError("the plug-in list has no entry " + std::string(id));
    info_ = *entry;
    int32_t r = 0;
    if (creation == Creation::MakeInstance) {
        r = library.createInstance(id, gmpi::SubtypeAudio, static_cast<gmpi::IMpModuleHost*>(this), &instance_);
    } else {
        r = library.createBare(id, gmpi::SubtypeAudio, &instance_);
    }
    if (r != gmpi::ResultOk || !instance_)
        throw HostError("the factory does not make " + std::string(id) + " (result " + std::to_string(r) + ")");
    setUp(creation == Creation::BareThenAttach);
}

AudioModule::AudioModule(gmpi::IMpUnknown* instance, PluginInfo info, HostSettings settings, bool attach)
    : instance_(instance), info_(std::move(info)), settings_(std::move(settings)) {
    if (!instance_) throw HostError("no instance to host");
    setUp(attach);
}

void AudioModule::setUp(bool attach) {
    void* p = nullptr;
    if (instance_->queryInterface(gmpi::MP_IID_PLUGIN, &p) != gmpi::ResultOk || !p) {
        instance_->release();
        instance_ = nullptr;
        throw HostError("the instance offers no IMpPlugin");
    }
    plugin_ = static_cast<gmpi::IMpPlugin*>(p);
    if (attach) {
        void* p2 = nullptr;
        if (instance_->queryInterface(gmpi::MP_IID_PLUGIN2, &p2) == gmpi::ResultOk && p2) {
            auto* plugin2 = static_cast<gmpi::IMpPlugin2*>(p2);
            attachResult_ = plugin2->attachHost(static_cast<gmpi::IMpModuleHost*>(this));
            plugin2->release();
        } else {
            attachResult_ = gmpi::ResultNoSupport;
        }
    }
    const int32_t size = std::max(settings_.maxBlockSize, 1);
    for (const PinInfo& pin : info_.audioPins) {
        if (!pin.isAudio()) continue;
        const float value = pin.isInput() ? std::strtof(pin.defaultValue.c_str(), nullptr) : 0.0f;
        buffers_[pin.id].assign(static_cast<size_t>(size), value);
    }
    assignBuffers(false);
}

void AudioModule::assignBuffers(bool onlyRefused) {
    for (auto& [id, buf] : buffers_) {
        if (onlyRefused && assignResults_[id] == gmpi::ResultOk) continue;
        assignResults_[id] = plugin_->assignBuffer(id, buf.data());
    }
}

AudioModule::~AudioModule() { releaseInstance(); }

void AudioModule::releaseInstance() {
    if (plugin_) plugin_->release();
    plugin_ = nullptr;
    if (instance_) instance_->release();
    instance_ = nullptr;
}

int32_t AudioModule::settleSamples() const noexcept {
    return settings_.settleSamples < 0 ? settings_.maxBlockSize : settings_.settleSamples;
}

int32_t AudioModule::activate() {
    if (activated_) return gmpi::ResultOk;
    if (!plugin_) throw HostError("the instance has been released");
    activated_ = true;
    const int32_t r = plugin_->activate();
    assignBuffers(true);
    return r;
}

float* AudioModule::buffer(int32_t pinId) {
    const auto it = buffers_.find(pinId);
    if (it == buffers_.end()) throw HostError("pin " + std::to_string(pinId) + " is not an audio pin");
    return it->second.data();
}

void AudioModule::fillInput(int32_t pinId, float value) {
    float* b = buffer(pinId);
    std::fill(b, b + buffers_[pinId].size(), value);
}

std::vector<float> AudioModule::outputSamples(int32_t pinId, int32_t frames) {
    const float* b = buffer(pinId);
    const auto n = static_cast<size_t>(std::clamp(frames, 0, static_cast<int32_t>(buffers_[pinId].size())));
    return std::vector<float>(b, b + n);
}

// --- queueing ----------------------------------------------------------------

void AudioModule::queueEvent(QueuedEvent e) { queue_.push_back(std::move(e)); }

void AudioModule::queueInt(int32_t pinId, int32_t value, int32_t offset) { queueBytes(pinId, &value, sizeof value, offset); }

void AudioModule::queueFloat(int32_t pinId, float value, int32_t offset) { queueBytes(pinId, &value, sizeof value, offset); }

void AudioModule::queueBool(int32_t pinId, bool value, int32_t offset) {
    const uint8_t b = value ? 1 : 0;
    queueBytes(pinId, &b, 1, offset);
}

void AudioModule::queueString(int32_t pinId, std::basic_string_view<MpChar> value, int32_t offset) {
    queueBytes(pinId, value.data(), static_cast<int32_t>(value.size() * sizeof(MpChar)), offset);
}

void AudioModule::queueText(int32_t pinId, std::string_view utf8, int32_t offset) { queueString(pinId, toWide(utf8), offset); }

void AudioModule::queueBytes(int32_t pinId, const void* data, int32_t sizeBytes, int32_t offset) {
    QueuedEvent e;
    e.time = offset;
    e.type = gmpi::EventPinSet;
    e.pinId = pinId;
    if (data && sizeBytes > 0) e.bytes = bytesOf(data, static_cast<size_t>(sizeBytes));
    queue_.push_back(std::move(e));
}

void AudioModule::queueStreaming(int32_t pinId, bool streaming, int32_t offset) {
    QueuedEvent e;
    e.time = offset;
    e.type = streaming ? gmpi::EventStreamingStart : gmpi::EventStreamingStop;
    e.pinId = pinId;
    queue_.push_back(std::move(e));
}

void AudioModule::queueMidi(int32_t pinId, std::initializer_list<uint8_t> bytes, int32_t offset) {
    queueMidi(pinId, std::vector<uint8_t>(bytes), offset);
}

void AudioModule::queueMidi(int32_t pinId, const std::vector<uint8_t>& bytes, int32_t offset) {
    QueuedEvent e;
    e.time = offset;
    e.type = gmpi::EventMidi;
    e.pinId = pinId;
    e.bytes = bytes;
    queue_.push_back(std::move(e));
}

void AudioModule::queueGraphStart(int32_t offset) {
    QueuedEvent e;
    e.time = offset;
    e.type = gmpi::EventGraphStart;
    queue_.push_back(std::move(e));
}

void AudioModule::addDefaultEvents(std::vector<QueuedEvent>& out) const {
    auto queuedAtStart = [this](int32_t pinId) {
        return std::any_of(queue_.begin(), queue_.end(), [pinId](const QueuedEvent& e) {
            return e.time == 0 && e.pinId == pinId && e.type != gmpi::EventGraphStart && e.type != gmpi::EventMidi;
        });
    };
    QueuedEvent start;
    start.type = gmpi::EventGraphStart;
    out.push_back(start);
    for (const PinInfo& pin : info_.audioPins) {
        if (!pin.isInput() || pin.isMidi() || queuedAtStart(pin.id)) continue;
        QueuedEvent e;
        e.pinId = pin.id;
        if (pin.isAudio()) {
            const auto it = initialStreaming_.find(pin.id);
            e.type = (it != initialStreaming_.end() && it->second) ? gmpi::EventStreamingStart : gmpi::EventStreamingStop;
        } else {
            e.type = gmpi::EventPinSet;
            e.bytes = defaultBytes(pin);
        }
        out.push_back(std::move(e));
    }
}

// --- processing --------------------------------------------------------------

void AudioModule::processBlock(int32_t frames) {
    if (frames > settings_.maxBlockSize)
        throw HostError("block of " + std::to_string(frames) + " exceeds the buffers of " + std::to_string(settings_.maxBlockSize));
    if (!activated_) activate();
    if (!plugin_) throw HostError("the instance has been released");

    built_.clear();
    if (blockIndex_ == 0 && settings_.deliverDefaults) addDefaultEvents(built_);
    for (auto& e : queue_) built_.push_back(std::move(e));
    queue_.clear();
    std::stable_sort(built_.begin(), built_.end(), [](const QueuedEvent& a, const QueuedEvent& b) { return a.time < b.time; });

    events_.assign(built_.size(), gmpi::MpEvent{});
    for (size_t i = 0; i < built_.size(); ++i) {
        QueuedEvent& q = built_[i];
        gmpi::MpEvent& e = events_[i];
        e.timeDelta = q.time;
        e.eventType = q.type;
        e.pinId = q.pinId;
        e.sizeBytes = q.sizeOverride.value_or(static_cast<int32_t>(q.bytes.size()));
        if (q.bytes.size() > sizeof e.inlineData && !q.forceInline) {
            e.extraData = reinterpret_cast<char*>(q.bytes.data());
        } else if (!q.bytes.empty()) {
            std::memcpy(e.inlineData, q.bytes.data(), std::min(q.bytes.size(), sizeof e.inlineData));
        }
        e.next = i + 1 < built_.size() ? &events_[i + 1] : nullptr;
    }

    sleeping_ = false;
    inBlock_ = true;
    plugin_->processBlock(frames, events_.empty() ? nullptr : events_.data());
    inBlock_ = false;
    ++blockIndex_;
    sleeping_ = askedToSleepInLastBlock();
}

bool AudioModule::processBlockUnlessAsleep(int32_t frames) {
    if (isAsleep()) {
        events_.clear();
        built_.clear();
        ++blockIndex_;
        return false;
    }
    processBlock(frames);
    return true;
}

// --- records -----------------------------------------------------------------

bool AudioModule::askedToSleepInLastBlock() const noexcept {
    return blockIndex_ > 0 && !sleepRequests.empty() && sleepRequests.back() == blockIndex_ - 1;
}

void AudioModule::clearRecords() {
    pinValues.clear();
    streamingRecords.clear();
    sleepRequests.clear();
}

std::vector<PinValueRecord> AudioModule::valuesOf(int32_t pinId) const {
    std::vector<PinValueRecord> out;
    for (const auto& r : pinValues)
        if (r.pinId == pinId) out.push_back(r);
    return out;
}

namespace {
const PinValueRecord* lastOf(const std::vector<PinValueRecord>& records, int32_t pinId) {
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->pinId == pinId) return &*it;
    return nullptr;
}
}  // namespace

std::optional<int32_t> AudioModule::lastInt(int32_t pinId) const {
    const auto* r = lastOf(pinValues, pinId);
    if (!r || r->bytes.size() != sizeof(int32_t)) return std::nullopt;
    int32_t v;
    std::memcpy(&v, r->bytes.data(), sizeof v);
    return v;
}

std::optional<float> AudioModule::lastFloat(int32_t pinId) const {
    const auto* r = lastOf(pinValues, pinId);
    if (!r || r->bytes.size() != sizeof(float)) return std::nullopt;
    float v;
    std::memcpy(&v, r->bytes.data(), sizeof v);
    return v;
}

std::optional<MpString> AudioModule::lastString(int32_t pinId) const {
    const auto* r = lastOf(pinValues, pinId);
    if (!r || r->bytes.size() % sizeof(MpChar) != 0) return std::nullopt;
    MpString s(r->bytes.size() / sizeof(MpChar), 0);
    if (!s.empty()) std::memcpy(s.data(), r->bytes.data(), r->bytes.size());
    return s;
}

std::optional<std::string> AudioModule::lastText(int32_t pinId) const {
    const auto s = lastString(pinId);
    if (!s) return std::nullopt;
    return toUtf8(*s);
}

std::optional<std::vector<uint8_t>> AudioModule::lastBlob(int32_t pinId) const {
    const auto* r = lastOf(pinValues, pinId);
    if (!r) return std::nullopt;
    return r->bytes;
}

std::vector<MidiMessage> AudioModule::midiOut(int32_t pinId) const {
    std::vector<MidiMessage> out;
    for (const auto& r : pinValues)
        if (r.pinId == pinId) out.push_back({r.block, r.offset, r.bytes});
    return out;
}

std::optional<bool> AudioModule::outputStreaming(int32_t pinId) const {
    for (auto it = streamingRecords.rbegin(); it != streamingRecords.rend(); ++it)
        if (it->pinId == pinId) return it->streaming;
    return std::nullopt;
}

// --- IMpModuleHost -----------------------------------------------------------

int32_t AudioModule::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    if (!returnInterface) return gmpi::ResultNoSupport;
    *returnInterface = nullptr;
    if (iid == gmpi::MP_IID_HOST || iid == gmpi::MP_IID_UNKNOWN) {
        *returnInterface = static_cast<gmpi::IMpModuleHost*>(this);
    } else if (iid == gmpi::MP_IID_HOST_EXTRA) {
        *returnInterface = static_cast<gmpi::IMpModuleHostExtra*>(this);
    } else {
        return gmpi::ResultNoSupport;
    }
    addRef();
    return gmpi::ResultOk;
}

// The host outlives its instance; the count only shows what the instance holds.
int32_t AudioModule::addRef() { return ++refCount_; }
int32_t AudioModule::release() { return --refCount_; }

int32_t AudioModule::sendPinValue(int32_t blockOffset, int32_t pinId, int32_t sizeBytes, const void* data) {
    PinValueRecord r{inBlock_ ? blockIndex_ : -1, blockOffset, pinId, {}};
    if (sizeBytes > 0 && data) r.bytes = bytesOf(data, static_cast<size_t>(sizeBytes));
    pinValues.push_back(std::move(r));
    return gmpi::ResultOk;
}

int32_t AudioModule::sendPinStreaming(int32_t blockOffset, int32_t pinId, int32_t isStreaming) {
    streamingRecords.push_back({inBlock_ ? blockIndex_ : -1, blockOffset, pinId, isStreaming != 0});
    return gmpi::ResultOk;
}

int32_t AudioModule::requestSleep() {
    sleepRequests.push_back(inBlock_ ? blockIndex_ : -1);
    return gmpi::ResultOk;
}

int32_t AudioModule::querySettleSamples(int32_t* settle) {
    if (!settle) return gmpi::ResultFail;
    *settle = settleSamples();
    return gmpi::ResultOk;
}

int32_t AudioModule::querySampleRate(float* sampleRate) {
    if (!sampleRate) return gmpi::ResultFail;
    *sampleRate = settings_.sampleRate;
    return gmpi::ResultOk;
}

int32_t AudioModule::expandFileName(const MpChar* shortName, int32_t maxChars, MpChar* fullName) {
    if (expander_) return expander_(shortName, maxChars, fullName);
    return expandFileNameIn(settings_.baseFolder, shortName, maxChars, fullName);
}

}  // namespace ostra::host
