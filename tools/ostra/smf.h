// Standard MIDI Files: a defensive reader (formats 0 and 1, tempo map,
// running status, sysex and meta events) and a format-0 writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostra::cli {

struct SmfError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One message in playing order: a whole channel message, a sysex packet
// (with its F0), or the bytes of an F7 packet (no F7); meta events are
// dropped after the tempo map has used them. A channel message cut short
// is refused, never handed on.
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

// A MIDI file's bytes into `bytes`. Only a plain file is read (a device or
// a pipe could block for ever), and none larger than kSmfMaxFileBytes.
constexpr uintmax_t kSmfMaxFileBytes = uintmax_t(256) << 20;
enum class SmfFileRead { Ok, CannotOpen, UnreadableOrTooLarge };
SmfFileRead readSmfFile(const std::filesystem::path& file, std::vector<uint8_t>& bytes);

// Format 0, 960 ticks per quarter at 120 beats per minute (1920 ticks per
// second), one end-of-track. Events must be sorted by time. Whole channel
// messages are written as they are, anything starting with F0 as a sysex
// packet, any other bytes as an F7 packet, so parseSmf reads back the same
// bytes in the same order. What parseSmf could not read back (more than
// kSmfMaxEvents messages, a message too long for its length field) is
// left out and counted in *skipped.
std::vector<uint8_t> writeSmf(const std::vector<TimedMidi>& events, size_t* skipped = nullptr);

// "0.512345 s  90 3c 64  note on  ch 1  key 60  vel 100"
std::string describeMidi(const std::vector<uint8_t>& bytes);

}  // namespace ostra::cli
