// `ostra play` where no JACK server runs (the live runs are in
// tools/checks.d/jack.sh): what a user sees, and the options it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct PlayRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs ostra from the repository root against a server name nobody uses,
// so that a server running on this machine is never reached.
PlayRun ostra(const std::string& args) {
    const fs::path dir = fs::temp_directory_path() / ("ostra-play-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string cmd = "cd '" OSTRA_SOURCE_DIR "' && JACK_DEFAULT_SERVER=ostra-nobody-" + std::to_string(::getpid()) + " '" OSTRA_CLI_PATH "' " +
                            args + " >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
    PlayRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "out");
    r.err = slurp(dir / "err");
    fs::remove_all(dir);
    return r;
}

TEST(OstraPlay, WithoutAServerSaysSoAndExits1) {
    const PlayRun r = ostra("play examples/piano-live.json");
    EXPECT_EQ(r.status, 1) << r.err;
    // A build without libjack says that instead; both name what to do.
    const bool noServer = r.err.find("no JACK server is running") != std::string::npos && r.err.find("jackd") != std::string::npos;
    const bool noJack = r.err.find("built without JACK") != std::string::npos;
    EXPECT_TRUE(noServer || noJack) << r.err;
    EXPECT_EQ(r.err.find("Cannot connect to server"), std::string::npos) << "libjack's own messages leak: " << r.err;
}

TEST(OstraPlay, RefusesWhatItCannotPlayBeforeAskingForAServer) {
    struct Case {
        const char* args;
        int status;
        const char* error;
    } cases[] = {
        // A patch with no voices and no live source: nothing to play.
        {"play examples/midi-filter.json", 2, "nothing to play live"},
        {"play examples/no-such-patch.json", 2, "cannot read"},
        {"run examples/piano.json --connect", 2, "belong to play"},
        {"play examples/piano-live.json --seconds 0", 2, "--seconds"},
        {"play examples/piano-live.json --seconds 2x", 2, "--seconds"},
        {"play examples/piano-live.json --jack-name a:b", 2, "without a colon"},
    };
    for (const Case& c : cases) {
        const PlayRun r = ostra(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << ": " << r.err;
    }
}

}  // namespace
