// Names the user gives to files, the patch's keys and tokens in messages,
// and the take of `ostra play`: bounded, always a patch `ostra run` takes,
// and written so that nothing breaks the previous one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "host/library.h"
#include "tests/support/patch_text.h"
#include "tools/ostra/live.h"
#include "tools/ostra/names.h"
#include "tools/ostra/patch_file.h"
#include "tools/ostra/take_file.h"

using namespace ostra;
namespace fs = std::filesystem;

namespace {

const host::Library& library() { return test::pluginLibrary(); }

// Messages about the patch begin with "p.json", the name given here, so the expected texts below
// do too. A patch that is refused comes out as a cli::PatchError, which the live take test
// catches.
cli::PatchSpec parse(const std::string& text) { return test::parsePatchText(text, "p.json"); }

// Gives the message of the refusal, or "(accepted)" when the patch is taken. A test for a valid
// patch therefore compares with that word, not with an empty string.
std::string patchError(const std::string& text) { return test::patchTextError(text, "p.json"); }

// A bare member without braces around it, so that it can be spliced into a "modules" object.
const std::string kOsc = R"J("osc": {"plugin": "SampleOscillator3"})J";

std::string withOutput(const std::string& name) {
    return R"J({"modules": {)J" + kOsc + R"J(}, "outputs": [{"pin": "osc.Right", "wav": ")J" + name + R"J("}]})J";
}

}  // namespace

TEST(OutputNames, NulStagingAndDeviceNamesAreRefused) {
    EXPECT_EQ(cli::badOutputName("take.wav"), "");
    // The length of 7 keeps what follows the NUL. Built from the literal alone, the string would
    // end at "a", an ordinary name.
    EXPECT_NE(cli::badOutputName(std::string("a\0b.wav", 7)), "");
    EXPECT_NE(cli::badOutputName(".ostra-previous"), "");
    EXPECT_NE(cli::badOutputName(".ostra-partial-123"), "");
    // Windows' device names, whatever their case or extension, and names it would cut.
    for (const char* name : {"CON.wav", "con", "Nul.txt", "COM1.wav", "lpt9.mid", "AUX .wav", "take.wav.", "take "}) {
        // The second argument turns Windows' rules on. With false the same names pass, which shows
        // that these refusals belong to Windows alone.
        EXPECT_NE(cli::badOutputName(name, true), "") << name;
        EXPECT_EQ(cli::badOutputName(name, false), "") << name;
    }
    // Near misses: a device name counts only when it is the whole stem, and COM takes a single
    // digit from 1 to 9, so COM10 and COM0 are plain names.
    for (const char* name : {"CONSOLE.wav", "COM10.wav", "COM0.wav", "icon.wav", "nul-take.wav"}) EXPECT_EQ(cli::badOutputName(name, true), "") << name;

    // The patch check refuses them with their place.
    EXPECT_NE(patchError(withOutput(R"(a\u0000b.wav)")).find("outputs[0].wav: \"a\\x00b.wav\": a file name holds no NUL"), std::string::npos)
        << patchError(withOutput(R"(a\u0000b.wav)"));
    EXPECT_NE(patchError(withOutput(".ostra-previous")).find("outputs[0].wav:"), std::string::npos);
    // The pin holds ".ostra-partial-1.x", yet the message quotes ".ostra-partial-1.wav": the name
    // is checked after its extension has become .wav.
    EXPECT_NE(patchError(R"J({"modules": {"r": {"plugin": "Wave Recorder3", "set": {"File Name": ".ostra-partial-1.x"}}}})J").find("\".ostra-partial-1.wav\": ostra keeps"),
              std::string::npos)
        << patchError(R"J({"modules": {"r": {"plugin": "Wave Recorder3", "set": {"File Name": ".ostra-partial-1.x"}}}})J");
}

TEST(PatchKeys, AKeyGivenTwiceIsRefusedWithItsPlace) {
    // At the top level there is no path to give, so the message follows the file's name directly.
    EXPECT_NE(patchError(R"J({"modules": {)J" + kOsc + R"J(}, "seconds": 1, "seconds": 2})J").find("p.json: the key \"seconds\" is given twice"),
              std::string::npos);
    const std::string nested = R"J({"modules": {"osc": {"plugin": "SampleOscillator3", "set": {"Quality": 1, "Quality": 2}}}})J";
    EXPECT_NE(patchError(nested).find("p.json: modules.osc.set: the key \"Quality\" is given twice"), std::string::npos) << patchError(nested);
    // The repeat sits in the second output, hence outputs[1]. The "wav" of outputs[0] does not
    // count towards it, as keys are compared within one object.
    const std::string inArray = R"J({"modules": {)J" + kOsc + R"J(}, "outputs": [{"pin": "osc.Right", "wav": "a.wav"}, {"pin": "osc.Right", "wav": "b.wav", "wav": "c.wav"}]})J";
    EXPECT_NE(patchError(inArray).find("p.json: outputs[1]: the key \"wav\" is given twice"), std::string::npos) << patchError(inArray);
    // The same key in two objects is no fault.
    EXPECT_EQ(patchError(R"J({"modules": {"a": {"plugin": "SampleOscillator3"}, "b": {"plugin": "SampleOscillator3"}}})J"), "(accepted)");
}

TEST(PatchMessages, ABadTokenIsQuotedByAShortPrefix) {
    const std::string digits(100000, '9');
    // The long token stands in four places in turn: a number far beyond a double's range, an
    // integer, a plug-in's name and an unknown key. Each takes its own way to an error message,
    // and each message must stay short.
    for (const std::string& text : {R"J({"modules": {)J" + kOsc + R"J(}, "seconds": 1)J" + digits + "e99999}",
                                    R"J({"modules": {)J" + kOsc + R"J(}, "blockSize": )J" + digits + "}",
                                    R"J({"modules": {"osc": {"plugin": ")J" + digits + R"J("}}})J",
                                    R"J({"modules": {)J" + kOsc + R"J(}, ")J" + digits + R"J(": 1})J"}) {
        const std::string got = patchError(text);
        EXPECT_NE(got, "(accepted)");
        EXPECT_LT(got.size(), 400u) << got.substr(0, 400);
    }
    // Only the text between the quotes is cut: 100 letters become the first 48 and "...", while
    // the words around them stay whole.
    EXPECT_EQ(cli::shortTokens("x: \"" + std::string(100, 'a') + "\" bad"), "x: \"" + std::string(48, 'a') + "...\" bad");
    EXPECT_EQ(cli::shortTokens("short \"token\" stays"), "short \"token\" stays");
}

namespace {

// 8 voices with the patch's "wav" of 8 channels: its length is bounded by
// the recorded audio's limit before the hour.
std::string livePatchText(int channels) {
    std::string pins;
    // Even channels take the left pin and odd ones the right, with a comma before each but the
    // first. Two channels give one of each, eight give four of each.
    for (int c = 0; c < channels; ++c) pins += std::string(c ? ", " : "") + (c % 2 ? "\"osc.Right\"" : "\"osc.Left (mono)\"");
    return R"J({
  "sampleRate": 48000, "blockSize": 64, "seconds": 1,
  "modules": {
    "loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "stereo-pair.sf2"}},
    "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": "on"}}
  },
  "wires": [["loader.Sample ID", "osc.Sample ID"]],
  "voices": {"count": 8, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate", "trigger": "osc.Trigger", "velocity": "osc.Velocity"},
  "midi": {"live": true, "to": "voices"},
  "outputs": [{"pins": [)J" + pins + R"J(], "wav": "out.wav"}]
})J";
}

}  // namespace

TEST(LiveTake, BoundedAndAlwaysAPatchThatRuns) {
    struct Case {
        int channels;
        // The audio period in frames. It may be longer than the longest block a patch can have, so
        // the recorder cannot always use it as the block size.
        int32_t period;
        int64_t played;  // frames
        int64_t messages;
    };
    // A storm past the messages' limit, a session past the hour, a period
    // past the longest block, and all at once with 8 channels.
    for (const Case c : {Case{2, 64, 48000 * 20, 5'000'000}, Case{2, 8192, int64_t(48000) * 3700, 10}, Case{8, 16384, int64_t(48000) * 3700, 1'500'000}}) {
        const std::string text = livePatchText(c.channels);
        const cli::PatchSpec patch = parse(text);
        const cli::LivePatch live = cli::livePatch(patch, library());
        cli::TakeRecorder take(patch, live, text, 48000.0f, c.period);
        // Periods of 8192 and 16384 have to come down to 4096 or less, or the take would not parse
        // below.
        EXPECT_LE(take.blockSize(), 4096);
        for (int64_t i = 0; i < c.messages; ++i) {
            cli::LiveMidi m;
            // A note-on with the channel in the low four bits, the key below 128 and a velocity of
            // 127. Message 20 is 0x94, 20, 127. All of them are valid, so the conversion has no
            // reason to refuse one.
            const uint8_t on[3] = {uint8_t(0x90 | (i & 15)), uint8_t(i % 128), 127};
            ASSERT_TRUE(cli::toLiveMidi(on, 3, 0, 0, m));
            // Multiplying before dividing spreads the messages over the session in rising order.
            // In the storm 960000 / 5000000 would be 0, while the last message lands at frame
            // 959999, still inside the session.
            take.add({c.played * i / c.messages, m});
        }
        // No message vanishes uncounted: it is either kept or reported as left out.
        EXPECT_EQ(take.kept() + take.leftOut(), uint64_t(c.messages));
        const std::string takeText = take.text(c.played);
        EXPECT_LE(takeText.size(), size_t(cli::PatchLimits::kPatchFileBytes));
        cli::PatchSpec back;
        try {
            back = parse(takeText);
        } catch (const cli::PatchError& e) {
            // Caught here so that the failure names the case as well as the parser's reason.
            FAIL() << c.channels << " channels, period " << c.period << ": " << e.what();
        }
        EXPECT_EQ(back.blockSize, take.blockSize());
        // Compared with take.frames(), not with c.played: 3700 s is 100 s longer than the hour a
        // patch may last, so the take has to be shorter than the session.
        EXPECT_EQ(back.totalSamples(), take.frames(c.played));
        ASSERT_EQ(back.midi.size(), 1u);
        EXPECT_EQ(back.midi[0].events.size(), take.kept());
        // Only the case of five million messages gets here.
        if (c.messages > 4000000) {
            // The storm fills the file: it stops within a line of its limit.
            EXPECT_GT(take.leftOut(), 0u);
            // Together with the upper bound above, this puts the size within 100 bytes of the
            // limit, so the recorder does not give up room early.
            EXPECT_GT(takeText.size(), size_t(cli::PatchLimits::kPatchFileBytes) - 100);
        }
    }
}

TEST(LiveTake, WrittenBesideItsTargetAndRenamed) {
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("ostra-take-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path take = dir / "take.json";
    EXPECT_EQ(cli::checkTakeTarget(take), "");
    // A missing parent folder is an error; the check does not create it.
    EXPECT_NE(cli::checkTakeTarget(dir / "no-such-folder" / "t.json"), "");
    EXPECT_NE(cli::checkTakeTarget(dir), "");  // a folder
    EXPECT_NE(cli::checkTakeTarget(dir / ".ostra-previous"), "");
    EXPECT_TRUE(fs::is_empty(dir));  // the check leaves nothing behind
    // What a killed play left beside the take goes; a running one's stays.
    const pid_t child = ::fork();
    // _exit ends the child without running the cleanup it inherited from the test process. Once
    // waitpid has reaped it, its id belongs to no process, as after a killed play.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    { std::ofstream(dir / (".take.json.ostra-partial-" + std::to_string(child))) << "half"; }
    { std::ofstream(dir / (".take.json.ostra-partial-" + std::to_string(::getppid()))) << "writing"; }
    // The id at the end of a partial file's name tells whose it is. The child is gone, so its file
    // is removed; the parent of this test still runs, so its file stays.
    EXPECT_EQ(cli::checkTakeTarget(take), "");
    EXPECT_FALSE(fs::exists(dir / (".take.json.ostra-partial-" + std::to_string(child))));
    EXPECT_TRUE(fs::exists(dir / (".take.json.ostra-partial-" + std::to_string(::getppid()))));
    // Removed by hand, since the check rightly left it and the count below expects the take alone.
    fs::remove(dir / (".take.json.ostra-partial-" + std::to_string(::getppid())));
    { std::ofstream(take) << "old"; }
    ASSERT_EQ(cli::writeTakeFile(take, "new take"), "");
    std::ifstream f(take);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "new take");
    // One entry: the partial file has become the take by its renaming, not by a copy that would
    // leave it behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
    // A target that cannot be replaced keeps the old take, and nothing is left beside it.
    fs::create_directory(dir / "sub");
    // A file cannot be renamed over a folder, so the write fails at its last step, when the
    // partial file already has to be cleaned up.
    EXPECT_NE(cli::writeTakeFile(dir / "sub", "x"), "");
    // Two entries are take.json and sub.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);
    fs::remove_all(dir);
}
