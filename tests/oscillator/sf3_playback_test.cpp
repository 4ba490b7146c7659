// SF3 fonts through the built library: compressed samples decoded at load
// play as the same samples would from an SF2 font, a damaged stream yields
// no voice while the rest of the font plays, and the committed fixture gives
// the digest that the Windows driver checks too.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/le.h"
#include "tests/oscillator/sample_player_fixture.h"
#include "tests/support/sf3_reference.h"
#include "tests/support/vorbis_encode.h"

using namespace osctest;

namespace {

constexpr int32_t kFrames = 64;
constexpr int kBlocks = 200;  // 12800 samples: tone A wraps its loop ten times

std::vector<float> play(int32_t id, int32_t quality, float pitch) {
    auto osc = makeOscillator(id, {.quality = quality, .pitch = pitch});
    std::vector<float> out;
    for (int b = 0; b < kBlocks; ++b) {
        osc->processBlock(kFrames);
        const auto left = osc->outputSamples(OscPin::LeftMono, kFrames);
        out.insert(out.end(), left.begin(), left.end());
    }
    return out;
}

double rms(const std::vector<float>& v, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
    return std::sqrt(s / double(to - from));
}

int risingCrossings(const std::vector<float>& v) {
    int n = 0;
    for (size_t i = 1; i < v.size(); ++i) n += v[i - 1] < 0 && v[i] >= 0;
    return n;
}

struct Loaded {
    std::unique_ptr<ostra::host::AudioModule> loader = makeLoader();
    int32_t id = -1;
    Loaded(const std::string& name, int32_t program) { id = loadOn(*loader, name, 0, program); }
};

TEST(Sf3Font, PlaysAsTheSameSamplesInSf2Form) {
    using T = ostra::test::Sf3Tones;
    const auto streamA = ostra::test::encodeVorbis(T::a(), 44100, 0.5f);
    const auto streamB = ostra::test::encodeVorbis(T::b(), 44100, 0.5f);
    ASSERT_GT(streamA.size(), 100u);
    ostra::test::sf3Font(streamA, streamB).write(fontFolder() / "tones.sf3");
    ostra::test::sf3TwinSf2().write(fontFolder() / "tones.sf2");
    struct Tone {
        int32_t program;
        uint32_t period;
    };
    for (const Tone tone : {Tone{0, T::kPeriodA}, Tone{2, T::kPeriodB}}) {
        const Loaded sf3("tones.sf3", tone.program), sf2("tones.sf2", tone.program);
        ASSERT_GE(sf3.id, 0);
        ASSERT_GE(sf2.id, 0);
        for (int32_t quality : {0, 4, 8}) {
            for (float pitch : {0.5f, 0.5f + 0.0587f}) {
                SCOPED_TRACE(testing::Message() << "program " << tone.program << " quality " << quality << " pitch " << pitch);
                const auto compressed = play(sf3.id, quality, pitch);
                const auto plain = play(sf2.id, quality, pitch);
                const size_t n = plain.size();
                // The looped tone sounds to the end in both forms.
                ASSERT_GT(rms(plain, n - 640, n), 0.03);
                std::vector<float> error(n);
                for (size_t i = 0; i < n; ++i) error[i] = compressed[i] - plain[i];
                // Within the codec's error everywhere, before and after the
                // loop wraps: about -40 dB at this quality; a loop point off
                // by one period's fraction would give -10 dB or worse.
                for (size_t from = 0; from < n; from += 1280) {
                    EXPECT_LT(rms(error, from, from + 1280), 0.02 * rms(plain, from, from + 1280)) << "at " << from;
                }
                // The same pitch: as many periods as the SF2 form plays.
                EXPECT_NEAR(risingCrossings(compressed), risingCrossings(plain), 1);
                if (pitch == 0.5f) {
                    EXPECT_NEAR(risingCrossings(compressed), double(n) / tone.period, 1.5);
                }
            }
        }
    }
}

TEST(Sf3Font, FixtureGivesThePinnedDigestAndItsDamagedStreamNoVoice) {
    const auto folder = fontFolder() / "sf3-reference";
    std::filesystem::create_directories(folder);
    const auto r = ostra::test::renderSf3Fixture(ostra::test::pluginLibrary(), folder);
    ASSERT_GE(r.sampleId, 0);
    EXPECT_EQ(r.damagedNonZero, 0);
    EXPECT_EQ(r.audio, ostra::test::kSf3FixtureDigest) << std::hex << r.audio;
}

// A sample typed compressed (0x10) whose data is not a valid stream never
// plays as raw 16-bit data, whatever the file's name; the font's other
// samples play. The SF3 data itself also reads when a writer padded it.
TEST(Sf3Font, CompressedTypeNeverPlaysAsRawData) {
    tinysf2::Font f;
    f.data.assign(2000, 0);
    for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<int16_t>((i * 7919u) % 60000u - 30000);
    f.samples = {{100, 900, 200, 800, 44100, 69, 0, 0x11}, {1000, 1900, 1100, 1800, 44100, 69, 0, 1}};
    f.instruments = {{{tinysf2::gen(54, 1), tinysf2::gen(53, 0)}}, {{tinysf2::gen(54, 1), tinysf2::gen(53, 1)}}};
    f.write(fontFolder() / "typed-compressed.sf2");
    const Loaded noise("typed-compressed.sf2", 0), plain("typed-compressed.sf2", 1);
    ASSERT_GE(noise.id, 0);
    const auto silent = play(noise.id, 8, 0.5f);
    EXPECT_EQ(rms(silent, 0, silent.size()), 0.0);
    const auto sounding = play(plain.id, 8, 0.5f);
    EXPECT_GT(rms(sounding, 0, 640), 0.1);

    // The fixture as written (no pad byte after its odd "smpl" chunk), and
    // with the pad byte that RIFF asks for: both play alike.
    const auto fixture = ostra::test::sf3Fixture();
    ASSERT_EQ(fixture.compressedData.size() % 2, 1u) << "the fixture must have an odd smpl chunk";
    tinysf2::Bytes padded = fixture.build();
    const auto add32 = [&padded](size_t at, uint32_t add) { ostra::le::put32(&padded[at], ostra::le::get32(&padded[at]) + add); };
    // RIFF size at 4, the "sdta" list's size at 16, its "smpl" data from 32.
    padded.insert(padded.begin() + 32 + static_cast<long>(fixture.compressedData.size()), 0);
    add32(4, 1);
    add32(16, 1);
    std::ofstream(fontFolder() / "fixture-padded.sf3", std::ios::binary)
        .write(reinterpret_cast<const char*>(padded.data()), static_cast<std::streamsize>(padded.size()));
    fixture.write(fontFolder() / "fixture.sf3");
    const Loaded withPad("fixture-padded.sf3", 0), withoutPad("fixture.sf3", 0);
    ASSERT_GE(withPad.id, 0);
    ASSERT_GE(withoutPad.id, 0);
    const auto a = play(withPad.id, 0, 0.5f), b = play(withoutPad.id, 0, 0.5f);
    EXPECT_GT(rms(a, 0, 640), 0.03);
    EXPECT_EQ(a, b);
}

}  // namespace
