// End-to-end runs of the `ostra` command: what a user would check after
// running the examples and the demo.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/cli/cli_wav.h"

namespace fs = std::filesystem;

namespace {

using cli_test::CliRun;
using cli_test::slurp;

// The prefix keeps these folders apart from those of the other command tests, which pass one of
// their own.
fs::path freshDir(const std::string& name) { return cli_test::freshDir("ostra-cli", name); }

CliRun ostra(const fs::path& dir, const std::string& args) { return cli_test::runOstra(dir, args); }

using cli_test::readWav;
using cli_test::Wav;

// Pixels that are not black.
int64_t litPixels(const fs::path& p, int* width = nullptr, int* height = nullptr) {
    // libpng's simplified API wants the structure zeroed and its version set before the first
    // call. A file that cannot be read gives -1, which fails the callers' checks, as they ask for
    // more than a positive count.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, p.string().c_str())) return -1;
    // Set after the header is read, because that call fills in the file's own format. RGBA makes
    // four bytes a pixel whatever the PNG holds, and both the buffer's size and the loop's step of
    // 4 rest on it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    // No background colour is needed, since alpha is kept, and a row stride of 0 means rows packed
    // without gaps.
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return -1;
    if (width) *width = int(image.width);
    if (height) *height = int(image.height);
    int64_t lit = 0;
    // Alpha is left out, or each opaque black pixel would count: 0, 0, 0, 255 adds nothing and 0,
    // 0, 7, 255 adds one.
    for (size_t i = 0; i < px.size(); i += 4) lit += (px[i] | px[i + 1] | px[i + 2]) != 0;
    return lit;
}

const fs::path kExamples = fs::path(OSTRA_SOURCE_DIR) / "examples";

}  // namespace

TEST(OstraCli, PianoExampleWritesAStereoWavThatSoundsWhereNotesPlay) {
    const fs::path dir = freshDir("piano");
    // The single quotes keep a source path with spaces in one argument.
    const CliRun r = ostra(dir, "run '" + (kExamples / "piano.json").string() + "' --out out --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = readWav(dir / "out" / "piano.wav");
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 2);
    // The length is exact to the frame: 3.5 s at 44100 Hz is 154350 frames.
    EXPECT_EQ(w.frames(), int64_t(3.5 * 44100));
    EXPECT_GT(w.rms(0.0, 0.4), 0.01);   // the first chord
    EXPECT_GT(w.rms(1.5, 2.5), 0.01);   // the last chord
    // Only the outputs remain: no folder of partial files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

// The live example run offline: silence, and the summary says why.
TEST(OstraCli, LiveExampleRunOfflineSaysItsMidiIsLive) {
    const fs::path dir = freshDir("live-offline");
    const CliRun r = ostra(dir, "run '" + (kExamples / "piano-live.json").string() + "' --out out");
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole line is matched, its line break included, so any change to the wording has to be
    // made here too.
    EXPECT_NE(r.out.find("  note: every \"midi\" source of the patch is live: offline it carries nothing (`ostra play` plays it from its JACK port)\n"),
              std::string::npos)
        << r.out;
    // The counterpart: a patch with notes of its own must not get the note about live MIDI.
    const CliRun piano = ostra(dir, "run '" + (kExamples / "piano.json").string() + "' --out piano");
    EXPECT_EQ(piano.out.find("is live"), std::string::npos) << piano.out;
    fs::remove_all(dir);
}

TEST(OstraCli, ScopeExampleDrawsATrace) {
    const fs::path dir = freshDir("scope");
    const CliRun r = ostra(dir, "run '" + (kExamples / "scope.json").string() + "' --out .");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("scope.png"), std::string::npos) << r.out;
    int w = 0, h = 0;
    // The size is read from the same image as the count, so the threshold below can rest on a
    // width of 480.
    const int64_t lit = litPixels(dir / "scope.png", &w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 120);
    // More than the centre line: the staircase of a loud square wave.
    EXPECT_GT(lit, 3 * 480);
    fs::remove_all(dir);
}

TEST(OstraCli, WholeCycleExampleRecordsFourCycles) {
    const fs::path dir = freshDir("cycles");
    const CliRun r = ostra(dir, "run '" + (kExamples / "whole-cycle.json").string() + "' --out out --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav take = readWav(dir / "out" / "cycles.wav");
    EXPECT_EQ(take.channels, 1);
    // An exact count, as a recording that stopped inside a cycle would be a few samples off.
    EXPECT_EQ(take.frames(), 400);  // 4 cycles of 100 samples
    EXPECT_GT(take.rms(0.0, 1.0), 0.1);
    fs::remove_all(dir);
}

TEST(OstraCli, BadPatchNamesThePlaceExitsTwoAndWritesNothing) {
    struct Case {
        // Shown only when a check fails, to tell which case it was.
        const char* name;
        std::string text;
        // Looked for anywhere in stderr, so it may be just the start of a message. The case that
        // is not JSON stops at "column" and leaves the column's number open.
        std::string message;
    };
    // In the last case "b.#1" and "a.#0" name by number the pins that wires[1] names in words. The
    // two wires are found to be the same only if pins are resolved before they are compared.
    const Case cases[] = {
        {"pin typo", R"J({"modules": {"osc": {"plugin": "SampleOscillator3", "set": {"Qualty": 8}}},
                         "outputs": [{"pin": "osc.Right", "wav": "x.wav"}]})J",
         "bad.json: modules.osc.set.Qualty: no such pin on \"SampleOscillator3\""},
        {"not json", "{\"modules\": {\n  \"osc\": }", "bad.json: line 2, column"},
        {"unknown wire", R"J({"modules": {"osc": {"plugin": "SampleOscillator3"}}, "wires": [["osc.Left (mono)", "nothere.In"]],
                             "outputs": [{"pin": "osc.Right", "wav": "x.wav"}]})J",
         "bad.json: wires[0][1]: no module named \"nothere\""},
        // A message going round a cycle would come back every block, doubled by the second wire.
        {"midi cycle", R"J({"modules": {"a": {"plugin": "My QV-MidiFilterALL"}, "b": {"plugin": "My QV-MidiFilterALL"}},
                           "wires": [["a.MIDI Out", "b.MIDI In"], ["b.MIDI Out", "a.MIDI In"], ["b.#1", "a.#0"]],
                           "midi": {"to": "a.MIDI In", "notes": [[0, 60, 100, 1]]}, "outputs": [{"pin": "b.MIDI Out", "log": "b.txt"}]})J",
         "bad.json: wires[2]: the same wire as wires[1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = freshDir("bad");
        // The temporary stream closes at the end of this statement, so the patch is complete on
        // disk before ostra reads it.
        std::ofstream(dir / "bad.json") << c.text;
        const CliRun r = ostra(dir, "run bad.json --out out");
        // Status 2 stands for input that is refused; a command that cannot do its work, like
        // validate without its validator, exits with 1.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The patch has to be checked in full before the output folder is made.
        EXPECT_FALSE(fs::exists(dir / "out"));
        fs::remove_all(dir);
    }
}

// Each block looks only at the events due in it: a hundred thousand notes at
// one instant, blocks of one sample, all reach the voices.
TEST(OstraCli, ManyNotesAtOneInstantAreAllPlayed) {
    const fs::path dir = freshDir("instant");
    std::string notes;
    // Each note is time, key, velocity, length and channel. Note 2000 has key 80 on channel 16, as
    // 2000 / 128 is 15; note 2048 is back at key 0 on channel 1. So a key and channel pair comes
    // again every 2048 notes.
    for (int i = 0; i < 100000; ++i) notes += std::string(i ? "," : "") + "[0.01, " + std::to_string(i % 128) + ", 100, 0.01, " + std::to_string(1 + i / 128 % 16) + "]";
    std::ofstream(dir / "many.json") << R"J({"blockSize": 1, "seconds": 0.05,
        "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": ")J" + (kExamples / "stereo-pair.sf2").string() + R"J("}},
                    "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": 1}}},
        "wires": [["loader.Sample ID", "osc.Sample ID"]],
        "voices": {"count": 8, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate"},
        "midi": {"to": "voices", "notes": [)J" + notes + R"J(]},
        "outputs": [{"pins": ["osc.Left (mono)"], "wav": "o.wav"}]})J";
    const CliRun r = ostra(dir, "run many.json --out out");
    EXPECT_EQ(r.status, 0) << r.err;
    // The first eight notes find a free voice and each later one takes a voice that is in use:
    // 100000 - 8 = 99992. A note lost on the way would change either number.
    EXPECT_NE(r.out.find("100000 notes, up to 8 voices, 99992 stolen"), std::string::npos) << r.out;
    EXPECT_GT(readWav(dir / "out" / "o.wav").rms(0.01, 0.05), 0.0);
    fs::remove_all(dir);
}

// A wire carries at most 16384 messages into one block: the rest are
// dropped, and the run says so.
TEST(OstraCli, AWireOverItsBoundInOneBlockIsAWarning) {
    const fs::path dir = freshDir("bound");
    std::string messages;
    // Raw messages are time, status and two data bytes; 144 is a note-on on the first channel.
    for (int i = 0; i < 20000; ++i) messages += std::string(i ? "," : "") + "[0.01, 144, " + std::to_string(i % 128) + ", 100]";
    // All messages share the time 0.01 s, which falls in the first block of 4096 at any rate below
    // 409600 Hz. Spread over several blocks they might stay under the bound. The second filter is
    // there to show what came through the wire.
    std::ofstream(dir / "bound.json") << R"J({"blockSize": 4096, "seconds": 0.1,
        "modules": {"a": {"plugin": "My QV-MidiFilterALL"}, "b": {"plugin": "My QV-MidiFilterALL"}},
        "wires": [["a.MIDI Out", "b.MIDI In"]],
        "midi": {"to": "a.MIDI In", "messages": [)J" + messages + R"J(]},
        "outputs": [{"pin": "a.MIDI Out", "log": "a.txt"}, {"pin": "b.MIDI Out", "log": "b.txt"}]})J";
    const CliRun r = ostra(dir, "run bound.json --out out");
    // Dropped messages are a warning on stderr, not a failure.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("carried more than 16384 messages into one block"), std::string::npos) << r.err;
    // The bound belongs to the wire, not to the module: the first filter passes and logs all
    // 20000.
    EXPECT_NE(slurp(dir / "out" / "a.txt").find("# a.MIDI Out, 20000 MIDI messages"), std::string::npos);
    // What is behind the wire sees 16384, so 3616 messages were dropped.
    EXPECT_NE(slurp(dir / "out" / "b.txt").find("# b.MIDI Out, 16384 MIDI messages"), std::string::npos);
    fs::remove_all(dir);
}

TEST(OstraCli, DemoRunsInACleanFolder) {
    const fs::path dir = freshDir("demo");
    // Without arguments the command runs the demo, which writes to ostra-demo in the folder it is
    // started from.
    const CliRun r = ostra(dir, "");
    ASSERT_EQ(r.status, 0) << r.err;
    // These names are looked for on disk and in the summary. The count of four files below goes
    // with this list, so a new demo output has to be added to both.
    for (const char* f : {"phrase.wav", "scope.png", "take.wav", "midi.txt"}) {
        EXPECT_TRUE(fs::exists(dir / "ostra-demo" / f)) << f;
        EXPECT_NE(r.out.find(f), std::string::npos) << r.out;
    }
    const Wav w = readWav(dir / "ostra-demo" / "phrase.wav");
    EXPECT_EQ(w.channels, 2);
    EXPECT_GT(w.rms(0.1, 0.5), 0.01);
    // More than one row of the image's pixels, so that a bare centre line is not enough.
    EXPECT_GT(litPixels(dir / "ostra-demo" / "scope.png"), 480);
    // Nothing but the demo folder was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "ostra-demo"), fs::directory_iterator()), 4);
    fs::remove_all(dir);
}

TEST(OstraCli, ListShowsPinsKindsAndDefaults) {
    const fs::path dir = freshDir("list");
    const CliRun r = ostra(dir, "list SampleOscillator3");
    ASSERT_EQ(r.status, 0) << r.err;
    // Number, name, kind and default are matched with the spaces between them, so a change to the
    // layout of the list shows up here.
    EXPECT_NE(r.out.find("in  #5  \"Quality\"  enum  default 8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("out #6  \"Left (mono)\"  audio"), std::string::npos) << r.out;
    fs::remove_all(dir);
}

TEST(OstraCli, ValidatePassesItsArgumentsAndExitStatusOn) {
    const fs::path dir = freshDir("validate");
    // The part after the colon picks one form of the module, which the report writes in brackets.
    const CliRun ok = ostra(dir, "validate --runs 2 --seed 5 --module QvVoltConverter:audio");
    EXPECT_EQ(ok.status, 0) << ok.err;
    // The 2 at the end of the row is the value of --runs, which shows that it reached the
    // validator; "seed 5" shows the same for --seed.
    EXPECT_NE(ok.out.find("QvVoltConverter (audio)                   2"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("seed 5"), std::string::npos) << ok.out;
    const CliRun bad = ostra(dir, "validate --module NoSuchModule");
    EXPECT_EQ(bad.status, 2) << bad.out;
    // A copy of ostra with no validator beside it says so.
    fs::copy_file(OSTRA_CLI_PATH, dir / "ostra");
    // The copy is started by its own path, because ostra looks for the validator beside its own
    // executable. stdout is thrown away and stderr kept for the check of the message.
    const int raw = std::system(("'" + (dir / "ostra").string() + "' validate >/dev/null 2>'" + (dir / "err.txt").string() + "'").c_str());
    // std::system gives a wait status, not an exit code. A copy ended by a signal becomes -1, so
    // it cannot pass for the expected 1.
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    EXPECT_NE(slurp(dir / "err.txt").find("ostra-validate, which is not there"), std::string::npos) << slurp(dir / "err.txt");
    fs::remove_all(dir);
}

TEST(OstraCli, ValidateTakesOnlyWholeNumbersInRange) {
    const fs::path dir = freshDir("validate-numbers");
    // Each would once have run once, forever, or with a seed other than the one written.
    const char* const bad[] = {"--runs 1e9x", "--runs 99999999999999999999999", "--runs 100000001", "--runs 0", "--runs -3",
                               "--runs ' 5'", "--runs 5x", "--seed 12a", "--seed -5", "--seed 18446744073709551616",
                               "--seed ''", "--run 99999999999", "--run -1"};
    // C's strtoull would take a leading blank, a minus sign or trailing letters without complaint,
    // so these values need a stricter reader. 18446744073709551616 is 2^64, one more than 64 bits
    // can hold. The misspelt-looking --run has its number checked as well.
    for (const char* args : bad) {
        // The module is one that validates well, so the number is the only thing left to refuse.
        const CliRun r = ostra(dir, std::string("validate ") + args + " --module QvVoltConverter:audio");
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
        EXPECT_NE(r.err.find("takes a whole number"), std::string::npos) << args << "\n" << r.err;
    }
    // The largest seed, 2^64 - 1, is still in range. It has to come back digit for digit, which a
    // signed or floating-point step on the way would spoil.
    const CliRun edge = ostra(dir, "validate --runs 1 --seed 18446744073709551615 --module QvVoltConverter:audio");
    EXPECT_EQ(edge.status, 0) << edge.err;
    EXPECT_NE(edge.out.find("seed 18446744073709551615"), std::string::npos) << edge.out;
    fs::remove_all(dir);
}
