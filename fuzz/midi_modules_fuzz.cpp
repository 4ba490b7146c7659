// Feeds arbitrary MIDI byte streams and pin values into the four MIDI
// utilities, created in-process through the factory and hosted in the host
// core. Every value is handed over in a heap buffer of exactly its size, so
// a read past the event's bytes trips AddressSanitizer; the host checks
// what comes back.
//
// Input: one byte picks the module, then operations until the data ends:
//   op % 4 == 0: MIDI on "MIDI In": time, length (0-255, or two bytes for
//                a long message when the length byte is 255), the bytes
//   op % 4 == 1: a 4-byte pin value: time, pin id, 4 value bytes
//   op % 4 == 2: a pin value of any size: time, pin id, length, the bytes
//   op % 4 == 3: run the queued events as one block
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/module_registry.h"
#include "host/audio_module.h"
#include "host/plugin_list.h"
#include "modules/midi/midi_pins.h"

namespace {

using namespace gmpi;

constexpr int32_t kBlockFrames = 64;

const char* const kModules[] = {"qv midi all off", "qv midi on off", "My QV-MidiFilterALL", "My QV MIDI SWITCH2 CH"};
// All four take MIDI on the same pin id.
constexpr int32_t kMidiIn = ostra::midi::MidiAllOffPin::MidiIn;
static_assert(kMidiIn == ostra::midi::MidiOnOffPin::MidiIn && kMidiIn == ostra::midi::QvmidifilterallPin::MidiIn &&
              kMidiIn == ostra::midi::QvMidiSwitch2ChPin::MidiIn);
// Pin values go to any id up to a little past the filter's last pin, so
// ids no module has are tried as well.
constexpr int32_t kPinIds = ostra::midi::QvmidifilterallPin::VelocityHi + 3;
// The most bytes a module may send for one message: the rechannelling
// modules pass long messages on, the filter and the switch three at most.
constexpr int32_t kMaxSent[] = {1 << 16, 1 << 16, 3, 3};

[[noreturn]] void fail() { __builtin_trap(); }

// Traps on any send the host core finds wrong (an offset outside the block,
// a bad size, a pin that is no output) and on one larger than the module's
// longest message; touches every byte sent, so a message built past its
// buffer shows.
class FuzzWatch final : public ostra::host::HostObserver {
public:
    int32_t maxSentBytes = 0;
    void valueSent(ostra::host::AudioModule&, int32_t, int32_t, int32_t sizeBytes, const void* data) override {
        if (sizeBytes < 0 || sizeBytes > maxSentBytes) fail();
        if (sizeBytes > 0 && !data) fail();
        sink_.resize(static_cast<size_t>(sizeBytes));
        if (sizeBytes > 0) std::memcpy(sink_.data(), data, static_cast<size_t>(sizeBytes));
    }
    void problem(ostra::host::AudioModule&, const std::string& kind, const std::string&) override {
        if (kind == "send") fail();
    }

private:
    std::vector<unsigned char> sink_;
};

const ostra::host::PluginList& pluginList() {
    static const ostra::host::PluginList list = [] {
        std::ifstream in(OSTRA_PLUGIN_LIST_PATH, std::ios::binary);
        std::stringstream xml;
        xml << in.rdbuf();
        return ostra::host::parsePluginList(xml.str());
    }();
    return list;
}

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

// Values always travel as extra data of exactly their size.
void queue(ostra::host::AudioModule& m, int32_t time, int32_t type, int32_t pinId, std::vector<uint8_t> bytes) {
    ostra::host::QueuedEvent e;
    e.time = time;
    e.type = type;
    e.pinId = pinId;
    e.bytes = std::move(bytes);
    e.forceExtra = true;
    m.queueEvent(std::move(e));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const size_t which = in.byte() % 4;
    const ostra::host::PluginInfo* info = pluginList().find(kModules[which]);
    if (!info) fail();

    FuzzWatch watch;
    watch.maxSentBytes = kMaxSent[which];
    ostra::host::HostSettings settings;
    settings.maxBlockSize = kBlockFrames;
    settings.settleSamples = kBlockFrames;
    settings.deliverDefaults = false;
    auto module = std::make_unique<ostra::host::AudioModule>(&theFactory(), *info, settings);
    module->setObserver(&watch);
    module->activate();

    queue(*module, 0, EventGraphStart, 0, {});
    int blocks = 0;
    while (!in.empty() && blocks < 256) {
        const uint8_t op = in.byte();
        const int32_t time = in.byte() % kBlockFrames;
        switch (op % 4) {
        case 0: {
            size_t length = in.byte();
            if (length == 255) length = static_cast<size_t>(in.byte()) << 8 | in.byte();
            queue(*module, time, EventMidi, kMidiIn, in.bytes(length));
            break;
        }
        case 1: {
            const int32_t pin = in.byte() % kPinIds;
            queue(*module, time, EventPinSet, pin, in.bytes(4));
            break;
        }
        case 2: {
            const int32_t pin = in.byte() % kPinIds;
            queue(*module, time, EventPinSet, pin, in.bytes(in.byte() % 16));
            break;
        }
        default:
            module->processBlock(kBlockFrames);
            ++blocks;
            break;
        }
    }
    module->processBlock(kBlockFrames);
    return 0;
}
