// Where `ostra` lets files go: the names modules write, the output folder
// replaced all at once or not at all, write errors up to the close, and the
// warning for a font that did not load.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"

namespace fs = std::filesystem;

namespace {

using cli_test::CliRun;
using cli_test::slurp;

fs::path freshDir(const std::string& name) { return cli_test::freshDir("ostra-files", name); }

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

CliRun ostra(const fs::path& dir, const std::string& args) { return cli_test::runOstra(dir, args); }

// Every entry below `dir` with its contents ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        t[e.path().lexically_relative(dir).generic_string()] = e.is_directory() ? "/" : slurp(e.path());
    return t;
}

// A recorder that takes silence from 0.05 s and writes it at 0.2 s, with
// two logs of its outputs. `recorderSet` goes into its "set".
std::string recorderPatch(const std::string& recorderSet, const std::string& extraEvents = "",
                          const std::string& outputs = R"([{"pin": "rec.Spl", "log": "a.txt"}, {"pin": "rec.Written", "log": "b.txt"}])") {
    return R"({"seconds": 0.3, "modules": {"rec": {"plugin": "Wave Recorder3", "set": {)" + recorderSet +
           R"( "Format": "32 bit float", "Time Limit": 441.0, "Mul FS": 1, "Mul loop": 1}}},
 "events": [{"at": 0.05, "set": "rec.on", "value": 1}, {"at": 0.2, "set": "rec.on", "value": 0})" + extraEvents + R"(],
 "outputs": )" + outputs + "}";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

struct RefusedName {
    const char* name;
    std::string set;     // into the recorder's "set"
    std::string events;  // more events
    std::string outputs;
    std::string message;
};

TEST(OstraFiles, ModuleFileNamesOutsideTheOutputFolderOrOnAnOutputAreRefusedAtTheCheck) {
    const fs::path dir = freshDir("refused");
    const std::string abs = (dir / "victim" / "abs").string();
    const std::string twoLogs = R"([{"pin": "rec.Spl", "log": "a.txt"}, {"pin": "rec.Written", "log": "b.txt"}])";
    const std::vector<RefusedName> cases = {
        {"parent", R"("File Name": "../escape",)", "", twoLogs, R"(modules.rec.set.File Name: module "rec" pin "File Name": "../escape" is not a plain file name)"},
        {"absolute", R"("File Name": ")" + abs + R"(",)", "", twoLogs, R"(module "rec" pin "File Name": ")" + abs + "\" is not a plain file name"},
        {"subfolder", R"("File Name": "sub/take",)", "", twoLogs, R"(module "rec" pin "File Name": "sub/take" is not a plain file name)"},
        {"timed", R"("File Name": "take",)", R"(, {"at": 0.1, "set": "rec.File Name", "value": "../late"})", twoLogs,
         R"(events ("rec.File Name"): module "rec" pin "File Name": "../late" is not a plain file name)"},
        // The take "a" becomes a.wav, the name of an output.
        {"sameAsOutput", R"("File Name": "a.txt",)", "", R"([{"pin": "rec.Output", "wav": "a.wav"}])",
         R"(module "rec" pin "File Name": its file "a.wav" has the name of an output)"},
        {"defaultSameAsOutput", "", "", R"([{"pin": "rec.Output", "wav": "Wavefile.wav"}])",
         R"(modules.rec ("File Name" left at its default): module "rec" pin "File Name": its file "Wavefile.wav" has the name of an output)"},
    };
    for (const RefusedName& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        put(dir / "victim" / "abs.wav", "old take");
        put(dir / "p" / "patch.json", recorderPatch(c.set, c.events, c.outputs));
        const auto before = tree(dir);
        const CliRun r = ostra(dir / "p", "run patch.json --out out");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // Nothing written anywhere: no output folder, no take beside it,
        // the file an absolute name pointed at untouched.
        EXPECT_EQ(tree(dir), before);
    }
    fs::remove_all(dir);
}

TEST(OstraFiles, NamesArrivingDuringTheRunAreRefusedAndTheTakeReportedFailed) {
    // The loader passes its file name on unchanged ("Filename to gui"): a
    // wire makes it the recorder's name, which the patch check cannot see.
    const fs::path dir = freshDir("wired");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../x.sf2", "../x.wav"},
        {(dir / "x.sf2").string(), (dir / "x.wav").string()},
    };
    for (const auto& [font, take] : cases) {
        SCOPED_TRACE(font);
        fs::remove_all(dir);
        put(dir / "x.sf2", "");
        put(dir / "p" / "patch.json",
            R"({"seconds": 0.3, "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": ")" + font + R"("}},
  "rec": {"plugin": "Wave Recorder3", "set": {"Format": "32 bit float", "Time Limit": 441.0, "Mul FS": 1, "Mul loop": 1}}},
 "wires": [["loader.Filename to gui", "rec.File Name"]],
 "events": [{"at": 0.05, "set": "rec.on", "value": 1}, {"at": 0.2, "set": "rec.on", "value": 0}],
 "outputs": [{"pin": "rec.FS/spl", "log": "cycles.txt"}]})");
        const CliRun r = ostra(dir / "p", "run patch.json --out out");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "warning: patch.json: module \"rec\": file \"" + take + "\" refused")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "x.wav"));
        EXPECT_FALSE(fs::exists(dir / "p" / "x.wav"));
        // The only output is the log: the recorder reported the failed
        // write as "FS/spl" -1 and never the take's cycle count.
        EXPECT_EQ(tree(dir / "p" / "out").size(), 1u);
        const std::string log = slurp(dir / "p" / "out" / "cycles.txt");
        EXPECT_TRUE(contains(log, " -1\n")) << log;
        EXPECT_FALSE(contains(log, " 2.01\n")) << log;
        EXPECT_TRUE(contains(r.out, "warnings")) << r.out;
    }
    fs::remove_all(dir);
}

TEST(OstraFiles, SummaryListsEveryTakeWithItsModule) {
    const fs::path dir = freshDir("listed");
    put(dir / "patch.json", recorderPatch(R"("File Name": "first",)"));
    const CliRun r = ostra(dir, "run patch.json --out out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "first.wav")) << r.out;
    EXPECT_TRUE(contains(r.out, "written by module \"rec\" (wave recorder take)")) << r.out;
    EXPECT_TRUE(contains(r.out, "0 warnings")) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir / "out" / "first.wav"));
    fs::remove_all(dir);
}

struct OutCase {
    const char* name;
    bool bIsFolder, bFolderEmpty;
};

TEST(OstraFiles, OutputFolderIsReplacedAllOrNothing) {
    const fs::path dir = freshDir("commit");
    const std::vector<OutCase> cases = {{"nonEmptyFolder", true, false}, {"emptyFolder", true, true}, {"plainFiles", false, false}};
    for (const OutCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        put(dir / "patch.json", recorderPatch(R"("File Name": "take",)"));
        put(dir / "out" / "a.txt", "old a");
        put(dir / "out" / "take.wav", "old take");
        put(dir / "out" / "keep.txt", "not ours");
        if (!c.bIsFolder) put(dir / "out" / "b.txt", "old b");
        else if (c.bFolderEmpty) fs::create_directories(dir / "out" / "b.txt");
        else put(dir / "out" / "b.txt" / "inside", "kept");
        const auto before = tree(dir / "out");
        const CliRun r = ostra(dir, "run patch.json --out out");
        if (c.bIsFolder) {
            // b.txt cannot be replaced: a.txt and the take keep their old
            // contents and the folder stays, empty or not.
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(contains(r.err, "b.txt is a folder (nothing written)")) << r.err;
            EXPECT_EQ(tree(dir / "out"), before);
        } else {
            ASSERT_EQ(r.status, 0) << r.err;
            const auto after = tree(dir / "out");
            EXPECT_EQ(after.size(), 4u);
            EXPECT_TRUE(contains(after.at("a.txt"), "# rec.Spl")) << after.at("a.txt");
            EXPECT_TRUE(contains(after.at("b.txt"), "# rec.Written")) << after.at("b.txt");
            EXPECT_EQ(after.at("take.wav").substr(0, 4), "RIFF");
            EXPECT_EQ(after.at("keep.txt"), "not ours");
        }
    }
    fs::remove_all(dir);
}

TEST(OstraFiles, WriteErrorsAreFailures) {
    const fs::path dir = freshDir("full");
    ASSERT_TRUE(fs::exists("/dev/full"));
    put(dir / "patch.json", R"({"modules": {"s": {"plugin": "qv midi on off"}}, "midi": {"to": "s.MIDI In", "notes": [[0, 60, 90, 0.5]]}})");
    // Every write to /dev/full fails, but only once the buffer is flushed.
    // Through a link, so that nothing can remove the device itself.
    fs::create_symlink("/dev/full", dir / "full.mid");
    CliRun r = ostra(dir, "smf patch.json full.mid");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.err, "cannot write full.mid")) << r.err;
    EXPECT_FALSE(contains(r.out, "bytes")) << r.out;
    // The standard output is a file written too.
    const int raw = std::system(("'" OSTRA_CLI_PATH "' list >/dev/full 2>'" + (dir / "err.txt").string() + "'").c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    EXPECT_TRUE(contains(slurp(dir / "err.txt"), "writing to the standard output failed")) << slurp(dir / "err.txt");
    // So is the validator's report.
    const int validated = std::system(("'" OSTRA_CLI_PATH "' validate --runs 1 --module 'qv midi on off' >/dev/full 2>'" + (dir / "err.txt").string() + "'").c_str());
    EXPECT_TRUE(WIFEXITED(validated) && WEXITSTATUS(validated) == 2) << validated;
    EXPECT_TRUE(contains(slurp(dir / "err.txt"), "ostra-validate: writing the report failed")) << slurp(dir / "err.txt");
    fs::remove_all(dir);
}

TEST(OstraFiles, FontThatDoesNotLoadWarnsAndFailsWithStrict) {
    const fs::path dir = freshDir("font");
    // A RIFF sound-font header over nothing: the loader refuses it.
    const std::string damaged = std::string("RIFF\x04\x00\x00\x00sfbk", 12);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"hello", "not a sound font (no RIFF sfbk header)"},
        {damaged, "the loader refused it"},
    };
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(reason);
        fs::remove_all(dir);
        put(dir / "bad.sf2", bytes);
        put(dir / "patch.json", R"J({"seconds": 0.2, "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "bad.sf2"}},
  "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": 1}}},
 "wires": [["loader.Sample ID", "osc.Sample ID"]],
 "outputs": [{"pin": "osc.Left (mono)", "wav": "silent.wav"}]})J");
        const std::string warning = "ostra: warning: patch.json: module \"loader\": font \"bad.sf2\" did not load: " + reason;
        CliRun r = ostra(dir, "run patch.json --out out");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, warning)) << r.err;
        EXPECT_TRUE(contains(r.out, "\n1 warning\n")) << r.out;
        r = ostra(dir, "run patch.json --out strict --strict --quiet");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, warning)) << r.err;
        EXPECT_TRUE(contains(r.err, "1 warning with --strict")) << r.err;
    }
    // A font that loads gives no warning, --strict or not.
    put(dir / "good.json", R"({"seconds": 0.2, "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "/usr/share/sounds/sf2/TimGM6mb.sf2"}}},
 "outputs": [{"pin": "loader.Sample ID", "log": "id.txt"}]})");
    const CliRun r = ostra(dir, "run good.json --out good --strict");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "warning")) << r.err;
    fs::remove_all(dir);
}
