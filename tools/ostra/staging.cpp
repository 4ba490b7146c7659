#include "tools/ostra/staging.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "tools/ostra/output_commit.h"

namespace ostra::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = ".ostra-partial-";
// In a staging folder: the new files that replaced nothing are gone, and the
// old ones are going back.
constexpr const char* kPuttingBack = ".ostra-moving-back";

// The start time of process `pid`, 0 when it cannot be read; -1 when there
// is no such process.
long long startTimeOf(unsigned long long pid) {
#if defined(_WIN32)
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED ? 0 : -1;
    FILETIME created{}, exited{}, kernel{}, user{};
    DWORD code = 0;
    long long t = 0;
    if (GetExitCodeProcess(h, &code) && code != STILL_ACTIVE) t = -1;
    else if (GetProcessTimes(h, &created, &exited, &kernel, &user)) t = (static_cast<long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    CloseHandle(h);
    return t;
#else
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    if (!f) {
        // No /proc at all: nothing can be told.
        std::error_code ec;
        return fs::exists("/proc/self/stat", ec) ? -1 : 0;
    }
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold spaces and parentheses;
    // the start time is the 22nd field, the 20th after the name.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    for (int i = 0; i < 20 && rest >> field; ++i) {
    }
    try {
        return field.empty() ? 0 : std::stoll(field);
    } catch (...) {
        return 0;
    }
#endif
}

unsigned long long ownPid() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long long>(::getpid());
#endif
}

}  // namespace

std::string stagingFolderName() {
    const unsigned long long pid = ownPid();
    return kPrefix + std::to_string(pid) + "-" + std::to_string(std::max(startTimeOf(pid), 0LL));
}

bool stagingOwnerAlive(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0) return true;
    const std::string rest = name.substr(std::string(kPrefix).size());
    unsigned long long pid = 0;
    long long start = -1;
    size_t used = 0;
    try {
        pid = std::stoull(rest, &used);
        if (used < rest.size()) {
            if (rest[used] != '-') return true;
            size_t more = 0;
            start = std::stoll(rest.substr(used + 1), &more);
            if (used + 1 + more != rest.size()) return true;
        }
    } catch (...) {
        return true;  // not a name ostra makes: left alone
    }
    if (pid == ownPid()) return true;
    const long long now = startTimeOf(pid);
    if (now < 0) return false;                 // no such process
    if (now == 0 || start <= 0) return true;   // cannot tell: taken as running
    return now == start;                       // another process with its id
}

std::vector<std::string> recoverStaging(const fs::path& outDir, const OwnerAlive& alive, const RenameFunction& renameHook) {
    const RenameFunction rename = renameHook ? renameHook : RenameFunction([](const fs::path& a, const fs::path& b, std::error_code& ec) {
        fs::rename(a, b, ec);
    });
    std::vector<std::string> said;
    std::error_code ec;
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(outDir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kPrefix, 0) == 0 && e.is_directory(ec) && !alive(name)) folders.push_back(e.path());
    }
    for (const fs::path& staging : folders) {
        const fs::path aside = staging / kStagingAside;
        // The names the run was moving, written before its first move.
        std::vector<std::string> names;
        std::ifstream journal(staging / kStagingJournal);
        for (std::string line; std::getline(journal, line);)
            if (!line.empty()) names.push_back(line);
        size_t placed = 0;
        for (const std::string& n : names) placed += fs::exists(staging / n, ec) ? 0 : 1;
        const bool finished = !names.empty() && placed == names.size();
        size_t back = 0, removed = 0;
        std::string stuck;
        if (!finished) {
            // New files that replaced nothing go first, then the old ones go
            // back. An old file put back looks like such a new one (in place,
            // nothing aside), so the mark between the two steps keeps a
            // recovery that was itself stopped from removing it.
            const fs::path mark = staging / kPuttingBack;
            if (!fs::exists(mark, ec)) {
                for (const std::string& n : names)
                    if (!fs::exists(staging / n, ec) && !fs::exists(aside / n, ec) && fs::remove(outDir / n, ec)) ++removed;
                if (!writeWholeFile(mark, "", 0).empty()) {
                    said.push_back("found " + staging.filename().string() + ", left by a run that was stopped; cannot write into it: the previous files stay in " +
                                   aside.string());
                    continue;
                }
            }
            for (const std::string& n : names) {
                if (!fs::exists(aside / n, ec)) continue;
                rename(aside / n, outDir / n, ec);  // over the new file, if it was placed
                if (ec) stuck += " " + n;
                else ++back;
            }
        }
        std::string what = "found " + staging.filename().string() + ", left by a run that was stopped; ";
        if (!stuck.empty()) {
            what += "the previous" + stuck + " could not be put back and stay in " + aside.string();
            said.push_back(what);
            continue;
        }
        fs::remove_all(staging, ec);
        if (finished) what += "its outputs were all in place: its move is finished";
        else if (names.empty()) what += "it had moved nothing";
        else
            what += "put back " + std::to_string(back) + " previous file" + (back == 1 ? "" : "s") + " and removed " + std::to_string(removed) +
                    " new one" + (removed == 1 ? "" : "s");
        what += "; the folder is removed";
        said.push_back(what);
    }
    return said;
}

}  // namespace ostra::cli
