// The faces of an audio-side module, as the host sees them. An instance is
// set up on the thread that creates it (attachHost) and then runs on its
// audio thread; calls into one instance never overlap.
#pragma once

#include "framework/interfaces/mp_unknown.h"

namespace gmpi {

// {2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}
inline constexpr MpGuid MP_IID_PLUGIN = {0x2B0DFC7E, 0xA539, 0x49CD, {0xB7, 0x2D, 0x32, 0xFF, 0x9D, 0xF0, 0xD9, 0xE4}};
// {1E07E3E8-8118-457F-A63C-D4F282A0F519}
inline constexpr MpGuid MP_IID_PLUGIN2 = {0x1E07E3E8, 0x8118, 0x457F, {0xA6, 0x3C, 0xD4, 0xF2, 0x82, 0xA0, 0xF5, 0x19}};
// {0B471002-5627-4D46-984E-C0DC79D0AD35}
inline constexpr MpGuid MP_IID_LEGACY_INITIALIZATION = {0x0B471002, 0x5627, 0x4D46, {0x98, 0x4E, 0xC0, 0xDC, 0x79, 0xD0, 0xAD, 0x35}};

class IMpPlugin : public IMpUnknown {
public:
    // Audio thread, after attachHost and assignBuffer, before the first
    // processBlock. Not real-time: a module may allocate here (the
    // wave recorder registers its pins, the first oscillator builds its
    // sinc table), asks the host for the sample rate and may send values.
    virtual int32_t activate() = 0;
    // The creating or the audio thread, between blocks: for every audio pin
    // before activate, and again after it for pins a module registers in
    // activate (the wave recorder's). The buffer lives until the host
    // assigns another.
    virtual int32_t assignBuffer(int32_t pinId, float* buffer) = 0;
    // Audio thread, after activate, once per block. Events are ordered by
    // time, all within the block; the module's calls to IMpModuleHost come
    // from inside this call (and from activate).
    virtual int32_t processBlock(int32_t sampleFrames, const MpEvent* events) = 0;
    // The contract names no thread or moment: after attachHost, never during
    // another call into the instance. Passed on to the other face's form.
    virtual int32_t hostMessage(int32_t a, int32_t b, const void* c) = 0;
};

// The same operations as IMpPlugin (one object), with attachHost in front.
class IMpPlugin2 : public IMpUnknown {
public:
    // The creating thread, first of all calls: right after the factory's
    // makeBareInstance (makeInstance makes it itself, through
    // IMpLegacyInitialization). Asks the host for IMpModuleHost.
    virtual int32_t attachHost(IMpUnknown* host) = 0;
    // As IMpPlugin::activate: audio thread, before the first block.
    virtual int32_t activate() = 0;
    // As IMpPlugin::assignBuffer: creating or audio thread, between blocks.
    virtual int32_t assignBuffer(int32_t pinId, float* buffer) = 0;
    // As IMpPlugin::processBlock: audio thread, after activate.
    virtual int32_t processBlock(int32_t sampleFrames, const MpEvent* events) = 0;
    // As IMpPlugin::hostMessage: after attachHost, no thread named.
    virtual int32_t hostMessage(int32_t a, int32_t b, const void* c) = 0;
};

// The factory hands the host over through this face (audio sides and
// first-form GUIs have it; second-form GUIs do not).
class IMpLegacyInitialization : public IMpUnknown {
public:
    // The thread calling the factory's makeInstance, inside that call,
    // before any other call into the instance.
    virtual int32_t attachHost(IMpUnknown* host) = 0;
};

// Has no identifier: not reachable through queryInterface.
class IoldSchoolInitialisation {
public:
    // As IMpLegacyInitialization::attachHost: the creating thread, first.
    virtual int32_t attachHost(IMpUnknown* host) = 0;
};

}  // namespace gmpi
