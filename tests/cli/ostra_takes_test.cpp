// Wave recorder takes through `ostra run`: a take that was not written (an
// empty one, or one whose write failed) is a warning, leaves an old file of
// its name as it was, and is never listed as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"

namespace fs = std::filesystem;

namespace {

using cli_test::CliRun;
using cli_test::slurp;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A recorder armed at 0.05 s and switched off at 0.2 s. Its input is silent
// (the take ends at the hard limit: 201 samples) unless `inputEvents` raise
// it through zero; `extra` goes into its "set"; `loader` adds a loader whose
// file name is wired to the recorder's.
std::string takePatch(const std::string& extra, const std::string& inputEvents = "", const std::string& loader = "") {
    std::string p = R"({"seconds": 0.3, "modules": {"rec": {"plugin": "Wave Recorder3", "set": {)" + extra +
                    R"( "Format": "32 bit float", "Time Limit": 441.0, "Mul FS": 1}})";
    if (!loader.empty())
        p += R"(, "loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": ")" + loader + R"("}}},
 "wires": [["loader.Filename to gui", "rec.File Name"]])";
    else
        p += "}";
    return p + R"(,
 "events": [{"at": 0.05, "set": "rec.on", "value": 1}, {"at": 0.2, "set": "rec.on", "value": 0})" + inputEvents + R"(],
 "outputs": [{"pin": "rec.FS/spl", "log": "cycles.txt"}]})";
}

struct TakeCase {
    const char* name;
    std::string patch;
    bool oldFile;         // a take.wav in --out before the run
    const char* warning;  // "" for none
    bool written;         // take.wav is the new take, and listed
};

}  // namespace

TEST(OstraTakes, TakesNotWrittenAreWarnedOfAndLeaveTheOldFile) {
    const fs::path dir = cli_test::freshDir("ostra-takes", "cases");
    // "Mul loop" 0 and a rising crossing 1 ms after arming (before the hard
    // limit of 101 samples): the take ends as it begins.
    const std::string empty = takePatch(R"("File Name": "take", "Mul loop": 0, "Input": -0.5,)", R"(, {"at": 0.051, "set": "rec.Input", "value": 0.5})");
    // The loader hands on its file name unchanged: over the wire it names a
    // file outside the output folder, which is refused.
    const std::string refused = takePatch(R"("Mul loop": 1,)", "", "../take.sf2");
    // "Mul loop" 40: the take ends at its hard limit, 0.093 s after arming.
    // Switched off before that, "on" does nothing; only the switch-off at
    // 0.2 s writes it, and without that one it is never written.
    const std::string longTake = takePatch(R"("File Name": "take", "Mul loop": 40,)", R"(, {"at": 0.06, "set": "rec.on", "value": 0})");
    std::string offTooEarly = longTake;
    offTooEarly.replace(offTooEarly.find(R"({"at": 0.2, "set": "rec.on", "value": 0}, )"), 42, "");
    // Switched off in the block in which the take of 201 samples ends (at
    // 0.0546 s), just before it ends: not empty, still recording then.
    std::string offAsItEnds = takePatch(R"("File Name": "take", "Mul loop": 1,)");
    offAsItEnds.replace(offAsItEnds.find(R"("at": 0.2, "set": "rec.on")"), 10, R"("at": 0.05374,)");
    const std::vector<TakeCase> cases = {
        {"emptyOverAnOldTake", empty, true, "module \"rec\": the take switched off at 0.200 s is empty (nothing recorded): no file written", false},
        {"emptyNoOldTake", empty, false, "module \"rec\": the take switched off at 0.200 s is empty (nothing recorded): no file written", false},
        {"writeRefused", refused, true, "module \"rec\": the take of 201 samples switched off at 0.200 s was not written (\"FS/spl\" -1)", false},
        {"written", takePatch(R"("File Name": "take", "Mul loop": 1,)"), true, "", true},
        {"offTooEarly", offTooEarly, true, "module \"rec\": \"on\" switched off at 0.060 s while the take was still being recorded, which writes nothing, and no take was written after it", false},
        {"writtenAfterAnEarlyOff", longTake, true, "", true},
        {"offAsItEnds", offAsItEnds, true, "module \"rec\": \"on\" switched off at 0.054 s while the take was still being recorded, which writes nothing, and no take was written after it", false},
    };
    for (const TakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        put(dir / "p" / "patch.json", c.patch);
        put(dir / "take.sf2", "");  // the loader's font: only its name matters
        if (c.oldFile) put(dir / "p" / "out" / "take.wav", "the previous take");
        CliRun r = cli_test::runOstra(dir / "p", "run patch.json --out out");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(contains(r.out, "take.wav"), c.written) << r.out;
        const fs::path take = dir / "p" / "out" / "take.wav";
        if (c.written) {
            EXPECT_EQ(slurp(take).substr(0, 4), "RIFF");
            EXPECT_TRUE(contains(r.out, "\n0 warnings\n")) << r.out;
            continue;
        }
        EXPECT_TRUE(contains(r.err, std::string("ostra: warning: patch.json: ") + c.warning)) << r.err;
        EXPECT_EQ(fs::exists(take), c.oldFile);
        if (c.oldFile) {
            EXPECT_EQ(slurp(take), "the previous take");
        }
        // Nothing else reached the output folder, nor beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "p" / "out"), fs::directory_iterator()), c.oldFile ? 2 : 1);
        EXPECT_FALSE(fs::exists(dir / "take.wav"));
        // The recorder reported the take as not written.
        EXPECT_TRUE(contains(slurp(dir / "p" / "out" / "cycles.txt"), " -1\n"));
        r = cli_test::runOstra(dir / "p", "run patch.json --out strict --strict --quiet");
        EXPECT_EQ(r.status, 1) << r.err;
    }
    fs::remove_all(dir);
}
