// Runs the built `ostra` command as a user would, for the end-to-end tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace cli_test {

struct CliRun {
    int status = -1;
    std::string out, err;
};

// An empty folder of this test process's own: prefix-name-pid in the temp folder.
inline std::filesystem::path freshDir(const std::string& prefix, const std::string& name) {
    const std::filesystem::path d =
        std::filesystem::temp_directory_path() / (prefix + "-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs ostra in `dir`; its stdout and stderr go to files beside `dir`, not
// in it, so that what ostra leaves in the folder is all its own.
inline CliRun runOstra(const std::filesystem::path& dir, const std::string& args) {
    const std::filesystem::path o = dir.string() + ".stdout", e = dir.string() + ".stderr";
    const std::string cmd =
        "cd '" + dir.string() + "' && '" OSTRA_CLI_PATH "' " + args + " >'" + o.string() + "' 2>'" + e.string() + "'";
    CliRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(o);
    r.err = slurp(e);
    std::filesystem::remove(o);
    std::filesystem::remove(e);
    return r;
}

}  // namespace cli_test
