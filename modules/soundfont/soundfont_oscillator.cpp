/*
 * Turns pin changes and gate edges into notes and picks the routine that renders each stretch of a
 * block. pinsChanged handles edges when gate and trigger are steady; otherwise edgeSplitter finds
 * them sample by sample, and both call noteStart. chooseRoutine stores a routine in chosenRoutine
 * from the active flag, the quality and whether pitch or mod streams; installRoutine must follow
 * it, because it alone decides whether the host calls that routine directly or through the
 * splitter. A reference on sampleId is held while voices play and released when the last one
 * stops.
 */
#include "modules/soundfont/soundfont_oscillator.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "framework/module_registry.h"
#include "modules/soundfont/interpolation.h"
#include "modules/soundfont/pitch_exp2.h"
#include "modules/soundfont/soundfont_pins.h"
#include "modules/soundfont/voice_render.h"

namespace ostra::soundfont {

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "SampleOscillator3", SoundfontOscillator3);

namespace {

// x truncated toward zero and clamped to lo..hi; NaN gives lo.
int clampToInt(float x, int lo, int hi) noexcept {
    // The negated test is what catches NaN, for which every comparison is false. Both bounds are
    // checked before the cast, since converting a float outside the range of int is undefined.
    if (!(x >= static_cast<float>(lo))) return lo;
    if (x >= static_cast<float>(hi)) return hi;
    return static_cast<int>(x);
}

// Indices into a zone's generators array, numbered as in the SoundFont 2 generator list.
enum Generator { CoarseTune = 51, FineTune = 52, ScaleTuning = 56, OverridingRootKey = 58 };

// The pitch pin reads 0.5 at key 69 and rises by 0.1 per octave, so key 81 lies at 0.5 + 12/120 =
// 0.6.
constexpr float kSemitone = 0.008333334f;  // 1/120 in float: one semitone in pin units

}  // namespace

// chosenRoutine starts as silence so that edgeSplitter has a valid routine to call before the
// first note.
SoundfontOscillator3::SoundfontOscillator3() : chosenRoutine(static_cast<ProcessFunction>(&SoundfontOscillator3::silenceRoutine)) {
    registerPin(SoundfontOscillator3Pin::SampleId, pinSampleId);
    registerPin(SoundfontOscillator3Pin::Pitch, pinPitch);
    registerPin(SoundfontOscillator3Pin::Trigger, pinTrigger);
    registerPin(SoundfontOscillator3Pin::Gate, pinGate);
    registerPin(SoundfontOscillator3Pin::Velocity, pinVelocity);
    registerPin(SoundfontOscillator3Pin::Quality, pinQuality);
    registerPin(SoundfontOscillator3Pin::LeftMono, pinLeftMono);
    registerPin(SoundfontOscillator3Pin::Right, pinRight);
    registerPin(SoundfontOscillator3Pin::OnOff, pinOnOff);
    registerPin(SoundfontOscillator3Pin::Mod, pinMod);
    registerPin(SoundfontOscillator3Pin::SampleTracking, pinSampleTracking);
    setProcessFunction(&SoundfontOscillator3::silenceRoutine);
}

// Covers a module destroyed while a note still holds its sample id.
SoundfontOscillator3::~SoundfontOscillator3() { SoundfontStore::instance().release(sampleId); }

int32_t SoundfontOscillator3::activate() {
    sincTable = buildSincTable();
    sincTablePointer = sincTable;
    batchKernels();  // decide the processor's kernel forms now, not while playing
    float rate = 0.0f;
    if (getHost()) getHost()->querySampleRate(&rate);
    // Without a host, or with a rate that is zero, negative or not finite, sampleRate keeps its
    // earlier value: noteStart divides by it.
    if (rate > 0.0f && std::isfinite(rate)) sampleRate = rate;
    active = false;
    return gmpi::ResultOk;
}

void SoundfontOscillator3::graphStarted() {
    MpBase::graphStarted();
    pinLeftMono.declareStreaming(false);
    pinRight.declareStreaming(false);
}

// Compares the new levels with gateState and triggerState, so callers must ask before they
// overwrite those. A gate going high starts a note whatever the trigger does; a trigger going high
// starts one only while the gate is high.
bool SoundfontOscillator3::noteStartCondition(bool newGate, bool newTrigger) const noexcept {
    return newGate && (!gateState || (newTrigger && !triggerState));
}

// Only the on/off values 1 and 0 are acted on; any other value leaves everything as it was.
void SoundfontOscillator3::pinsChanged() {
    const int32_t onOff = pinOnOff;
    const int32_t p = getBlockOffset();
    if (onOff == 1) {
        setSleepMode(false);
        if (pinGate.wasUpdated() || pinTrigger.wasUpdated()) {
            if (pinGate.streamingState() || pinTrigger.streamingState()) {
                // The states are left alone here: the splitter compares each sample with them and
                // would miss an edge already stored.
                setProcessFunction(&SoundfontOscillator3::edgeSplitter);
            } else {
                const bool gate = pinGate.sampleAt(p) > 0.0f;
                const bool trigger = pinTrigger.sampleAt(p) > 0.0f;
                const bool start = noteStartCondition(gate, trigger);
                gateState = gate;
                triggerState = trigger;
                if (start) {
                    noteStart(p);
                } else {
                    installRoutine();  // the edge splitter is not needed any more
                }
            }
        }
        if (pinPitch.wasUpdated() || pinMod.wasUpdated()) {
            chooseRoutine(p);
            installRoutine();
        }
    } else if (onOff == 0) {
        // With both states low, the next high gate examined after switching on counts as a rising
        // edge.
        gateState = false;
        triggerState = false;
        pinLeftMono.declareStreaming(false);
        pinRight.declareStreaming(false);
        active = false;
        SoundfontStore::instance().release(sampleId);
        sampleId = -1;
        voices.clear();  // their pointers belong to the id just released
        // active is already false, so this resets chosenRoutine to silence and no later call
        // through the splitter can reach a voice routine.
        chooseRoutine(p);
        setProcessFunction(&SoundfontOscillator3::silenceRoutine);
        setSleepMode(true);
    }
}

float SoundfontOscillator3::voicePitch(int32_t p) const { return pinPitch.sampleAt(p) + pinMod.sampleAt(p); }

void SoundfontOscillator3::noteStart(int32_t p) {
    SoundfontStore& store = SoundfontStore::instance();
    active = false;
    const int32_t wanted = pinSampleId;
    // An unchanged id keeps the reference it has. After the last voice has stopped sampleId is -1,
    // so even the same id is acquired again here.
    if (wanted != sampleId) {
        voices.clear();
        store.release(sampleId);
        sampleId = wanted;
        if (sampleId != -1 && store.addRef(sampleId) == -1) sampleId = -1;
    }
    if (sampleId != -1) {
        float pitch = pinPitch.sampleAt(p);
        // At 0 "Mod" takes part in choosing the key; at other values it only bends the playing
        // pitch.
        if (pinSampleTracking.getValue() == 0) pitch += pinMod.sampleAt(p);  // Drum: "Mod" cannot change the zones
        const float playPitch = voicePitch(p);
        // Rounds to the nearest key: 0.5 gives floor(69.5) = 69, and 0.505 gives floor(70.1) = 70.
        const int key = clampToInt(std::floor((pitch - 0.5f) * 120.0f + 69.5f), 0, 127);
        // Truncates rather than rounds: 0.5 gives 63.5 and so 63.
        const int velocity = clampToInt(pinVelocity.sampleAt(p) * 127.0f, 0, 127);
        buildVoices(0, key, velocity);

        // Voice i belongs to zone i. If nothing covers the key and velocity the loop does not run,
        // active stays false and silence is chosen below.
        for (size_t i = 0; i < voices.size() && i < zones.size(); ++i) {
            SampleVoice& v = voices[i];
            const int16_t* g = zones[i]->generators;
            active = true;
            // A negative root key, -1 by default, means the zone sets none and the sample header's
            // own applies.
            const int root = g[OverridingRootKey] >= 0 ? g[OverridingRootKey] : v.sample->byOriginalPitch;
            // Turns a pin difference into octaves: at the default 100 the factor is 10, so 0.1
            // becomes one octave; at 50 it becomes half an octave.
            v.pitchScale = static_cast<float>(g[ScaleTuning]) * 0.1f;
            // The pin value at which no transposition remains. For key 72, root 60 and no tuning
            // it is 0.525 - 0.1 = 0.425; played at 0.525, the difference 0.1 times a scale of 10
            // gives one octave up. Positive tuning lowers this value and so raises the pitch.
            v.referencePitch =
                (static_cast<float>(key - 69) * kSemitone + 0.5f) -
                ((static_cast<float>(g[FineTune] + v.sample->chPitchCorrection) * 0.01f + static_cast<float>(g[CoarseTune]) +
                  static_cast<float>(key - root)) *
                 kSemitone);
            // A 22050 Hz sample on a 44100 Hz host gives 0.5, half a sample step per output
            // sample.
            v.rateRatio = static_cast<float>(v.sample->dwSampleRate) / sampleRate;
            v.increment = incrementFor((pitch - v.referencePitch) * v.pitchScale, v.rateRatio);
            // The first advance must land exactly on the start. It adds the
            // increment of the playing pitch ("Pitch" + "Mod"), which in Drum
            // mode differs from the one above, so the fraction is seeded from
            // that one; in Loop mode both are the same.
            const int32_t firstIncrement = incrementFor((playPitch - v.referencePitch) * v.pitchScale, v.rateRatio);
            // Unsigned arithmetic wraps, so adding the same increment brings the fraction to
            // exactly 0.
            v.fraction = 0u - static_cast<uint32_t>(firstIncrement);
            fillLoopSeams(v);
        }
    }
    pinLeftMono.declareStreaming(active, p);
    pinRight.declareStreaming(active, p);
    chooseRoutine(p);
    installRoutine();
}

// Must run again whenever active changes, or pitch or mod changes value or starts or stops
// streaming. For steady pitch it also refreshes the voices' increments; for streaming pitch the
// renderer receives the buffers instead.
void SoundfontOscillator3::chooseRoutine(int32_t p) {
    if (!sincTable) sincTable = buildSincTable();
    if (!active) {
        chosenRoutine = static_cast<ProcessFunction>(&SoundfontOscillator3::silenceRoutine);
        return;
    }
    const Kernel k = kernelFor(pinQuality);
    if (pinPitch.streamingState() || pinMod.streamingState()) {
        switch (k) {
            case Nearest: chosenRoutine = static_cast<ProcessFunction>(&SoundfontOscillator3::perSampleRoutine<Nearest>); break;
            case Linear: chosenRoutine = static_cast<ProcessFunction>(&SoundfontOscillator3::perSampleRoutine<Linear>); break;
            case Cubic: chosenRoutine = static_cast<ProcessFunction>(&SoundfontOscillator3::perSampleRoutine<Cubic>); break;
            case Sinc: chosenRoutine = static_cast<ProcessFunction>(&SoundfontOscillator3::perSampleRoutine<Sinc>); break;
        }
        return;
    }
    const float pitch = voicePitch(p);
    for (SampleVoice& v : voices) {
        if (voiceStopped(v)) continue;  // stopped voices keep an increment of 0
        v.increment = incrementFor((pitch - v.referencePitch) * v.pitchScale, v.rateRatio);
    }
    switch (k) {
        case Nearest: chosenRoutine = static_cast<ProcessFunction>(&SoundfontOscillator3::fixedRateRoutine<Nearest>); break;
        case Linear: chosenRoutine = static_cast<ProcessFunction>(&SoundfontOscillator3::fixedRateRoutine<Linear>); break;
        case Cubic: chosenRoutine = static_cast<ProcessFunction>(&SoundfontOscillator3::fixedRateRoutine<Cubic>); break;
        case Sinc: chosenRoutine = static_cast<ProcessFunction>(&SoundfontOscillator3::fixedRateRoutine<Sinc>); break;
    }
}

void SoundfontOscillator3::installRoutine() {
    if (pinGate.streamingState() || pinTrigger.streamingState()) {
        setProcessFunction(&SoundfontOscillator3::edgeSplitter);
    } else {
        setProcessFunctionImpl(chosenRoutine);
    }
}

void SoundfontOscillator3::silenceRoutine(int32_t s, int32_t n) {
    float* left = pinLeftMono.getBuffer() + s;
    float* right = pinRight.getBuffer() + s;
    for (int32_t j = 0; j < n; ++j) {
        left[j] = 0.0f;
        right[j] = 0.0f;
    }
}

// Renders up to each edge with the old state, then applies the edge. With a gate rising at sample
// 20 of 64, the current routine renders 0 to 19, noteStart runs at 20, and the routine it chose
// renders 20 to 63. Falling edges split too, because the renderers take gateState as one value for
// the whole piece.
void SoundfontOscillator3::edgeSplitter(int32_t s, int32_t n) {
    const float* gate = pinGate.getBuffer();
    const float* trigger = pinTrigger.getBuffer();
    const int32_t end = s + n;
    for (;;) {
        int32_t i = s;
        while (i < end && (gate[i] > 0.0f) == gateState && (trigger[i] > 0.0f) == triggerState) ++i;
        (this->*chosenRoutine)(s, i - s);
        if (i == end) return;
        const bool newGate = gate[i] > 0.0f;
        const bool newTrigger = trigger[i] > 0.0f;
        const bool start = noteStartCondition(newGate, newTrigger);
        // Storing the new levels makes sample i match on the next pass, so the loop always moves
        // on, even after an edge on the first sample, which gives a piece of length 0.
        gateState = newGate;
        triggerState = newTrigger;
        if (start) noteStart(i);
        s = i;
    }
}

// After a voice's range: a stopped voice leaves the list; with the last one
// gone the module goes back to waiting for a note.
void SoundfontOscillator3::afterVoice(size_t& index, bool stopped) {
    if (!stopped) {
        ++index;
        return;
    }
    // Erasing moves the next voice to this index, so index stays put. The zone goes too, keeping
    // both lists paired.
    voices.erase(voices.begin() + static_cast<ptrdiff_t>(index));
    if (index < zones.size()) zones.erase(zones.begin() + static_cast<ptrdiff_t>(index));
    if (voices.empty()) {
        pinLeftMono.declareStreaming(false);
        pinRight.declareStreaming(false);
        active = false;
        SoundfontStore::instance().release(sampleId);
        sampleId = -1;
        // active is false by now, so silence is chosen and the position passed has no effect.
        chooseRoutine(getBlockOffset());
        installRoutine();
    }
}

template <Kernel K>
void SoundfontOscillator3::fixedRateRoutine(int32_t s, int32_t n) {
    float* left = pinLeftMono.getBuffer() + s;
    float* right = pinRight.getBuffer() + s;
    const BatchKernels* forms = &batchKernels();
    bool first = true;  // the first voice rendered stores, the others add
    for (size_t index = 0; index < voices.size();) {
        SampleVoice& v = voices[index];
        const bool sounds = renderFixedRate<K>(forms, sincTable, v, gateState, left, right, n, first);
        first = false;
        afterVoice(index, !sounds);
    }
    // With no voice nothing has written the outputs, which would otherwise keep old data.
    if (first) silenceRoutine(s, n);
}

template <Kernel K>
void SoundfontOscillator3::perSampleRoutine(int32_t s, int32_t n) {
    float* left = pinLeftMono.getBuffer() + s;
    float* right = pinRight.getBuffer() + s;
    // Offset by s like the outputs, so that pitch, mod and output share one index.
    const float* pitch = pinPitch.getBuffer() + s;
    const float* mod = pinMod.getBuffer() + s;
    const BatchKernels* forms = &batchKernels();
    bool first = true;
    for (size_t index = 0; index < voices.size();) {
        SampleVoice& v = voices[index];
        const bool sounds = renderStreaming<K>(forms, sincTable, v, gateState, pitch, mod, left, right, n, first);
        first = false;
        afterVoice(index, !sounds);
    }
    if (first) silenceRoutine(s, n);
}

}  // namespace ostra::soundfont
