/*
 * Hosts one plug-in instance: makes or adopts it, gives it audio buffers, feeds it timed events
 * block by block and records what it sends back. Queued events all pass through push(), which
 * copies their bytes; processBlock() takes the whole queue, links it into a list of MpEvent and
 * hands that to the instance. What the instance sends lands in sent_ and sentStreaming_ and stays
 * readable until the next block begins. Faulty sends are reported to the observer and still
 * recorded, while misuse by the caller throws HostError. Buffers are assigned at set-up, ahead of
 * activate(), which the first block calls if nobody has.
 */
#include "host/audio_module.h"

#include "host/file_names.h"
#include "host/pin_values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace ostra::host {

AudioModule::AudioModule(const Library& library, std::string_view id, HostSettings settings, Creation creation)
    : settings_(std::move(settings)) {
    const PluginInfo* entry = library.plugin(id);
    if (!entry) throw HostError("the plug-in list has no entry " + std::string(id));
    // Filled before create(), which reads the id from here; makeInstance also hands out this host,
    // and a module may call it from inside its own construction.
    info_ = *entry;
    create(library.factory(), creation == Creation::BareThenAttach);
}

AudioModule::AudioModule(gmpi::IMpFactory2* factory, const PluginInfo& info, HostSettings settings, Creation creation)
    : info_(info), settings_(std::move(settings)) {
    if (!factory) throw HostError("no factory");
    create(factory, creation == Creation::BareThenAttach);
}

void AudioModule::create(gmpi::IMpFactory2* factory, bool bare) {
    const MpString wide = toWide(info_.id);
    void* made = nullptr;
    // A bare instance is made without a host and gets it from attachHost in setUp(); the other way
    // passes this host in at once.
    const int32_t r = bare ? factory->makeBareInstance(wide.c_str(), gmpi::SubtypeAudio, &made)
                           : factory->makeInstance(wide.c_str(), gmpi::SubtypeAudio, static_cast<gmpi::IMpModuleHost*>(this), &made);
    instance_ = static_cast<gmpi::IMpUnknown*>(made);
    // A constructor that throws does not run ~AudioModule, so the reference is given back by hand.
    // This also covers a factory that returns an instance together with a failing result.
    if (r != gmpi::ResultOk || !instance_) {
        if (instance_) instance_->release();
        instance_ = nullptr;
        throw HostError("the factory does not make " + info_.id + " (result " + std::to_string(r) + ")");
    }
    setUp(bare);
}

// Takes over the caller's reference: there is no addRef here, and releaseInstance() gives it back,
// or setUp() before it throws for too large a block or a missing IMpPlugin.
AudioModule::AudioModule(gmpi::IMpUnknown* instance, PluginInfo info, HostSettings settings, bool attach)
    : instance_(instance), info_(std::move(info)), settings_(std::move(settings)) {
    if (!instance_) throw HostError("no instance to host");
    setUp(attach);
}

void AudioModule::setUp(bool attach) {
    if (settings_.maxBlockSize > kMaxBlockFrames) {
        instance_->release();
        instance_ = nullptr;
        throw HostError("a block of " + std::to_string(settings_.maxBlockSize) + " frames is more than the " +
                        std::to_string(kMaxBlockFrames) + " a host takes");
    }
    void* p = nullptr;
    // The query yields a reference of its own, so from here on plugin_ and instance_ hold one
    // each, and releaseInstance() gives back both.
    if (instance_->queryInterface(gmpi::MP_IID_PLUGIN, &p) != gmpi::ResultOk || !p) {
        instance_->release();
        instance_ = nullptr;
        throw HostError("the instance offers no IMpPlugin");
    }
    plugin_ = static_cast<gmpi::IMpPlugin*>(p);
    // Done before any buffer is assigned, so a bare instance knows its host by then. A refusal, or
    // an instance without IMpPlugin2, does not throw: it is only kept in attachResult_.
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
    // At least one sample, so that every audio pin has a real address to assign even when
    // maxBlockSize is 0.
    const int32_t size = std::max(settings_.maxBlockSize, 1);
    for (const PinInfo& pin : info_.audioPins) {
        if (!pin.isAudio()) continue;
        // An input nobody fills reads as its list default held constant; outputs start silent.
        const float value = pin.isInput() ? floatOfText(pin.defaultValue) : 0.0f;
        buffers_[pin.id].assign(static_cast<size_t>(size), value);
    }
    assignBuffers(false);
    // Room for a busy block's events and sends from the start, so that a
    // live host's audio thread does not grow these lists on a module's
    // first notes: a few per pin, as many bytes as a blob-free block uses.
    reserveEvents(4 * (info_.audioPins.size() + 4));
}

// A module with 6 listed pins gets 4 * (6 + 4) = 40 events in each list and 40 * 16 = 640 bytes in
// each byte store. More than that still works, but the vectors then allocate while a block is
// being prepared or run.
void AudioModule::reserveEvents(size_t room) {
    queue_.reserve(room);
    built_.reserve(room);
    events_.reserve(room);
    sent_.reserve(room);
    sentAt_.reserve(room);
    sentStreaming_.reserve(room);
    queueBytes_.reserve(room * 16);
    blockBytes_.reserve(room * 16);
    sentBytes_.reserve(room * 16);
}

// With onlyRefused set, pins whose last assignment succeeded are left alone. A shared address
// takes precedence over the pin's own buffer, so a retry does not undo shareOutput().
void AudioModule::assignBuffers(bool onlyRefused) {
    for (auto& [id, buf] : buffers_) {
        if (onlyRefused && assignResults_[id] == gmpi::ResultOk) continue;
        const auto shared = shared_.find(id);
        assignResults_[id] = plugin_->assignBuffer(id, shared != shared_.end() ? shared->second : buf.data());
    }
}

// The memory must hold as many samples as the pin's own buffer, since outputSamples() may read
// that many from it. A refusal by the instance is noted in assignResults_ rather than thrown, and
// activate() offers the buffer again if it has not run yet.
void AudioModule::shareOutput(int32_t pinId, float* shared) {
    const PinInfo* p = pin(pinId);
    if (!p || !p->isAudio() || !p->isOutput()) throw HostError("pin " + std::to_string(pinId) + " is not an audio output");
    if (!plugin_) throw HostError("the instance has been released");
    shared_[pinId] = shared;
    assignResults_[pinId] = plugin_->assignBuffer(pinId, shared);
}

AudioModule::~AudioModule() { releaseInstance(); }

// Clearing both pointers makes a second call, such as the destructor's, do nothing. Afterwards
// activate() on an instance not yet activated, processBlock() and shareOutput() throw instead of
// using a dead pointer.
void AudioModule::releaseInstance() {
    if (plugin_) plugin_->release();
    plugin_ = nullptr;
    if (instance_) instance_->release();
    instance_ = nullptr;
}

// Any negative setting means one full block; 0 is taken literally as no settling time.
int32_t AudioModule::settleSamples() const noexcept {
    return settings_.settleSamples < 0 ? settings_.maxBlockSize : settings_.settleSamples;
}

int32_t AudioModule::activate() {
    if (activated_) return gmpi::ResultOk;
    if (!plugin_) throw HostError("the instance has been released");
    // Set before the call, so a failed activation is not tried again by the next block; the result
    // goes only to whoever called activate().
    activated_ = true;
    const int32_t r = plugin_->activate();
    // Some instances take buffers only once active: those refused at set-up are offered a second
    // time.
    assignBuffers(true);
    return r;
}

float* AudioModule::buffer(int32_t pinId) {
    // The shared address comes first because that is where the instance writes; the pin's own
    // buffer goes stale once shareOutput() has been called.
    if (const auto shared = shared_.find(pinId); shared != shared_.end()) return shared->second;
    const auto it = buffers_.find(pinId);
    if (it == buffers_.end()) throw HostError("pin " + std::to_string(pinId) + " is not an audio pin");
    return it->second.data();
}

void AudioModule::fillInput(int32_t pinId, float value) {
    float* b = buffer(pinId);
    // Fills the full buffer, not one block's frames, so the value holds for blocks of any
    // permitted size. buffer() has already thrown for a pin that is not audio, so the lookup here
    // does not add an entry.
    std::fill(b, b + buffers_[pinId].size(), value);
}

std::vector<float> AudioModule::outputSamples(int32_t pinId, int32_t frames) {
    const float* b = buffer(pinId);
    // Asking for more than the buffer holds gives the whole buffer, and a negative count gives an
    // empty result.
    const auto n = static_cast<size_t>(std::clamp(frames, 0, static_cast<int32_t>(buffers_[pinId].size())));
    return std::vector<float>(b, b + n);
}

// --- queueing ----------------------------------------------------------------

// The queue stays in time order as events arrive: each goes after those of
// its time already there, so equal times keep the order they were queued in.
// Events mostly come in time order, so the place is nearly always the end.
void AudioModule::push(const Pending& e, const void* data) {
    Pending p = e;
    // An offset, not a pointer, because queueBytes_ may move as it grows. Sorting can then shuffle
    // the Pending records and leave the bytes where they are.
    p.at = static_cast<uint32_t>(queueBytes_.size());
    if (p.size > 0) {
        const auto* b = static_cast<const uint8_t*>(data);
        queueBytes_.insert(queueBytes_.end(), b, b + p.size);
    }
    // Put in time order when the block is built: inserting each in place
    // costs a busy block's events squared.
    if (!queue_.empty() && queue_.back().time > p.time) queueUnsorted_ = true;
    // Always appended; an event earlier than the one before it only raises queueUnsorted_, and
    // sortQueue() does the ordering once per block.
    queue_.push_back(p);
}

// A block's events come in runs, each in time order (the timeline's values,
// then MIDI, then the drives' changes): merged pairwise, run by run, into
// time order, events of the same time in the order they were queued. The
// block's list is the second buffer, so that nothing more is allocated.
void AudioModule::sortQueue() {
    const auto earlier = [](const Pending& a, const Pending& b) { return a.time < b.time; };
    // Index just past the run starting at from. Equal times continue a run, so events of one time
    // are not split needlessly.
    const auto runEnd = [this](size_t from) {
        while (++from < queue_.size() && queue_[from - 1].time <= queue_[from].time) {}
        return from;
    };
    // Each pass halves the number of runs, and runs counts the merged ones. Times 0 5 9 | 0 3 | 2
    // become 0 0 3 5 9 | 2 after one pass (runs = 2) and 0 0 2 3 5 9 after the next (runs = 1),
    // which ends the loop.
    for (size_t runs = 2; runs > 1;) {
        built_.resize(queue_.size());
        runs = 0;
        for (size_t from = 0; from < queue_.size(); ++runs) {
            // With an odd number of runs the last has no partner: to equals mid, and the merge
            // just copies it across.
            const size_t mid = runEnd(from), to = mid < queue_.size() ? runEnd(mid) : mid;
            // std::merge takes from the first range on equal times, which keeps the order of
            // queueing.
            std::merge(queue_.begin() + ptrdiff_t(from), queue_.begin() + ptrdiff_t(mid), queue_.begin() + ptrdiff_t(mid),
                       queue_.begin() + ptrdiff_t(to), built_.begin() + ptrdiff_t(from), earlier);
            from = to;
        }
        queue_.swap(built_);
    }
    queueUnsorted_ = false;
}

// Null data or a size of zero or less queues an event without bytes. The offset counts from the
// start of the next processBlock(), which takes the entire queue.
void AudioModule::queueRaw(int32_t type, int32_t pinId, const void* data, int32_t sizeBytes, int32_t offset) {
    const uint32_t size = data && sizeBytes > 0 ? static_cast<uint32_t>(sizeBytes) : 0;
    push({offset, type, pinId, 0, size, static_cast<int32_t>(size), false, false}, data);
}

void AudioModule::queueEvent(QueuedEvent e) {
    const auto size = static_cast<uint32_t>(e.bytes.size());
    // Two sizes travel with the event: size is how many bytes are stored, while sizeOverride
    // changes only the sizeBytes the module is told. The two can disagree on purpose.
    push({e.time, e.type, e.pinId, 0, size, e.sizeOverride.value_or(static_cast<int32_t>(size)), e.forceInline, e.forceExtra},
         e.bytes.data());
}

void AudioModule::queueInt(int32_t pinId, int32_t value, int32_t offset) { queueBytes(pinId, &value, sizeof value, offset); }

void AudioModule::queueFloat(int32_t pinId, float value, int32_t offset) { queueBytes(pinId, &value, sizeof value, offset); }

void AudioModule::queueBool(int32_t pinId, bool value, int32_t offset) {
    const uint8_t b = value ? 1 : 0;
    // A bool travels as a single byte, 0 or 1.
    queueBytes(pinId, &b, 1, offset);
}

void AudioModule::queueString(int32_t pinId, std::basic_string_view<MpChar> value, int32_t offset) {
    // The length is in bytes and leaves out any terminator: three characters make 3 *
    // sizeof(MpChar).
    queueBytes(pinId, value.data(), static_cast<int32_t>(value.size() * sizeof(MpChar)), offset);
}

// The widened text is a temporary; that is enough, since push() copies the bytes before this
// statement ends.
void AudioModule::queueText(int32_t pinId, std::string_view utf8, int32_t offset) { queueString(pinId, toWide(utf8), offset); }

void AudioModule::queueBytes(int32_t pinId, const void* data, int32_t sizeBytes, int32_t offset) {
    queueRaw(gmpi::EventPinSet, pinId, data, sizeBytes, offset);
}

void AudioModule::queueStreaming(int32_t pinId, bool streaming, int32_t offset) {
    // The state is carried by the event type alone, so there are no bytes.
    queueRaw(streaming ? gmpi::EventStreamingStart : gmpi::EventStreamingStop, pinId, nullptr, 0, offset);
}

void AudioModule::queueMidi(int32_t pinId, std::initializer_list<uint8_t> bytes, int32_t offset) {
    queueRaw(gmpi::EventMidi, pinId, bytes.begin(), static_cast<int32_t>(bytes.size()), offset);
}

void AudioModule::queueMidi(int32_t pinId, const std::vector<uint8_t>& bytes, int32_t offset) {
    queueRaw(gmpi::EventMidi, pinId, bytes.data(), static_cast<int32_t>(bytes.size()), offset);
}

void AudioModule::queueGraphStart(int32_t offset) { queueRaw(gmpi::EventGraphStart, 0, nullptr, 0, offset); }

// Into built_ / blockBytes_, ahead of the queued events (all at time 0).
void AudioModule::addDefaultEvents() {
    // An event queued for the pin at time 0 replaces its default; one at time 1 does not, and the
    // pin then gets the default first. Graph starts are left out because they carry pin 0 and
    // would hide that pin's default; MIDI sets no value.
    auto queuedAtStart = [this](int32_t pinId) {
        return std::any_of(queue_.begin(), queue_.end(), [pinId](const Pending& e) {
            return e.time == 0 && e.pinId == pinId && e.type != gmpi::EventGraphStart && e.type != gmpi::EventMidi;
        });
    };
    auto add = [this](int32_t type, int32_t pinId, const std::vector<uint8_t>& bytes) {
        const auto size = static_cast<uint32_t>(bytes.size());
        built_.push_back({0, type, pinId, static_cast<uint32_t>(blockBytes_.size()), size, static_cast<int32_t>(size), false, false});
        blockBytes_.insert(blockBytes_.end(), bytes.begin(), bytes.end());
    };
    // Goes ahead of every pin's default, which follow in list order.
    add(gmpi::EventGraphStart, 0, {});
    for (const PinInfo& pin : info_.audioPins) {
        if (!pin.isInput() || pin.isMidi() || queuedAtStart(pin.id)) continue;
        if (pin.isAudio()) {
            // An input with no entry counts as not streaming, which suits a buffer holding a
            // constant.
            const auto it = initialStreaming_.find(pin.id);
            add((it != initialStreaming_.end() && it->second) ? gmpi::EventStreamingStart : gmpi::EventStreamingStop, pin.id, {});
        } else {
            // The value a real host gives an unwired input: the list default
            // (a missing one is 0 or empty).
            add(gmpi::EventPinSet, pin.id, bytesFromText(pin.datatype, pin.defaultValue));
        }
    }
}

// --- processing --------------------------------------------------------------

// The host's own work inside a call from the instance, shown to the observer.
struct AudioModule::HostWork {
    // Null when nobody observes, and both notices are then skipped. Being tied to scope, the end
    // is reported on every way out of the call.
    HostObserver* o;
    explicit HostWork(HostObserver* observer) : o(observer) {
        if (o) o->hostWorkBegins();
    }
    ~HostWork() {
        if (o) o->hostWorkEnds();
    }
};

// Drops what the previous block sent; anything sent outside processBlock
// since then stays for the coming block's readers.
void AudioModule::beginSends() {
    // The usual case: nothing came in since the block ended, so the lists are emptied and keep
    // their capacity.
    if (sent_.size() == sentInBlock_ && sentStreaming_.size() == streamingInBlock_) {
        sent_.clear();
        sentAt_.clear();
        sentBytes_.clear();
        sentStreaming_.clear();
    } else {
        std::vector<uint8_t> bytes;
        // Say the last block left 3 sends and 2 came later: entries 3 and 4 have their bytes
        // packed from offset 0, then the first 3 entries are erased. The offset must be read
        // before it is overwritten.
        for (size_t i = sentInBlock_; i < sent_.size(); ++i) {
            const uint8_t* b = sentBytes_.data() + sentAt_[i];
            sentAt_[i] = static_cast<uint32_t>(bytes.size());
            bytes.insert(bytes.end(), b, b + sent_[i].size);
        }
        sent_.erase(sent_.begin(), sent_.begin() + static_cast<std::ptrdiff_t>(sentInBlock_));
        sentAt_.erase(sentAt_.begin(), sentAt_.begin() + static_cast<std::ptrdiff_t>(sentInBlock_));
        sentBytes_.swap(bytes);
        // The kept bytes now live in another buffer, so every data pointer is worked out afresh.
        for (size_t i = 0; i < sent_.size(); ++i) sent_[i].data = sentBytes_.data() + sentAt_[i];
        sentStreaming_.erase(sentStreaming_.begin(), sentStreaming_.begin() + static_cast<std::ptrdiff_t>(streamingInBlock_));
    }
    sentInBlock_ = streamingInBlock_ = 0;
}

void AudioModule::processBlock(int32_t frames) {
    if (frames > settings_.maxBlockSize)
        throw HostError("block of " + std::to_string(frames) + " exceeds the buffers of " + std::to_string(settings_.maxBlockSize));
    if (!plugin_) throw HostError("the instance has been released");
    // Comes before activate(), so that what the instance sends while activating is kept and read
    // with this block's sends.
    beginSends();
    if (!activated_) activate();

    // Has to precede the clearing of built_, which sortQueue() uses as its second buffer.
    if (queueUnsorted_) sortQueue();
    built_.clear();
    blockBytes_.clear();
    exact_.clear();
    if (blockIndex_ == 0 && settings_.deliverDefaults) addDefaultEvents();
    // Queued bytes are placed behind the defaults' bytes, so their offsets shift by this much:
    // with 12 bytes of defaults, an event at 4 moves to 16.
    const uint32_t base = static_cast<uint32_t>(blockBytes_.size());
    blockBytes_.insert(blockBytes_.end(), queueBytes_.begin(), queueBytes_.end());
    for (Pending p : queue_) {
        p.at += base;
        built_.push_back(p);
    }
    queue_.clear();
    queueBytes_.clear();

    // Sized in full before the loop, so the next pointers into it stay valid; blockBytes_ is
    // likewise complete before any address in it is taken.
    events_.assign(built_.size(), gmpi::MpEvent{});
    for (size_t i = 0; i < built_.size(); ++i) {
        const Pending& q = built_[i];
        gmpi::MpEvent& e = events_[i];
        e.timeDelta = q.time;
        e.eventType = q.type;
        e.pinId = q.pinId;
        e.sizeBytes = q.sizeField;
        uint8_t* bytes = blockBytes_.data() + q.at;
        // Values too big for the inline field go out by pointer. forceExtra sends even a small one
        // that way and wins over forceInline, which keeps a large one inline and cuts it to what
        // fits.
        const bool extra = q.forceExtra || (q.size > sizeof e.inlineData && !q.forceInline);
        if (extra) {
            // Side by side in blockBytes_, a read past one value would land in the next unnoticed.
            // An allocation of the exact size lets a memory checker catch it. These live until the
            // next block clears exact_.
            if (settings_.exactValueBuffers) {
                exact_.emplace_back(new uint8_t[q.size]);  // even for no bytes: any read is past it
                if (q.size > 0) std::memcpy(exact_.back().get(), bytes, q.size);
                bytes = exact_.back().get();
            }
            e.extraData = reinterpret_cast<char*>(bytes);
        } else if (q.size > 0) {
            std::memcpy(e.inlineData, bytes, std::min<size_t>(q.size, sizeof e.inlineData));
        }
        e.next = i + 1 < built_.size() ? &events_[i + 1] : nullptr;
    }

    sleeping_ = false;
    sleptInBlock_ = false;
    frames_ = frames;
    // Only while this is set are offsets checked against the block and sleep requests honoured.
    inBlock_ = true;
    if (observer_) observer_->processing(*this, frames);
    processResult_ = plugin_->processBlock(frames, events_.empty() ? nullptr : events_.data());
    if (observer_) observer_->processed(*this, frames);
    inBlock_ = false;
    // Marks where this block's sends end; beginSends() treats whatever is added behind these
    // counts as belonging to the next block.
    sentInBlock_ = sent_.size();
    streamingInBlock_ = sentStreaming_.size();
    ++blockIndex_;
    sleeping_ = sleptInBlock_;
}

bool AudioModule::processBlockUnlessAsleep(int32_t frames) {
    if (isAsleep()) {
        // A skipped block still drops the previous block's sends, so readers do not see them
        // twice, and still counts in blockIndex_. The queue is left untouched for the next block
        // that runs.
        beginSends();
        events_.clear();
        built_.clear();
        ++blockIndex_;
        return false;
    }
    processBlock(frames);
    return true;
}

// --- state -------------------------------------------------------------------

bool AudioModule::askedToSleepInLastBlock() const noexcept { return blockIndex_ > 0 && sleeping_; }

// --- IMpModuleHost -----------------------------------------------------------

int32_t AudioModule::queryInterface(const gmpi::MpGuid& iid, void** returnInterface) {
    // Both the host and the unknown id are answered with the same IMpModuleHost pointer. Other ids
    // get ResultNoSupport and a null pointer, with no reference counted.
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
// Only counts: reaching zero deletes nothing.
int32_t AudioModule::release() { return --refCount_; }

void AudioModule::problem(const std::string& kind, const std::string& detail) {
    if (observer_) observer_->problem(*this, kind, detail);
}

int32_t AudioModule::sendPinValue(int32_t blockOffset, int32_t pinId, int32_t sizeBytes, const void* data) {
    HostWork work(observer_);
    if (observer_) observer_->valueSent(*this, blockOffset, pinId, sizeBytes, data);
    const PinInfo* p = info_.audioPin(pinId);
    const std::optional<std::string> badSize = p ? sizeFault(p->datatype, sizeBytes) : std::nullopt;
    // The messages are put together only for a faulty send, so a good one builds no strings. One
    // send can report several problems. The max lets offset 0 pass in a block of no frames.
    if (!p || !p->isOutput() || p->isAudio() || sizeBytes < 0 || (sizeBytes > 0 && !data) ||
        (inBlock_ && (blockOffset < 0 || blockOffset >= std::max(frames_, 1))) || (inBlock_ && sleptInBlock_) || badSize) {
        const std::string where = " on pin " + std::to_string(pinId);
        if (!p || !p->isOutput() || p->isAudio()) problem("send", "value sent" + where + ", not a control or MIDI output");
        if (sizeBytes < 0 || (sizeBytes > 0 && !data)) problem("send", "value of size " + std::to_string(sizeBytes) + where);
        if (badSize) problem("send", *badSize + where);
        if (inBlock_ && sleptInBlock_) problem("after-sleep", "value" + where + " sent after requestSleep");
        if (inBlock_ && (blockOffset < 0 || blockOffset >= std::max(frames_, 1)))
            problem("send", "value" + where + " at offset " + std::to_string(blockOffset) + " of a " + std::to_string(frames_) +
                                "-frame block");
    }
    // A faulty value is recorded all the same and the instance is told ResultOk; a negative size
    // or missing data is stored as an empty value.
    const uint32_t size = sizeBytes > 0 && data ? static_cast<uint32_t>(sizeBytes) : 0;
    const uint8_t* before = sentBytes_.data();
    sentAt_.push_back(static_cast<uint32_t>(sentBytes_.size()));
    if (size > 0) sentBytes_.insert(sentBytes_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    sent_.push_back({blockOffset, pinId, nullptr, static_cast<int32_t>(size)});
    // If the byte store moved while growing, every earlier data pointer is stale and is rebuilt
    // from its offset; otherwise only the new entry needs one.
    if (sentBytes_.data() != before) {
        for (size_t i = 0; i < sent_.size(); ++i) sent_[i].data = sentBytes_.data() + sentAt_[i];
    } else {
        sent_.back().data = sentBytes_.data() + sentAt_.back();
    }
    return gmpi::ResultOk;
}

int32_t AudioModule::sendPinStreaming(int32_t blockOffset, int32_t pinId, int32_t isStreaming) {
    HostWork work(observer_);
    if (observer_) observer_->streamingSent(*this, blockOffset, pinId, isStreaming);
    const PinInfo* p = info_.audioPin(pinId);
    const bool badPin = !p || !p->isOutput() || !p->isAudio();
    const bool badTime = inBlock_ && (blockOffset < 0 || blockOffset >= std::max(frames_, 1));
    if (badPin || (isStreaming != 0 && isStreaming != 1) || badTime || (inBlock_ && sleptInBlock_)) {
        const std::string what = "streaming state on pin " + std::to_string(pinId);
        if (badPin) problem("send", "streaming state sent on pin " + std::to_string(pinId) + ", not an audio output");
        if (isStreaming != 0 && isStreaming != 1) problem("send", "streaming flag " + std::to_string(isStreaming));
        if (inBlock_ && sleptInBlock_) problem("after-sleep", what + " sent after requestSleep");
        if (badTime)
            problem("send", what + " at offset " + std::to_string(blockOffset) + " of a " + std::to_string(frames_) + "-frame block");
    }
    // Any flag but 0 is stored as true, so a flag of 2 is reported above and then counts as
    // streaming.
    sentStreaming_.push_back({blockOffset, pinId, isStreaming != 0});
    return gmpi::ResultOk;
}

int32_t AudioModule::requestSleep() {
    HostWork work(observer_);
    if (!inBlock_) problem("sleep", "requestSleep outside processBlock");
    else if (sleptInBlock_) problem("after-sleep", "requestSleep twice in one block");
    if (observer_) observer_->sleepRequested(*this);
    // Outside a block the request is reported but has no effect; within one it takes hold when
    // processBlock() copies it to sleeping_ at the end.
    if (inBlock_) sleptInBlock_ = true;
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
    HostWork work(observer_);
    // An expander, when set, replaces the lookup in baseFolder entirely; its result is returned as
    // it is.
    if (expander_) return expander_(shortName, maxChars, fullName);
    return expandFileNameIn(settings_.baseFolder, shortName, maxChars, fullName);
}

}  // namespace ostra::host
