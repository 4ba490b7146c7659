// The command line as a user meets it: how long a run lasts, each command's
// own help, the version, a MIDI file rendered in one command.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/cli/cli_wav.h"
#include "testkit/sf2_writer.h"

namespace fs = std::filesystem;

namespace {

using cli_test::CliRun;

fs::path freshDir(const std::string& name) { return cli_test::freshDir("ostra-commands", name); }

CliRun ostraCli(const fs::path& dir, const std::string& args) { return cli_test::runOstra(dir, args); }

// A MIDI filter logging what it passes: the cheapest patch with a timeline.
std::string filterPatch(const std::string& top, const std::string& midi, const std::string& events = "") {
    return "{" + top + R"J("modules": {"f": {"plugin": "My QV-MidiFilterALL"}, "osc": {"plugin": "SampleOscillator3"}},
        "midi": )J" + midi + (events.empty() ? "" : ", \"events\": " + events) + R"J(,
        "outputs": [{"pin": "f.MIDI Out", "log": "f.txt"}]})J";
}

}  // namespace

// Without "seconds" a run lasts to its last event plus the tail; with it,
// what comes after the end is dropped and said.
TEST(OstraLength, RunsToTheLastEventPlusTheTailOrWarnsOfWhatItDrops) {
    const std::string notes = R"J({"to": "f.MIDI In", "notes": [[0, 60, 100, 1], [3.0, 62, 100, 0.5]]})J";
    const std::string late = R"J([{"at": 4.25, "set": "osc.Gate", "value": 0}])J";
    struct Case {
        const char* name;
        std::string patch;
        const char* rendered;  // the summary's length
        const char* warning;   // on stderr, or "" for none
    };
    const Case cases[] = {
        {"to the last note-off plus 2 s", filterPatch("", notes), "rendered 5.5 s of audio", ""},
        {"a tail of its own", filterPatch(R"J("tail": 0.25,)J", notes), "rendered 3.75 s of audio", ""},
        {"a timed value after the notes", filterPatch("", notes, late), "rendered 6.25 s of audio", ""},
        {"no events: the tail alone", filterPatch("", R"J({"to": "f.MIDI In", "notes": []})J"), "rendered 2 s of audio", ""},
        {"seconds cuts the last note-off", filterPatch(R"J("seconds": 3.25,)J", notes), "rendered 3.25 s of audio",
         "1 event at or after the end (\"seconds\": 3.25) dropped"},
        {"seconds cuts a note and a value", filterPatch(R"J("seconds": 2,)J", notes, late), "rendered 2 s of audio",
         "3 events at or after the end (\"seconds\": 2) dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = freshDir("length");
        std::ofstream(dir / "p.json") << c.patch;
        const CliRun r = ostraCli(dir, "run p.json --out out");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.rendered), std::string::npos) << r.out;
        if (*c.warning) {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
            EXPECT_NE(r.out.find("1 warning"), std::string::npos) << r.out;
            EXPECT_EQ(ostraCli(dir, "run p.json --out strict --strict").status, 1);
        } else {
            EXPECT_EQ(r.err, "");
        }
        fs::remove_all(dir);
    }
}

// A MIDI file plays to its end, the last chord included (it once stopped
// at 2 s with exit 0 and no warning).
TEST(OstraLength, AMidiFilePlaysToItsEnd) {
    const fs::path dir = freshDir("length-file");
    std::ofstream(dir / "notes.json") << filterPatch("", R"J({"to": "f.MIDI In", "notes": [[0, 60, 100, 0.5], [2.5, 60, 90, 1], [2.5, 64, 90, 1]]})J");
    ASSERT_EQ(ostraCli(dir, "smf notes.json song.mid --quiet").status, 0);
    std::ofstream(dir / "file.json") << filterPatch("", R"J({"to": "f.MIDI In", "file": "song.mid"})J");
    const CliRun r = ostraCli(dir, "run file.json --out out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rendered 5.5 s of audio"), std::string::npos) << r.out;
    EXPECT_NE(cli_test::slurp(dir / "out" / "f.txt").find("# f.MIDI Out, 6 MIDI messages"), std::string::npos);
    fs::remove_all(dir);
}

TEST(OstraLength, FaultsOfTheLengthAreNamed) {
    const std::string notes = R"J({"to": "f.MIDI In", "notes": [[3599.5, 60, 100, 0.1]]})J";
    const struct {
        std::string patch;
        const char* message;
    } cases[] = {
        {filterPatch(R"J("seconds": 2, "tail": 1,)J", notes), "p.json: tail: a run with \"seconds\" has no tail"},
        {filterPatch(R"J("tail": 61,)J", notes), "p.json: tail: value 61 is outside 0.0 to 60.0"},
        {filterPatch("", notes), "p.json: the run's length: 3601.600 s (the last event at 3599.600 s plus a tail of 2.000 s) is over the limit"},
    };
    for (const auto& c : cases) {
        const fs::path dir = freshDir("length-bad");
        std::ofstream(dir / "p.json") << c.patch;
        const CliRun r = ostraCli(dir, "run p.json --out out");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
        fs::remove_all(dir);
    }
}

// Each command has help of its own: its usage, its options and an example.
TEST(OstraHelp, EachCommandHasItsOwnUsageOptionsAndExample) {
    const fs::path dir = freshDir("help");
    const struct {
        const char* args;
        const char* usage;
        const char* option;  // "" for a command without options
        const char* example;
    } cases[] = {
        {"demo --help", "usage: ostra demo [--out DIR]", "--out DIR ", "  ostra demo --out "},
        {"run --help", "usage: ostra run PATCH", "--strict ", "  ostra run examples/piano.json"},
        {"render --help", "usage: ostra render FILE.mid --font FONT", "--patch-out FILE", "  ostra render song.mid --font "},
        {"fonts --help", "usage: ostra fonts FONT", "", "  ostra fonts /usr/share/sounds/sf2/TimGM6mb.sf2"},
        {"list --help", "usage: ostra list [PLUGIN]", "--library PATH", "  ostra list SampleOscillator3"},
        {"smf --help", "usage: ostra smf PATCH FILE.mid", "--quiet ", "  ostra smf examples/piano.json"},
        {"play --help", "usage: ostra play PATCH", "--take FILE", "  ostra play examples/piano-live.json"},
        {"schema --help", "usage: ostra schema", "", "  ostra schema >"},
        {"help run", "usage: ostra run PATCH", "--strict ", "  ostra run examples/piano.json"},
        {"--help smf", "usage: ostra smf PATCH FILE.mid", "--quiet ", "  ostra smf examples/piano.json"},
        {"validate --help", "usage: ostra validate [--runs N]", "--module ID ", "  ostra validate --runs 100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = ostraCli(dir, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        if (*c.option) {
            EXPECT_NE(r.out.find("options:\n"), std::string::npos) << r.out;
        }
        EXPECT_NE(r.out.find(c.option), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("example:\n" + std::string(c.example)), std::string::npos) << r.out;
    }
    // The general usage names every command; an unknown one is refused.
    const CliRun all = ostraCli(dir, "--help");
    EXPECT_EQ(all.status, 0);
    for (const char* command : {"demo", "run", "render", "fonts", "list", "smf", "play", "schema", "validate"})
        EXPECT_NE(all.out.find("  ostra " + std::string(command)), std::string::npos) << command;
    EXPECT_EQ(ostraCli(dir, "nosuch --help").status, 2);
    fs::remove_all(dir);
}

TEST(OstraHelp, VersionNamesTheLibraryItLoads) {
    const fs::path dir = freshDir("version");
    const CliRun r = ostraCli(dir, "--version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("ostra 1.0\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("library: " + (fs::path(OSTRA_CLI_PATH).parent_path() / "ostra-tools.so").string() + " (13 plug-ins)"), std::string::npos)
        << r.out;
    const CliRun missing = ostraCli(dir, "--version --library ./none.so");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("library: ./none.so (cannot be loaded"), std::string::npos) << missing.out;
    fs::remove_all(dir);
}

namespace {

const fs::path kExamples = fs::path(OSTRA_SOURCE_DIR) / "examples";
const std::string kStereoFont = (kExamples / "stereo-pair.sf2").string();

using cli_test::readWav;
using cli_test::Wav;

// A Standard MIDI File of `midi` (a patch's "midi" source), made by `ostra smf`.
void writeMidi(const fs::path& dir, const std::string& name, const std::string& midi) {
    std::ofstream(dir / "midi.json") << filterPatch("", midi);
    ASSERT_EQ(ostraCli(dir, "smf midi.json " + name + " --quiet").status, 0);
    fs::remove(dir / "midi.json");
}

}  // namespace

// One command from a MIDI file to a WAV: the plain voice patch, as many
// voices as notes are held at once, to the file's end plus the tail; the
// patch it built renders the same samples through `ostra run`.
TEST(OstraRender, AMidiFileBecomesAWavThroughThePlainVoicePatch) {
    const fs::path dir = freshDir("render");
    // Three notes held together at 0.5 s, one more after they end.
    writeMidi(dir, "song.mid", R"J({"to": "f.MIDI In", "notes": [[0.5, 60, 100, 1], [0.5, 64, 100, 1], [0.75, 67, 100, 0.5], [2.0, 72, 100, 0.5]]})J");
    const CliRun r = ostraCli(dir, "render song.mid --font '" + kStereoFont + "' --quality cubic --rate 22050 --out out --patch-out song.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ostra render song.mid: preset 0:0 of stereo-pair.sf2, Mid (Cubic), release 0.3 s: rendered 4.5 s of audio"), std::string::npos) << r.out;
    const Wav w = readWav(dir / "out" / "song.wav");
    EXPECT_EQ(w.rate, 22050);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.frames(), int64_t(4.5 * 22050));
    EXPECT_EQ(w.peak(0.0, 0.49), 0.0);  // nothing before the first note
    EXPECT_GT(w.peak(0.5, 0.6), 0.1);
    const std::string patch = cli_test::slurp(dir / "song.json");
    EXPECT_NE(patch.find("\"count\": 3"), std::string::npos) << patch;
    EXPECT_NE(patch.find("\"Quality\": \"Mid (Cubic)\""), std::string::npos) << patch;
    // The patch is a starting point: `ostra run` plays it to the same samples.
    ASSERT_EQ(ostraCli(dir, "run song.json --out again --quiet").status, 0);
    EXPECT_EQ(cli_test::slurp(dir / "again" / "song.wav"), cli_test::slurp(dir / "out" / "song.wav"));
    // Its tail, and the name it writes, follow the options and the file.
    fs::rename(dir / "song.mid", dir / "other.tune.mid");
    ASSERT_EQ(ostraCli(dir, "render other.tune.mid --font '" + kStereoFont + "' --tail 0.5 --quiet").status, 0);
    EXPECT_EQ(readWav(dir / "other.tune.wav").frames(), int64_t(3.0 * 44100));
    // The output's format and gain, as a patch gives them (FLAC named so).
    ASSERT_EQ(ostraCli(dir, "render other.tune.mid --font '" + kStereoFont + "' --quiet --format pcm16 --gain -6 --out pcm --patch-out pcm.json").status, 0);
    const std::string pcm = cli_test::slurp(dir / "pcm.json");
    EXPECT_NE(pcm.find("\"wav\": \"other.tune.wav\",\n      \"format\": \"pcm16\",\n      \"gain\": -6.0"), std::string::npos) << pcm;
    EXPECT_EQ(cli_test::slurp(dir / "pcm" / "other.tune.wav").substr(34, 2), std::string("\x10\x00", 2));  // 16 bits a sample
    ASSERT_EQ(ostraCli(dir, "render other.tune.mid --font '" + kStereoFont + "' --quiet --format flac --out flac").status, 0);
    EXPECT_EQ(cli_test::slurp(dir / "flac" / "other.tune.flac").substr(0, 4), "fLaC");
    // The patch may go into the output folder, made for both.
    ASSERT_EQ(ostraCli(dir, "render other.tune.mid --font '" + kStereoFont + "' --quiet --out new --patch-out new/other.json").status, 0);
    EXPECT_TRUE(fs::exists(dir / "new" / "other.json") && fs::exists(dir / "new" / "other.tune.wav"));
    fs::remove_all(dir);
}

// Each voice has an envelope (LV2): a released note fades out over the
// release and its voice ends; without it, a looped note rings on.
TEST(OstraRender, AReleasedNoteEndsAfterTheEnvelopesRelease) {
    const fs::path dir = freshDir("render-envelope");
    writeMidi(dir, "held.mid", R"J({"to": "f.MIDI In", "notes": [[0.5, 60, 100, 0.5], [0.6, 64, 100, 1.0]]})J");
    const std::string font = " --font '" + kStereoFont + "'";
    const CliRun r = ostraCli(dir, "render held.mid" + font + " --release 0.2 --out env --patch-out env.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", release 0.2 s: rendered 3.6 s of audio"), std::string::npos) << r.out;
    const Wav env = readWav(dir / "env" / "held.wav");
    EXPECT_GT(env.peak(0.5, 1.0), 0.1);
    EXPECT_GT(env.peak(1.2, 1.6), 0.1);     // the second note, held
    EXPECT_EQ(env.peak(1.85, 3.6), 0.0);   // both released, both faded
    const std::string patch = cli_test::slurp(dir / "env.json");
    EXPECT_NE(patch.find("\"plugin\": \"lv2:http://drobilla.net/plugins/blop/dahdsr\""), std::string::npos) << patch;
    EXPECT_NE(patch.find("\"release\": 0.2"), std::string::npos) << patch;
    EXPECT_NE(patch.find("\"count\": 2"), std::string::npos) << patch;
    const CliRun bare = ostraCli(dir, "render held.mid" + font + " --no-envelope --out bare");
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_NE(bare.out.find(", no envelope: rendered 3.6 s of audio"), std::string::npos) << bare.out;
    EXPECT_GT(readWav(dir / "bare" / "held.wav").peak(2.0, 3.6), 0.1);  // the looped notes ring on
    EXPECT_EQ(ostraCli(dir, "render held.mid" + font + " --no-envelope --release 1").status, 2);
    fs::remove_all(dir);
}

// Program changes are not followed (every channel plays the one preset),
// and the run says so rather than playing something else without a word.
TEST(OstraRender, SaysThatTheFilesProgramChangesAreNotFollowed) {
    const fs::path dir = freshDir("render-programs");
    writeMidi(dir, "p.mid", R"J({"to": "f.MIDI In", "messages": [[0, 192, 5], [0, 201, 0], [0.1, 144, 60, 100], [0.5, 128, 60, 0]]})J");
    const CliRun r = ostraCli(dir, "render p.mid --font '" + kStereoFont + "' --out out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("note: the file changes program on channels 1, 10; every channel plays preset 0:0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" s; 1 note, up to 1 voice\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sustain pedal"), std::string::npos) << r.out;
    // Nor does a voice follow the sustain pedal, which the run says too.
    writeMidi(dir, "pedal.mid", R"J({"to": "f.MIDI In", "messages": [[0, 178, 64, 127], [0.1, 146, 60, 100], [0.5, 130, 60, 0], [1, 178, 64, 0]]})J");
    const CliRun pedal = ostraCli(dir, "render pedal.mid --font '" + kStereoFont + "' --out out");
    ASSERT_EQ(pedal.status, 0) << pedal.err;
    EXPECT_NE(pedal.out.find("note: the file holds the sustain pedal down on channel 3; the voices do not follow it: each note ends at its note-off\n"),
              std::string::npos)
        << pedal.out;
    fs::remove_all(dir);
}

TEST(OstraRender, BadArgumentsAreNamedAndWriteNothing) {
    const fs::path dir = freshDir("render-bad");
    writeMidi(dir, "s.mid", R"J({"to": "f.MIDI In", "notes": [[0, 60, 100, 0.5]]})J");
    std::ofstream(dir / "bad.mid") << "MThd but not really";
    const std::string font = " --font '" + kStereoFont + "'";
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"render s.mid", "render: --font FONT is needed"},
        {"render s.mid --font none.sf2", "render: --font none.sf2: no such file"},
        {"render s.mid --font bad.mid", "render: --font bad.mid: not a sound font (no RIFF sfbk header)"},
        {"render" + font, "render: which MIDI file?"},
        {"render none.mid" + font, "render: cannot read MIDI file none.mid"},
        {"render bad.mid" + font, "render: bad.mid: "},
        {"render s.mid s.mid" + font, "one MIDI file at a time"},
        {"render s.mid --bank 16384" + font, "--bank takes a whole number from 0 to 16383, not \"16384\""},
        {"render s.mid --program 1.5" + font, "--program takes a whole number from 0 to 127, not \"1.5\""},
        {"render s.mid --quality best" + font, "--quality takes none, linear, cubic or sinc8"},
        {"render s.mid --rate 100" + font, "--rate takes a sample rate from 8000 to 384000 Hz"},
        {"render s.mid --tail -1" + font, "--tail takes seconds from 0 to 60"},
        {"render s.mid --release x" + font, "--release takes seconds from 0 to 60"},
        {"render s.mid --loud" + font, "render: unknown option --loud"},
        {"render s.mid" + font + " --out", "--out needs a value"},
        {"render s.mid --format mp3" + font, "--format takes float, pcm16, pcm24 or flac, not \"mp3\""},
        {"render s.mid --gain 41" + font, "--gain takes dB from -120 to 40, not \"41\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = ostraCli(dir, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "s.wav"));
    // A value of any length is quoted by a short prefix.
    const std::string digits(20000, '9');
    for (const std::string& args : {"render s.mid --gain " + digits + font, "render s.mid --" + digits + font, "run s.mid --seconds " + digits,
                                    "list " + digits, digits}) {
        const CliRun r = ostraCli(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_LT(r.err.substr(0, r.err.find('\n')).size(), 200u) << r.err.substr(0, 300);
    }
    fs::remove_all(dir);
}

namespace {

// Presets out of order, one without zones, one with a control character in
// its name, over the basic font's instrument (a stereo pair among its samples).
void writePresetFont(const fs::path& file) {
    sf2test::Sf2Builder b = sf2test::basicFont();
    const sf2test::Zone piano{{sf2test::gen(41, 0)}};
    b.presets = {{"Organ", 5, 0, {piano}}, {"Kit", 0, 128, {piano}}, {"Piano", 0, 0, {piano}}, {"Bad\nName", 3, 0, {piano}}, {"Empty", 7, 0, {}}};
    const sf2test::Bytes bytes = b.build();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

TEST(OstraFonts, ListsPresetsSortedThenTheCounts) {
    const fs::path dir = freshDir("fonts");
    writePresetFont(dir / "presets.sf2");
    const CliRun r = ostraCli(dir, "fonts presets.sf2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "0:0 Piano\n0:3 Bad?Name\n0:5 Organ\n0:7 Empty\n128:0 Kit\n"
              "5 presets, 4 preset zones, 1 instruments, 3 instrument zones, 4 samples\n"
              "stereo pairs: 1\n"
              "samples: not compressed (16-bit PCM)\n");
    // Debian's fonts: a large SF2 and an SF3 (tools/setup-debian.sh installs them).
    const CliRun tim = ostraCli(dir, "fonts /usr/share/sounds/sf2/TimGM6mb.sf2");
    EXPECT_EQ(tim.status, 0) << tim.err;
    EXPECT_EQ(tim.out.rfind("0:0 Piano 1\n0:1 Piano 2\n", 0), 0u) << tim.out;
    EXPECT_NE(tim.out.find("\n128:48 Orchestra\n136 presets, 210 preset zones, 210 instruments"), std::string::npos) << tim.out;
    const CliRun sf3 = ostraCli(dir, "fonts /usr/share/sounds/sf3/FluidR3Mono_GM.sf3");
    EXPECT_EQ(sf3.status, 0) << sf3.err;
    // Its 21 left and 1 right samples name none that names them back.
    EXPECT_NE(sf3.out.find("\nstereo pairs: 0 (22 left or right samples pair with none: each plays alone, panned)\n"
                           "samples: 1037 of 1037 compressed (Ogg Vorbis, SF3)\n"),
              std::string::npos)
        << sf3.out;
    fs::remove_all(dir);
}

TEST(OstraFonts, AFileThatIsNoFontExitsOneWithTheReason) {
    const fs::path dir = freshDir("fonts-bad");
    std::ofstream(dir / "text.sf2") << "not a font at all";
    fs::create_directory(dir / "folder.sf2");
    sf2test::Records records = sf2test::basicFont().records();
    records.phdr.clear();
    const sf2test::Bytes noPresets = sf2test::Sf2Builder::assemble(records);
    std::ofstream(dir / "nopresets.sf2", std::ios::binary).write(reinterpret_cast<const char*>(noPresets.data()), std::streamsize(noPresets.size()));
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"none.sf2", "none.sf2: no such file"},
        {"folder.sf2", "folder.sf2: not a regular file"},
        {"text.sf2", "text.sf2: not a sound font (no RIFF sfbk header)"},
        {"nopresets.sf2", "nopresets.sf2: no preset headers"},
    };
    for (const auto& c : cases) {
        const CliRun r = ostraCli(dir, std::string("fonts ") + c.file);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find(std::string("ostra: fonts: ") + c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ostraCli(dir, "fonts").status, 2);
    fs::remove_all(dir);
}

// A loader given a bank and patch its font lacks plays another preset (the
// loader GUI's choice) or nothing; either way the run says which.
TEST(OstraFonts, ALoaderWhoseBankAndPatchAreNotInItsFontIsAWarning) {
    const fs::path dir = freshDir("fonts-loader");
    writePresetFont(dir / "presets.sf2");
    auto patch = [](const std::string& bank, const std::string& program, const std::string& events = "[]") {
        return R"J({"seconds": 1, "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "presets.sf2", "Bank": )J" + bank +
               R"J(, "Patch": )J" + program + R"J(}}, "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": 1}}},
            "wires": [["loader.Sample ID", "osc.Sample ID"]], "events": )J" + events + R"J(,
            "voices": {"count": 2, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate"},
            "midi": {"to": "voices", "notes": [[0, 60, 100, 0.2], [0.6, 62, 100, 0.2]]},
            "outputs": [{"pins": ["osc.Left (mono)"], "wav": "o.wav"}]})J";
    };
    const std::string font = "module \"loader\": font \"presets.sf2\" has no ";
    const struct {
        const char* name;
        std::string patch;
        std::string warning;  // "" for none
    } cases[] = {
        {"a preset it holds", patch("0", "5"), ""},
        {"a bank it lacks", patch("5", "5"), font + "bank 5 patch 5; the loader plays bank 0 patch 5 \"Organ\" in its place"},
        {"a patch it lacks", patch("128", "100"), font + "bank 128 patch 100; the loader plays bank 128 patch 0 \"Kit\" in its place"},
        {"a preset without zones", patch("0", "7"), "module \"loader\": bank 0 patch 7 \"Empty\" of font \"presets.sf2\" has no zones, so its notes play nothing"},
        {"a program change during the run", patch("0", "0", R"J([{"at": 0.5, "set": "loader.Patch", "value": 9}])J"),
         font + "bank 0 patch 9; the loader plays bank 0 patch 0 \"Piano\" in its place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / "p.json") << c.patch;
        const CliRun r = ostraCli(dir, "run p.json --out out");
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.warning + " (`ostra fonts` lists the presets)"), std::string::npos) << r.err;
            EXPECT_EQ(ostraCli(dir, "run p.json --out strict --strict").status, 1);
        }
    }
    fs::remove_all(dir);
}

// Each pin's unit and meaning, as users had to read them from the code.
TEST(OstraList, EachPinHasItsUnitAndMeaning) {
    const fs::path dir = freshDir("list-units");
    const struct {
        const char* plugin;
        const char* pin;   // the pin's line
        const char* note;  // the line after it
    } cases[] = {
        {"SampleOscillator3", "in  #1  \"Pitch\"  audio  default 0.5",
         "[pin units: 0.5 = A4 (MIDI key 69), 0.1 per octave, 1/120 per semitone] chooses the key at note start"},
        {"SampleOscillator3", "in  #3  \"Gate\"  audio  default 1.0", "[level: above 0 is high] a rising gate starts a note"},
        {"SampleOscillator3", "in  #4  \"Velocity\"  audio  default 0.8", "[0 to 1 (x 127 = MIDI velocity)] chooses the zones"},
        {"Wave Recorder3", "in  #2  \"Time Limit\"  float", "[Hz] the frequency of one cycle"},
        {"QV SCOPE V4", "in  #2  \"Ms\"  audio", "[x 10 = milliseconds (1.0 = 10 ms)] the length of a capture"},
        {"QvPrgChange", "in  #2  \"Time ms\"  audio  default 0.2", "[x 10 = milliseconds (0.2 = 2 ms)] the length of a pulse"},
        {"My QV-MidiFilterALL", "in  #37  \"Note Trsp\"  enum  default 24", "[semitones, -36 to 36] added to the key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        const CliRun r = ostraCli(dir, std::string("list '") + c.plugin + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t at = r.out.find(c.pin);
        ASSERT_NE(at, std::string::npos) << r.out;
        const size_t next = r.out.find('\n', at) + 1;
        EXPECT_EQ(r.out.compare(next, 10 + std::strlen(c.note), "          " + std::string(c.note)), 0) << r.out.substr(next, 200);
    }
    // Every pin of every module has its line.
    const CliRun all = ostraCli(dir, "list");
    ASSERT_EQ(all.status, 0);
    size_t pins = 0, notes = 0;
    std::istringstream lines(all.out);
    for (std::string line; std::getline(lines, line);) {
        pins += line.rfind("    in ", 0) == 0 || line.rfind("    out ", 0) == 0;
        notes += line.rfind("          [", 0) == 0;
    }
    EXPECT_EQ(pins, 146u);
    EXPECT_EQ(notes, pins);
    fs::remove_all(dir);
}

// One of the player's own rules (the top README): a stereo pair plays its
// left sample on Left whatever pan its zones carry. Here the "L" zone pans
// hard right and the "R" sample is silent: all the sound is on Left.
TEST(OstraPlayerRules, AStereoPairPlaysItsLeftSampleOnLeftWhateverItsPan) {
    const fs::path dir = freshDir("pair-pan");
    sf2test::Sf2Builder b;
    b.data.assign(2 * 4400, 0);
    for (size_t i = 0; i < 4400; ++i) b.data[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * double(i) / 100.0)));
    b.samples = {{"L", 0, 4400, 100, 4300, 44100, 69, 0, 1, 4}, {"R", 4400, 8800, 4500, 8700, 44100, 69, 0, 0, 2}};
    b.instruments = {{"pair", {{{sf2test::gen(17, 500), sf2test::gen(54, 1), sf2test::gen(53, 0)}}, {{sf2test::gen(17, -500), sf2test::gen(54, 1), sf2test::gen(53, 1)}}}}};
    b.presets = {{"pair", 0, 0, {{{sf2test::gen(41, 0)}}}}};
    const sf2test::Bytes bytes = b.build();
    std::ofstream(dir / "pair.sf2", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::ofstream(dir / "p.json") << R"J({"seconds": 0.5, "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "pair.sf2"}},
        "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": 1}}}, "wires": [["loader.Sample ID", "osc.Sample ID"]],
        "voices": {"count": 1, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate"},
        "midi": {"to": "voices", "notes": [[0, 69, 100, 0.4]]}, "outputs": [{"pins": ["osc.Left (mono)", "osc.Right"], "wav": "o.wav"}]})J";
    const CliRun r = ostraCli(dir, "run p.json --out out");
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = readWav(dir / "out" / "o.wav");
    ASSERT_EQ(w.channels, 2);
    double left = 0, right = 0;
    for (int64_t i = 0; i < w.frames(); ++i) left = std::max(left, double(std::fabs(w.samples[size_t(2 * i)]))), right = std::max(right, double(std::fabs(w.samples[size_t(2 * i + 1)])));
    EXPECT_GT(left, 0.3);    // the "L" sample, from both zones of the pair
    EXPECT_LT(right, 1e-6);  // the silent "R" (but for the kernel's reach into the sample beside it)
    fs::remove_all(dir);
}
