// The wave recorder driven through the built library: takes of whole cycles,
// the files they become (read back with libsndfile, as any audio tool would
// read them), the preview loop, and what happens when a file cannot be
// written.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numbers>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/le.h"
#include "host/audio_module.h"
#include "host/library.h"
#include "host/records.h"
#include "modules/recorder/recorder_pins.h"
#include "testkit/process_memory.h"

namespace {

namespace fs = std::filesystem;
using ostra::host::AudioModule;
using ostra::host::HostSettings;
using ostra::host::Library;

using Pin = ostra::recorder::WaveRecorder3Pin::Id;
using enum Pin;
constexpr int32_t kStoreSize = 3840001;

const Library& library() {
    static Library lib(OSTRA_PLUGIN_PATH);
    return lib;
}

struct Settings {
    float timeLimit = 441.0f;  // 100-sample cycles at 44100 Hz
    int32_t mulFs = 1;
    int32_t mulLoop = 4;
    int32_t format = 1;  // 32-bit float, read back exactly
    int32_t preview = 0;
    const char* fileName = "take";  // null: the list's default
};

// A recorder with its own temporary folder, which the host resolves names in.
class Recorder {
public:
    Recorder(const fs::path& folder, float sampleRate = 44100.0f, int32_t blockSize = 64)
        : module(library(), "Wave Recorder3", hostSettings(folder, sampleRate, blockSize)), block(blockSize) {}

    void set(const Settings& s) {
        module.queueFloat(TimeLimit, s.timeLimit);
        module.queueInt(MulFs, s.mulFs);
        module.queueInt(MulLoop, s.mulLoop);
        module.queueInt(Format, s.format);
        module.queueInt(Preview, s.preview);
        if (s.fileName) module.queueText(FileName, s.fileName);
    }
    // Settings go in a block of their own, after the host's first-block
    // defaults and initial output values.
    void start(const Settings& s) {
        set(s);
        runSilence(1);
    }
    void arm() { module.queueInt(On, 1); }
    void switchOff() { module.queueInt(On, 0); }

    // Feeds the samples block by block (queued events go with the first
    // block) and returns what came out of "Output".
    std::vector<float> run(const std::vector<float>& samples) {
        std::vector<float> out;
        out.reserve(samples.size());
        for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(block)) {
            const auto n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(block), samples.size() - at));
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, module.input(Input));
            module.processBlock(n);
            const auto o = module.outputSamples(Output, n);
            out.insert(out.end(), o.begin(), o.end());
        }
        return out;
    }
    std::vector<float> runSilence(int32_t frames) { return run(std::vector<float>(static_cast<size_t>(frames), 0.0f)); }

    float last(Pin pin) const {
        const auto v = records.lastFloat(pin);
        return v ? *v : std::numeric_limits<float>::quiet_NaN();
    }
    std::vector<float> sent(Pin pin) const {
        std::vector<float> values;
        for (const auto& r : records.valuesOf(pin)) {
            float v;
            std::memcpy(&v, r.bytes.data(), sizeof v);
            values.push_back(v);
        }
        return values;
    }

    // Arms and returns the "Written" value arming gave; an unchanged value
    // is not sent again.
    float armedWritten() {
        const std::vector<float> before = sent(Written);
        arm();
        runSilence(1);
        const std::vector<float> after = sent(Written);
        if (after.size() > before.size()) return after[before.size()];
        return before.empty() ? 0.0f : before.back();
    }

    AudioModule module;
    ostra::host::Records records{module};

private:
    static HostSettings hostSettings(const fs::path& folder, float sampleRate, int32_t blockSize) {
        HostSettings s;
        s.sampleRate = sampleRate;
        s.maxBlockSize = blockSize;
        s.baseFolder = folder;
        return s;
    }
    int32_t block;
};

struct WavFile {
    bool opened = false;
    SF_INFO info{};
    std::vector<float> floats;   // 32-bit float files
    std::vector<short> shorts;   // 16-bit files, as stored
};

WavFile readWav(const fs::path& path) {
    WavFile w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
    if (!f) return w;
    w.opened = true;
    const auto frames = static_cast<size_t>(w.info.frames);
    if ((w.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
        w.shorts.resize(frames);
        w.shorts.resize(static_cast<size_t>(sf_readf_short(f, w.shorts.data(), w.info.frames)));
    } else {
        w.floats.resize(frames);
        w.floats.resize(static_cast<size_t>(sf_readf_float(f, w.floats.data(), w.info.frames)));
    }
    sf_close(f);
    return w;
}

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return ostra::le::get32(b.data() + at); }
uint32_t le16(const std::vector<uint8_t>& b, size_t at) { return ostra::le::get16(b.data() + at); }

// A sine of 100-sample cycles that starts positive: its first rising
// crossing is at sample 100.
std::vector<float> sineFromPositive(size_t frames) {
    std::vector<float> s(frames);
    for (size_t k = 0; k < frames; ++k)
        s[k] = static_cast<float>(std::sin(2.0 * std::numbers::pi * (static_cast<double>(k) + 0.5) / 100.0));
    return s;
}

// A square wave of the given period that starts negative.
std::vector<float> square(size_t frames, size_t period, float level) {
    std::vector<float> s(frames);
    for (size_t k = 0; k < frames; ++k) s[k] = (k / (period / 2)) % 2 == 0 ? -level : level;
    return s;
}

class WaveRecorderTest : public testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        folder = fs::temp_directory_path() /
                 ("ostra-recorder-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The 300-sample take of sineFromPositive with the default settings.
    void recordSineTake(Recorder& r, const Settings& s = {}) {
        r.start(s);
        r.arm();
        r.run(sineFromPositive(640));
    }

    fs::path folder;
};

TEST_F(WaveRecorderTest, TakesWholeCyclesFromTheFirstRisingCrossing) {
    Recorder r(folder);
    // The host hands buffers over before activate, as a real host does.
    ASSERT_FALSE(r.module.isActive());
    EXPECT_EQ(r.module.assignResults().at(Input), 0);
    EXPECT_EQ(r.module.assignResults().at(Output), 0);

    r.start({});
    const size_t before = r.sent(Written).size();
    r.arm();
    const std::vector<float> sine = sineFromPositive(640);
    r.run({sine.begin(), sine.begin() + 64});
    // Armed: seconds to the hard limit (100 + 400 samples), then counting down.
    const std::vector<float> written = r.sent(Written);
    ASSERT_EQ(written.size(), before + 2);
    EXPECT_FLOAT_EQ(written[before], 500.0f / 44100.0f);
    EXPECT_FLOAT_EQ(written[before + 1], 436.0f / 44100.0f);
    EXPECT_EQ(r.last(FsSpl), -1.0f);
    EXPECT_EQ(r.last(Spl), 0.0f);

    // The first crossing (sample 100) starts the take; the crossing at 400
    // reaches the minimum of 400 samples counted from arming and ends it.
    r.run({sine.begin() + 64, sine.end()});
    EXPECT_EQ(r.last(Written), 0.0f);
    r.switchOff();
    r.runSilence(64);
    EXPECT_FLOAT_EQ(r.last(FsSpl), 3.0f);
    EXPECT_EQ(r.last(Spl), 300.0f);
    EXPECT_FLOAT_EQ(r.last(Written), 300.0f / 44100.0f);

    const WavFile wav = readWav(folder / "take.wav");
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(wav.info.channels, 1);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(wav.floats, std::vector<float>(sine.begin() + 100, sine.begin() + 400));
    // Without preview the module goes back to sleep.
    EXPECT_TRUE(r.module.askedToSleepInLastBlock());
}

struct LengthCase {
    const char* name;
    float timeLimit;
    int32_t mulFs;
    int32_t mulLoop;
    int64_t hardLimit;   // period + minimum, in samples
    int32_t silentTake;  // samples of a take of silence; -1: beyond the store
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }


class LengthTest : public WaveRecorderTest, public testing::WithParamInterface<LengthCase> {};

// Silence never crosses zero, so the take ends at the hard limit with one
// sample more than period + minimum.
TEST_P(LengthTest, PeriodAndHardLimit) {
    const LengthCase& c = GetParam();
    Recorder r(folder, 44100.0f, 512);
    r.start({.timeLimit = c.timeLimit, .mulFs = c.mulFs, .mulLoop = c.mulLoop});
    EXPECT_FLOAT_EQ(r.armedWritten(), static_cast<float>(c.hardLimit) / 44100.0f);
    if (c.silentTake < 0) return;

    r.runSilence(c.silentTake + 512);
    r.switchOff();
    r.runSilence(1);
    EXPECT_EQ(r.last(Spl), static_cast<float>(c.silentTake));
    const float cycle = 44100.0f / c.timeLimit;
    const float cycles = std::isfinite(cycle) && cycle > 0.0f ? static_cast<float>(c.silentTake) / cycle : 0.0f;
    EXPECT_EQ(r.last(FsSpl), cycles);
    const WavFile wav = readWav(folder / "take.wav");
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.floats, std::vector<float>(static_cast<size_t>(c.silentTake), 0.0f));
}

constexpr int32_t kLengthLimit = 1 << 30;
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    WaveRecorder, LengthTest,
    testing::Values(
        LengthCase{"Cycle100Loop4", 441.0f, 1, 4, 500, 501},
        LengthCase{"Cycle147", 300.0f, 1, 1, 294, 295},
        // 110.25-sample cycles: four of them are 441 samples.
        LengthCase{"QuarterCycleMulFs8", 400.0f, 8, 1, 882, 883},
        LengthCase{"QuarterCycleMulFs3", 400.0f, 3, 1, 660, 661},
        LengthCase{"QuarterCycleMulFsHuge", 400.0f, kIntMax, 1, 882, 883},
        // No earlier arming to grow from: one cycle.
        LengthCase{"MulFsZeroAtFirstArming", 441.0f, 0, 4, 500, 501},
        // No usable cycle: lengths 0, a one-sample take.
        LengthCase{"TimeLimitZero", 0.0f, 1, 4, 0, 1},
        LengthCase{"TimeLimitNegative", -441.0f, 1, 4, 0, 1},
        LengthCase{"TimeLimitNaN", kNaN, 1, 4, 0, 1},
        // Cycles far beyond the store: held at the length bound, never reached.
        LengthCase{"TimeLimitTiny", 1e-30f, 1, 1, 2 * static_cast<int64_t>(kLengthLimit), -1},
        LengthCase{"MulLoopHuge", 441.0f, 1, kIntMax, 100 + static_cast<int64_t>(kLengthLimit), -1},
        LengthCase{"MulLoopNegative", 441.0f, 1, -4, -300, 1}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST_F(WaveRecorderTest, MulFsZeroGrowsTheMinimumFromOneArmingToTheNext) {
    Recorder r(folder);
    r.start({.mulFs = 1, .mulLoop = 4});
    EXPECT_FLOAT_EQ(r.armedWritten(), 500.0f / 44100.0f);
    r.module.queueInt(MulFs, 0);
    // Each arming takes the last minimum as its period: 400 + 1600, then
    // 1600 + 6400; the growth stops at the length bound instead of overflowing.
    std::vector<float> atArming;
    for (int i = 0; i < 20; ++i) atArming.push_back(r.armedWritten());
    EXPECT_FLOAT_EQ(atArming[0], 2000.0f / 44100.0f);
    EXPECT_FLOAT_EQ(atArming[1], 8000.0f / 44100.0f);
    EXPECT_FLOAT_EQ(atArming.back(), 2.0f * kLengthLimit / 44100.0f);
}

TEST_F(WaveRecorderTest, EmptyTakeWritesNothingKeepsTheOldFileAndCanBeArmedAgain) {
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old take" : "no file before");
        fs::remove(folder / "take.wav");
        if (old) std::ofstream(folder / "take.wav", std::ios::binary) << "the previous take";
        Recorder r(folder);
        // No minimum: the first rising crossing ends the take before it begins.
        r.start({.mulLoop = 0});
        r.arm();
        r.run(square(64, 20, 0.5f));
        r.switchOff();
        r.runSilence(8);
        // Reported as a take not written, and still pending.
        EXPECT_EQ(r.last(FsSpl), -1.0f);
        EXPECT_EQ(r.last(Spl), 0.0f);
        EXPECT_EQ(fs::exists(folder / "take.wav"), old);
        if (old) {
            EXPECT_EQ(fs::file_size(folder / "take.wav"), 17u);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), old ? 1 : 0);
        // A second switch-off tries again, and writes nothing again.
        r.switchOff();
        r.runSilence(8);
        EXPECT_EQ(fs::exists(folder / "take.wav"), old);

        EXPECT_FLOAT_EQ(r.armedWritten(), 100.0f / 44100.0f);
    }
}

struct ConversionCase {
    const char* name;
    int32_t format;
    int32_t sfSubtype;
    std::vector<short> shorts;
    std::vector<float> floats;
};
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }


class ConversionTest : public WaveRecorderTest, public testing::WithParamInterface<ConversionCase> {};

TEST_P(ConversionTest, SamplesReadBack) {
    const ConversionCase& c = GetParam();
    Recorder r(folder);
    // 4-sample cycles, minimum 8: the take is samples 1 to 7, ended by the
    // crossing at 8 (the one at 4 comes before the minimum).
    r.start({.timeLimit = 11025.0f, .mulLoop = 2, .format = c.format});
    r.arm();
    r.run({-0.5f, 1.5f, -1.0f, -2.0f, 0.5f, kNaN, 0.25f, -0.25f, 0.75f, 0.0f});
    r.switchOff();
    r.runSilence(1);
    EXPECT_EQ(r.last(Spl), 7.0f);
    const WavFile wav = readWav(folder / "take.wav");
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | c.sfSubtype);
    EXPECT_EQ(wav.shorts, c.shorts);
    EXPECT_EQ(wav.floats, c.floats);
}

INSTANTIATE_TEST_SUITE_P(
    WaveRecorder, ConversionTest,
    testing::Values(
        // Limited to +-1, scaled by 32767, truncated; NaN is silence, not a click.
        ConversionCase{"Pcm16", 0, SF_FORMAT_PCM_16, {32767, -32767, -32767, 16383, 0, 8191, -8191}, {}},
        ConversionCase{"Float32", 1, SF_FORMAT_FLOAT, {}, {1.5f, -1.0f, -2.0f, 0.5f, 0.0f, 0.25f, -0.25f}}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

struct HeaderCase {
    const char* name;
    int32_t format;
    uint32_t formatTag;
    uint32_t bits;
    uint32_t dataSize;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }


class HeaderTest : public WaveRecorderTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderTest, ThousandSamplesAt48k) {
    const HeaderCase& c = GetParam();
    Recorder r(folder, 48000.0f);
    // 500-sample cycles, minimum 1000: a square of period 100 crosses at 50
    // and ends the take at 1050.
    r.start({.timeLimit = 96.0f, .mulLoop = 2, .format = c.format});
    r.arm();
    const std::vector<float> input = square(1200, 100, 0.5f);
    r.run(input);
    r.switchOff();
    r.runSilence(1);
    EXPECT_FLOAT_EQ(r.last(FsSpl), 2.0f);

    const fs::path path = folder / "take.wav";
    const std::vector<uint8_t> b = fileBytes(path);
    ASSERT_EQ(b.size(), 44u + c.dataSize);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le32(b, 4), c.dataSize + 36);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), c.formatTag);
    EXPECT_EQ(le16(b, 22), 1u);
    EXPECT_EQ(le32(b, 24), 48000u);
    EXPECT_EQ(le32(b, 28), 48000u * c.bits / 8);
    EXPECT_EQ(le16(b, 32), c.bits / 8);
    EXPECT_EQ(le16(b, 34), c.bits);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), c.dataSize);

    const WavFile wav = readWav(path);
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.info.samplerate, 48000);
    EXPECT_EQ(wav.info.channels, 1);
    ASSERT_EQ(wav.info.frames, 1000);
    for (size_t k = 0; k < 1000; ++k) {
        const float x = input[50 + k];
        if (c.format == 0)
            ASSERT_EQ(wav.shorts[k], x > 0 ? 16383 : -16383) << k;
        else
            ASSERT_EQ(wav.floats[k], x) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(WaveRecorder, HeaderTest,
                         testing::Values(HeaderCase{"Pcm16", 0, 1, 16, 2000}, HeaderCase{"Float32", 1, 3, 32, 4000}),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    const char* fileName;  // null: the list's default
    const char* written;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }


class FileNameTest : public WaveRecorderTest, public testing::WithParamInterface<NameCase> {};

TEST_P(FileNameTest, ExtensionBecomesWav) {
    const NameCase& c = GetParam();
    fs::create_directories(folder / "rec.d");
    Recorder r(folder);
    r.start({.mulLoop = 1, .fileName = c.fileName});
    r.arm();
    r.run(square(400, 20, 0.5f));
    r.switchOff();
    r.runSilence(1);
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files.push_back(e.path().lexically_relative(folder).generic_string());
    EXPECT_EQ(files, std::vector<std::string>{c.written});
}

INSTANTIATE_TEST_SUITE_P(WaveRecorder, FileNameTest,
                         testing::Values(NameCase{"LastExtensionReplaced", "take.old.txt", "take.old.wav"},
                                         NameCase{"DotInFolderName", "rec.d/take", "rec.d/take.wav"},
                                         NameCase{"OnlyExtension", ".wav", ".wav"},
                                         NameCase{"ListDefault", nullptr, "Wavefile.wav"}),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(WaveRecorderTest, PreviewLoopsTheTakeWithoutAGap) {
    Recorder r(folder);
    recordSineTake(r, {.preview = 1});
    r.switchOff();
    // 700 samples in 64-sample blocks: the loop restarts inside blocks.
    const std::vector<float> out = r.runSilence(700);
    const std::vector<float> sine = sineFromPositive(400);
    for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], sine[100 + k % 300]) << k;
    EXPECT_FALSE(r.module.askedToSleepInLastBlock());

    // Arming again ends the loop: the recording routine outputs silence.
    r.arm();
    const std::vector<float> recording = r.runSilence(64);
    EXPECT_EQ(recording, std::vector<float>(64, 0.0f));
}

TEST_F(WaveRecorderTest, FileThatWillNotOpenKeepsTheTakeForTheNextSwitchOff) {
    Recorder r(folder);
    recordSineTake(r, {.fileName = "later/take"});
    r.switchOff();
    r.runSilence(1);
    EXPECT_EQ(r.last(FsSpl), -1.0f);
    EXPECT_EQ(r.last(Spl), 300.0f);
    EXPECT_EQ(r.last(Written), 0.0f);

    // Arming is refused while the take is pending.
    r.arm();
    r.runSilence(64);
    EXPECT_EQ(r.last(Written), 0.0f);

    fs::create_directories(folder / "later");
    r.switchOff();
    r.runSilence(1);
    EXPECT_FLOAT_EQ(r.last(FsSpl), 3.0f);
    EXPECT_FLOAT_EQ(r.last(Written), 300.0f / 44100.0f);
    const WavFile wav = readWav(folder / "later" / "take.wav");
    ASSERT_TRUE(wav.opened);
    const std::vector<float> sine = sineFromPositive(400);
    EXPECT_EQ(wav.floats, std::vector<float>(sine.begin() + 100, sine.end()));
}

TEST_F(WaveRecorderTest, FailedWriteIsNotReportedAsWritten) {
    ASSERT_TRUE(fs::exists("/dev/full")) << "the full-disk case needs /dev/full";
    // The file opens, and every write to it fails with "no space left".
    fs::create_symlink("/dev/full", folder / "full.wav");
    Recorder r(folder);
    recordSineTake(r, {.fileName = "full"});
    r.switchOff();
    r.runSilence(1);
    EXPECT_EQ(r.last(FsSpl), -1.0f);
    EXPECT_EQ(r.last(Spl), 300.0f);
    EXPECT_EQ(r.last(Written), 0.0f);
    for (float w : r.sent(Written)) EXPECT_NE(w, 300.0f / 44100.0f);

    // The take is still pending: another name and another switch-off write it.
    r.module.queueText(FileName, "good");
    r.switchOff();
    r.runSilence(1);
    EXPECT_FLOAT_EQ(r.last(FsSpl), 3.0f);
    EXPECT_FLOAT_EQ(r.last(Written), 300.0f / 44100.0f);
    const WavFile wav = readWav(folder / "good.wav");
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.info.frames, 300);
}

// Every file below the folder, with its bytes.
std::map<std::string, std::vector<uint8_t>> filesIn(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().lexically_relative(folder).generic_string()] = fileBytes(e.path());
    return files;
}

// A failed write: "FS/spl" -1, "Spl" the pending take, "Written" 0.
void expectFailedWrite(const Recorder& r, float length) {
    EXPECT_EQ(r.last(FsSpl), -1.0f);
    EXPECT_EQ(r.last(Spl), length);
    EXPECT_EQ(r.last(Written), 0.0f);
}

// The pending take goes to "good.wav" at the next switch-off.
void expectPendingTakeWritten(Recorder& r, const fs::path& folder) {
    r.module.queueText(FileName, "good");
    r.switchOff();
    r.runSilence(1);
    EXPECT_FLOAT_EQ(r.last(FsSpl), 3.0f);
    EXPECT_FLOAT_EQ(r.last(Written), 300.0f / 44100.0f);
    const WavFile wav = readWav(folder / "good.wav");
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.info.frames, 300);
}

// The process may write files of at most `bytes` while it lives: further
// writes fail as on a full disk (with the signal that says so ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(WaveRecorderTest, DiskFullKeepsTheOldTakeAndLeavesNoPartialFile) {
    Recorder r(folder);
    // The old take: 300 16-bit samples, 644 bytes.
    recordSineTake(r, {.format = 0});
    r.switchOff();
    r.runSilence(1);
    const std::vector<uint8_t> oldTake = fileBytes(folder / "take.wav");
    ASSERT_EQ(oldTake.size(), 644u);

    // The new one, 32-bit float, needs 1244 bytes; the disk takes 1024.
    r.module.queueInt(Format, 1);
    r.arm();
    r.run(sineFromPositive(640));
    {
        FileSizeLimit full(1024);
        r.switchOff();
        r.runSilence(1);
    }
    expectFailedWrite(r, 300.0f);
    EXPECT_EQ(filesIn(folder), (std::map<std::string, std::vector<uint8_t>>{{"take.wav", oldTake}}));

    // Room again: the same switch-off writes the pending take over the old one.
    r.switchOff();
    r.runSilence(1);
    EXPECT_FLOAT_EQ(r.last(Written), 300.0f / 44100.0f);
    const WavFile wav = readWav(folder / "take.wav");
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(wav.info.frames, 300);
    EXPECT_EQ(filesIn(folder).size(), 1u);
}

TEST_F(WaveRecorderTest, NameTheHostCutIsNotWritten) {
    Recorder r(folder);
    // The host's answer for a name too long for the buffer: the path cut
    // short, and -1. The cut path names another file.
    const std::string cut = (folder / "victim").string();
    std::ofstream(cut) << "someone else's";
    r.module.setFileNameExpander([&](const gmpi::MpChar*, int32_t maxChars, gmpi::MpChar* full) {
        const size_t n = std::min(cut.size(), static_cast<size_t>(maxChars - 1));
        for (size_t i = 0; i < n; ++i) full[i] = static_cast<gmpi::MpChar>(cut[i]);
        full[n] = 0;
        return -1;
    });
    recordSineTake(r, {.fileName = "victim-with-a-long-name"});
    r.switchOff();
    r.runSilence(1);
    expectFailedWrite(r, 300.0f);
    EXPECT_EQ(filesIn(folder).size(), 1u);
    const std::vector<uint8_t> victim = fileBytes(cut);
    EXPECT_EQ(std::string(victim.begin(), victim.end()), "someone else's");

    r.module.setFileNameExpander({});
    expectPendingTakeWritten(r, folder);
}

struct UnopenableCase {
    const char* name;
    const char* fileName;
    void (*prepare)(const fs::path& folder);
};
void PrintTo(const UnopenableCase& c, std::ostream* os) { *os << c.name; }

class UnopenableTest : public WaveRecorderTest, public testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableTest, ReportedAsAFailedWriteAndTheTakeKept) {
    const UnopenableCase& c = GetParam();
    c.prepare(folder);
    const auto before = filesIn(folder);
    Recorder r(folder);
    recordSineTake(r, {.fileName = c.fileName});
    r.switchOff();
    r.runSilence(1);
    expectFailedWrite(r, 300.0f);
    EXPECT_EQ(filesIn(folder), before);
    expectPendingTakeWritten(r, folder);
}

INSTANTIATE_TEST_SUITE_P(
    WaveRecorder, UnopenableTest,
    testing::Values(
        UnopenableCase{"FolderOfThatName", "take", [](const fs::path& f) { fs::create_directories(f / "take.wav" / "inside"); }},
        UnopenableCase{"EmptyFolderOfThatName", "take", [](const fs::path& f) { fs::create_directories(f / "take.wav"); }},
        UnopenableCase{"FileWhereAFolderIsExpected", "sub/take", [](const fs::path& f) { std::ofstream(f / "sub") << "a file"; }},
        UnopenableCase{"MissingFolder", "missing/take", [](const fs::path&) {}}),
    [](const testing::TestParamInfo<UnopenableCase>& info) { return std::string(info.param.name); });

using testkit::residentBytes;

TEST_F(WaveRecorderTest, IdleRecordersTakeLittleMemory) {
    // Each recorder can hold 3,840,001 samples; until it records, none of
    // that memory is touched.
    constexpr int kRecorders = 16;
    const size_t before = residentBytes();
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (int i = 0; i < kRecorders; ++i) {
        recorders.push_back(std::make_unique<Recorder>(folder));
        recorders.back()->start({});
    }
    const size_t perRecorder = (residentBytes() - std::min(before, residentBytes())) / kRecorders;
    EXPECT_LT(perRecorder, size_t{1} << 20) << perRecorder << " bytes per recorder";
    // A take costs what it records, and writing it needs nothing more.
    recordSineTake(*recorders[0]);
    recorders[0]->switchOff();
    recorders[0]->runSilence(1);
    EXPECT_FLOAT_EQ(recorders[0]->last(Written), 300.0f / 44100.0f);
}

TEST_F(WaveRecorderTest, FullStoreEndsAtTheNextCrossing) {
    Recorder r(folder, 44100.0f, 4096);
    // 1,411,200-sample cycles, minimum twice that: the hard limit lies
    // beyond the store, so only a crossing after the minimum ends the take.
    r.start({.timeLimit = 0.03125f, .mulLoop = 2});
    r.arm();
    const size_t fill = kStoreSize + 50000;
    std::vector<float> input(fill + 20);
    for (size_t k = 0; k < input.size(); ++k) input[k] = 0.1f + static_cast<float>(k % 1000) / 2000.0f;
    std::fill_n(input.begin(), 10, -0.5f);         // trigger at sample 10
    std::fill_n(input.begin() + fill, 10, -0.5f);  // a crossing long after the store filled
    r.run(input);
    r.switchOff();
    r.runSilence(1);
    constexpr int32_t take = kStoreSize - 10;
    EXPECT_EQ(r.last(Spl), static_cast<float>(take));
    const WavFile wav = readWav(folder / "take.wav");
    ASSERT_TRUE(wav.opened);
    ASSERT_EQ(wav.info.frames, take);
    EXPECT_EQ(wav.floats.front(), input[10]);
    EXPECT_EQ(wav.floats.back(), input[kStoreSize - 1]);
}

}  // namespace
