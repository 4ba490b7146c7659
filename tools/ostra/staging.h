// A run's staging folder inside --out: named after the run's process (its
// id and start time), so that a later run can tell one left by a run that
// was killed and put that run's set-aside files back.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/ostra/output_commit.h"

namespace ostra::cli {

// ".ostra-partial-PID-START" for this process (START: its start time as the
// system counts it; 0 where it cannot be read).
std::string stagingFolderName();

// Whether the run that made the staging folder `name` still runs: its
// process is there and started when the name says. A name without a start
// time (an older run's) counts by its process id alone; one whose owner
// cannot be told (no such facility here) counts as running.
bool stagingOwnerAlive(const std::string& name);

using OwnerAlive = std::function<bool(const std::string& name)>;

// Every staging folder in `outDir` whose run no longer runs: its set-aside
// files go back in place (or, when every new file was already in place,
// the move is finished), then the folder is removed. One line for each
// folder, saying what was done. A recovery stopped part way is finished by
// the next one. `rename` stands in for the file system's (tests).
std::vector<std::string> recoverStaging(const std::filesystem::path& outDir, const OwnerAlive& alive = stagingOwnerAlive,
                                        const RenameFunction& rename = {});

}  // namespace ostra::cli
