// A MIDI module hosted through the built library: settings and MIDI go in as
// timed events, and every message the module sends comes back with its
// output pin and block offset, in the order it was sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/audio_module.h"
#include "host/records.h"
#include "host/library.h"
#include "modules/midi/midi_pins.h"

namespace ostra::midi_test {

using Bytes = std::vector<uint8_t>;

inline host::Library& library() {
    static host::Library lib(OSTRA_PLUGIN_PATH);
    return lib;
}

struct Sent {
    int32_t pinId;
    int32_t offset;
    Bytes bytes;
    bool operator==(const Sent&) const = default;
};

inline void PrintTo(const Sent& s, std::ostream* os) {
    *os << "pin " << s.pinId << " @" << s.offset << " [";
    for (size_t i = 0; i < s.bytes.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%02X", s.bytes[i]);
        *os << (i ? " " : "") << hex;
    }
    *os << "]";
}

// A pin value: integer, or float for the "float" pins.
struct Setting {
    int32_t pinId;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    bool isFloat = false;
};
inline Setting intPin(int32_t pinId, int32_t value) { return {pinId, value, 0.0f, false}; }
inline Setting floatPin(int32_t pinId, float value) { return {pinId, 0, value, true}; }

inline Bytes allNotesOff(int32_t channel) { return {static_cast<uint8_t>(0xB0 + channel), 0x7B, 0x00}; }
inline Bytes resetAllControllers(int32_t channel) { return {static_cast<uint8_t>(0xB0 + channel), 0x79, 0x00}; }

// All Notes Off on channels 0 to 15, in that order, on one pin.
inline std::vector<Sent> allNotesOffEverywhere(int32_t pinId, int32_t offset) {
    std::vector<Sent> out;
    for (int32_t ch = 0; ch < 16; ++ch) out.push_back({pinId, offset, allNotesOff(ch)});
    return out;
}

inline std::vector<Sent> concat(std::vector<Sent> a, const std::vector<Sent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class MidiModule {
public:
    // Every MIDI utility takes its input on the same pin id.
    static constexpr int32_t kMidiIn = midi::MidiAllOffPin::MidiIn;
    static_assert(kMidiIn == midi::MidiOnOffPin::MidiIn && kMidiIn == midi::QvmidifilterallPin::MidiIn &&
                  kMidiIn == midi::QvMidiSwitch2ChPin::MidiIn);
    static constexpr int32_t kFrames = 32;

    // Creates the module and runs its first block: the host's first delivery
    // of pin values, with `startup` in place of the list defaults. What the
    // module sent then is kept in startupSent.
    MidiModule(std::string_view id, const std::vector<Setting>& startup = {}) : module_(library(), id) {
        for (const Setting& s : startup) set(s);
        startupSent = run();
    }

    void set(const Setting& s, int32_t offset = 0) {
        if (s.isFloat) {
            module_.queueFloat(s.pinId, s.floatValue, offset);
        } else {
            module_.queueInt(s.pinId, s.intValue, offset);
        }
    }
    void set(const std::vector<Setting>& settings, int32_t offset = 0) {
        for (const Setting& s : settings) set(s, offset);
    }
    void midi(const Bytes& bytes, int32_t offset = 0) { module_.queueMidi(kMidiIn, bytes, offset); }

    // One block; returns what the module sent in it.
    std::vector<Sent> run() {
        module_.processBlock(kFrames);
        std::vector<Sent> out;
        for (const host::PinValueRecord& r : sent_.pinValues) out.push_back({r.pinId, r.offset, r.bytes});
        sent_.clear();
        return out;
    }

    // Sends one message in a block of its own and returns what came out.
    std::vector<Sent> pass(const Bytes& bytes, int32_t offset = 0) {
        midi(bytes, offset);
        return run();
    }

    host::AudioModule& module() { return module_; }
    std::vector<Sent> startupSent;

private:
    host::AudioModule module_;
    host::Records sent_{module_};
};

}  // namespace ostra::midi_test
