// The move of a finished run into the output folder, failing at every step
// in turn, and the checked writes of ostra's own files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf.h"
#include "tools/ostra/output_commit.h"
#include "tools/ostra/staging.h"
#include "tools/ostra/wav.h"

#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace ostra::cli;

namespace {

// Checks that moving finished outputs into a folder either happens completely or is undone, that
// failed writes are reported, and that modules get only permitted file names. The commit tests
// hand commitOutputs a move function of their own, which counts the calls or fails at a chosen
// one. They then compare snapshots of the folder made by tree before and after. CommitTest
// rebuilds the same starting files through prepare for each attempt, so no attempt sees what an
// earlier one left.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text can be read back at
// once. It creates no folders and reports no failure; the parent folder must already exist.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Maps each path relative to dir to the file's content, or to "/" for a folder. Comparing two maps
// therefore finds added, missing and changed files as well as folders that are left over empty.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> t;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        t[e.path().lexically_relative(dir).generic_string()] = e.is_directory() ? "/" : slurp(e.path());
    return t;
}

class CommitTest : public testing::Test {
protected:
    void SetUp() override {
        out = fs::temp_directory_path() / ("ostra-commit-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(out);
        fs::create_directories(out);
    }
    void TearDown() override { fs::remove_all(out); }

    // Old a.txt and c.txt, a file of someone else's; the run wrote a.txt,
    // b.txt and c.txt.
    void prepare() {
        // The staging folder lies inside out, so this removes it too, and creating it below brings
        // out back as its parent. A test must set staging before calling prepare.
        fs::remove_all(out);
        fs::create_directories(staging);
        put(out / "a.txt", "old a");
        put(out / "c.txt", "old c");
        put(out / "other.txt", "not ours");
        for (const char* n : {"a.txt", "b.txt", "c.txt"}) put(staging / n, std::string("new ") + n);
    }

    fs::path out;
    fs::path staging = fs::path();
    // The order matters to the tests that count moves: old files go aside first, then the new ones
    // are placed in this order.
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
};

TEST_F(CommitTest, EveryFailedMoveLeavesTheFolderAsItWas) {
    staging = out / ".ostra-partial-1";
    prepare();
    int calls = 0;
    const auto counting = [&](const fs::path& a, const fs::path& b, std::error_code& ec) {
        ++calls;
        fs::rename(a, b, ec);
    };
    // A run without faults comes first, to learn how many moves there are to fail.
    ASSERT_EQ(commitOutputs(staging, out, names, counting), "");
    const int moves = calls;
    // Two old files aside, three new ones in place.
    ASSERT_EQ(moves, 5);
    std::map<std::string, std::string> done = tree(out);
    // Erases the entry of the staging folder alone, not of anything in it. The comparison
    // therefore also fails if the old files set aside are still there after a success.
    done.erase(staging.filename().string());
    EXPECT_EQ(done, (std::map<std::string, std::string>{
                        {"a.txt", "new a.txt"}, {"b.txt", "new b.txt"}, {"c.txt", "new c.txt"}, {"other.txt", "not ours"}}));

    for (int failAt = 0; failAt < moves; ++failAt) {
        SCOPED_TRACE(failAt);
        prepare();
        std::map<std::string, std::string> before = tree(out);
        int n = 0;
        const auto failing = [&](const fs::path& a, const fs::path& b, std::error_code& ec) {
            // Exactly one call fails; the moves that undo the work come later and go through.
            if (n++ == failAt) {
                ec = std::make_error_code(std::errc::io_error);
                return;
            }
            fs::rename(a, b, ec);
        };
        EXPECT_NE(commitOutputs(staging, out, names, failing), "");
        // The staging folder is the caller's to remove; besides it nothing changed.
        std::map<std::string, std::string> after = tree(out);
        // Drops from both snapshots every path that begins with the staging folder's name; rfind
        // with position 0 is a prefix test, and erase returns the next valid iterator.
        for (auto* t : {&before, &after})
            for (auto it = t->begin(); it != t->end();)
                it = it->first.rfind(staging.filename().string(), 0) == 0 ? t->erase(it) : std::next(it);
        EXPECT_EQ(after, before);
    }
}

// A run killed at each step of its move in turn (and once all its files
// are in place, before it tidies up): the next run finds its staging
// folder, puts the set-aside files back, or finds the move finished, and
// removes the folder. Either way the folder holds the old outputs or all
// the new ones, exactly.
TEST_F(CommitTest, ARunKilledAtEveryStepIsPutRightByTheNext) {
    struct Killed {};
    staging = out / ".ostra-partial-1-1";
    const int moves = 5;
    for (int killAt = 0; killAt <= moves; ++killAt) {
        SCOPED_TRACE(killAt);
        prepare();
        std::map<std::string, std::string> before = tree(out);
        for (auto it = before.begin(); it != before.end();) it = it->first.rfind(".ostra-partial-", 0) == 0 ? before.erase(it) : std::next(it);
        int n = 0;
        const auto killing = [&](const fs::path& a, const fs::path& b, std::error_code& ec) {
            if (n++ == killAt) throw Killed{};
            fs::rename(a, b, ec);
            if (killAt == moves && n == moves) throw Killed{};  // after the last move
        };
        EXPECT_THROW(commitOutputs(staging, out, names, killing), Killed);
        const std::vector<std::string> said = recoverStaging(out, [](const std::string&) { return false; });
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("found .ostra-partial-1-1, left by a run that was stopped"), std::string::npos) << said[0];
        EXPECT_FALSE(fs::exists(staging));
        if (killAt < moves) {
            EXPECT_EQ(tree(out), before) << said[0];
        } else {
            EXPECT_EQ(tree(out), (std::map<std::string, std::string>{
                                     {"a.txt", "new a.txt"}, {"b.txt", "new b.txt"}, {"c.txt", "new c.txt"}, {"other.txt", "not ours"}}))
                << said[0];
        }
    }
    // The run that puts things right may itself be killed, at each of its
    // moves in turn: the one after it still leaves exactly the old outputs.
    for (int killAt = 0; killAt < moves; ++killAt) {
        for (int recoveryKilledAt = 0; recoveryKilledAt < 2; ++recoveryKilledAt) {
            SCOPED_TRACE(testing::Message() << "run killed at " << killAt << ", its recovery at " << recoveryKilledAt);
            prepare();
            std::map<std::string, std::string> before = tree(out);
            for (auto it = before.begin(); it != before.end();) it = it->first.rfind(".ostra-partial-", 0) == 0 ? before.erase(it) : std::next(it);
            int n = 0;
            EXPECT_THROW(commitOutputs(staging, out, names,
                                       [&](const fs::path& a, const fs::path& b, std::error_code& ec) {
                                           if (n++ == killAt) throw Killed{};
                                           fs::rename(a, b, ec);
                                       }),
                         Killed);
            n = 0;
            const auto killingRecovery = [&](const fs::path& a, const fs::path& b, std::error_code& ec) {
                if (n++ == recoveryKilledAt) throw Killed{};
                fs::rename(a, b, ec);
            };
            try {
                recoverStaging(out, [](const std::string&) { return false; }, killingRecovery);
            } catch (const Killed&) {
            }
            recoverStaging(out, [](const std::string&) { return false; });
            EXPECT_EQ(tree(out), before);
        }
    }
    // A run that still runs is left alone, and so is a folder that is not a run's.
    prepare();
    fs::create_directory(out / ".ostra-partial-x");
    EXPECT_TRUE(recoverStaging(out, [](const std::string&) { return true; }).empty());
    EXPECT_TRUE(fs::exists(staging));
    EXPECT_TRUE(stagingOwnerAlive(".ostra-partial-x"));
}

// The owner of a staging folder: this process, a process with another start
// time than the name says (its id taken again), and one that is gone.
TEST(StagingOwner, ByProcessIdAndStartTime) {
    EXPECT_TRUE(stagingOwnerAlive(stagingFolderName()));
    EXPECT_TRUE(stagingOwnerAlive(".ostra-partial-" + std::to_string(::getppid())));  // an older run's name: by its id
    EXPECT_FALSE(stagingOwnerAlive(".ostra-partial-" + std::to_string(::getppid()) + "-1"));
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(stagingOwnerAlive(".ostra-partial-" + std::to_string(child)));
    EXPECT_FALSE(stagingOwnerAlive(".ostra-partial-" + std::to_string(child) + "-12345"));
}

TEST_F(CommitTest, AnOldFileThatCannotGoBackIsKeptAndNamed) {
    staging = out / ".ostra-partial-1";
    prepare();
    // Placing b.txt fails, and so does putting the old c.txt back.
    int n = 0;
    const auto failing = [&](const fs::path& a, const fs::path& b, std::error_code& ec) {
        // Moves 0 and 1 set a.txt and c.txt aside, move 2 places the new a.txt, and move 3 is
        // b.txt. The second condition looks at the source path, so setting c.txt aside still works
        // and only its way back fails.
        if (n++ == 3 || (a.filename() == "c.txt" && a.parent_path().filename() == ".ostra-previous")) {
            ec = std::make_error_code(std::errc::io_error);
            return;
        }
        fs::rename(a, b, ec);
    };
    const std::string message = commitOutputs(staging, out, names, failing);
    EXPECT_NE(message.find("cannot move b.txt into"), std::string::npos) << message;
    EXPECT_NE(message.find("the previous c.txt could not be put back and stay in " + (staging / ".ostra-previous").string()), std::string::npos)
        << message;
    // Removes the new files but must keep the staging folder while it holds the only copy of the
    // old c.txt. The old a.txt is already back in place.
    discardStaging(staging);
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"a.txt", "old a"},
                                                             {"other.txt", "not ours"},
                                                             {".ostra-partial-1", "/"},
                                                             {".ostra-partial-1/.ostra-previous", "/"},
                                                             {".ostra-partial-1/.ostra-previous/c.txt", "old c"}}));
    // With nothing of the user's in it, the staging folder goes.
    prepare();
    ASSERT_EQ(commitOutputs(staging, out, names), "");
    discardStaging(staging);
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(CommitTest, FolderTargetsAreRefusedBeforeAnythingMoves) {
    staging = out / ".ostra-partial-1";
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty folder" : "folder with a file");
        prepare();
        fs::create_directories(out / "b.txt");
        if (!empty) put(out / "b.txt" / "inside", "kept");
        // Taken after the folder b.txt is made, so that folder and its content are part of what
        // must stay unchanged.
        const auto before = tree(out);
        int calls = 0;
        const auto counting = [&](const fs::path& a, const fs::path& b, std::error_code& ec) {
            ++calls;
            fs::rename(a, b, ec);
        };
        EXPECT_EQ(commitOutputs(staging, out, names, counting), (out / "b.txt").string() + " is a folder");
        // b.txt is the second name, and a.txt before it could have been moved; no call at all
        // shows that the targets are checked before the first move.
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(tree(out), before);
    }
}

TEST(CheckedWrites, FullDeviceIsAFailure) {
    // On Linux, writes to this device fail as they would on a full disk.
    ASSERT_TRUE(fs::exists("/dev/full"));
    // Through a link: a writer that removes what it failed to write (as
    // root) removes the link, never the device.
    const fs::path dir = fs::temp_directory_path() / ("ostra-checked-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path full = dir / "full";
    fs::create_symlink("/dev/full", full);
    // 37 bytes fit any stream buffer: only the flush or the close meets the full disk.
    const std::string bytes(37, 'x');
    EXPECT_NE(writeWholeFile(full, bytes.data(), bytes.size()), "");
    EXPECT_NE(writeFloatWav(full, {std::vector<float>(100, 0.5f)}, 44100), "");
    const fs::path ok = dir / "ok";
    // The same bytes to an ordinary file succeed, so the failures above come from the device and
    // not from the call.
    EXPECT_EQ(writeWholeFile(ok, bytes.data(), bytes.size()), "");
    EXPECT_EQ(slurp(ok), bytes);
    fs::remove_all(dir);
}

struct NameCase {
    const char* text;
    bool plain;
};

TEST(ModuleFileNames, OnlyPlainNamesInsideTheFolderAndNoOutputsName) {
    // Only the exact names "." and ".." are refused for their dots; "..wav" is an ordinary name. A
    // backslash counts as a separator as well as a slash.
    for (const NameCase& c : std::vector<NameCase>{{"take.wav", true}, {".wav", true}, {"..wav", true},
                                                   {"", false}, {".", false}, {"..", false}, {"../take.wav", false},
                                                   {"/tmp/take.wav", false}, {"sub/take.wav", false}, {"sub\\take.wav", false}})
        EXPECT_EQ(isPlainFileName(c.text), c.plain) << c.text;
    // Only the last extension is replaced, and a dot in a folder name is not taken for one:
    // "rec.d/take" gains ".wav" at the end.
    EXPECT_EQ(takeFileName("take.old.txt"), "take.old.wav");
    EXPECT_EQ(takeFileName("rec.d/take"), "rec.d/take.wav");

    const fs::path folder = fs::temp_directory_path() / "staging";
    // The second argument holds the names the patch's outputs use, which a module may not take.
    ModuleFiles files(folder, {"out.wav"});
    auto expand = [&](const std::u16string& name, int32_t max = 500) {
        // Filled with '?' so that an empty result proves expand wrote a terminator. The length is
        // read up to that terminator, so expand must write one within max on failure too.
        std::vector<gmpi::MpChar> buffer(size_t(max), gmpi::MpChar('?'));
        const std::basic_string<gmpi::MpChar> wide(name.begin(), name.end());
        const int32_t r = files.expand("rec", wide.c_str(), max, buffer.data());
        return std::make_pair(r, std::u16string(buffer.data(), buffer.data() + std::char_traits<gmpi::MpChar>::length(buffer.data())));
    };
    const auto good = expand(u"take.wav");
    EXPECT_EQ(good.first, 0);
    EXPECT_EQ(fs::path(ostra::utf::utf8FromUtf16<char16_t>(good.second)), folder / "take.wav");
    for (const char16_t* bad : {u"../take.wav", u"/tmp/take.wav", u"out.wav"}) {
        const auto r = expand(bad);
        EXPECT_EQ(r.first, -1);
        EXPECT_EQ(r.second, u"");
    }
    // Cut short: failed, as the default expansion answers it.
    EXPECT_EQ(expand(u"take.wav", 4).first, -1);
    // Refused names gain no owner, and the cut-short request is not counted among the three
    // refusals below.
    EXPECT_EQ(files.owners().size(), 1u);
    EXPECT_EQ(files.owners().at("take.wav"), "rec");
    ASSERT_EQ(files.refusals().size(), 3u);
    EXPECT_EQ(files.refusals()[2], "module \"rec\": file \"out.wav\" refused: an output of the patch has that name");
}

}  // namespace
