// Types shared by every interface between the plug-in and its host.
// Everything here is part of the binary contract: sizes and layouts must
// not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace gmpi {

// Wide characters are 16-bit UTF-16 code units at every interface, on every
// platform. Windows' wchar_t already is one; elsewhere char16_t is.
#if defined(_WIN32)
using MpChar = wchar_t;
#else
using MpChar = char16_t;
#endif
static_assert(sizeof(MpChar) == 2, "interface strings are UTF-16");
using MpString = std::basic_string<MpChar>;

// A 16-byte interface identifier, compared byte for byte.
struct MpGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(MpGuid) == 16);

inline bool operator==(const MpGuid& a, const MpGuid& b) noexcept {
    return std::memcmp(&a, &b, sizeof(MpGuid)) == 0;
}

enum MpResult : int32_t {
    ResultOk = 0,
    ResultFail = -1,       // failure, or a request not handled
    ResultNoSupport = -2,  // interface or item not supported
};

enum MpSubtype : int32_t {
    SubtypeAudio = 0,
    SubtypeGui = 1,   // first GUI form
    SubtypeGui2 = 2,  // second GUI form
};

enum MpDatatype : int32_t {
    DatatypeEnum = 0,
    DatatypeString = 1,
    DatatypeMidi = 2,
    DatatypeBool = 4,
    DatatypeAudio = 5,
    DatatypeFloat = 6,
    DatatypeInt = 8,
    DatatypeBlob = 10,
};

enum MpDirection : int32_t {
    DirectionIn = 0,
    DirectionOut = 1,
};

enum MpEventType : int32_t {
    EventPinSet = 100,
    EventStreamingStart = 101,
    EventStreamingStop = 102,
    EventMidi = 103,
    EventGraphStart = 104,
};

// The host's event record (64-bit layout), passed to processBlock. The
// plug-in only reads it.
struct MpEvent {
    int32_t timeDelta;          // sample offset within the block
    int32_t eventType;          // MpEventType
    int32_t pinId;              // types 100 to 103
    int32_t sizeBytes;          // value size (types 100, 103)
    unsigned char inlineData[8];  // the value when it fits here
    char* extraData;            // the value when it is not inline; null otherwise
    MpEvent* next;              // null at the end of the list

    // Audio thread, during processBlock: the value bytes, the extra data
    // when present, else the inline data.
    const void* data() const noexcept {
        return extraData ? static_cast<const void*>(extraData) : static_cast<const void*>(inlineData);
    }
};
static_assert(sizeof(void*) != 8 || sizeof(MpEvent) == 40);
static_assert(offsetof(MpEvent, inlineData) == 16);
static_assert(sizeof(void*) != 8 || offsetof(MpEvent, extraData) == 24);
static_assert(sizeof(void*) != 8 || offsetof(MpEvent, next) == 32);

// Geometry and colour records of the drawing interfaces.
struct MpSize {
    float width;
    float height;
};
struct MpPoint {
    float x;
    float y;
};
struct MpRect {
    float left;
    float top;
    float right;
    float bottom;
};
struct MpColor {  // linear intensity
    float r;
    float g;
    float b;
    float a;
};

}  // namespace gmpi
