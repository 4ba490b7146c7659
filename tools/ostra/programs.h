// Finding this program and the programs installed beside it.
#pragma once

#include <filesystem>

namespace ostra::cli {

// This program's own file (argv0 made absolute where the system cannot say).
std::filesystem::path executablePath(const char* argv0);

// The plug-in library beside this program: ostra-tools.so, or .dll on Windows.
std::filesystem::path defaultLibrary(const char* argv0);

// ostra validate: runs ostra-validate beside this program with argv[0..argc)
// passed on, and returns its exit status (1 when it cannot be run).
int runValidator(const char* argv0, int argc, char** argv);

}  // namespace ostra::cli
