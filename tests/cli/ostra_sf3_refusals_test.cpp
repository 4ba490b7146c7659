// An SF3 font whose samples the loader refuses plays silence; the run says
// how many of the preset's samples were refused and why, and --strict makes
// that an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/cli/cli_run.h"
#include "testkit/ogg_pages.h"
#include "testkit/sf2_writer.h"
#include "testkit/sf3_fixture_data.h"

namespace fs = std::filesystem;

namespace {

// Program 0: two samples whose streams each have a hole (a damaged page);
// program 1: one whole stream; program 2: a whole stream whose last page
// claims 2^24 samples (it decodes to 2400).
void writeFont(const fs::path& path) {
    const tinysf2::Bytes a(std::begin(ostra::test::kSf3StreamA), std::end(ostra::test::kSf3StreamA));
    tinysf2::Bytes holed = a;
    holed[holed.size() - 40] ^= 0x5A;  // its page checksum fails
    tinysf2::Font f;
    f.compressedData = holed;
    f.compressedData.insert(f.compressedData.end(), holed.begin(), holed.end());
    f.compressedData.insert(f.compressedData.end(), a.begin(), a.end());
    const tinysf2::Bytes liar = ostra::test::withGranule(a, 1u << 24);
    f.compressedData.insert(f.compressedData.end(), liar.begin(), liar.end());
    const uint32_t n = static_cast<uint32_t>(a.size());
    f.samples = {{0, n, 800, 2000, 44100, 69, 0, 0x11}, {n, 2 * n, 800, 2000, 44100, 69, 0, 0x11},
                 {2 * n, 3 * n, 800, 2000, 44100, 69, 0, 0x11}, {3 * n, 4 * n, 800, 2000, 44100, 69, 0, 0x11}};
    using tinysf2::gen;
    f.instruments = {{{tinysf2::range(43, 0, 63), gen(53, 0)}, {tinysf2::range(43, 64, 127), gen(53, 1)}}, {{gen(53, 2)}}, {{gen(53, 3)}}};
    f.write(path);
}

std::string patch(int program) {
    return R"J({"seconds": 0.5, "modules": {"loader": {"plugin": "SampleLoader4Gui", "set": {"Filename": "holes.sf3", "Bank": 0, "Patch": )J" +
           std::to_string(program) + R"J(}}, "osc": {"plugin": "SampleOscillator3", "set": {"On/Off": 1}}},
        "wires": [["loader.Sample ID", "osc.Sample ID"]],
        "voices": {"count": 2, "modules": ["osc"], "pitch": "osc.Pitch", "gate": "osc.Gate"},
        "midi": {"to": "voices", "notes": [[0, 60, 100, 0.2]]},
        "outputs": [{"pins": ["osc.Left (mono)"], "wav": "o.wav"}]})J";
}

TEST(OstraSf3, RefusedSamplesAreAWarningAndStrictMakesThemAnError) {
    const fs::path dir = cli_test::freshDir("ostra-sf3", "refused");
    writeFont(dir / "holes.sf3");
    std::ofstream(dir / "p.json") << patch(0);
    const cli_test::CliRun r = cli_test::runOstra(dir, "run p.json --out out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("module \"loader\": bank 0 patch 0 of font \"holes.sf3\": 2 compressed samples are refused "
                         "(2 damaged or cut short); they play nothing"),
              std::string::npos)
        << r.err;
    const cli_test::CliRun strict = cli_test::runOstra(dir, "run p.json --out strict --strict");
    EXPECT_EQ(strict.status, 1) << strict.err;

    // A stream whole to the last page, whose claim its packets do not make up.
    std::ofstream(dir / "p.json") << patch(2);
    const cli_test::CliRun liar = cli_test::runOstra(dir, "run p.json --out liar --strict");
    EXPECT_EQ(liar.status, 1) << liar.err;
    EXPECT_NE(liar.err.find("bank 0 patch 2 of font \"holes.sf3\": 1 compressed sample is refused (1 decoding to another length than claimed)"),
              std::string::npos)
        << liar.err;

    // A preset of the same font whose samples are whole: nothing to say.
    std::ofstream(dir / "p.json") << patch(1);
    const cli_test::CliRun whole = cli_test::runOstra(dir, "run p.json --out whole --strict");
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err.find("refused"), std::string::npos) << whole.err;
    fs::remove_all(dir);
}

}  // namespace
