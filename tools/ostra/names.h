// Names the user gives for files, and the user's text in messages.
#pragma once

#include <string>

namespace ostra::cli {

#if defined(_WIN32)
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

// "" when `name` (a plain file name) may name a file a run or a take writes,
// else why not: it holds no NUL, is none of the names a run keeps its
// staging files under (".ostra-partial-...", ".ostra-previous",
// ".ostra-moving..."), and where
// Windows names count, is no device name (CON, PRN, AUX, NUL, COM1 to
// COM9, LPT1 to LPT9, whatever follows a full stop) and does not end in a
// full stop or a space, which Windows drops.
std::string badOutputName(const std::string& name, bool windows = kWindowsNames);

// A message with the user's text kept short and printable: a quoted part
// longer than 64 bytes keeps its first 48 and "...", any other word longer
// than 160 bytes its first 128, and control bytes (a NUL) are shown as
// \xNN.
std::string shortTokens(const std::string& message);

}  // namespace ostra::cli
