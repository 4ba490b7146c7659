// The built-in demo: a short piano phrase through the sample loader and
// oscillator, seen by the scope and taken by the wave recorder.
#pragma once

#include <string>

namespace ostra::cli {

// The font the demo plays (Debian's timgm6mb-soundfont).
constexpr const char* kDemoFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The demo as a patch file text, playing `font`.
std::string demoPatch(const std::string& font);

}  // namespace ostra::cli
