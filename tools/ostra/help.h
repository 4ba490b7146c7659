// What `ostra --help`, `ostra COMMAND --help` and `ostra --version` print.
#pragma once

#include <string>

namespace ostra::cli {

// Every command in one screen.
extern const char* const kUsageText;

// The usage, options and one example of a command; empty for a name that
// is no command.
std::string commandHelp(const std::string& command);

// "ostra 1.0", the version of this build.
std::string versionLine();

}  // namespace ostra::cli
