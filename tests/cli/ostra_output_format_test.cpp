// A "wav" output's format and gain through `ostra run`: the samples each
// format holds, the clipping warning, and the same bytes on every run.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"

namespace fs = std::filesystem;

namespace {

using cli_test::CliRun;
using cli_test::slurp;

// Runs the command-line host on small JSON patches and judges the exit status, the printed
// messages and the sound files it writes. pianoPatch builds the patch text, put stores it as
// p.json in a fresh directory, runOstra renders it and readAudio loads the result. The first test
// renders one float file without gain as a reference, then works out from it what each format and
// gain must hold, sample by sample. The second feeds in bad formats, gains and file names and
// expects a refusal that leaves no output directory.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The piano example's chords (peak 0.733) with `extra` in its output `file`.
std::string pianoPatch(const std::string& extra, const std::string& file = "out.wav") {
    // The J delimiter is needed because names such as osc.Left (mono) put a closing parenthesis
    // right before a quote, which would end a plain raw string. The text in extra lands just after
    // the file name's closing quote, so it has to be empty or start with a comma.
    return R"J({"sampleRate": 44100, "blockSize": 64, "seconds": 2.0,
 "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "/usr/share/sounds/sf2/TimGM6mb.sf2"}},
             "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": "on", "Quality": "High (sinc8)"}}},
 "wires": [["loader.Sample ID", "osc.Sample ID"]],
 "voices": {"count": 8, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate", "trigger": "osc.Trigger"},
 "midi": {"to": "voices", "notes": [[0.0, 60, 90, 0.8], [0.0, 64, 80, 0.8], [0.0, 67, 80, 0.8], [1.0, 72, 100, 0.8]]},
 "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": ")J" +
           file + "\"" + extra + "}]}";
}

struct Audio {
    int format = 0, channels = 0;
    std::vector<float> floats;  // float files
    std::vector<int> ints;      // PCM and FLAC, at full 32-bit scale
};

// A file that cannot be opened raises no error: it gives format 0, no channels and no samples, and
// the caller's checks on those values have to catch it.
Audio readAudio(const fs::path& p) {
    SF_INFO info{};
    SNDFILE* f = sf_open(p.string().c_str(), SFM_READ, &info);
    Audio a;
    if (!f) return a;
    a.format = info.format;
    a.channels = info.channels;
    // The samples are interleaved and sf_readf_ counts frames, so a stereo file of 100 frames
    // needs room for 200 values.
    const size_t n = size_t(info.frames * info.channels);
    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        a.floats.resize(n);
        sf_readf_float(f, a.floats.data(), info.frames);
    } else {
        a.ints.resize(n);
        sf_readf_int(f, a.ints.data(), info.frames);
    }
    sf_close(f);
    return a;
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct FormatCase {
    const char* format;  // as the patch names it, "" for none
    double gain;         // dB, 0 for none
    int major, subtype;  // libsndfile's reading of the file
    int bits;            // 0: float
    bool clips;          // a warning expected
};

}  // namespace

TEST(OstraOutputFormat, EachFormatHoldsTheGainedSamplesAndWarnsWhereItClips) {
    const fs::path dir = cli_test::freshDir("ostra-format", "formats");
    put(dir / "ref.json", pianoPatch(""));
    ASSERT_EQ(cli_test::runOstra(dir, "run ref.json --out ref --quiet").status, 0);
    const Audio ref = readAudio(dir / "ref" / "out.wav");
    // With an empty reference the sample loop below would run zero times and pass.
    ASSERT_FALSE(ref.floats.empty());
    const std::vector<FormatCase> cases = {
        {"", 0.0, SF_FORMAT_WAV, SF_FORMAT_FLOAT, 0, false},
        {"float", 6.0, SF_FORMAT_WAV, SF_FORMAT_FLOAT, 0, false},  // above 1.0, but a float file keeps it
        {"pcm16", 0.0, SF_FORMAT_WAV, SF_FORMAT_PCM_16, 16, false},
        {"pcm16", 6.0, SF_FORMAT_WAV, SF_FORMAT_PCM_16, 16, true},
        {"pcm24", -6.0, SF_FORMAT_WAV, SF_FORMAT_PCM_24, 24, false},
        {"pcm24", 6.0, SF_FORMAT_WAV, SF_FORMAT_PCM_24, 24, true},
        {"flac", 0.0, SF_FORMAT_FLAC, SF_FORMAT_PCM_24, 24, false},
        {"flac", 6.0, SF_FORMAT_FLAC, SF_FORMAT_PCM_24, 24, true},
    };
    for (const FormatCase& c : cases) {
        const std::string name = std::string(*c.format ? c.format : "default") + " " + std::to_string(c.gain);
        SCOPED_TRACE(name);
        std::string extra;
        // An empty format leaves the field out of the patch, which tests the default.
        if (*c.format) extra += std::string(R"(, "format": ")") + c.format + "\"";
        if (c.gain != 0.0) extra += R"(, "gain": )" + std::to_string(c.gain);
        const std::string file = std::string(c.format) == "flac" ? "out.flac" : "out.wav";
        put(dir / "p.json", pianoPatch(extra, file));
        const CliRun r = cli_test::runOstra(dir, "run p.json --out a");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(contains(r.err, "warning: p.json: " + file + ": peak "), c.clips) << r.err;
        if (c.clips) {
            EXPECT_TRUE(contains(r.err, std::string("above full scale; format \"") + c.format + "\" clips ")) << r.err;
            EXPECT_TRUE(contains(r.out, "\n1 warning\n")) << r.out;
            // Under --strict the same patch ends with status 1 where the plain run gave 0. It
            // writes to its own directory, so the files in a stay as they are for the checks
            // below.
            EXPECT_EQ(cli_test::runOstra(dir, "run p.json --out strict --strict --quiet").status, 1);
        } else {
            EXPECT_TRUE(contains(r.out, "\n0 warnings\n")) << r.out;
        }
        // The float file above full scale is pointed out, not warned of.
        EXPECT_EQ(contains(r.out, "note: " + file + ": peak "), c.bits == 0 && c.gain > 0.0) << r.out;
        const Audio a = readAudio(dir / "a" / file);
        EXPECT_EQ(a.format & SF_FORMAT_TYPEMASK, c.major);
        EXPECT_EQ(a.format & SF_FORMAT_SUBMASK, c.subtype);
        ASSERT_EQ(a.channels, 2);
        // 6 dB is a factor of about 1.995 and takes the 0.733 peak to about 1.46, past full scale;
        // -6 dB is about 0.501. The factor is narrowed to float so that the product is rounded in
        // single precision, because float files are compared exactly.
        const float gain = static_cast<float>(std::pow(10.0, c.gain / 20.0));
        size_t wrong = 0, clipped = 0;
        for (size_t i = 0; i < ref.floats.size(); ++i) {
            const float x = c.gain != 0.0 ? ref.floats[i] * gain : ref.floats[i];
            if (c.bits == 0) {
                // A missing sample counts as wrong and is not read, so a file that is too short
                // fails without an access past its end.
                wrong += i >= a.floats.size() || a.floats[i] != x;
                continue;
            }
            // Full scale is 2^(bits-1) - 1; beyond it the sample is cut.
            const double full = std::ldexp(1.0, c.bits - 1) - 1.0;
            // At 16 bits full is 32767, so 0.5 gives 16383.5, which lrint rounds to the even
            // 16384. The shift by 16 bits below makes that 1073741824, the scale sf_readf_int
            // delivers. The range is symmetric: -1.0 gives -32767.
            const double v = std::lrint(std::clamp(double(x), -1.0, 1.0) * full);
            clipped += std::fabs(x) > 1.0f;
            wrong += i >= a.ints.size() || a.ints[i] != static_cast<int>(std::ldexp(v, 32 - c.bits));
        }
        EXPECT_EQ(wrong, 0u);
        // Ties the table to the sound: a case marked as clipping needs at least one sample beyond
        // 1.0, and the others must have none.
        EXPECT_EQ(clipped > 0, c.clips);
        // No chunk with the time of writing (libsndfile's PEAK chunk), so
        // written again, even seconds later, it has the same bytes.
        EXPECT_FALSE(contains(slurp(dir / "a" / file).substr(0, 256), "PEAK"));
        ASSERT_EQ(cli_test::runOstra(dir, "run p.json --out b --quiet").status, 0);
        EXPECT_EQ(slurp(dir / "a" / file), slurp(dir / "b" / file));
        // The next case uses the same names, so nothing of this one may remain to be read in its
        // place.
        fs::remove_all(dir / "a");
        fs::remove_all(dir / "b");
        fs::remove_all(dir / "strict");
    }
    fs::remove_all(dir);
}

TEST(OstraOutputFormat, BadFormatOrGainNamesThePlace) {
    const fs::path dir = cli_test::freshDir("ostra-format", "bad");
    const struct {
        // Rows that give only two values keep out.wav; the others name a file whose ending
        // disagrees with the format.
        std::string extra, message, file = "out.wav";
    } cases[] = {
        {R"(, "format": "mp3")", R"(p.json: outputs[0].format: no format "mp3")"},
        {R"(, "format": 16)", "p.json: outputs[0].format: expected a string"},
        {R"(, "gain": 41)", "p.json: outputs[0].gain: value 41 is outside -120.0 to 40.0"},
        {R"(, "gain": "loud")", "p.json: outputs[0].gain: expected a number"},
        // The name says what the file is.
        {R"(, "format": "flac")", R"(p.json: outputs[0].wav: "out.wav" would hold FLAC ("format": "flac"): name it .flac)"},
        {R"(, "format": "pcm16")", R"(p.json: outputs[0].wav: "out.Flac" would hold a WAV file: give "format": "flac", or name it .wav)", "out.Flac"},
        {"", R"(p.json: outputs[0].wav: "out.flac" would hold a WAV file)", "out.flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra + " " + c.file);
        put(dir / "p.json", pianoPatch(c.extra, c.file));
        const CliRun r = cli_test::runOstra(dir, "run p.json --out out");
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // The refusal has to come before the output directory is made. As no row may leave one
        // behind, all can use the same name.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    // Only a "wav" output has them.
    put(dir / "p.json", R"({"modules": {"s": {"plugin": "qv midi on off"}},
 "outputs": [{"pin": "s.MIDI Out", "log": "m.txt", "gain": -6}]})");
    // A gain of -6 lies inside the allowed range, so only the kind of output can be the reason for
    // this refusal.
    const CliRun r = cli_test::runOstra(dir, "run p.json --out out");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, R"(p.json: outputs[0].gain: only a "wav" output has a gain)")) << r.err;
    fs::remove_all(dir);
}
