#include "soundfont_oscillator.h"

#include <cmath>
#include <cstddef>

#include "interpolation.h"
#include "interpolation_batch.h"
#include "mp_factory.h"
#include "pitch_exp2.h"

using namespace ostra::soundfont;

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "SampleOscillator3", SoundfontOscillator3);

namespace {

// Where a stopped voice reads: zeros for every kernel's reach around the
// reference point (three before it, four after it).
const int16_t silentSamples[16] = {};
const int16_t* const silentPoint = silentSamples + 4;

// x truncated toward zero and clamped to lo..hi; NaN gives lo.
int clampToInt(float x, int lo, int hi) noexcept {
    if (!(x >= static_cast<float>(lo))) return lo;
    if (x >= static_cast<float>(hi)) return hi;
    return static_cast<int>(x);
}

enum Generator { CoarseTune = 51, FineTune = 52, ScaleTuning = 56, OverridingRootKey = 58 };

constexpr float kSemitone = 0.008333334f;  // 1/120 in float: one semitone in pin units

}  // namespace

SoundfontOscillator3::SoundfontOscillator3() : chosenRoutine(static_cast<ProcessFunction>(&SoundfontOscillator3::silenceRoutine)) {
    registerPin(0, sampleIdIn);
    registerPin(1, pitchIn);
    registerPin(2, triggerIn);
    registerPin(3, gateIn);
    registerPin(4, velocityIn);
    registerPin(5, qualityIn);
    registerPin(6, leftOut);
    registerPin(7, rightOut);
    registerPin(8, onOffIn);
    registerPin(9, modIn);
    registerPin(10, trackingIn);
    setProcessFunction(&SoundfontOscillator3::silenceRoutine);
}

SoundfontOscillator3::~SoundfontOscillator3() { SoundfontStore::instance().release(sampleId); }

int32_t SoundfontOscillator3::activate() {
    sincTable = buildSincTable();
    sincTablePointer = sincTable;
    batchKernels();  // decide the processor's kernel forms now, not while playing
    float rate = 0.0f;
    if (getHost()) getHost()->querySampleRate(&rate);
    if (rate > 0.0f && std::isfinite(rate)) sampleRate = rate;
    active = false;
    return gmpi::ResultOk;
}

void SoundfontOscillator3::graphStarted() {
    MpBase::graphStarted();
    leftOut.declareStreaming(false);
    rightOut.declareStreaming(false);
}

SoundfontOscillator3::Kernel SoundfontOscillator3::kernelFor(int32_t quality) noexcept {
    switch (quality) {
        case 0: return Nearest;
        case 4: return Cubic;
        case 8: return Sinc;
        default: return Linear;
    }
}

int32_t SoundfontOscillator3::incrementFor(float octaves, float rateRatio) noexcept {
    return ostra::soundfont::incrementFor(octaves, rateRatio);
}

bool SoundfontOscillator3::noteStartCondition(bool newGate, bool newTrigger) const noexcept {
    return newGate && (!gateState || (newTrigger && !triggerState));
}

void SoundfontOscillator3::pinsChanged() {
    const int32_t onOff = onOffIn;
    const int32_t p = getBlockOffset();
    if (onOff == 1) {
        setSleepMode(false);
        if (gateIn.wasUpdated() || triggerIn.wasUpdated()) {
            if (gateIn.streamingState() || triggerIn.streamingState()) {
                setProcessFunction(&SoundfontOscillator3::edgeSplitter);
            } else {
                const bool gate = gateIn.sampleAt(p) > 0.0f;
                const bool trigger = triggerIn.sampleAt(p) > 0.0f;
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
        if (pitchIn.wasUpdated() || modIn.wasUpdated()) {
            chooseRoutine(p);
            installRoutine();
        }
    } else if (onOff == 0) {
        gateState = false;
        triggerState = false;
        leftOut.declareStreaming(false);
        rightOut.declareStreaming(false);
        active = false;
        SoundfontStore::instance().release(sampleId);
        sampleId = -1;
        voices.clear();  // their pointers belong to the id just released
        chooseRoutine(p);
        setProcessFunction(&SoundfontOscillator3::silenceRoutine);
        setSleepMode(true);
    }
}

float SoundfontOscillator3::voicePitch(int32_t p) const { return pitchIn.sampleAt(p) + modIn.sampleAt(p); }

void SoundfontOscillator3::noteStart(int32_t p) {
    SoundfontStore& store = SoundfontStore::instance();
    active = false;
    const int32_t wanted = sampleIdIn;
    if (wanted != sampleId) {
        voices.clear();
        store.release(sampleId);
        sampleId = wanted;
        if (sampleId != -1 && store.addRef(sampleId) == -1) sampleId = -1;
    }
    if (sampleId != -1) {
        float pitch = pitchIn.sampleAt(p);
        if (trackingIn.getValue() == 0) pitch += modIn.sampleAt(p);  // Drum: "Mod" cannot change the zones
        const float playPitch = voicePitch(p);
        const int key = clampToInt(std::floor((pitch - 0.5f) * 120.0f + 69.5f), 0, 127);
        const int velocity = clampToInt(velocityIn.sampleAt(p) * 127.0f, 0, 127);
        buildVoices(0, key, velocity);

        for (size_t i = 0; i < voices.size() && i < zones.size(); ++i) {
            SampleVoice& v = voices[i];
            const int16_t* g = zones[i]->generators;
            active = true;
            const int root = g[OverridingRootKey] >= 0 ? g[OverridingRootKey] : v.sample->byOriginalPitch;
            v.pitchScale = static_cast<float>(g[ScaleTuning]) * 0.1f;
            v.referencePitch =
                (static_cast<float>(key - 69) * kSemitone + 0.5f) -
                ((static_cast<float>(g[FineTune] + v.sample->chPitchCorrection) * 0.01f + static_cast<float>(g[CoarseTune]) +
                  static_cast<float>(key - root)) *
                 kSemitone);
            v.rateRatio = static_cast<float>(v.sample->dwSampleRate) / sampleRate;
            v.increment = incrementFor((pitch - v.referencePitch) * v.pitchScale, v.rateRatio);
            // The first advance must land exactly on the start. It adds the
            // increment of the playing pitch ("Pitch" + "Mod"), which in Drum
            // mode differs from the one above, so the fraction is seeded from
            // that one; in Loop mode both are the same.
            const int32_t firstIncrement = incrementFor((playPitch - v.referencePitch) * v.pitchScale, v.rateRatio);
            v.fraction = 0u - static_cast<uint32_t>(firstIncrement);
        }
    }
    leftOut.declareStreaming(active, p);
    rightOut.declareStreaming(active, p);
    chooseRoutine(p);
    installRoutine();
}

void SoundfontOscillator3::chooseRoutine(int32_t p) {
    if (!sincTable) sincTable = buildSincTable();
    if (!active) {
        chosenRoutine = static_cast<ProcessFunction>(&SoundfontOscillator3::silenceRoutine);
        return;
    }
    const Kernel k = kernelFor(qualityIn);
    if (pitchIn.streamingState() || modIn.streamingState()) {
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
        if (v.position == silentPoint) continue;  // stopped voices keep an increment of 0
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
    if (gateIn.streamingState() || triggerIn.streamingState()) {
        setProcessFunction(&SoundfontOscillator3::edgeSplitter);
    } else {
        setProcessFunctionImpl(chosenRoutine);
    }
}

void SoundfontOscillator3::silenceRoutine(int32_t s, int32_t n) {
    float* left = leftOut.getBuffer() + s;
    float* right = rightOut.getBuffer() + s;
    for (int32_t j = 0; j < n; ++j) {
        left[j] = 0.0f;
        right[j] = 0.0f;
    }
}

void SoundfontOscillator3::edgeSplitter(int32_t s, int32_t n) {
    const float* gate = gateIn.getBuffer();
    const float* trigger = triggerIn.getBuffer();
    const int32_t end = s + n;
    for (;;) {
        int32_t i = s;
        while (i < end && (gate[i] > 0.0f) == gateState && (trigger[i] > 0.0f) == triggerState) ++i;
        (this->*chosenRoutine)(s, i - s);
        if (i == end) return;
        const bool newGate = gate[i] > 0.0f;
        const bool newTrigger = trigger[i] > 0.0f;
        const bool start = noteStartCondition(newGate, newTrigger);
        gateState = newGate;
        triggerState = newTrigger;
        if (start) noteStart(i);
        s = i;
    }
}

// One output sample's step. Positions never move past the voice's limit:
// reaching it hands the distance beyond to loopOrStop, so no pointer outside
// the sample data is ever formed or read.
inline void SoundfontOscillator3::advance(SampleVoice& v, bool gate) noexcept {
    v.fraction += static_cast<uint32_t>(v.increment);
    if (v.fraction > 0xFFFFFFu) {
        const ptrdiff_t step = static_cast<ptrdiff_t>(v.fraction >> 24);
        v.fraction &= 0xFFFFFFu;
        const ptrdiff_t room = v.limit - v.position;
        if (step < room) {
            v.position += step;
        } else {
            loopOrStop(v, step - room, gate);
        }
        v.partnerPosition = v.position + v.partnerOffset;
    }
}

// The voice has reached its limit; pastLimit samples beyond it.
void SoundfontOscillator3::loopOrStop(SampleVoice& v, int64_t pastLimit, bool gate) noexcept {
    const bool loops = v.loopMode == 1 || (v.loopMode == 3 && gate);
    const ptrdiff_t loopLength = v.loopEnd - v.loopStart;
    // A loop without length cannot wrap: such a voice plays on to its end.
    if (loops && loopLength > 0 && v.limit >= v.loopEnd) {
        const int64_t beyondLoopEnd = static_cast<int64_t>(v.limit - v.loopEnd) + pastLimit;
        v.position = v.loopStart + beyondLoopEnd % loopLength;
        return;
    }
    const int16_t* const oldLimit = v.limit;  // loop end or end
    v.limit = v.end;
    if (pastLimit < v.end - oldLimit) {
        v.position = oldLimit + pastLimit;  // out of the loop, on towards the end
        return;
    }
    v.position = silentPoint;
    v.partnerPosition = silentPoint;
    v.loopStart = silentPoint;
    v.loopEnd = silentPoint + 4;
    v.limit = v.loopEnd;
    v.increment = 0;
    v.partnerOffset = 0;
}

namespace {

template <SoundfontOscillator3::Kernel K>
inline float kernel(const float* table, const int16_t* p, uint32_t f) noexcept {
    if constexpr (K == SoundfontOscillator3::Nearest) return nearestKernel(p, f);
    if constexpr (K == SoundfontOscillator3::Linear) return linearKernel(p, f);
    if constexpr (K == SoundfontOscillator3::Cubic) return cubicKernel(p, f);
    if constexpr (K == SoundfontOscillator3::Sinc) return sincKernelWith(table, p, f);
}

template <SoundfontOscillator3::Kernel K>
PairMixRunKernel pairMixRunFor(const BatchKernels& b) noexcept {
    if constexpr (K == SoundfontOscillator3::Nearest) return b.nearestPairMixRun;
    if constexpr (K == SoundfontOscillator3::Linear) return b.linearPairMixRun;
    if constexpr (K == SoundfontOscillator3::Cubic) return b.cubicPairMixRun;
    return b.sincPairMixRun;
}

template <SoundfontOscillator3::Kernel K>
MixRunKernel mixRunFor(const BatchKernels& b) noexcept {
    if constexpr (K == SoundfontOscillator3::Nearest) return b.nearestMixRun;
    if constexpr (K == SoundfontOscillator3::Linear) return b.linearMixRun;
    if constexpr (K == SoundfontOscillator3::Cubic) return b.cubicMixRun;
    return b.sincMixRun;
}

// How many of the next single steps (at most wanted) land below the
// voice's limit, so need no limit test; 0 when the next step needs the
// careful path (a fresh note's first step, or the limit within reach).
int32_t stepsBeforeLimit(const SampleVoice& v, int32_t wanted) noexcept {
    if (v.fraction > 0xFFFFFFu || v.increment < 0) return 0;
    const ptrdiff_t room = v.limit - v.position;
    if (room <= 0) return 0;
    if (v.increment == 0) return wanted;
    // Step k lands at fraction + k * increment past the position (24-bit
    // fixed point); it stays below the limit while that is below room << 24.
    const uint64_t reach = (static_cast<uint64_t>(room) << 24) - 1u - v.fraction;
    const uint64_t steps = reach / static_cast<uint32_t>(v.increment);
    return steps < static_cast<uint64_t>(wanted) ? static_cast<int32_t>(steps) : wanted;
}

inline void put(float* out, int32_t j, float value, bool first) noexcept {
    if (first) {
        out[j] = value;
    } else {
        out[j] += value;
    }
}

// Output j of a voice read one sample at a time: a pair's second stream
// goes left and its first right; a mono sample is panned.
template <SoundfontOscillator3::Kernel K>
inline void putSample(const float* table, const SampleVoice& v, bool pair, float* left, float* right, int32_t j,
                      bool first) noexcept {
    const float y = kernel<K>(table, v.position, v.fraction);
    if (pair) {
        put(left, j, kernel<K>(table, v.partnerPosition, v.fraction), first);
        put(right, j, y, first);
    } else {
        put(left, j, y * v.leftGain, first);
        put(right, j, y * v.rightGain, first);
    }
}

}  // namespace

// After a voice's range: a stopped voice leaves the list; with the last one
// gone the module goes back to waiting for a note.
void SoundfontOscillator3::afterVoice(size_t& index, bool stopped) {
    if (!stopped) {
        ++index;
        return;
    }
    voices.erase(voices.begin() + static_cast<ptrdiff_t>(index));
    if (index < zones.size()) zones.erase(zones.begin() + static_cast<ptrdiff_t>(index));
    if (voices.empty()) {
        leftOut.declareStreaming(false);
        rightOut.declareStreaming(false);
        active = false;
        SoundfontStore::instance().release(sampleId);
        sampleId = -1;
        chooseRoutine(getBlockOffset());
        installRoutine();
    }
}

// The state count single steps leave, none of them reaching the limit.
void stepBy(SampleVoice& v, int32_t count) noexcept {
    const uint64_t at = v.fraction + static_cast<uint64_t>(count) * static_cast<uint32_t>(v.increment);
    const ptrdiff_t whole = static_cast<ptrdiff_t>(at >> 24);
    v.fraction = static_cast<uint32_t>(at) & 0xFFFFFFu;
    if (whole > 0) {
        v.position += whole;
        v.partnerPosition = v.position + v.partnerOffset;
    }
}

// Runs of output samples go to the run kernels: the steps that cannot reach
// the limit, and before them the careful step that found the limit (it
// wraps or ends the voice, then reads where it landed like any other).
template <SoundfontOscillator3::Kernel K>
void SoundfontOscillator3::renderVoice(const BatchKernels* forms, const float* table, SampleVoice& v, bool gate,
                                       float* left, float* right, int32_t n, bool first) noexcept {
    const bool pair = v.partner != nullptr;
    if (!forms) {
        for (int32_t j = 0; j < n; ++j) {
            advance(v, gate);
            putSample<K>(table, v, pair, left, right, j, first);
        }
        return;
    }
    const MixRunKernel render = mixRunFor<K>(*forms);
    const PairMixRunKernel renderPair = pairMixRunFor<K>(*forms);
    for (int32_t j = 0; j < n;) {
        int32_t count = stepsBeforeLimit(v, n - j);
        const bool careful = count == 0;
        if (careful) {
            advance(v, gate);
            count = 1 + stepsBeforeLimit(v, n - j - 1);
        }
        const uint32_t increment = static_cast<uint32_t>(v.increment);
        const int16_t* base = v.position;
        uint64_t at = careful ? v.fraction : v.fraction + static_cast<uint64_t>(increment);
        stepBy(v, careful ? count - 1 : count);
        if (pair) {  // the pair, like the mono run, mixes straight into the outputs
            renderPair(table, base, v.partnerOffset, at, increment, count, left + j, right + j, first);
        } else {
            render(table, base, at, increment, count, left + j, right + j, v.leftGain, v.rightGain, first);
        }
        j += count;
    }
}

void SoundfontOscillator3::renderFixedRate(Kernel k, const BatchKernels* forms, const float* table, SampleVoice& v,
                                           bool gate, float* left, float* right, int32_t n, bool first) noexcept {
    switch (k) {
        case Nearest: renderVoice<Nearest>(forms, table, v, gate, left, right, n, first); break;
        case Linear: renderVoice<Linear>(forms, table, v, gate, left, right, n, first); break;
        case Cubic: renderVoice<Cubic>(forms, table, v, gate, left, right, n, first); break;
        case Sinc: renderVoice<Sinc>(forms, table, v, gate, left, right, n, first); break;
    }
}

template <SoundfontOscillator3::Kernel K>
void SoundfontOscillator3::fixedRateRoutine(int32_t s, int32_t n) {
    float* left = leftOut.getBuffer() + s;
    float* right = rightOut.getBuffer() + s;
    const BatchKernels* forms = &batchKernels();
    bool first = true;  // the first voice rendered stores, the others add
    for (size_t index = 0; index < voices.size();) {
        SampleVoice& v = voices[index];
        renderVoice<K>(forms, sincTable, v, gateState, left, right, n, first);
        first = false;
        afterVoice(index, v.position == silentPoint);
    }
    if (first) silenceRoutine(s, n);
}

template <SoundfontOscillator3::Kernel K>
void SoundfontOscillator3::perSampleRoutine(int32_t s, int32_t n) {
    float* left = leftOut.getBuffer() + s;
    float* right = rightOut.getBuffer() + s;
    const float* pitch = pitchIn.getBuffer() + s;
    const float* mod = modIn.getBuffer() + s;
    const float* table = sincTable;
    bool first = true;
    for (size_t index = 0; index < voices.size();) {
        SampleVoice& v = voices[index];
        const bool pair = v.partner != nullptr;
        for (int32_t j = 0; j < n; ++j) {
            if (v.position != silentPoint) {
                v.increment = incrementFor((mod[j] + pitch[j] - v.referencePitch) * v.pitchScale, v.rateRatio);
            }
            advance(v, gateState);
            putSample<K>(table, v, pair, left, right, j, first);
        }
        first = false;
        afterVoice(index, v.position == silentPoint);
    }
    if (first) silenceRoutine(s, n);
}
