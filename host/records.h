// What a hosted instance sent back and every rule it broke, kept for the
// tests and tools that read it: an observer of the host core (HostObserver),
// so that AudioModule itself only hosts.
//
//   host::AudioModule m(lib, "qv midi all off");
//   host::Records rec(m);                 // observes m from now on
//   m.queueMidi(0, {0x90, 60, 100}, 5);
//   m.processBlock(32);
//   auto sent = rec.midiOut(1);           // what reached MIDI Out
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/audio_module.h"

namespace ostra::host {

struct HostProblem {
    int64_t block;  // -1 outside processBlock
    std::string kind, detail;
};

// A value the module sent with sendPinValue (control values and MIDI).
struct PinValueRecord {
    int64_t block;   // index of the block being processed, -1 outside processBlock
    int32_t offset;
    int32_t pinId;
    std::vector<uint8_t> bytes;
};
struct StreamingRecord {
    int64_t block;
    int32_t offset;
    int32_t pinId;
    bool streaming;
};
struct MidiMessage {
    int64_t block;
    int32_t offset;
    std::vector<uint8_t> bytes;
};

class Records : public HostObserver {
public:
    // Not attached: attach() it, or set it as a module's observer yourself
    // and keep it alive while the module calls.
    Records() = default;
    // Observes `module` (attach) until detached or gone; every hook is
    // passed on to `next` when one is given.
    explicit Records(AudioModule& module, HostObserver* next = nullptr);
    ~Records() override { detach(); }  // declare it after the module it observes
    // Copies take the records and the next observer; what a Records
    // observes stays its own (a copy observes nothing).
    Records(const Records& other)
        : HostObserver(other), pinValues(other.pinValues), streamingRecords(other.streamingRecords),
          sleepRequests(other.sleepRequests), problems(other.problems), next_(other.next_) {}
    Records& operator=(const Records& other) {
        pinValues = other.pinValues;
        streamingRecords = other.streamingRecords;
        sleepRequests = other.sleepRequests;
        problems = other.problems;
        next_ = other.next_;
        return *this;
    }

    // Becomes the module's observer; detach() (or going) gives the module
    // back the observer it had.
    void attach(AudioModule& module);
    void detach() noexcept;
    void setNext(HostObserver* next) noexcept { next_ = next; }

    // Room for a busy block's sends from the start, so that a live host's
    // audio thread does not grow these lists on a module's first notes.
    void reserveFor(const AudioModule& module);

    std::vector<PinValueRecord> pinValues;
    std::vector<StreamingRecord> streamingRecords;
    std::vector<int64_t> sleepRequests;  // block index of every requestSleep
    std::vector<HostProblem> problems;   // calls that broke the host's rules
    // Forgets the sends and sleep requests (problems stay).
    void clear();

    std::vector<PinValueRecord> valuesOf(int32_t pinId) const;
    std::optional<int32_t> lastInt(int32_t pinId) const;
    std::optional<float> lastFloat(int32_t pinId) const;
    std::optional<MpString> lastString(int32_t pinId) const;
    std::optional<std::string> lastText(int32_t pinId) const;  // UTF-8
    std::optional<std::vector<uint8_t>> lastBlob(int32_t pinId) const;
    std::vector<MidiMessage> midiOut(int32_t pinId) const;
    std::optional<bool> outputStreaming(int32_t pinId) const;  // last declared state

    // --- HostObserver ---
    void processing(AudioModule& m, int32_t frames) override;
    void processed(AudioModule& m, int32_t frames) override;
    void hostWorkBegins() override;
    void hostWorkEnds() override;
    void valueSent(AudioModule& m, int32_t offset, int32_t pinId, int32_t size, const void* data) override;
    void streamingSent(AudioModule& m, int32_t offset, int32_t pinId, int32_t streaming) override;
    void sleepRequested(AudioModule& m) override;
    void problem(AudioModule& m, const std::string& kind, const std::string& detail) override;

private:
    AudioModule* module_ = nullptr;    // attached to
    HostObserver* replaced_ = nullptr;  // the module's observer before
    HostObserver* next_ = nullptr;
};

}  // namespace ostra::host
