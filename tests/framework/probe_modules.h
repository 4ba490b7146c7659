// Test-only module classes hosted in-process through the reference host.
// They log what the base does to them, in order, as short strings:
//   "P<offset>+<count>"  a routine call (the MpBase2 form logs blockOffset)
//   "C@<offset>"         pinsChanged at blockOffset
//   "M@<offset>:<size>"  midiArrived
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/mp_base.h"
#include "host/reference_host.h"

namespace ostra::test {

// Pins: 0 int in, 1 int in, 2 MIDI in, 3 audio in, 4 audio out, 5 float out.
inline constexpr const char* kProbePins =
    R"(<Pin id="0" name="A" datatype="int" />)"
    R"(<Pin id="1" name="B" datatype="int" />)"
    R"(<Pin id="2" name="MIDI In" datatype="midi" />)"
    R"(<Pin id="3" name="In" datatype="float" rate="audio" />)"
    R"(<Pin id="4" name="Out" direction="out" datatype="float" rate="audio" />)"
    R"(<Pin id="5" name="Value" direction="out" datatype="float" />)";

template <class Base>
class Probe : public Base {
public:
    static constexpr bool kSecondForm = std::is_same_v<Base, gmpi::MpBase2>;

    gmpi::IntInPin a, b;
    gmpi::MidiInPin midiIn;
    gmpi::AudioInPin in;
    gmpi::AudioOutPin out;
    gmpi::FloatOutPin value;

    std::vector<std::string> log;
    std::function<void(Probe&)> onPinsChanged;  // runs inside pinsChanged
    std::function<void(Probe&)> onProcess;      // runs inside each routine call

    explicit Probe(bool withRoutine = true) {
        this->registerPin(0, a);
        this->registerPin(1, b);
        this->registerPin(2, midiIn);
        this->registerPin(3, in);
        this->registerPin(4, out);
        this->registerPin(5, value);
        if (withRoutine) useRoutine();
    }
    void useRoutine() {
        if constexpr (kSecondForm) {
            this->setProcessFunction(&Probe::process2);
        } else {
            this->setProcessFunction(&Probe::process);
        }
    }
    void useOtherRoutine() {
        if constexpr (kSecondForm) {
            this->setProcessFunction(&Probe::other2);
        } else {
            this->setProcessFunction(&Probe::other);
        }
    }
    void process(int32_t offset, int32_t count) { record("P", offset, count); }
    void process2(int32_t count) { record("P", this->getBlockOffset(), count); }
    void other(int32_t offset, int32_t count) { record("Q", offset, count); }
    void other2(int32_t count) { record("Q", this->getBlockOffset(), count); }

    void pinsChanged() override {
        log.push_back("C@" + std::to_string(this->getBlockOffset()));
        if (onPinsChanged) onPinsChanged(*this);
    }
    void midiArrived(int32_t, const unsigned char*, int32_t size) override {
        log.push_back("M@" + std::to_string(this->getBlockOffset()) + ":" + std::to_string(size));
    }

    // The host-facing root, for AudioModule to take over.
    gmpi::IMpUnknown* root() { return gmpi::MpPluginBase::rootInterface(this); }

private:
    void record(const char* what, int32_t offset, int32_t count) {
        log.push_back(what + std::to_string(offset) + "+" + std::to_string(count));
        if (onProcess) onProcess(*this);
    }
};

// Host settings for probes: no first-block defaults, so a test sees only its own events.
inline host::HostSettings bareSettings(int32_t settle = 16) {
    host::HostSettings s;
    s.maxBlockSize = 64;
    s.settleSamples = settle;
    s.deliverDefaults = false;
    return s;
}

}  // namespace ostra::test
