// Small pieces shared by the MIDI utilities: the controller messages they
// send and the reading of their channel settings. Audio thread only.
#pragma once

#include <cstdint>

namespace ostra::midi {

inline constexpr int32_t kChannelCount = 16;
inline constexpr unsigned char kControlChange = 0xB0;
inline constexpr unsigned char kResetAllControllers = 0x79;  // controller 121
inline constexpr unsigned char kAllNotesOff = 0x7B;          // controller 123

// A channel setting holds a zero-based channel, or -1 for "All" / "keep".
// Any other value would spill into the kind nibble of the status byte (16
// turns a note-on into poly aftertouch), so it counts as -1.
inline int32_t channelSetting(int32_t value) noexcept {
    return value >= 0 && value < kChannelCount ? value : -1;
}

// The status byte of kind (high nibble) on a zero-based channel.
inline unsigned char onChannel(unsigned char kind, int32_t channel) noexcept {
    return static_cast<unsigned char>((kind & 0xF0) + (channel & 0x0F));
}

struct ControllerMessage {
    unsigned char bytes[3];
};

inline ControllerMessage allNotesOff(int32_t channel) noexcept {
    return {{onChannel(kControlChange, channel), kAllNotesOff, 0x00}};
}

inline ControllerMessage resetAllControllers(int32_t channel) noexcept {
    return {{onChannel(kControlChange, channel), kResetAllControllers, 0x00}};
}

}  // namespace ostra::midi
