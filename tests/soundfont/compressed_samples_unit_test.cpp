// SF3 decoding at load: headers rewritten to decoded positions, and every
// way a compressed sample is refused (its bit stays, so it yields no voice)
// while the rest of the font is kept. Also the RIFF pad-byte rule that SF3
// files need.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include "common/le.h"
#include "modules/soundfont/compressed_samples.h"
#include "modules/soundfont/soundfont_file.h"
#include "testkit/ogg_pages.h"
#include "testkit/process_memory.h"
#include "testkit/sf3_fixture_data.h"
#include "tests/soundfont/sf2_builder.h"
#include "tests/support/sf3_reference.h"

using namespace sf2test;

namespace {

Bytes streamA() { return Bytes(std::begin(ostra::test::kSf3StreamA), std::end(ostra::test::kSf3StreamA)); }
Bytes streamB() { return Bytes(std::begin(ostra::test::kSf3StreamB), std::end(ostra::test::kSf3StreamB)); }
constexpr uint32_t kFramesA = 2400, kFramesB = 1600;  // tones A and B of the fixture

using ostra::test::withGranule;
size_t lastPage(const Bytes& s) { return ostra::test::lastOggPage(s); }

// The fields checked here, as aligned copies of the packed record's.
struct Header {
    uint32_t dwStart, dwEnd, dwStartloop, dwEndloop;
    uint16_t sfSampleType;
    std::string name;
};
Header header(const SoundfontFile& f, uint32_t i) {
    const sf2::SampleHeader& h = *f.sampleHeader(i);
    return {h.dwStart, h.dwEnd, h.dwStartloop, h.dwEndloop, h.sfSampleType, std::string(h.achSampleName, 20)};
}

// A font whose smpl chunk is the given streams back to back, one compressed
// mono sample per stream (loop 100..1000 from its start), plus extra headers.
struct Sf3 {
    std::vector<Bytes> streams;
    std::vector<Sample> extra;
    Bytes build() const {
        Sf2Builder b;
        Records r;
        uint32_t at = 0;
        for (const Bytes& s : streams) {
            b.samples.push_back({"c", at, at + static_cast<uint32_t>(s.size()), 100, 1000, 44100, 69, 0, 0, 0x11});
            at += static_cast<uint32_t>(s.size());
        }
        for (const Sample& s : extra) b.samples.push_back(s);
        r = b.records();
        r.smpl.clear();
        for (const Bytes& s : streams) r.smpl.insert(r.smpl.end(), s.begin(), s.end());
        return Sf2Builder::assemble(r);
    }
};

TEST(CompressedSamples, DecodeIntoAnSf2Layout) {
    const Bytes a = streamA(), b = streamB();
    const Bytes bytes = Sf3{{a, b}, {}}.build();
    SoundfontFile f;
    ASSERT_EQ(f.loadMemory(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(f.loadAllSamples(), SoundfontFile::SamplesRead::Ok);
    ASSERT_EQ(f.shdrCount, 3u);
    const Header ha = header(f, 0);
    const Header hb = header(f, 1);
    EXPECT_EQ(ha.sfSampleType, 1);  // the compressed bit is cleared once decoded
    EXPECT_EQ(hb.sfSampleType, 1);
    // Decoded positions: A first, 46 zero samples, then B.
    EXPECT_EQ(ha.dwStart, 0u);
    EXPECT_EQ(ha.dwEnd, kFramesA);
    EXPECT_EQ(ha.dwStartloop, 100u);
    EXPECT_EQ(ha.dwEndloop, 1000u);
    EXPECT_EQ(hb.dwStart, kFramesA + kDecodedSamplePad);
    EXPECT_EQ(hb.dwEnd, hb.dwStart + kFramesB);
    EXPECT_EQ(hb.dwStartloop, hb.dwStart + 100);
    EXPECT_EQ(hb.dwEndloop, hb.dwStart + 1000);
    EXPECT_EQ(f.sampleCount, kFramesA + kFramesB + 2 * kDecodedSamplePad);
    const int16_t* s = f.sampleData();
    ASSERT_NE(s, nullptr);
    // Guard samples before, pads after each sample: silence.
    for (uint32_t i = 1; i <= kSampleGuardSamples; ++i) EXPECT_EQ(s[-static_cast<int>(i)], 0);
    for (uint32_t i = 0; i < kDecodedSamplePad + kSampleGuardSamples; ++i) EXPECT_EQ(s[hb.dwEnd + i], 0) << i;
    for (uint32_t i = 0; i < kDecodedSamplePad; ++i) EXPECT_EQ(s[ha.dwEnd + i], 0) << i;
    // The tones themselves, within the codec's error (-30 dB at the fixture's quality 0.3).
    for (const auto& [at, tone] : {std::pair{ha.dwStart, ostra::test::Sf3Tones::a()},
                                   std::pair{hb.dwStart, ostra::test::Sf3Tones::b()}}) {
        double error = 0, signal = 0;
        for (size_t i = 0; i < tone.size(); ++i) {
            error += std::pow(double(s[at + i]) - tone[i], 2);
            signal += double(tone[i]) * tone[i];
        }
        EXPECT_LT(std::sqrt(error / signal), 0.05) << at;
    }
}

// The font's records as read, before anything is decoded.
std::unique_ptr<SoundfontFile> undecoded(const Sf3& font) {
    auto f = std::make_unique<SoundfontFile>();
    const Bytes bytes = font.build();
    EXPECT_EQ(f->loadMemory(bytes.data(), bytes.size()), 0);
    return f;
}

TEST(CompressedSamples, RefusedStreamsKeepTheirBitAndTheRestDecodes) {
    const Bytes a = streamA();
    Bytes truncated = a;
    truncated.resize(lastPage(a));                  // the last page is gone
    Bytes damaged = a;
    damaged[damaged.size() / 2] ^= 0x21;            // a page checksum fails
    const Bytes notOgg(900, 0x55);
    constexpr uint64_t kBoth = kFramesB + kFramesA + 2 * kDecodedSamplePad;  // B and A with their pads
    const struct {
        const char* name;
        Bytes stream;
        DecodeLimits limits;
    } cases[] = {
        {"claims more than the sample limit", withGranule(a, kMaxDecodedSampleFrames + 1), {}},
        {"claims more than a smaller limit", a, {kFramesA - 1, kMaxDecodedFontSamples}},
        // A smaller claim trims the last page's samples (Vorbis' own rule);
        // a claim the earlier pages already pass is refused.
        {"decodes to more than it claims", withGranule(a, 200), {}},
        {"decodes to less than it claims", withGranule(a, kFramesA + 300), {}},
        {"ends without its last page", truncated, {}},
        {"damaged page", damaged, {}},
        {"not an Ogg stream", notOgg, {}},
        {"past the font's total", a, {kMaxDecodedSampleFrames, kBoth + 2 * kSampleGuardSamples - 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused stream second, between two good ones.
        auto f = undecoded(Sf3{{streamB(), c.stream, streamB()}, {}});
        f->loadAllSamples(c.limits);
        const Header refused = header(*f, 1);
        EXPECT_EQ(refused.sfSampleType, 0x11);
        EXPECT_EQ(header(*f, 0).sfSampleType, 1);
        EXPECT_EQ(header(*f, 0).dwEnd, kFramesB);
        // The third still decodes (past the total: B still fits after A's refusal).
        const Header last = header(*f, 2);
        EXPECT_EQ(last.sfSampleType, 1);
        EXPECT_EQ(last.dwEnd - last.dwStart, kFramesB);
        // The refused sample's slot, if it has one, is silence.
        const int16_t* s = f->sampleData();
        ASSERT_NE(s, nullptr);
        for (uint32_t i = header(*f, 0).dwEnd; i < last.dwStart; ++i) ASSERT_EQ(s[i], 0) << i;
    }
}

// A stream's length counted from its packets is what the decoder yields,
// whatever its last page claims, and fails where the decoder finds a hole.
TEST(CompressedSamples, CountedLengthIsWhatTheDecoderYields) {
    const Bytes a = streamA();
    Bytes truncated = a;
    truncated.resize(lastPage(a));
    Bytes damaged = a;
    damaged[damaged.size() / 2] ^= 0x21;
    for (const Bytes& s : {a, streamB(), withGranule(a, 200), withGranule(a, kFramesA - 300), withGranule(a, kFramesA + 300),
                           withGranule(a, kMaxDecodedSampleFrames), truncated, damaged}) {
        std::vector<int16_t> out(kFramesA * 2);
        const int64_t decoded = decodeVorbisSample(s.data(), s.size(), out.data(), out.size());
        EXPECT_EQ(countedVorbisFrames(s.data(), s.size()), decoded) << "claim " << claimedVorbisFrames(s.data(), s.size());
    }
    EXPECT_EQ(countedVorbisFrames(a.data(), a.size()), kFramesA);
}

#if defined(__linux__)
using testkit::residentBytes;

// 32 copies of one short stream, each claiming 2^24 samples: the claims
// only bound the decode, so the font takes what the streams yield (a few
// thousand samples each, refused as short), not 32 x 32 MiB.
TEST(CompressedSamples, MemoryFollowsWhatStreamsDecodeToNotWhatTheyClaim) {
    const Bytes liar = withGranule(streamA(), kMaxDecodedSampleFrames);
    const auto f = undecoded(Sf3{std::vector<Bytes>(32, liar), {}});
    const uint64_t before = residentBytes();
    f->loadAllSamples();
    EXPECT_LT(residentBytes() - std::min(before, residentBytes()), uint64_t{64} << 20);
    // Each short of its claim (the last one past the font's total besides).
    EXPECT_EQ(f->refusals().total(), 32u);
    EXPECT_GE(f->refusals().damaged, 31u);
    EXPECT_EQ(header(*f, 31).sfSampleType, 0x11);
}
#endif

// A million headers over distinct spans of one tiny stream: the file reads
// them as records, and a preset decodes only what its zones name.
TEST(CompressedSamples, DecodeWorkIsBoundedByWhatTheZonesName) {
    Sf3 font{{streamA()}, {}};
    const uint32_t a = static_cast<uint32_t>(streamA().size());
    for (uint32_t i = 0; i < 100000; ++i) font.extra.push_back({"span", i % 64, a - i / 64 % 64, 100, 1000, 44100, 69, 0, 0, 0x11});
    const auto f = undecoded(font);
    ASSERT_EQ(f->shdrCount, 100002u);
    const uint64_t decodedBefore = SoundfontFile::samplesDecoded();
    std::mutex lock;
    ASSERT_EQ(f->decodeSamples({0, 5, 7}, lock), SoundfontFile::SamplesRead::Ok);
    // Sample 0 decodes; the spans 5 and 7 cut the stream, so they fail, but
    // nothing else is even tried.
    EXPECT_EQ(SoundfontFile::samplesDecoded() - decodedBefore, kFramesA);
    EXPECT_EQ(header(*f, 0).sfSampleType, 1);
    EXPECT_EQ(f->refusals().total(), 2u);
    EXPECT_EQ(header(*f, 100).sfSampleType, 0x11);
}

// Headers naming long spans that do not start where a stream starts are
// refused from their first bytes: their spans are never read whole.
TEST(CompressedSamples, SpansThatStartNoStreamAreRefusedUnread) {
    Sf3 font{{streamA()}, {}};
    const uint32_t a = static_cast<uint32_t>(streamA().size());
    for (uint32_t k = 1; k <= 1000; ++k) font.extra.push_back({"tail", k, a, 100, 1000, 44100, 69, 0, 0, 0x11});
    const auto f = undecoded(font);
    std::vector<uint32_t> all(f->shdrCount);
    for (uint32_t i = 0; i < f->shdrCount; ++i) all[i] = i;
    const uint64_t before = SoundfontFile::sampleBytesRead();
    std::mutex lock;
    ASSERT_EQ(f->decodeSamples(all, lock), SoundfontFile::SamplesRead::Ok);
    // The one real stream, and the first bytes of each span.
    EXPECT_LE(SoundfontFile::sampleBytesRead() - before, a + 1001 * 64);
    EXPECT_EQ(header(*f, 0).sfSampleType, 1);
    EXPECT_EQ(f->refusals().damaged, 1000u);
}

// Raw samples beside compressed ones keep their data and positions; ROM
// samples and spans outside the data are left alone.
TEST(CompressedSamples, MixedFontsKeepTheirRawSamples) {
    Sf3 font{{streamA()}, {}};
    const uint32_t rawEnd = static_cast<uint32_t>(streamA().size() / 2);
    font.extra = {{"raw", 10, 200, 20, 190, 44100, 60, 0, 0, 1},
                  {"rom", 0, 100, 10, 90, 44100, 60, 0, 0, 0x8011},
                  {"outside", 0xFFFF0000u, 0xFFFF0100u, 0, 0, 44100, 60, 0, 0, 0x11}};
    auto f = undecoded(font);
    const Bytes a = streamA();
    std::vector<int16_t> before(rawEnd);
    std::memcpy(before.data(), a.data(), before.size() * 2);
    f->loadAllSamples();
    const Header c = header(*f, 0);
    EXPECT_EQ(c.sfSampleType, 1);
    EXPECT_EQ(c.dwStart, rawEnd);  // after the raw data
    EXPECT_EQ(c.dwEndloop, rawEnd + 1000);
    EXPECT_EQ(header(*f, 1).dwStart, 10u);
    EXPECT_EQ(header(*f, 1).dwEnd, 200u);
    EXPECT_EQ(std::memcmp(f->sampleData(), before.data(), before.size() * 2), 0);
    EXPECT_EQ(header(*f, 2).sfSampleType, 0x8011);
    EXPECT_EQ(header(*f, 3).sfSampleType, 0x11);
}

// Every compressed sample of Debian's SF3 fonts decodes, well inside the
// limits (the figures behind them: compressed_samples.h).
TEST(DebianSf3Fonts, EverySampleDecodesWithinTheLimits) {
    for (const char* font : {"/usr/share/sounds/sf3/FluidR3Mono_GM.sf3", "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"}) {
        SCOPED_TRACE(font);
        ASSERT_TRUE(std::filesystem::exists(font)) << "run tools/setup-debian.sh";
        SoundfontFile f;
        ASSERT_EQ(f.load(ostra::platform::fromUtf8(font)), 0);
        ASSERT_EQ(f.loadAllSamples(), SoundfontFile::SamplesRead::Ok);
        ASSERT_GT(f.shdrCount, 1000u);
        uint32_t longest = 0;
        for (uint32_t i = 0; i + 1 < f.shdrCount; ++i) {
            const Header h = header(f, i);
            ASSERT_EQ(h.sfSampleType & (kSampleCompressed | kSampleRom), 0) << h.name;
            ASSERT_LT(h.dwStart, h.dwEnd);
            ASSERT_LE(h.dwEnd, f.sampleCount);
            longest = std::max(longest, h.dwEnd - h.dwStart);
        }
        EXPECT_LT(longest, kMaxDecodedSampleFrames / 16);
        EXPECT_LT(f.sampleCount, kMaxDecodedFontSamples / 4);
    }
}

// A file with no compressed sample is read exactly as before.
TEST(CompressedSamples, Sf2FontsAreLeftAlone) {
    const Bytes bytes = basicFont().build();
    SoundfontFile f;
    ASSERT_EQ(f.loadMemory(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(f.loadAllSamples(), SoundfontFile::SamplesRead::Ok);
    EXPECT_EQ(f.sampleCount, 400u);
    EXPECT_EQ(std::memcmp(f.shdr.get(), basicFont().records().shdr.data(), f.shdrCount * sf2::kShdrRecordSize), 0);
    EXPECT_EQ(f.sampleData()[399], 3990);
}

// An odd-sized chunk without its pad byte: the next chunk is found where the
// writer put it when the padded position holds no plausible header.
TEST(RiffPadByte, MissingPadIsToleratedWhenItIsTheOnlyFlaw) {
    Bytes phdr;
    for (uint16_t i = 0; i < 3; ++i) sf2::append(phdr, sf2::PresetHeader{"P", i});
    const auto unpadded = [](const char* id, const Bytes& data) {
        Bytes b;
        putId(b, id);
        put32(b, static_cast<uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    const Bytes odd(7, 'x');
    const Bytes pdta = list("pdta", chunk("phdr", phdr));
    const struct {
        const char* name;
        Bytes body;
    } cases[] = {
        {"padded odd chunk", cat({chunk("junk", odd), pdta})},
        {"unpadded odd chunk", cat({unpadded("junk", odd), pdta})},
        {"unpadded odd list", cat({unpadded("LIST", cat({Bytes{'s', 'd', 't', 'a'}, unpadded("smpl", Bytes(5, 1))})), pdta})},
        {"unpadded odd chunk inside pdta", list("pdta", cat({unpadded("junk", odd), chunk("phdr", phdr)}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = list("sfbk", c.body, "RIFF");
        SoundfontFile f;
        ASSERT_EQ(f.loadMemory(bytes.data(), bytes.size()), 0);
        EXPECT_EQ(f.phdrCount, 3u);
    }
}

}  // namespace
