// Where a run's files may go and how they reach the output folder: the
// names modules may write, the all-or-nothing move of a finished run into
// --out, and file writes checked up to the close.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "framework/interfaces/mp_types.h"
#include "host/plugin_list.h"

namespace ostra::cli {

// An input that names a file the module writes (the wave recorder's "File Name").
bool writesFile(const host::PinInfo& p);

// The name a recorder's take gets from its pin's text: the last extension
// (a full stop after the last separator) gives way to ".wav".
std::string takeFileName(const std::string& pinText);

// A file name with no folder part, not "." or "..", not a drive or a root:
// it can only name a file directly inside a folder.
bool isPlainFileName(const std::string& name);

// The file names modules may write during one run: plain names inside the
// run's staging folder, none of them a name an output of the run uses.
// Everything else is refused, so that the module reports a failed write.
class ModuleFiles {
public:
    ModuleFiles(std::filesystem::path folder, std::set<std::string> reserved)
        : folder_(std::move(folder)), reserved_(std::move(reserved)) {}

    // An expandFileName for the instances of `module`.
    int32_t expand(const std::string& module, const gmpi::MpChar* shortName, int32_t maxChars, gmpi::MpChar* fullName);

    const std::map<std::string, std::string>& owners() const { return owners_; }  // file name -> module
    const std::vector<std::string>& refusals() const { return refusals_; }        // one line each

private:
    std::filesystem::path folder_;
    std::set<std::string> reserved_;
    std::map<std::string, std::string> owners_;
    std::vector<std::string> refusals_;
    std::set<std::string> refusedOnce_;
};

// Inside a staging folder: the files a run replaces, set aside until all
// new ones are in place, and the names being moved, written before the
// first move (so that a later run can finish or undo a killed one:
// staging.h).
constexpr const char* kStagingAside = ".ostra-previous";
constexpr const char* kStagingJournal = ".ostra-moving";

using RenameFunction = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)>;

// Moves the files `names` from `staging` (a folder inside `outDir`) into
// `outDir`: every target is checked first (a folder there, even an empty
// one, is refused), files they replace are set aside in the staging folder
// until all new ones are in place, and on any failure everything moved is
// put back. Returns "" when all are in place, else why nothing was.
std::string commitOutputs(const std::filesystem::path& staging, const std::filesystem::path& outDir,
                          const std::vector<std::string>& names, const RenameFunction& rename = {});

// Removes a run's staging folder, but never old outputs that a failed
// commitOutputs could not put back (its message names where they are).
void discardStaging(const std::filesystem::path& staging);

// Writes `size` bytes to `file`; "" when every byte reached it and it closed
// cleanly, else why not.
std::string writeWholeFile(const std::filesystem::path& file, const void* data, size_t size);

}  // namespace ostra::cli
