// A pin value's bytes as the binary interface carries them, written once
// for every host here (the host core, the GUI host, the validator, ostra):
// int and enum a 4-byte integer, float a 4-byte float, bool one byte,
// string UTF-16 without a terminator, blob and MIDI the bytes as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/plugin_list.h"

namespace ostra::host {

std::vector<uint8_t> bytesOfInt(int32_t v);
std::vector<uint8_t> bytesOfFloat(float v);
std::vector<uint8_t> bytesOfBool(bool v);
std::vector<uint8_t> bytesOfString(std::basic_string_view<MpChar> v);
std::vector<uint8_t> bytesOfText(std::string_view utf8);  // as a string: UTF-16
std::optional<int32_t> intOfBytes(const std::vector<uint8_t>& bytes);  // exactly 4 bytes
std::optional<float> floatOfBytes(const std::vector<uint8_t>& bytes);  // exactly 4 bytes
MpString stringOfBytes(const std::vector<uint8_t>& bytes);             // an odd last byte is dropped

// A float written in a list attribute (an audio input's default level):
// what strtof reads of it, 0 for none.
float floatOfText(std::string_view text);

// The value a list attribute's text stands for (a default, say), as a real
// host reads it: int and enum by strtol, float by strtof, bool "true" or
// "1", string as UTF-16. Blobs, MIDI and datatypes not known give none.
std::vector<uint8_t> bytesFromText(Datatype d, std::string_view text);

// A number as a value of the datatype: int and enum truncated to 32 bits,
// float rounded to single precision, bool true unless 0; none for others.
std::vector<uint8_t> bytesOfNumber(Datatype d, double v);

// And back: a value as text that bytesFromText reads to the same bytes (a
// float to 9 significant digits, a bool "true" or "false", a string its
// UTF-8); none when the size does not fit the datatype, for blobs, MIDI and
// datatypes not known.
std::optional<std::string> textOfBytes(Datatype d, const std::vector<uint8_t>& bytes);

// The choices an int or enum pin's metadata lists, in order: "off=0, on=1",
// or "a,b=5,c" where an item without a value is one more than the one
// before (0 for the first); labels without their outer spaces. The list
// ends before an item whose value is no integer; "range lo,hi" lists none.
struct EnumChoice {
    std::string label;
    int32_t value;
};
std::vector<EnumChoice> enumChoices(std::string_view metadata);

// What is wrong with a sent value of `size` bytes ("6-byte value",
// "odd-sized string"), or nothing: int, enum and float take 4 bytes, a
// string whole UTF-16 units; other sizes are the sender's to choose.
std::optional<std::string> sizeFault(Datatype d, int64_t size);

}  // namespace ostra::host
