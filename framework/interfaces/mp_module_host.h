// What an audio-side module asks of its host: on the module's audio thread,
// from inside its activate or processBlock (the hooks and routines it runs),
// except the handover (queryInterface, in attachHost) and the last release.
#pragma once

#include "framework/interfaces/mp_unknown.h"

namespace gmpi {

// {4F1B532F-3C46-4927-A498-614867425BE7}
inline constexpr MpGuid MP_IID_HOST = {0x4F1B532F, 0x3C46, 0x4927, {0xA4, 0x98, 0x61, 0x48, 0x67, 0x42, 0x5B, 0xE7}};
// {87CCD426-71D7-414E-A9A6-5ADCA81C7420}
inline constexpr MpGuid MP_IID_HOST_EXTRA = {0x87CCD426, 0x71D7, 0x414E, {0xA9, 0xA6, 0x5A, 0xDC, 0xA8, 0x1C, 0x74, 0x20}};

// queryInterface: the creating thread, in the module's attachHost. release:
// once, in the module's destructor, on the thread of the host's last
// release of the module.
class IMpModuleHost : public IMpUnknown {
public:
    // 3, audio thread, during processBlock or activate: the value of an
    // output pin (or the bytes of a MIDI message) from blockOffset on. The
    // host copies the bytes during the call.
    virtual int32_t sendPinValue(int32_t blockOffset, int32_t pinId, int32_t sizeBytes, const void* data) = 0;
    // 4, audio thread, during processBlock: whether an audio output changes
    // from sample to sample from blockOffset on.
    virtual int32_t sendPinStreaming(int32_t blockOffset, int32_t pinId, int32_t isStreaming) = 0;
    // 5, audio thread, during processBlock, at the end of its last stretch:
    // the module has nothing more to compute in this block.
    virtual int32_t requestSleep() = 0;
    // Not called.
    virtual int32_t reserved6() = 0;
    // 7, audio thread, during processBlock: when an audio output is
    // declared not streaming (the module's sleep countdown).
    virtual int32_t querySettleSamples(int32_t* settleSamples) = 0;
    // 8, audio thread, during activate or processBlock.
    virtual int32_t querySampleRate(float* sampleRate) = 0;
    // 9 to 16: not called.
    virtual int32_t reserved9() = 0;
    virtual int32_t reserved10() = 0;
    virtual int32_t reserved11() = 0;
    virtual int32_t reserved12() = 0;
    virtual int32_t reserved13() = 0;
    virtual int32_t reserved14() = 0;
    virtual int32_t reserved15() = 0;
    virtual int32_t reserved16() = 0;
    // 17, audio thread, during processBlock (a file-name pin's pinsChanged:
    // the sample loader's, the wave recorder's): writes the terminated full
    // path of shortName, at most maxChars characters including the
    // terminator.
    virtual int32_t expandFileName(const MpChar* shortName, int32_t maxChars, MpChar* fullName) = 0;
};

// Asked for in attachHost (the creating thread), kept, released in the
// module's destructor, never called otherwise.
class IMpModuleHostExtra : public IMpUnknown {};

}  // namespace gmpi
