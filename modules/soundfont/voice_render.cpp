#include "modules/soundfont/voice_render.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "modules/soundfont/interpolation.h"
#include "modules/soundfont/pitch_exp2.h"

namespace ostra::soundfont {

namespace {

// Where a stopped voice reads: zeros for every kernel's reach around the
// reference point (three before it, four after it).
const int16_t silentSamples[16] = {};
const int16_t* const silentPoint = silentSamples + 4;

// The voice has reached its limit; pastLimit samples beyond it.
void loopOrStop(SampleVoice& v, int64_t pastLimit, bool gate) noexcept {
    const bool loops = v.loopMode == 1 || (v.loopMode == 3 && gate);
    const ptrdiff_t loopLength = v.loopEnd - v.loopStart;
    // A loop without length cannot wrap: such a voice plays on to its end.
    if (loops && loopLength > 0 && v.limit >= v.loopEnd) {
        const int64_t beyondLoopEnd = static_cast<int64_t>(v.limit - v.loopEnd) + pastLimit;
        // Mostly a step lands within one loop length of the end: no division.
        const int64_t loopsOver = beyondLoopEnd < loopLength ? 0 : beyondLoopEnd / loopLength;
        v.position = v.loopStart + (beyondLoopEnd - loopsOver * loopLength);
        // Taps before the loop start read back through the wraps so far;
        // three cover the widest kernel's reach.
        const int64_t wraps = v.wraps + 1 + loopsOver;
        v.wraps = static_cast<uint8_t>(wraps < kKernelReachBefore ? wraps : kKernelReachBefore);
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
    v.wraps = 0;
    v.seamed = false;
}

// One output sample's step. Positions never move past the voice's limit:
// reaching it hands the distance beyond to loopOrStop, so no pointer outside
// the sample data is ever formed or read.
inline void advance(SampleVoice& v, bool gate) noexcept {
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

// The state count steps leave, at most one of them reaching the limit.
void stepOver(SampleVoice& v, int32_t count, bool gate) noexcept {
    const uint64_t at = v.fraction + static_cast<uint64_t>(count) * static_cast<uint32_t>(v.increment);
    const ptrdiff_t whole = static_cast<ptrdiff_t>(at >> 24);
    v.fraction = static_cast<uint32_t>(at) & 0xFFFFFFu;
    if (whole == 0) return;
    const ptrdiff_t room = v.limit - v.position;
    if (whole < room) {
        v.position += whole;
    } else {
        loopOrStop(v, whole - room, gate);
    }
    v.partnerPosition = v.position + v.partnerOffset;
}

}  // namespace

Kernel kernelFor(int32_t quality) noexcept {
    switch (quality) {
        case 0: return Nearest;
        case 4: return Cubic;
        case 8: return Sinc;
        default: return Linear;
    }
}

bool voiceStopped(const SampleVoice& v) noexcept { return v.position == silentPoint; }

void fillLoopSeams(SampleVoice& v) noexcept {
    const ptrdiff_t length = v.loopEnd - v.loopStart;
    v.seamed = (v.loopMode & 1) && length >= kMinSeamLoop && v.limit == v.loopEnd;
    if (!v.seamed) return;
    const ptrdiff_t offsets[2] = {0, v.partner ? v.partnerOffset : 0};
    for (int stream = 0; stream < 2; ++stream) {
        int16_t* seam = v.seams[stream];
        const int16_t* loopStart = v.loopStart + offsets[stream];
        // Past the loop end, the loop start onward; before it, the loop
        // itself (further back than the loop, which runs never read, the
        // loop again).
        ptrdiff_t k = 0;
        for (int i = kLoopSeamBefore; i < kLoopSeamLength; ++i, k = k + 1 == length ? 0 : k + 1) seam[i] = loopStart[k];
        k = length - 1;
        for (int i = kLoopSeamBefore - 1; i >= 0; --i, k = k == 0 ? length - 1 : k - 1) seam[i] = loopStart[k];
    }
}

namespace {

template <Kernel K>
inline float kernel(const float* table, const int16_t* p, uint32_t f) noexcept {
    if constexpr (K == Nearest) return nearestKernel(p, f);
    if constexpr (K == Linear) return linearKernel(p, f);
    if constexpr (K == Cubic) return cubicKernel(p, f);
    if constexpr (K == Sinc) return sincKernelWith(table, p, f);
}

template <Kernel K>
PairMixRunKernel pairMixRunFor(const BatchKernels& b) noexcept {
    if constexpr (K == Nearest) return b.nearestPairMixRun;
    if constexpr (K == Linear) return b.linearPairMixRun;
    if constexpr (K == Cubic) return b.cubicPairMixRun;
    return b.sincPairMixRun;
}

template <Kernel K>
MixRunKernel mixRunFor(const BatchKernels& b) noexcept {
    if constexpr (K == Nearest) return b.nearestMixRun;
    if constexpr (K == Linear) return b.linearMixRun;
    if constexpr (K == Cubic) return b.cubicMixRun;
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

// How far each kernel reads before and after its position.
template <Kernel K>
inline constexpr int kReachBefore = K == Cubic ? 1 : K == Sinc ? 3 : 0;
template <Kernel K>
inline constexpr int kReachAfter =
    K == Linear ? 1 : K == Cubic ? 2 : K == Sinc ? 4 : 0;

// Whether the voice is in its loop and will wrap at the loop end: mode 1,
// or mode 3 while the gate is high, until it has left the loop.
inline bool looping(const SampleVoice& v, bool gate) noexcept {
    return (v.loopMode == 1 || (v.loopMode == 3 && gate)) && v.limit == v.loopEnd && v.loopEnd > v.loopStart;
}

// The positions at which kernel K reads a wrapped tap: once the voice has
// wrapped, those within its reach after the loop start (below safeFrom);
// while it loops, those within its reach of the loop end (from safeTo on).
struct WrapZone {
    bool low, high;
    const int16_t* safeFrom;
    const int16_t* safeTo;
};

template <Kernel K>
inline WrapZone wrapZoneOf(const SampleVoice& v, bool gate) noexcept {
    // Nearest reads its own sample only, which is always inside the loop.
    if constexpr (K == Nearest) return {false, false, v.loopStart, v.loopEnd};
    return {v.wraps > 0, looping(v, gate), v.loopStart + kReachBefore<K>, v.loopEnd - kReachAfter<K>};
}

inline bool readsWrapped(const WrapZone& z, const int16_t* position) noexcept {
    return (z.low && position < z.safeFrom) || (z.high && position >= z.safeTo);
}

// A tap window around a position (window[3] is the position), each tap
// where the looped sound runs: past the loop end while looping, from the
// loop start on; before the loop start once wrapped, back from the loop end
// (through as many loop lengths as the voice has wrapped, then the data
// before the loop). offset selects the stream (0, or a pair's partnerOffset).
inline void wrappedTaps(const SampleVoice& v, bool gate, const int16_t* position, ptrdiff_t offset,
                        int16_t* window) noexcept {
    const bool loops = looping(v, gate);
    const ptrdiff_t length = v.loopEnd - v.loopStart;
    for (int d = -kKernelReachBefore; d <= kKernelReachAfter; ++d) {
        const int16_t* p = position + d;
        if (loops && p >= v.loopEnd) {
            p = v.loopStart + (p - v.loopEnd) % length;
        } else if (v.wraps > 0 && p < v.loopStart && length > 0) {
            // Back by the loops played: into the loop, or when the loop is
            // shorter than the reach, on into the data before it.
            const ptrdiff_t before = v.loopStart - p;  // 1 .. 3
            p = before <= v.wraps * length ? v.loopEnd - 1 - (before - 1) % length : p + v.wraps * length;
        }
        window[d + kKernelReachBefore] = p[offset];
    }
}

// One output of a voice at (position, fraction): a pair's second stream
// goes left and its first right; a mono sample is panned. Near a wrap the
// kernel reads a wrap-aware tap window in place of the data.
template <Kernel K>
inline void putSampleAt(const float* table, const SampleVoice& v, const WrapZone& zone, bool gate, bool pair,
                        const int16_t* position, uint32_t fraction, float* left, float* right, int32_t j,
                        bool first) noexcept {
    float y, yPartner = 0.0f;
    if (readsWrapped(zone, position)) {
        int16_t window[kKernelReachBefore + kKernelReachAfter + 1];
        const int16_t* at = window + kKernelReachBefore;
        wrappedTaps(v, gate, position, 0, window);
        y = kernel<K>(table, at, fraction);
        if (pair) {
            wrappedTaps(v, gate, position, v.partnerOffset, window);
            yPartner = kernel<K>(table, at, fraction);
        }
    } else {
        y = kernel<K>(table, position, fraction);
        if (pair) yPartner = kernel<K>(table, position + v.partnerOffset, fraction);
    }
    if (pair) {
        put(left, j, yPartner, first);
        put(right, j, y, first);
    } else {
        put(left, j, y * v.leftGain, first);
        put(right, j, y * v.rightGain, first);
    }
}

// Output j of a voice at its own position.
template <Kernel K>
inline void putSample(const float* table, const SampleVoice& v, bool gate, bool pair, float* left, float* right,
                      int32_t j, bool first) noexcept {
    putSampleAt<K>(table, v, wrapZoneOf<K>(v, gate), gate, pair, v.position, v.fraction, left, right, j, first);
}

// How many of the count outputs at at, at + increment, .. (24-bit fixed
// point past base) lie below base + bound; they come first.
inline int32_t outputsBelow(ptrdiff_t bound, uint64_t at, uint32_t increment, int32_t count) noexcept {
    if (bound <= 0) return 0;
    const uint64_t limit = static_cast<uint64_t>(bound) << 24;
    if (at >= limit) return 0;
    const uint64_t room = limit - at;
    // Mostly all of them are: that needs no division.
    if (static_cast<uint64_t>(count - 1) * increment < room) return count;
    const uint64_t below = (room + increment - 1u) / increment;
    return below < static_cast<uint64_t>(count) ? static_cast<int32_t>(below) : count;
}

// Whether a voice's next outputs may go through its loop seam: it loops,
// its seams are filled, and it is past its first step.
template <Kernel K>
inline bool throughSeam(const SampleVoice& v, bool gate) noexcept {
    if constexpr (K == Nearest) return false;  // it never reads across a wrap
    return v.seamed && v.fraction <= 0xFFFFFFu && v.increment >= 0 && looping(v, gate);
}

// The fixed-rate routines' choice: the nearest kernel never reads across a
// wrap, but a loop that fits in the seam saves it a run per wrap there too.
template <Kernel K>
inline bool fixedRateThroughSeam(const SampleVoice& v, bool gate) noexcept {
    if constexpr (K == Nearest) {
        return v.seamed && v.fraction <= 0xFFFFFFu && v.increment >= 0 && looping(v, gate) &&
               v.loopEnd - v.loopStart < kLoopSeamLength;
    }
    return throughSeam<K>(v, gate);
}

// A run's last, partial batch costs a whole one: a run of count outputs
// that the seam's end cuts short stops at a whole batch, the next run
// taking the rest.
inline int32_t wholeBatchesWhenCut(int32_t count, bool cut) noexcept {
    return cut && count > kBatchLanes ? count & ~(kBatchLanes - 1) : count;
}

// Outputs below it have every tap of kernel K in the loop seam.
template <Kernel K>
inline constexpr ptrdiff_t kSeamRunEnd = kLoopSeamLength - kReachAfter<K>;

// A loop that fits in the seam plays from there alone once an output's taps
// all read the looped sound (after a wrap, or clear of the loop start): the
// seam holds that sound over its whole length, so a run starts at the
// output's earliest copy there and goes on through as many wraps as the
// seam holds, not one run per wrap. For the output ahead whole samples past
// the voice's position: its seam position's whole samples, or -1 when it
// cannot play from the seam alone.
template <Kernel K>
inline ptrdiff_t earliestSeamCopy(const SampleVoice& v, ptrdiff_t ahead) noexcept {
    const ptrdiff_t length = v.loopEnd - v.loopStart;
    if (length >= kSeamRunEnd<K> - kReachBefore<K>) return -1;
    if (v.wraps == 0 && (v.position - v.loopStart) + ahead < kReachBefore<K>) return -1;
    // Its first tap in the seam (kLoopSeamBefore is the loop end), moved by
    // whole loops to the first copy whose taps lie in the seam.
    const ptrdiff_t index = kLoopSeamBefore - (v.loopEnd - v.position) + ahead - kReachBefore<K>;
    return kReachBefore<K> + (index % length + length) % length;
}

// The outputs of a looping voice up to just past its next wrap, at most n:
// a run on the data while every tap lies inside the loop, then a run on the
// loop seam (where the loop end runs on into the loop start, so the run reads
// through the wrap as through plain data) while taps reach across the wrap.
// A loop short enough to fit in the seam runs there through several wraps.
// Returns how many it rendered; 0 when the next output is past the wrap's
// reach, which the careful step then takes.
template <Kernel K>
int32_t renderToWrap(const BatchKernels& forms, const float* table, const SampleVoice& v, float* left,
                     float* right, int32_t n, bool first) noexcept {
    const uint32_t increment = static_cast<uint32_t>(v.increment);
    const int16_t* const p = v.position;
    const ptrdiff_t toEnd = v.loopEnd - p;  // > 0: the wrap, in samples from p
    // Outputs at these distances from p (in samples): from seamFrom on, the
    // seam holds every tap; from toTail on, taps reach past the loop end;
    // below toHeadEnd (past the wrap), taps still reach back across it, and
    // one sample more, so that the seam run takes the wrap's own output for
    // every kernel (the seam holds all their taps up to there).
    const ptrdiff_t seamFrom =
        std::max(v.loopStart + kReachBefore<K> - p, toEnd - (kLoopSeamBefore - kKernelReachBefore));
    const ptrdiff_t toTail = toEnd - kReachAfter<K>;
    const ptrdiff_t toHeadEnd = toEnd + kReachBefore<K> + 1;
    static_assert(kReachBefore<K> + 1 + kReachAfter<K> <= kLoopSeamAfter, "the seam holds the head's taps");
    const uint64_t at = v.fraction + static_cast<uint64_t>(increment);  // output 0, past p
    const bool pair = v.partner != nullptr;
    const auto seamRun = [&](uint64_t seamAt, int32_t from, int32_t count) {
        const int16_t* seam = v.seams[0];
        if (pair) {
            pairMixRunFor<K>(forms)(table, seam, kLoopSeamLength, seamAt, increment, count, left + from, right + from,
                                    first);
        } else {
            mixRunFor<K>(forms)(table, seam, seamAt, increment, count, left + from, right + from, v.leftGain,
                                v.rightGain, first);
        }
    };
    const ptrdiff_t toHead = v.loopStart + kReachBefore<K> - p;
    if (const ptrdiff_t earliest = earliestSeamCopy<K>(v, static_cast<ptrdiff_t>(at >> 24)); earliest >= 0) {
        const uint64_t seamAt = (static_cast<uint64_t>(earliest) << 24) | (at & 0xFFFFFFu);
        const int32_t below = outputsBelow(kSeamRunEnd<K>, seamAt, increment, n);
        const int32_t count = wholeBatchesWhenCut(below, below < n);
        seamRun(seamAt, 0, count);
        return count;
    }
    // Just past a wrap (a range began there), taps still reach back across
    // it: those outputs read the seam after its loop end.
    if (v.wraps > 0 && toHead > 0) {
        const int32_t head = outputsBelow(toHead, at, increment, n);
        if (head > 0) {
            seamRun((static_cast<uint64_t>(kLoopSeamBefore + (p - v.loopStart)) << 24) + at, 0, head);
            return head;
        }
    }
    const int32_t clean = outputsBelow(toTail, at, increment, n);
    int32_t body = clean;
    if (clean < n) {
        // A run's last, partial batch costs a whole one. A loop that fits in
        // the seam runs there whole; a longer one runs on the data to a
        // whole batch where it can (the seam holds every tap from there on),
        // the seam run taking the rest with the wrap.
        const int32_t whole = (at >> 24) >= static_cast<uint64_t>(std::max<ptrdiff_t>(seamFrom, 0))
                                  ? 0
                                  : clean & ~(kBatchLanes - 1);
        const ptrdiff_t wholeAt = static_cast<ptrdiff_t>((at + static_cast<uint64_t>(whole) * increment) >> 24);
        body = wholeAt >= seamFrom ? whole : clean;
    }
    const int32_t total = body < n ? outputsBelow(toHeadEnd, at, increment, n) : n;
    if (body > 0) {
        if (pair) {
            pairMixRunFor<K>(forms)(table, p, v.partnerOffset, at, increment, body, left, right, first);
        } else {
            mixRunFor<K>(forms)(table, p, at, increment, body, left, right, v.leftGain, v.rightGain, first);
        }
    }
    if (total > body) {
        // Seam index kLoopSeamBefore is the loop end.
        seamRun((static_cast<uint64_t>(kLoopSeamBefore - toEnd) << 24) + at + static_cast<uint64_t>(body) * increment,
                body, total - body);
    }
    return total;
}

}  // namespace

// Runs of output samples go to the run kernels: the steps that cannot reach
// the limit, and before them the careful step that found the limit (it
// wraps or ends the voice, then reads where it landed like any other).
// A seamed looping voice runs through its wraps on its loop seam; outputs
// within reach of a wrap otherwise go one by one through the wrap-aware
// tap window.
template <Kernel K>
bool renderFixedRate(const BatchKernels* forms, const float* table, SampleVoice& v, bool gate, float* left,
                     float* right, int32_t n, bool first) noexcept {
    const bool pair = v.partner != nullptr;
    if (!forms) {
        for (int32_t j = 0; j < n; ++j) {
            advance(v, gate);
            putSample<K>(table, v, gate, pair, left, right, j, first);
        }
        return v.position != silentPoint;
    }
    const MixRunKernel render = mixRunFor<K>(*forms);
    const PairMixRunKernel renderPair = pairMixRunFor<K>(*forms);
    for (int32_t j = 0; j < n;) {
        if (fixedRateThroughSeam<K>(v, gate)) {
            const int32_t count = renderToWrap<K>(*forms, table, v, left + j, right + j, n - j, first);
            if (count > 0) {
                stepOver(v, count, gate);
                j += count;
                continue;
            }
        }
        int32_t count = stepsBeforeLimit(v, n - j);
        const bool careful = count == 0;
        if (careful) {
            advance(v, gate);
            // A seamed voice takes its next outputs through the seam.
            count = fixedRateThroughSeam<K>(v, gate) ? 1 : 1 + stepsBeforeLimit(v, n - j - 1);
        }
        const uint32_t increment = static_cast<uint32_t>(v.increment);
        const int16_t* base = v.position;
        const uint64_t at = careful ? v.fraction : v.fraction + static_cast<uint64_t>(increment);
        // The outputs within the kernel's reach of a wrap (the first few
        // after the loop start, the last few before the loop end) go one by
        // one through the wrap-aware path; the rest between them is a run.
        const WrapZone zone = wrapZoneOf<K>(v, gate);
        int32_t cleanFrom = 0, cleanTo = count;
        if (zone.low && base < zone.safeFrom) cleanFrom = outputsBelow(zone.safeFrom - base, at, increment, count);
        if (zone.high && base + ((at + static_cast<uint64_t>(count - 1) * increment) >> 24) >= zone.safeTo) {
            cleanTo = outputsBelow(zone.safeTo - base, at, increment, count);
        }
        if (cleanTo < cleanFrom) cleanTo = cleanFrom;
        for (int32_t k = 0; k < cleanFrom; ++k) {
            const uint64_t x = at + static_cast<uint64_t>(k) * increment;
            putSampleAt<K>(table, v, zone, gate, pair, base + (x >> 24), static_cast<uint32_t>(x) & 0xFFFFFFu, left,
                           right, j + k, first);
        }
        if (cleanTo > cleanFrom) {
            const uint64_t x = at + static_cast<uint64_t>(cleanFrom) * increment;
            const int32_t length = cleanTo - cleanFrom;
            float* l = left + j + cleanFrom;
            float* r = right + j + cleanFrom;
            if (pair) {  // the pair, like the mono run, mixes straight into the outputs
                renderPair(table, base, v.partnerOffset, x, increment, length, l, r, first);
            } else {
                render(table, base, x, increment, length, l, r, v.leftGain, v.rightGain, first);
            }
        }
        for (int32_t k = cleanTo; k < count; ++k) {
            const uint64_t x = at + static_cast<uint64_t>(k) * increment;
            putSampleAt<K>(table, v, zone, gate, pair, base + (x >> 24), static_cast<uint32_t>(x) & 0xFFFFFFu, left,
                           right, j + k, first);
        }
        stepBy(v, careful ? count - 1 : count);
        j += count;
    }
    return v.position != silentPoint;
}

void renderFixedRate(Kernel k, const BatchKernels* forms, const float* table, SampleVoice& v, bool gate, float* left,
                     float* right, int32_t n, bool first) noexcept {
    switch (k) {
        case Nearest: renderFixedRate<Nearest>(forms, table, v, gate, left, right, n, first); break;
        case Linear: renderFixedRate<Linear>(forms, table, v, gate, left, right, n, first); break;
        case Cubic: renderFixedRate<Cubic>(forms, table, v, gate, left, right, n, first); break;
        case Sinc: renderFixedRate<Sinc>(forms, table, v, gate, left, right, n, first); break;
    }
}


namespace {

template <Kernel K>
StreamMixKernel streamMixFor(const BatchKernels& b) noexcept {
    if constexpr (K == Nearest) return b.nearestStreamMix;
    if constexpr (K == Linear) return b.linearStreamMix;
    if constexpr (K == Cubic) return b.cubicStreamMix;
    return b.sincStreamMix;
}

template <Kernel K>
StreamPairMixKernel streamPairMixFor(const BatchKernels& b) noexcept {
    if constexpr (K == Nearest) return b.nearestStreamPairMix;
    if constexpr (K == Linear) return b.linearStreamPairMix;
    if constexpr (K == Cubic) return b.cubicStreamPairMix;
    return b.sincStreamPairMix;
}

// The first of outputs k .. c - 1 whose position sum is at or past stopAt
// (c when none is), by halves: the sums never fall.
inline int32_t firstAtOrPast(const uint64_t* sums, int32_t k, int32_t c, uint64_t stopAt) noexcept {
    if (sums[c - 1] < stopAt) return c;
    int32_t lo = k, hi = c - 1;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (sums[mid] >= stopAt) hi = mid; else lo = mid + 1;
    }
    return lo;
}

// Outputs a streaming voice takes at a time: their increments and position
// sums live on the stack.
constexpr int32_t kStreamChunk = 256;

// Whether "Pitch" and "Mod" hold the same bits each over count >= 1
// samples: then every increment is the same. Each sample against the next,
// by memcmp (vectorised, and out at the first change).
inline bool steadyOver(const float* pitch, const float* mod, int32_t count) noexcept {
    // A moving stream mostly differs at once: its first two samples tell
    // without a call.
    if (count > 1 && (std::memcmp(pitch, pitch + 1, sizeof(float)) != 0 || std::memcmp(mod, mod + 1, sizeof(float)) != 0)) {
        return false;
    }
    const size_t bytes = sizeof(float) * static_cast<size_t>(count - 1);
    return std::memcmp(pitch, pitch + 1, bytes) == 0 && std::memcmp(mod, mod + 1, bytes) == 0;
}

// One chunk of a streaming voice's outputs, with their increments and their
// position sums from the voice's fraction: output e lies sums[e] - before
// past the voice's position (in 24-bit fixed point, counting through wraps
// as if the loop were written out). A run from a later output takes them
// relative to its own start through a bias. Its steps take the outputs in
// order: the careful step, the seam step, the run step.
template <Kernel K>
struct StreamChunk {
    const float* table;
    SampleVoice& v;
    bool gate, pair, first;
    StreamMixKernel mix;
    StreamPairMixKernel mixPair;
    const int32_t* increments;
    const uint64_t* sums;
    int32_t c;
    float* l;
    float* r;
    uint64_t before = 0;  // whole samples of the sums before the next output, in fixed point

    // Outputs [from, to) of a run, read at sums + bias past base.
    void run(const int16_t* base, ptrdiff_t offset, uint64_t bias, int32_t from, int32_t to) const noexcept {
        if (to <= from) return;
        if (pair) {
            mixPair(table, base, offset, bias, sums + from, to - from, l + from, r + from, first);
        } else {
            mix(table, base, bias, sums + from, to - from, l + from, r + from, v.leftGain, v.rightGain, first);
        }
    }

    // Outputs [from, to) one by one through the wrap-aware tap window, at
    // sums + bias past p.
    void windowed(const WrapZone& zone, const int16_t* p, uint64_t bias, int32_t from, int32_t to) const noexcept {
        for (int32_t i = from; i < to; ++i) {
            const uint64_t x = sums[i] + bias;
            putSampleAt<K>(table, v, zone, gate, pair, p + (x >> 24), static_cast<uint32_t>(x) & 0xFFFFFFu, l, r, i,
                           first);
        }
    }

    // Output e by the careful step, at the voice's increment.
    void carefulStep(int32_t e) noexcept {
        advance(v, gate);
        putSample<K>(table, v, gate, pair, l, r, e, first);
    }

    // The voice after a run's outputs up to e - 1 from p, room samples
    // before its limit: the last of them lies whole samples and a fraction
    // past p.
    void settle(int32_t e, uint64_t bias, ptrdiff_t room) noexcept {
        const uint64_t x = sums[e - 1] + bias;
        v.increment = increments[e - 1];
        v.fraction = static_cast<uint32_t>(x) & 0xFFFFFFu;
        const ptrdiff_t whole = static_cast<ptrdiff_t>(x >> 24);
        before += static_cast<uint64_t>(whole) << 24;
        if (whole > 0) {
            if (whole < room) {
                v.position += whole;
            } else {
                loopOrStop(v, whole - room, gate);  // the seam run took the wrap(s)
            }
            v.partnerPosition = v.position + v.partnerOffset;
        }
    }

    // A loop that fits in the seam runs there through several wraps, as at
    // a fixed rate, from output k's earliest copy. Returns the output after
    // the run, or -1 when output k cannot play from the seam alone.
    int32_t seamStep(int32_t k) noexcept {
        if (!fixedRateThroughSeam<K>(v, gate)) return -1;
        const ptrdiff_t ahead = static_cast<ptrdiff_t>((sums[k] - before) >> 24);  // output k, past the position
        const ptrdiff_t earliest = earliestSeamCopy<K>(v, ahead);
        if (earliest < 0) return -1;
        const ptrdiff_t room = v.limit - v.position;
        const uint64_t seamBias = static_cast<uint64_t>(earliest - ahead - static_cast<ptrdiff_t>(before >> 24)) << 24;
        const int32_t e0 = firstAtOrPast(sums, k, c, before + (static_cast<uint64_t>(kSeamRunEnd<K> - earliest + ahead) << 24));
        const int32_t e = k + wholeBatchesWhenCut(e0 - k, e0 < c);
        run(v.seams[0], kLoopSeamLength, seamBias, k, e);
        settle(e, 0 - before, room);
        return e;
    }

    // The outputs from k on whose steps stay below the limit (a seamed
    // looping voice runs on through the wrap, its outputs then reading the
    // seam, as far as the wrap's reach), then the careful step of the one
    // that reaches the limit. Returns the output after them.
    int32_t runStep(int32_t k) noexcept {
        const int16_t* const p = v.position;
        const ptrdiff_t room = v.limit - p;
        const bool seam = throughSeam<K>(v, gate);
        const ptrdiff_t stop = seam ? room + kReachBefore<K> + 1 : room;
        const uint64_t stopAt = before + (static_cast<uint64_t>(stop) << 24);
        int32_t e = firstAtOrPast(sums, k, c, stopAt);
        const uint64_t bias = 0 - before;
        if (e > k) {
            // Within the run, outputs too near the loop start (once
            // wrapped) come first and those near its end last.
            const WrapZone zone = wrapZoneOf<K>(v, gate);
            int32_t low = k, high = e;
            if (zone.low) {
                const uint64_t safe = before + (zone.safeFrom > p ? static_cast<uint64_t>(zone.safeFrom - p) << 24 : 0);
                while (low < e && sums[low] < safe) ++low;
            }
            if (zone.high) {
                const uint64_t safe = before + (zone.safeTo > p ? static_cast<uint64_t>(zone.safeTo - p) << 24 : 0);
                while (high > low && sums[high - 1] >= safe) --high;
            }
            if (v.seamed) {
                // Seam index kLoopSeamBefore is the loop end, and just as
                // well the loop start once wrapped.
                run(v.seams[0], kLoopSeamLength, bias + (static_cast<uint64_t>(kLoopSeamBefore + (p - v.loopStart)) << 24),
                    k, low);
                run(p, v.partnerOffset, bias, low, high);
                run(v.seams[0], kLoopSeamLength, bias + (static_cast<uint64_t>(kLoopSeamBefore - (v.loopEnd - p)) << 24),
                    high, e);
            } else {
                windowed(zone, p, bias, k, low);
                run(p, v.partnerOffset, bias, low, high);
                windowed(zone, p, bias, high, e);
            }
            settle(e, bias, room);
        }
        if (e < c && (e == k || !seam)) {
            // This step reaches the limit (or, through a seam, beyond the
            // wrap's reach): the careful step.
            v.increment = increments[e];
            carefulStep(e);
            before = (sums[e] >> 24) << 24;
            ++e;
        }
        return e;
    }
};

}  // namespace

// Per chunk: the increments eight at a time; then, between the careful
// steps, the seam and run steps read the chunk's position sums through the
// eight-lane stream kernels.
template <Kernel K>
bool renderStreaming(const BatchKernels* forms, const float* table, SampleVoice& v, bool gate, const float* pitch,
                     const float* mod, float* left, float* right, int32_t n, bool first) noexcept {
    const bool pair = v.partner != nullptr;
    if (!forms) {
        for (int32_t j = 0; j < n; ++j) {
            if (v.position != silentPoint) {
                v.increment = incrementFor((mod[j] + pitch[j] - v.referencePitch) * v.pitchScale, v.rateRatio);
            }
            advance(v, gate);
            putSample<K>(table, v, gate, pair, left, right, j, first);
        }
        return v.position != silentPoint;
    }
    const StreamMixKernel mix = streamMixFor<K>(*forms);
    const StreamPairMixKernel mixPair = streamPairMixFor<K>(*forms);
    int32_t increments[kStreamChunk];
    uint64_t sums[kStreamChunk];
    for (int32_t j0 = 0; j0 < n; j0 += kStreamChunk) {
        const int32_t c = std::min(kStreamChunk, n - j0);
        if (steadyOver(pitch + j0, mod + j0, c)) {
            // A stream holding still (a held bend, an idle modulator): one
            // increment, and the chunk renders as at a fixed rate.
            if (v.position != silentPoint) {
                v.increment = incrementFor((mod[j0] + pitch[j0] - v.referencePitch) * v.pitchScale, v.rateRatio);
            }
            renderFixedRate<K>(forms, table, v, gate, left + j0, right + j0, c, first);
            continue;
        }
        pitchStepsFor(pitch + j0, mod + j0, v.referencePitch, v.pitchScale, c, v.rateRatio, v.fraction, increments,
                      sums);
        StreamChunk<K> chunk{table, v, gate, pair, first, mix, mixPair, increments, sums, c, left + j0, right + j0};
        int32_t k = 0;
        if (v.position != silentPoint && v.fraction > 0xFFFFFFu) {
            // A fresh note's first step: the careful step. It keeps the
            // fraction's low 24 bits of sums[0], and took the rest.
            v.increment = increments[0];
            chunk.carefulStep(0);
            k = 1;
            chunk.before = sums[0] & ~uint64_t{0xFFFFFF};
        }
        while (k < c) {
            if (v.position == silentPoint) {
                chunk.carefulStep(k);  // stopped: its increment stays 0, every step careful
                ++k;
                continue;
            }
            const int32_t e = chunk.seamStep(k);
            k = e >= 0 ? e : chunk.runStep(k);
        }
    }
    return v.position != silentPoint;
}

void renderStreaming(Kernel k, const BatchKernels* forms, const float* table, SampleVoice& v, bool gate,
                     const float* pitch, const float* mod, float* left, float* right, int32_t n, bool first) noexcept {
    switch (k) {
        case Nearest: renderStreaming<Nearest>(forms, table, v, gate, pitch, mod, left, right, n, first); break;
        case Linear: renderStreaming<Linear>(forms, table, v, gate, pitch, mod, left, right, n, first); break;
        case Cubic: renderStreaming<Cubic>(forms, table, v, gate, pitch, mod, left, right, n, first); break;
        case Sinc: renderStreaming<Sinc>(forms, table, v, gate, pitch, mod, left, right, n, first); break;
    }
}

template bool renderFixedRate<Nearest>(const BatchKernels*, const float*, SampleVoice&, bool, float*, float*, int32_t,
                                       bool) noexcept;
template bool renderFixedRate<Linear>(const BatchKernels*, const float*, SampleVoice&, bool, float*, float*, int32_t,
                                      bool) noexcept;
template bool renderFixedRate<Cubic>(const BatchKernels*, const float*, SampleVoice&, bool, float*, float*, int32_t,
                                     bool) noexcept;
template bool renderFixedRate<Sinc>(const BatchKernels*, const float*, SampleVoice&, bool, float*, float*, int32_t,
                                    bool) noexcept;
template bool renderStreaming<Nearest>(const BatchKernels*, const float*, SampleVoice&, bool, const float*,
                                       const float*, float*, float*, int32_t, bool) noexcept;
template bool renderStreaming<Linear>(const BatchKernels*, const float*, SampleVoice&, bool, const float*, const float*,
                                      float*, float*, int32_t, bool) noexcept;
template bool renderStreaming<Cubic>(const BatchKernels*, const float*, SampleVoice&, bool, const float*, const float*,
                                     float*, float*, int32_t, bool) noexcept;
template bool renderStreaming<Sinc>(const BatchKernels*, const float*, SampleVoice&, bool, const float*, const float*,
                                    float*, float*, int32_t, bool) noexcept;

}  // namespace ostra::soundfont
