// The sample oscillator: plays the zones of a Sample ID from the store at the
// pitch of its input. A rising gate (or a rising trigger while the gate is
// high) starts a note; every zone that covers the key and velocity becomes a
// voice; voices are read through the kernel chosen by "Quality", panned or
// paired, summed onto "Left (mono)" and "Right", and loop by their sample
// modes (the voice renderer, voice_render.h, steps and reads them). Everything
// here runs on the host's audio thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/mp_base.h"
#include "framework/mp_pins.h"
#include "modules/soundfont/soundfont_store.h"
#include "modules/soundfont/voice_render.h"

namespace ostra::soundfont {

class SoundfontOscillator3 : public gmpi::MpBase, public soundfontUser {
public:
    SoundfontOscillator3();
    ~SoundfontOscillator3() override;

    int32_t activate() override;
    void pinsChanged() override;
    void graphStarted() override;

private:
    void silenceRoutine(int32_t s, int32_t n);
    void edgeSplitter(int32_t s, int32_t n);
    template <Kernel K>
    void fixedRateRoutine(int32_t s, int32_t n);
    template <Kernel K>
    void perSampleRoutine(int32_t s, int32_t n);

    void noteStart(int32_t p);
    void chooseRoutine(int32_t p);
    void installRoutine();
    bool noteStartCondition(bool newGate, bool newTrigger) const noexcept;
    void afterVoice(size_t& index, bool stopped);
    float voicePitch(int32_t p) const;

    gmpi::IntInPin pinSampleId;
    gmpi::AudioInPin pinPitch;
    gmpi::AudioInPin pinTrigger;
    gmpi::AudioInPin pinGate;
    gmpi::AudioInPin pinVelocity;
    gmpi::EnumInPin pinQuality;
    gmpi::AudioOutPin pinLeftMono;
    gmpi::AudioOutPin pinRight;
    gmpi::IntInPin pinOnOff;
    gmpi::AudioInPin pinMod;
    gmpi::EnumInPin pinSampleTracking;

    bool gateState = false;
    bool triggerState = false;
    ProcessFunction chosenRoutine;
    bool active = false;
    float sampleRate = 44100.0f;
};

}  // namespace ostra::soundfont
