// Feeds arbitrary MIDI byte streams and pin values into the four MIDI
// utilities, created in-process through the factory. Every MIDI value is
// handed over in a heap buffer of exactly its size, so a read past the
// event's bytes trips AddressSanitizer; the host checks what comes back.
//
// Input: one byte picks the module, then operations until the data ends:
//   op % 4 == 0: MIDI on "MIDI In": time, length (0-255, or two bytes for
//                a long message when the length byte is 255), the bytes
//   op % 4 == 1: a 4-byte pin value: time, pin id, 4 value bytes
//   op % 4 == 2: a pin value of any size: time, pin id, length, the bytes
//   op % 4 == 3: run the queued events as one block
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "interfaces/mp_module_host.h"
#include "interfaces/mp_plugin.h"
#include "mp_factory.h"

namespace {

using namespace gmpi;

constexpr int32_t kBlockFrames = 64;

const MpChar* const kModules[] = {MP_TEXT("qv midi all off"), MP_TEXT("qv midi on off"),
                                  MP_TEXT("My QV-MidiFilterALL"), MP_TEXT("My QV MIDI SWITCH2 CH")};
// The most bytes a module may send for one message: the rechannelling
// modules pass long messages on, the filter and the switch three at most.
constexpr int32_t kMaxSent[] = {1 << 16, 1 << 16, 3, 3};

[[noreturn]] void fail() { __builtin_trap(); }

class FuzzHost final : public IMpModuleHost {
public:
    int32_t maxSentBytes = 0;
    int32_t frames = 0;

    int32_t queryInterface(const MpGuid& iid, void** out) override {
        if (iid == MP_IID_HOST || iid == MP_IID_UNKNOWN) {
            *out = static_cast<IMpModuleHost*>(this);
            return ResultOk;
        }
        *out = nullptr;
        return ResultNoSupport;
    }
    int32_t addRef() override { return 1; }
    int32_t release() override { return 1; }
    int32_t sendPinValue(int32_t blockOffset, int32_t, int32_t sizeBytes, const void* data) override {
        if (blockOffset < 0 || blockOffset >= frames) fail();
        if (sizeBytes < 0 || sizeBytes > maxSentBytes) fail();
        if (sizeBytes > 0 && !data) fail();
        // Touch every byte, so a message built past its buffer shows.
        sink_.resize(static_cast<size_t>(sizeBytes));
        if (sizeBytes > 0) std::memcpy(sink_.data(), data, static_cast<size_t>(sizeBytes));
        return ResultOk;
    }
    int32_t sendPinStreaming(int32_t, int32_t, int32_t) override { return ResultOk; }
    int32_t requestSleep() override { return ResultOk; }
    int32_t reserved6() override { return ResultFail; }
    int32_t querySettleSamples(int32_t* s) override {
        *s = kBlockFrames;
        return ResultOk;
    }
    int32_t querySampleRate(float* r) override {
        *r = 44100.0f;
        return ResultOk;
    }
    int32_t reserved9() override { return ResultFail; }
    int32_t reserved10() override { return ResultFail; }
    int32_t reserved11() override { return ResultFail; }
    int32_t reserved12() override { return ResultFail; }
    int32_t reserved13() override { return ResultFail; }
    int32_t reserved14() override { return ResultFail; }
    int32_t reserved15() override { return ResultFail; }
    int32_t reserved16() override { return ResultFail; }
    int32_t expandFileName(const MpChar*, int32_t maxChars, MpChar* out) override {
        if (maxChars > 0) out[0] = 0;
        return ResultFail;
    }

private:
    std::vector<unsigned char> sink_;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Up to n bytes, fewer when the input ends.
    std::vector<uint8_t> bytes(size_t n) {
        n = std::min(n, size_ - std::min(pos_, size_));
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct PendingEvent {
    int32_t time;
    int32_t type;
    int32_t pinId;
    std::vector<uint8_t> bytes;
};

void runBlock(IMpPlugin* plugin, FuzzHost& host, std::vector<PendingEvent>& pending) {
    std::stable_sort(pending.begin(), pending.end(),
                     [](const PendingEvent& a, const PendingEvent& b) { return a.time < b.time; });
    // Values always travel as extra data of exactly their size.
    std::vector<std::unique_ptr<char[]>> values;
    std::vector<MpEvent> events(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
        const PendingEvent& p = pending[i];
        values.emplace_back(new char[p.bytes.size()]);
        if (!p.bytes.empty()) std::memcpy(values.back().get(), p.bytes.data(), p.bytes.size());
        MpEvent& e = events[i];
        e = MpEvent{};
        e.timeDelta = p.time;
        e.eventType = p.type;
        e.pinId = p.pinId;
        e.sizeBytes = static_cast<int32_t>(p.bytes.size());
        e.extraData = values.back().get();
        e.next = i + 1 < pending.size() ? &events[i + 1] : nullptr;
    }
    host.frames = kBlockFrames;
    plugin->processBlock(kBlockFrames, events.empty() ? nullptr : events.data());
    pending.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const size_t which = in.byte() % 4;

    FuzzHost host;
    host.maxSentBytes = kMaxSent[which];
    void* made = nullptr;
    if (theFactory().makeInstance(kModules[which], SubtypeAudio, &host, &made) != ResultOk || !made) fail();
    auto* root = static_cast<IMpUnknown*>(made);
    void* face = nullptr;
    if (root->queryInterface(MP_IID_PLUGIN, &face) != ResultOk) fail();
    auto* plugin = static_cast<IMpPlugin*>(face);
    plugin->activate();

    std::vector<PendingEvent> pending;
    pending.push_back({0, EventGraphStart, 0, {}});
    int blocks = 0;
    while (!in.empty() && blocks < 256) {
        const uint8_t op = in.byte();
        const int32_t time = in.byte() % kBlockFrames;
        switch (op % 4) {
        case 0: {
            size_t length = in.byte();
            if (length == 255) length = static_cast<size_t>(in.byte()) << 8 | in.byte();
            pending.push_back({time, EventMidi, 0, in.bytes(length)});
            break;
        }
        case 1: {
            const int32_t pin = in.byte() % 48;
            pending.push_back({time, EventPinSet, pin, in.bytes(4)});
            break;
        }
        case 2: {
            const int32_t pin = in.byte() % 48;
            pending.push_back({time, EventPinSet, pin, in.bytes(in.byte() % 16)});
            break;
        }
        default:
            runBlock(plugin, host, pending);
            ++blocks;
            break;
        }
    }
    runBlock(plugin, host, pending);

    plugin->release();
    root->release();
    return 0;
}
