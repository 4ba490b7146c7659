// Standard MIDI Files: a defensive reader (formats 0 and 1, tempo map,
// running status, sysex and meta events) and a format-0 writer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostra::cli {

struct SmfError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One message in playing order: channel messages and sysex (with its F0),
// meta events dropped after the tempo map has used them.
struct TimedMidi {
    double seconds = 0.0;
    std::vector<uint8_t> bytes;
};

struct SmfData {
    int format = 0;
    int tracks = 0;
    std::vector<TimedMidi> events;  // sorted by time, file order for equal times
};

// Limits that keep a hostile file from taking the process down.
constexpr size_t kSmfMaxEvents = 4'000'000;
constexpr size_t kSmfMaxTracks = 1024;

// Throws SmfError naming the byte offset of the first fault.
SmfData parseSmf(const std::vector<uint8_t>& bytes);

// Format 0, 960 ticks per quarter at 120 beats per minute (1920 ticks per
// second), one end-of-track. Events must be sorted by time.
std::vector<uint8_t> writeSmf(const std::vector<TimedMidi>& events);

// "0.512345 s  90 3c 64  note on  ch 1  key 60  vel 100"
std::string describeMidi(const std::vector<uint8_t>& bytes);

}  // namespace ostra::cli
