// One sample stream of a sounding note, pointing at its 46-byte sample
// header (sf2::SampleHeader, sf2_records.h).
//
// Safety contract with the players: SoundfontStore::buildVoices hands out a
// voice only when its whole play range lies inside the font's sample data:
//     0 <= start < end <= sampleCount,
// a partner (stereo) range start + partnerOffset .. end + partnerOffset
// likewise, and, when the voice loops (loopMode bit 0),
//     start <= loopStart < loopEnd <= end.
// A voice whose loop points break that order plays without looping (bit 0 of
// loopMode is cleared, loopStart = start, loopEnd = end).
// Besides, the store keeps kSampleGuardSamples (8) zero samples before the
// first and after the last sample of the data. So a kernel reading s[-3] ..
// s[+4] around any position in [start, end) (or the partner's range) stays
// inside memory, and reads zeros beyond the ends of the data: the samples a
// voice plays are exactly those of the file.
// The pointers stay valid while the caller holds a reference on the Sample ID.
#pragma once

#include <cstdint>

#include "modules/soundfont/sf2_records.h"

// A loop seam holds the kLoopSeamBefore samples before the loop end and the
// kLoopSeamAfter samples after it, as the looped sound plays them. A loop
// that fits in it plays from the seam alone, a run going through as many
// wraps as the seam holds: 512 samples take most of a block in one run
// (each run ends in a partial batch that costs a whole one).
constexpr int kLoopSeamBefore = 512;
constexpr int kLoopSeamAfter = 8;
constexpr int kLoopSeamLength = kLoopSeamBefore + kLoopSeamAfter;

struct SampleVoice {
    const sf2::SampleHeader* sample;     // first sample: the zone's own, or its right partner
    const sf2::SampleHeader* partner;    // second (left) sample of a pair; null when mono
    const int16_t* position;          // read position, starts at the zone's start
    const int16_t* partnerPosition;   // position + partnerOffset (pairs only)
    uint8_t loopMode;                 // generator 54 AND 3
    int32_t increment;                // set by the oscillator
    uint32_t fraction;                // set by the oscillator
    const int16_t* loopStart;
    const int16_t* loopEnd;           // equals end when the voice does not loop
    const int16_t* end;
    const int16_t* limit;             // the smaller of end and loopEnd
    int32_t partnerOffset;            // partner start - sample start, in samples
    float referencePitch, pitchScale, rateRatio;  // set by the oscillator
    float leftGain, rightGain;        // from the zone's pan
    uint8_t wraps;                    // wraps from the loop end to the loop start so far, counted up to 3
    // Set by the renderer: the looped sound around the loop end, for the
    // first stream and the partner, as it runs on through a wrap (see
    // fillLoopSeams, voice_render.h); valid while seamed is true.
    bool seamed;
    int16_t seams[2][kLoopSeamLength];
    // Read, never used: a nearest or cubic pair's run loads past the
    // kernel's reach (up to four samples; the sample data's guards hold them
    // there, this does after the partner's seam).
    int16_t seamSlack[4];
};
