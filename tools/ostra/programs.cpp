// Finding this program and the programs installed beside it: the plug-in
// library it loads by default, and ostra-validate, which `ostra validate`
// runs with its arguments passed on untouched.
#include "tools/ostra/programs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace ostra::cli {

namespace {
constexpr int kFailed = 1;
}  // namespace

fs::path executablePath(const char* argv0) {
#if defined(_WIN32)
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    if (n > 0 && n < 32768) return fs::path(std::wstring(buf, n));
#else
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self;
#endif
    return fs::absolute(argv0);
}

fs::path defaultLibrary(const char* argv0) {
#if defined(_WIN32)
    return executablePath(argv0).parent_path() / "ostra-tools.dll";
#else
    return executablePath(argv0).parent_path() / "ostra-tools.so";
#endif
}

#if defined(_WIN32)
// _spawnv joins the arguments into one command line: each is quoted as the
// C runtime of the child splits it again.
static std::string quotedArgument(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, '\\');
    return q + "\"";
}
#endif

// ostra validate: the validator beside this program, with the arguments
// after "validate" passed on untouched.
int runValidator(const char* argv0, int argc, char** argv) {
#if defined(_WIN32)
    const fs::path tool = executablePath(argv0).parent_path() / "ostra-validate.exe";
#else
    const fs::path tool = executablePath(argv0).parent_path() / "ostra-validate";
#endif
    std::error_code ec;
    if (!fs::is_regular_file(tool, ec)) {
        std::cerr << "ostra: validate runs " << tool.string() << ", which is not there.\n"
                  << "  It is built by the linux and asan presets (not the windows one): cmake --build --preset linux\n";
        return kFailed;
    }
    const std::string path = tool.string();
    // Its usage and help then read as this command's.
    std::vector<std::string> args = {"ostra validate"};
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    std::fflush(stdout);
#if defined(_WIN32)
    std::vector<std::string> quoted;
    for (const auto& a : args) quoted.push_back(quotedArgument(a));
    std::vector<const char*> v;
    for (const auto& a : quoted) v.push_back(a.c_str());
    v.push_back(nullptr);
    const intptr_t status = _spawnv(_P_WAIT, path.c_str(), v.data());
    if (status != -1) return static_cast<int>(status);
#else
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    ::execv(path.c_str(), v.data());  // returns only on failure
#endif
    std::cerr << "ostra: cannot run " << path << ": " << std::strerror(errno) << "\n";
    return kFailed;
}
}  // namespace ostra::cli
