// Hosts one audio-side instance through the binary interface only: it is the
// instance's IMpModuleHost (and answers IMpModuleHostExtra), owns its pin
// buffers, queues events for the next block, builds the MpEvent list and
// keeps the last block's sends for the graph (what tests read is kept by
// an observer, host::Records in records.h). Every host of this project (the
// tests, the validator, the fuzzers, ostra) drives its modules through this
// one class, and wires them with host::Graph (graph.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/interfaces/mp_module_host.h"
#include "framework/interfaces/mp_plugin.h"
#include "host/library.h"
#include "host/plugin_list.h"

namespace ostra::host {

struct HostSettings {
    float sampleRate = 44100.0f;
    int32_t maxBlockSize = 64;      // size of every pin buffer, at most AudioModule::kMaxBlockFrames
    int32_t settleSamples = -1;     // querySettleSamples; -1 answers maxBlockSize
    std::filesystem::path baseFolder;  // expandFileName resolves relative names here
    // The first block starts like a real host's: a graph-start event, then a
    // pin-set event for every non-audio input with its list default, and a
    // streaming event for every audio input (stop unless the test made it
    // stream). Inputs the test itself queues at offset 0 of the first block
    // are left to the test.
    bool deliverDefaults = true;
    // Every value carried outside its event record gets a heap buffer of
    // exactly its size, new for each block, so that a read past the value
    // trips AddressSanitizer. Hosts that render for speed turn this off:
    // values then live in one buffer reused block after block.
    bool exactValueBuffers = true;
};

class AudioModule;

// Watches a hosted instance from inside the host: host::Records keeps what
// comes back for tests, the validator counts allocations and locks around
// processing and checks it, the fuzzers trap on a bad send. Every hook runs on the calling thread; the
// defaults do nothing.
class HostObserver {
public:
    virtual ~HostObserver() = default;
    // Right around the instance's processBlock call (the events are built).
    virtual void processing(AudioModule&, int32_t /*frames*/) {}
    virtual void processed(AudioModule&, int32_t /*frames*/) {}
    // Around the host's own work inside a call from the instance (checks,
    // and the other hooks): what happens there is the host's, not the module's.
    virtual void hostWorkBegins() {}
    virtual void hostWorkEnds() {}
    // What the instance sent, before the host checks it.
    virtual void valueSent(AudioModule&, int32_t /*offset*/, int32_t /*pinId*/, int32_t /*size*/, const void* /*data*/) {}
    virtual void streamingSent(AudioModule&, int32_t /*offset*/, int32_t /*pinId*/, int32_t /*streaming*/) {}
    virtual void sleepRequested(AudioModule&) {}
    // A call that breaks the host's rules (kind: "send", "sleep", "after-sleep").
    virtual void problem(AudioModule&, const std::string& /*kind*/, const std::string& /*detail*/) {}
};

// One event as the host will build it. Tests that need malformed records
// (a size that disagrees with the bytes, a large value carried inline) set
// sizeOverride and forceInline.
struct QueuedEvent {
    int32_t time = 0;
    int32_t type = gmpi::EventPinSet;
    int32_t pinId = 0;
    std::vector<uint8_t> bytes;
    std::optional<int32_t> sizeOverride;  // the size field; none: the byte count
    bool forceInline = false;   // keep at most 8 bytes inline, no extra data
    bool forceExtra = false;    // carry even a short value as extra data
};

// A value or MIDI message the instance sent in its last processed block (or
// since, outside processBlock), with its bytes.
struct SentValue {
    int32_t offset;
    int32_t pinId;
    const uint8_t* data;
    int32_t size;
};
struct SentStreaming {
    int32_t offset;
    int32_t pinId;
    bool streaming;
};

struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Typical use:
//   Library lib(OSTRA_PLUGIN_PATH);
//   AudioModule m(lib, "qv midi all off");        // makeInstance, buffers assigned
//   Records rec(m);                               // keeps what m sends (records.h)
//   m.queueMidi(0, {0x90, 60, 100}, 5);           // MIDI In, offset 5
//   m.processBlock(32);                           // activates on first use
//   auto sent = rec.midiOut(1);                   // what reached MIDI Out
// Setting values: queue*(pinId, value, offset) for the next block; audio
// inputs: input(pinId) is the buffer, fillInput() writes a constant.
class AudioModule : public gmpi::IMpModuleHost, public gmpi::IMpModuleHostExtra {
public:
    enum class Creation { MakeInstance, BareThenAttach };
    // The largest maxBlockSize taken (4 MiB a pin buffer); a larger one is
    // refused before anything is allocated.
    static constexpr int32_t kMaxBlockFrames = 1 << 20;

    // Creates plug-in `id` through the library's factory. Throws HostError
    // when the list has no such entry or the factory does not make it.
    AudioModule(const Library& library, std::string_view id, HostSettings settings = {},
                Creation creation = Creation::MakeInstance);
    // The same through a factory linked in-process (the validator, the fuzzers).
    AudioModule(gmpi::IMpFactory2* factory, const PluginInfo& info, HostSettings settings = {},
                Creation creation = Creation::MakeInstance);
    // Hosts an instance made elsewhere (test-only classes): takes over the
    // caller's reference and, when attach is set, calls its attachHost.
    AudioModule(gmpi::IMpUnknown* instance, PluginInfo info, HostSettings settings = {}, bool attach = true);
    ~AudioModule();  // releases the instance (if releaseInstance has not)
    AudioModule(const AudioModule&) = delete;
    AudioModule& operator=(const AudioModule&) = delete;

    // --- the instance ---
    gmpi::IMpUnknown* instance() const noexcept { return instance_; }
    // Drops every reference the host holds on the instance; afterwards
    // hostReferences() shows whether the instance gave its own back.
    void releaseInstance();
    gmpi::IMpPlugin* plugin() const noexcept { return plugin_; }
    const PluginInfo& info() const noexcept { return info_; }
    const PinInfo* pin(int32_t pinId) const noexcept { return info_.audioPin(pinId); }
    // Result of attachHost (0 when made by makeInstance) and of each audio
    // pin's assignBuffer. Buffers are assigned before activate and again
    // after it for pins that answered -1 (a class may register pins there).
    int32_t attachResult() const noexcept { return attachResult_; }
    const std::map<int32_t, int32_t>& assignResults() const noexcept { return assignResults_; }

    // --- settings (sample rate and settle count before activate) ---
    HostSettings& settings() noexcept { return settings_; }
    // Not owned; null for none. Set it before the calls it should see.
    void setObserver(HostObserver* observer) noexcept { observer_ = observer; }
    HostObserver* observer() const noexcept { return observer_; }
    int32_t settleSamples() const noexcept;

    // Calls the instance's activate once; processBlock does so when needed.
    int32_t activate();
    bool isActive() const noexcept { return activated_; }

    // --- audio buffers (maxBlockSize floats each, audio pins only) ---
    float* buffer(int32_t pinId);  // throws HostError for a pin without one
    // Gives an output pin a buffer the host owns (maxBlockSize floats,
    // outliving the instance) in place of its own: voices whose outputs are
    // only summed can all write into one, each summed as soon as it has run.
    void shareOutput(int32_t pinId, float* shared);
    float* input(int32_t pinId) { return buffer(pinId); }
    const float* output(int32_t pinId) { return buffer(pinId); }
    void fillInput(int32_t pinId, float value);
    std::vector<float> outputSamples(int32_t pinId, int32_t frames);

    // --- events for the next block (any offset; stable order for equal times) ---
    void queueEvent(QueuedEvent e);
    void queueInt(int32_t pinId, int32_t value, int32_t offset = 0);
    void queueFloat(int32_t pinId, float value, int32_t offset = 0);
    void queueBool(int32_t pinId, bool value, int32_t offset = 0);  // one byte
    void queueString(int32_t pinId, std::basic_string_view<MpChar> value, int32_t offset = 0);  // UTF-16, no terminator
    void queueText(int32_t pinId, std::string_view utf8, int32_t offset = 0);
    void queueBytes(int32_t pinId, const void* data, int32_t sizeBytes, int32_t offset = 0);  // blobs, raw values
    void queueStreaming(int32_t pinId, bool streaming, int32_t offset = 0);
    void queueMidi(int32_t pinId, std::initializer_list<uint8_t> bytes, int32_t offset = 0);
    void queueMidi(int32_t pinId, const std::vector<uint8_t>& bytes, int32_t offset = 0);
    void queueGraphStart(int32_t offset = 0);
    // Any event from raw bytes, without allocating once the queue has grown
    // to its usual size (the graph's and a renderer's path).
    void queueRaw(int32_t type, int32_t pinId, const void* data, int32_t sizeBytes, int32_t offset);
    bool hasQueuedEvents() const noexcept { return !queue_.empty(); }
    // The state a first-block streaming event gives an audio input.
    void setInitialStreaming(int32_t pinId, bool streaming) { initialStreaming_[pinId] = streaming; }

    // --- processing ---
    // Builds the time-ordered event list, calls processBlock and clears the
    // queue. Always calls the module, asleep or not.
    void processBlock(int32_t frames);
    // Like a real host: a module that asked to sleep and has no events is
    // left alone (the block still counts). Returns whether it was processed.
    bool processBlockUnlessAsleep(int32_t frames);
    // The module asked to sleep in its last processed block and nothing is queued.
    bool isAsleep() const noexcept { return sleeping_ && queue_.empty(); }
    int64_t blockIndex() const noexcept { return blockIndex_; }  // blocks so far
    // The block being processed, -1 outside processBlock (a send's block).
    int64_t currentBlock() const noexcept { return inBlock_ ? blockIndex_ : -1; }
    int32_t processResult() const noexcept { return processResult_; }  // what the last processBlock returned
    // The event list handed to the last processBlock (copies, for checks).
    const std::vector<gmpi::MpEvent>& lastEvents() const noexcept { return events_; }
    // What the instance sent in its last processed block, in call order, and
    // anything it sent outside processBlock since; cleared when the next
    // block begins, and empty after a block left asleep.
    const std::vector<SentValue>& sentValues() const noexcept { return sent_; }
    // Room for `events` events in a block (queued, handed over and sent),
    // 16 bytes each, so that a block of that many allocates nothing; the
    // module reserves a few per pin itself.
    void reserveEvents(size_t events);
    const std::vector<SentStreaming>& sentStreaming() const noexcept { return sentStreaming_; }

    bool askedToSleepInLastBlock() const noexcept;
    // References the instance holds on this host now.
    int32_t hostReferences() const noexcept { return refCount_; }

    // --- IMpModuleHost ---
    int32_t queryInterface(const gmpi::MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override;
    int32_t release() override;
    int32_t sendPinValue(int32_t blockOffset, int32_t pinId, int32_t sizeBytes, const void* data) override;
    int32_t sendPinStreaming(int32_t blockOffset, int32_t pinId, int32_t isStreaming) override;
    int32_t requestSleep() override;
    int32_t reserved6() override { return -1; }
    int32_t querySettleSamples(int32_t* settleSamples) override;
    int32_t querySampleRate(float* sampleRate) override;
    int32_t reserved9() override { return -1; }
    int32_t reserved10() override { return -1; }
    int32_t reserved11() override { return -1; }
    int32_t reserved12() override { return -1; }
    int32_t reserved13() override { return -1; }
    int32_t reserved14() override { return -1; }
    int32_t reserved15() override { return -1; }
    int32_t reserved16() override { return -1; }
    // Relative names are resolved against baseFolder, absolute names kept;
    // the result is cut to fit and always terminated. -1 when cut.
    int32_t expandFileName(const MpChar* shortName, int32_t maxChars, MpChar* fullName) override;
    // Answers expandFileName in place of the resolution against baseFolder:
    // a host that confines where modules write, or a test that needs a name
    // cut short. An empty function restores the default.
    using FileNameExpander = std::function<int32_t(const MpChar* shortName, int32_t maxChars, MpChar* fullName)>;
    void setFileNameExpander(FileNameExpander expander) { expander_ = std::move(expander); }

private:
    // A queued event; its bytes live in queueBytes_.
    struct Pending {
        int32_t time, type, pinId;
        uint32_t at, size;
        int32_t sizeField;
        bool forceInline, forceExtra;
    };
    struct HostWork;  // brackets the host's work inside a callback
    void create(gmpi::IMpFactory2* factory, bool bare);
    void setUp(bool attach);
    void assignBuffers(bool onlyRefused);
    void addDefaultEvents();
    void push(const Pending& e, const void* data);
    void sortQueue();
    void beginSends();
    void problem(const std::string& kind, const std::string& detail);

    gmpi::IMpUnknown* instance_ = nullptr;
    gmpi::IMpPlugin* plugin_ = nullptr;
    PluginInfo info_;
    HostSettings settings_;
    FileNameExpander expander_;
    int32_t attachResult_ = 0;
    int32_t processResult_ = 0;
    std::map<int32_t, int32_t> assignResults_;
    std::map<int32_t, std::vector<float>> buffers_;
    std::map<int32_t, float*> shared_;  // outputs writing into the host's buffers
    std::map<int32_t, bool> initialStreaming_;
    std::vector<Pending> queue_;        // in the order queued: runs in time order (sorted, stable, by processBlock)
    bool queueUnsorted_ = false;        // an event came earlier than the one before it
    std::vector<uint8_t> queueBytes_;
    std::vector<Pending> built_;        // the block's list; bytes in blockBytes_
    std::vector<uint8_t> blockBytes_;
    std::vector<std::unique_ptr<uint8_t[]>> exact_;  // exactValueBuffers
    std::vector<gmpi::MpEvent> events_;
    std::vector<SentValue> sent_;
    std::vector<uint8_t> sentBytes_;
    std::vector<uint32_t> sentAt_;      // where each sent value's bytes begin
    std::vector<SentStreaming> sentStreaming_;
    size_t sentInBlock_ = 0, streamingInBlock_ = 0;  // entries of the last block
    HostObserver* observer_ = nullptr;
    int32_t frames_ = 0;
    bool sleptInBlock_ = false;
    bool activated_ = false;
    bool inBlock_ = false;
    bool sleeping_ = false;
    int64_t blockIndex_ = 0;
    int32_t refCount_ = 0;
};

}  // namespace ostra::host
