// SF3 fonts: the SoundFont 2 layout with each sample's data compressed as
// Ogg Vorbis (sample type bit kSampleCompressed). The file reader decodes a
// compressed sample when a patch's zones first reach it (soundfont_file.h),
// into the font's 16-bit sample array laid out as an SF2 would have it, and
// rewrites its header to point there; the players never see compressed data.
//
// In a compressed sample's header, dwStart and dwEnd are byte offsets into
// the "smpl" chunk (the stream is [dwStart, dwEnd)), and dwStartloop and
// dwEndloop count decoded samples from the sample's first one. After
// decoding, all four are absolute positions in the decoded array, and the
// compressed bit is cleared. A sample that cannot be decoded keeps the bit
// and yields no voice; the rest of the font plays. A stream must be mono and
// decode to exactly the sample count its last page claims (its granule
// position): a damaged page, a missing end or a longer stream fail it.
//
// Decoding runs inside the store's load, on the thread that asks it to load,
// outside the store's lock, never at note time; a batch of 16 streams or
// more is shared out among up to 8 threads (the loading one among them),
// each stream into its own buffer, so the result does not depend on the
// thread count. Claims are checked against the limits below before anything
// is decoded, and only bound what a stream may decode to: memory grows with
// the samples a stream really yields.
//
// This file knows streams and limits only; where the samples go is the
// file reader's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint16_t kSampleCompressed = 0x10;

// Largest sample, in decoded samples, that a compressed sample may claim or
// decode to. The largest in Debian's SF3 fonts is 632 869 ("Piano MF A0(L)"
// of MuseScore_General_Lite; FluidR3Mono_GM's is 573 300): 2^24 allows 26x
// that, 6 minutes at 44.1 kHz, 32 MiB decoded.
constexpr uint32_t kMaxDecodedSampleFrames = 1u << 24;
// Largest decoded sample array of one font, pad and raw samples included:
// 2^29 samples, 1 GiB. MuseScore_General_Lite decodes to 107.8 million
// samples (206 MiB), FluidR3Mono_GM to 62.2 million. Samples past the bound
// are refused (no voice), the ones before it play.
constexpr uint64_t kMaxDecodedFontSamples = uint64_t{1} << 29;
// Zero samples after each decoded sample, as SoundFont 2 files keep them.
constexpr uint32_t kDecodedSamplePad = 46;

// Decodes one Ogg Vorbis stream of mono audio into out (room for maxFrames
// samples). Returns the number of samples decoded, or -1 when the stream is
// damaged, not mono, or decodes to more than maxFrames; *written is then
// how many samples it wrote before it failed.
int64_t decodeVorbisSample(const uint8_t* data, size_t size, int16_t* out, size_t maxFrames, size_t* written = nullptr);

// Whether a stream holds whole Ogg pages from its first byte to its last,
// each with a good checksum, numbered without a gap, of one mono Vorbis
// stream: what can be told without decoding (a tool's check; the decoder
// finds the same faults and more).
bool vorbisStreamLooksWhole(const uint8_t* data, size_t size);

// The sample count that a stream's last page claims (its granule position),
// or -1 when the stream does not end with a whole Ogg page.
int64_t claimedVorbisFrames(const uint8_t* data, size_t size);

// The sample count a mono stream decodes to, from its packets' block sizes
// alone (no synthesis: a few per cent of a decode), or -1 when its pages or
// headers are broken: for a tool that tells which streams the decoder
// refuses for a length other than their claim. A packet whose audio data
// the decoder cannot read is counted all the same.
int64_t countedVorbisFrames(const uint8_t* data, size_t size);

struct DecodeLimits {
    uint64_t sampleFrames = kMaxDecodedSampleFrames;
    uint64_t fontSamples = kMaxDecodedFontSamples;
};

// One stream to decode, and what became of it.
struct CompressedStream {
    std::vector<uint8_t> bytes;  // the stream, as read from the file
    uint64_t claim = 0;          // what its last page claims (claimStreams)
    int16_t* out = nullptr;      // where it decodes, room for claim samples (the caller's)
    enum Result : uint8_t { Pending, Decoded, Damaged, TooLong, OverBudget } result = Pending;
};

// Each stream's claim; a stream without one, or claiming more than
// limits.sampleFrames, is refused (Damaged, TooLong).
void claimStreams(std::vector<CompressedStream>& streams, const DecodeLimits& limits = {});
// Decodes every pending stream that has an out: Decoded when it yields
// exactly its claim, else Damaged with what it wrote set back to zero. A
// claim only bounds the decode: the pages of out that a stream does not
// reach are never written.
void decodeStreams(std::vector<CompressedStream>& streams);
