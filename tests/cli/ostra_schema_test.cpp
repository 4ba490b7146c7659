// The patch format's reference and schema: `ostra schema` prints the schema
// kept in the source; every example patch, and every patch ostra writes,
// is valid against it, and patches ostra refuses for their form are not.
// The validator is Debian's python3-jsonschema (tools/setup-debian.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.h"

namespace fs = std::filesystem;

namespace {

using cli_test::CliRun;
using cli_test::slurp;

// Holds the patch schema, the ostra program and the written reference to one another. The tests
// gather or write patch files, hand them to the Python validator in one batch, look up each
// verdict by the file's full path, and run patches through ostra to see that the program agrees.
// The last test needs neither program: it walks the schema's JSON and looks for each field name in
// PATCH.md. A test that runs ostra works in a fresh folder of its own and removes it at the end.
const fs::path kSource = OSTRA_SOURCE_DIR;
const fs::path kSchema = kSource / "tools" / "ostra" / "patch.schema.json";

// "FILE: valid" or "FILE: invalid: ..." for each file, from Debian's validator.
std::string validate(const fs::path& dir, const std::vector<fs::path>& files) {
    // Single quotes carry paths with spaces through the shell; a path must not hold a single quote
    // itself.
    std::string args;
    for (const fs::path& f : files) args += " '" + f.string() + "'";
    const fs::path out = dir / "validator.txt";
    // Errors go into the same file as the verdicts, so a Python traceback shows up in the text a
    // failing test prints.
    const std::string cmd = "/usr/bin/python3 '" + (kSource / "tests" / "cli" / "schema_check.py").string() + "' '" + kSchema.string() + "'" + args +
                            " >'" + out.string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::string text = slurp(out);
    // A failure is only noted in the text. Callers search for the verdict of each file, so a
    // missing verdict fails there, with this note in the message.
    if (status != 0) text += "(the validator failed: is python3-jsonschema installed?)";
    return text;
}

std::vector<fs::path> examplePatches() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kSource / "examples"))
        if (e.path().extension() == ".json") files.push_back(e.path());
    // Directory order is unspecified; sorting gives the same order on every machine.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

TEST(OstraSchema, IsPrintedAsKeptInTheSource) {
    const fs::path dir = cli_test::freshDir("ostra-schema", "print");
    const CliRun r = cli_test::runOstra(dir, "schema");
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared as text, so the same JSON in another layout would fail.
    EXPECT_EQ(r.out, slurp(kSchema));
    EXPECT_EQ(nlohmann::json::parse(r.out).at("$schema"), "https://json-schema.org/draft/2020-12/schema");
    EXPECT_EQ(cli_test::runOstra(dir, "schema extra").status, 2);
    fs::remove_all(dir);
}

// Every example, the reference's own example, and the patches ostra writes
// (render's --patch-out) are valid, and each example runs.
TEST(OstraSchema, EveryExampleAndWrittenPatchIsValid) {
    const fs::path dir = cli_test::freshDir("ostra-schema", "valid");
    std::vector<fs::path> files = examplePatches();
    // Without this, a wrong or empty folder would let the loops over the examples pass having
    // checked nothing.
    ASSERT_GE(files.size(), 10u);
    // PATCH.md's example patch.
    const std::string reference = slurp(kSource / "tools" / "ostra" / "PATCH.md");
    std::smatch block;
    // Captures the first json block free of backticks, since the group cannot cross one; the
    // reference's example must therefore hold none.
    ASSERT_TRUE(std::regex_search(reference, block, std::regex("```json\n([^`]*)```")));
    // The temporary stream closes at the end of the statement, so the file is complete before
    // ostra reads it.
    std::ofstream(dir / "reference.json") << block[1].str();
    files.push_back(dir / "reference.json");
    const CliRun run = cli_test::runOstra(dir, "run reference.json --out out --quiet");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "chord.wav"));
    // A render's patch, with and without its envelope.
    std::ofstream(dir / "n.json") << R"J({"modules": {"f": {"plugin": "My QV-MidiFilterALL"}}, "midi": {"to": "f.MIDI In", "notes": [[0, 60, 100, 0.5]]}})J";
    // Both renders below read this n.mid, hence the ASSERT.
    ASSERT_EQ(cli_test::runOstra(dir, "smf n.json n.mid --quiet").status, 0);
    const std::string font = (kSource / "examples" / "stereo-pair.sf2").string();
    ASSERT_EQ(cli_test::runOstra(dir, "render n.mid --quiet --font '" + font + "' --patch-out render.json").status, 0);
    ASSERT_EQ(cli_test::runOstra(dir, "render n.mid --quiet --no-envelope --font '" + font + "' --patch-out bare.json").status, 0);
    files.push_back(dir / "render.json");
    files.push_back(dir / "bare.json");
    const std::string result = validate(dir, files);
    // The colon and space before "valid" keep an "invalid" verdict from matching.
    for (const fs::path& f : files) EXPECT_NE(result.find(f.string() + ": valid\n"), std::string::npos) << result;
    for (const fs::path& f : examplePatches()) {
        // Each example writes to a folder named after its stem, so outputs of the same name do not
        // meet.
        const CliRun r = cli_test::runOstra(dir, "run '" + f.string() + "' --out '" + (dir / f.stem()).string() + "' --quiet");
        EXPECT_EQ(r.status, 0) << f << "\n" << r.err;
    }
    fs::remove_all(dir);
}

// Patches whose form is wrong are invalid to editors and refused by ostra.
TEST(OstraSchema, PatchesOfAWrongFormAreInvalidAndRefused) {
    const fs::path dir = cli_test::freshDir("ostra-schema", "invalid");
    // A member without its outer braces, so that a case can add more: with the "tail" case it
    // becomes {"modules": {...}, "tail": 61}.
    const std::string osc = R"J("modules": {"osc": {"plugin": "SampleOscillator3"}})J";
    // Each text is well-formed JSON, so it is the patch's form that gets refused and not its
    // syntax. Keep that so when adding a case.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no modules", R"J({"seconds": 1})J"},
        {"an unknown field", "{" + osc + R"J(, "second": 1})J"},
        {"an unknown module field", R"J({"modules": {"osc": {"plugin": "SampleOscillator3", "sett": {}}}})J"},
        {"seconds and tail", "{" + osc + R"J(, "seconds": 1, "tail": 1})J"},
        {"a tail too long", "{" + osc + R"J(, "tail": 61})J"},
        {"a wire of one pin", "{" + osc + R"J(, "wires": [["osc.Left (mono)"]]})J"},
        {"an event without a value", "{" + osc + R"J(, "events": [{"at": 0, "set": "osc.Gate"}]})J"},
        {"two MIDI sources in one", "{" + osc + R"J(, "midi": {"to": "osc.#0", "notes": [], "messages": []}})J"},
        {"a note of three fields", "{" + osc + R"J(, "midi": {"to": "voices", "notes": [[0, 60, 100]]}})J"},
        {"voices without gate or trigger", "{" + osc + R"J(, "voices": {"modules": ["osc"], "pitch": "osc.Pitch"}})J"},
        {"an output in a folder", "{" + osc + R"J(, "outputs": [{"pin": "osc.Right", "wav": "a/b.wav"}]})J"},
        {"a log with a format", "{" + osc + R"J(, "outputs": [{"pin": "osc.Right", "log": "r.txt", "format": "pcm16"}]})J"},
        {"an LV2 plug-in without a URI", R"J({"modules": {"env": {"plugin": "lv2:dahdsr"}}})J"},
        {"a .flac name for a WAV", "{" + osc + R"J(, "outputs": [{"pin": "osc.Right", "wav": "r.FLAC"}]})J"},
        {"a FLAC file named .wav", "{" + osc + R"J(, "outputs": [{"pin": "osc.Right", "wav": "r.wav", "format": "flac"}]})J"},
        {"a blob byte over 255", R"J({"modules": {"s": {"plugin": "QV SCOPE V4", "gui": {"Capture Data A": [256]}}}})J"},
    };
    std::vector<fs::path> files;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Named by index, so files[i] belongs to cases[i] in the loop below.
        files.push_back(dir / ("bad" + std::to_string(i) + ".json"));
        std::ofstream(files.back()) << cases[i].second;
    }
    const std::string result = validate(dir, files);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_NE(result.find(files[i].string() + ": invalid: "), std::string::npos) << result;
        // The exact status matters: a run that fails with another one does not count as a refusal.
        EXPECT_EQ(cli_test::runOstra(dir, "run '" + files[i].string() + "' --out out").status, 2);
    }
    fs::remove_all(dir);
}

// The reference names every field the schema knows.
TEST(OstraSchema, TheReferenceDescribesEveryField) {
    const nlohmann::json schema = nlohmann::json::parse(slurp(kSchema));
    std::set<std::string> fields;
    // A lambda cannot name itself, so it is passed to itself as `self`; the recursion needs the
    // return type spelled out.
    auto collect = [&](const nlohmann::json& j, auto&& self) -> void {
        if (j.is_object()) {
            if (j.contains("properties"))
                for (const auto& [name, sub] : j["properties"].items()) fields.insert(name);
            // Goes into every member, not just "properties", so fields of nested or shared
            // definitions are found at any depth.
            for (const auto& [key, sub] : j.items()) self(sub, self);
        } else if (j.is_array()) {
            for (const auto& sub : j) self(sub, self);
        }
    };
    collect(schema, collect);
    EXPECT_GT(fields.size(), 30u);  // the walk found the sections' fields
    const std::string reference = slurp(kSource / "tools" / "ostra" / "PATCH.md");
    // Looks for a table cell holding just the name, such as "| `tail` |"; a mention in prose does
    // not count. The set merges equal names, so one row serves a field found in several sections.
    for (const std::string& f : fields) EXPECT_NE(reference.find("| `" + f + "` |"), std::string::npos) << f;
}
