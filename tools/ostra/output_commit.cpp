/*
 * Decides which file names modules may write and moves a finished run's files from its staging
 * folder into the output folder. ModuleFiles::expand answers modules during the run and remembers
 * who owns a name and what was refused. commitOutputs then checks the targets, writes a journal,
 * sets old files aside and moves the new ones in, undoing its moves on failure. discardStaging
 * comes after that, since it looks for old files a failed commit left behind.
 */
#include "tools/ostra/output_commit.h"

#include <cstdio>
#include <exception>

#include "host/file_names.h"
#include "tools/ostra/names.h"

namespace ostra::cli {

namespace fs = std::filesystem;

namespace {
constexpr const char* kAside = kStagingAside;
}  // namespace

bool writesFile(const host::PinInfo& p) { return p.isInput() && p.isFilename && p.metadata == "wav"; }

std::string takeFileName(const std::string& pinText) {
    std::string name = pinText;
    // The scan runs backwards and stops at a separator, so a full stop in a folder name is left
    // alone: "a.b/take" becomes "a.b/take.wav", and "take.old.aif" becomes "take.old.wav".
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == '/' || name[i] == '\\') break;
        if (name[i] == '.') {
            name.resize(i);
            break;
        }
    }
    return name + ".wav";
}

bool isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
#if defined(_WIN32)
    // "C:take" is relative to the drive's current folder.
    if (name.find(':') != std::string::npos) return false;
#endif
    return name.find_first_of("/\\") == std::string::npos;
}

int32_t ModuleFiles::expand(const std::string& module, const gmpi::MpChar* shortName, int32_t maxChars, gmpi::MpChar* fullName) {
    if (!fullName || maxChars <= 0) return gmpi::ResultFail;
    gmpi::MpString wide;
    if (shortName)
        for (const gmpi::MpChar* c = shortName; *c; ++c) wide += *c;
    std::string name;
    try {
        name = host::toUtf8(wide);
    } catch (const std::exception&) {
        // Text that does not convert becomes the empty name, which isPlainFileName refuses; a null
        // shortName ends the same way.
        name.clear();
    }
    std::string why;
    if (!isPlainFileName(name)) why = "a module writes only plain file names inside the output folder";
    else if (reserved_.count(name)) why = "an output of the patch has that name";
    else why = badOutputName(name);
    if (!why.empty()) {
        fullName[0] = 0;
        // A module may ask for the same name many times, so each pair of module and name is
        // reported once. The caller gets an empty string and ResultFail each time.
        if (refusedOnce_.insert(module + "\n" + name).second)
            refusals_.push_back("module \"" + module + "\": file \"" + name + "\" refused: " + why);
        return gmpi::ResultFail;
    }
    const int32_t r = host::expandFileNameIn(folder_, shortName, maxChars, fullName);
    // The key is the short name, not the expanded path. If two modules expand the same name, the
    // later one becomes its owner.
    if (r == gmpi::ResultOk) owners_[name] = module;
    return r;
}

std::string commitOutputs(const fs::path& staging, const fs::path& outDir, const std::vector<std::string>& names,
                          const RenameFunction& renameHook) {
    const RenameFunction rename = renameHook ? renameHook : RenameFunction([](const fs::path& a, const fs::path& b, std::error_code& ec) {
        fs::rename(a, b, ec);
    });
    std::error_code ec;
    // Every target first: nothing moves while one of them cannot be taken.
    std::vector<bool> replaces(names.size(), false);
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path target = outDir / names[i];
        if (!fs::exists(staging / names[i], ec)) return names[i] + " was not written";
        // symlink_status does not follow a link, so a dangling link still counts as an old file to
        // set aside. is_directory below does follow it, so a link to a folder is refused like the
        // folder.
        const fs::file_status st = fs::symlink_status(target, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return "cannot look at " + target.string() + ": " + ec.message();
        if (!fs::exists(st)) continue;
        if (fs::is_directory(target, ec)) return target.string() + " is a folder";
        replaces[i] = true;
    }
    // The names first, whole (written, then renamed into place): a run
    // killed from here on is finished or undone by the next one.
    std::string journal;
    for (const std::string& n : names) journal.append(n).append("\n");
    const fs::path journalFile = staging / kStagingJournal;
    // The journal is written under a temporary name and then renamed, so a file called
    // kStagingJournal holds the complete list. This must precede the first move in outDir.
    if (const std::string why = writeWholeFile(staging / ".ostra-moving-new", journal.data(), journal.size()); !why.empty())
        return "cannot write into " + staging.string() + ": " + why;
    fs::rename(staging / ".ostra-moving-new", journalFile, ec);
    if (ec) return "cannot write into " + staging.string() + ": " + ec.message();
    const fs::path aside = staging / kAside;
    fs::create_directory(aside, ec);
    if (ec) return "cannot write into " + staging.string() + ": " + ec.message();
    std::vector<size_t> setAside, placed;
    // Puts everything back; says so when an old file could not go back.
    auto undo = [&]() -> std::string {
        std::error_code e;
        // New files go back to staging first, which frees their names for the old ones. With a.wav
        // replaced and placed and b.wav failing, the new a.wav returns to staging, then the old
        // a.wav leaves the aside folder.
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) rename(outDir / names[*it], staging / names[*it], e);
        std::string stuck;
        for (auto it = setAside.rbegin(); it != setAside.rend(); ++it) {
            rename(aside / names[*it], outDir / names[*it], e);
            if (e) stuck += " " + names[*it];
        }
        return stuck.empty() ? "" : "; the previous" + stuck + " could not be put back and stay in " + aside.string();
    };
    for (size_t i = 0; i < names.size(); ++i) {
        if (!replaces[i]) continue;
        rename(outDir / names[i], aside / names[i], ec);
        if (ec) {
            const std::string why = ec.message();
            return "cannot move the old " + names[i] + " aside: " + why + undo();
        }
        setAside.push_back(i);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        rename(staging / names[i], outDir / names[i], ec);
        if (ec) {
            const std::string why = ec.message();
            return "cannot move " + names[i] + " into " + outDir.string() + ": " + why + undo();
        }
        // An index is recorded only after its rename succeeded, so undo touches just what really
        // moved.
        placed.push_back(i);
    }
    // The journal goes last, so it is still there while old files are being deleted. The outputs
    // are in place by now, so a failed cleanup does not change the result.
    fs::remove_all(aside, ec);
    fs::remove(journalFile, ec);
    return "";
}

std::string writeWholeFile(const fs::path& file, const void* data, size_t size) {
#if defined(_WIN32)
    std::FILE* f = _wfopen(file.wstring().c_str(), L"wb");
#else
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
#endif
    if (!f) return "cannot create the file";
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // Buffered bytes meet a full disk only at the flush or the close.
    ok = std::fflush(f) == 0 && ok;
    // fclose stands to the left of &&, so the file is closed even when an earlier step failed.
    ok = std::fclose(f) == 0 && ok;
    return ok ? "" : "writing the file failed";
}

void discardStaging(const fs::path& staging) {
    std::error_code ec;
    const fs::path aside = staging / kAside;
    // A folder of set-aside files that is empty or absent holds nothing of the user's, so the
    // whole staging folder can go.
    if (fs::is_directory(aside, ec) && !fs::is_empty(aside, ec)) {
        // Old outputs that could not be put back are the user's: kept.
        for (const auto& e : fs::directory_iterator(staging, ec))
            if (e.path().filename() != kAside) fs::remove_all(e.path(), ec);
        return;
    }
    fs::remove_all(staging, ec);
}

}  // namespace ostra::cli
