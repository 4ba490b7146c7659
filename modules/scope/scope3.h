// Oscilloscope, audio side: waits for a rising zero crossing, records a
// stretch of the signal as 8-bit values and hands it to the display as a
// blob, with a small settings record, through two private parameters.
#pragma once

#include <array>
#include <cstdint>

#include "framework/mp_base.h"

namespace ostra::scope {

class Scope3 : public gmpi::MpBase {
public:
    static constexpr int32_t kMaxCapture = 4800;
    static constexpr int32_t kMinCapture = 11;

    Scope3();
    int32_t activate() override;
    void pinsChanged() override;

private:
    // Routines, in the order a capture cycle runs them.
    void subProcessCapture(int32_t bufferOffset, int32_t sampleFrames);
    void subProcessHoldOff(int32_t bufferOffset, int32_t sampleFrames);
    void subProcessWaitBelowZero(int32_t bufferOffset, int32_t sampleFrames);
    void subProcessWaitAboveZero(int32_t bufferOffset, int32_t sampleFrames);
    void completeCapture(int32_t blockPosition);
    void startCapture(int32_t bufferOffset, int32_t sampleFrames);

    gmpi::BlobOutPin pinCaptureDataA;
    gmpi::AudioInPin pinSignalA;
    gmpi::AudioInPin pinMs;
    gmpi::BlobOutPin pinPatchStoreOut;
    gmpi::IntInPin pinOn;
    gmpi::AudioInPin pinLum;

    float samplesPerMs = 0.0f;
    int32_t captureLength = kMinCapture;
    int32_t writePosition = 0;
    int32_t holdOff = 0;
    std::array<int8_t, kMaxCapture> captureBuffer{};
};

}  // namespace ostra::scope
