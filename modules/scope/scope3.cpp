/*
 * Records a signal in a repeating cycle of four block routines, where the routine last given to
 * setProcessFunction is the state: capture, hold off, wait for a value below zero, wait for one
 * above it. Switching on enters the cycle at the capture, and each finished capture is sent to the
 * display with a 12-byte record. A capture can start or end partway through a block, so the
 * routines pass on an offset and the frames left.
 */
#include "modules/scope/scope3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/le.h"
#include "framework/module_registry.h"
#include "modules/scope/scope_pins.h"

namespace ostra::scope {

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "QV SCOPE V4", Scope3);

namespace {

// Float to int, truncated toward zero, within [lo, hi]; NaN gives nanValue.
// The host may send any float, and an out-of-range conversion is undefined.
int32_t truncateClamped(float v, int32_t lo, int32_t hi, int32_t nanValue) {
    // NaN fails both comparisons below and would reach the cast. INT32_MAX turns into
    // 2147483648.0f as a float, which the >= test still keeps from being converted.
    if (std::isnan(v)) return nanValue;
    if (v <= static_cast<float>(lo)) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int32_t>(v);
}

void putLe32(unsigned char* out, int32_t v) { ostra::le::put32(out, static_cast<uint32_t>(v)); }

}  // namespace

Scope3::Scope3() {
    registerPin(Scope3Pin::CaptureDataA, pinCaptureDataA);
    registerPin(Scope3Pin::SignalA, pinSignalA);
    registerPin(Scope3Pin::Ms, pinMs);
    registerPin(Scope3Pin::PatchStoreOut, pinPatchStoreOut);
    registerPin(Scope3Pin::On, pinOn);
    registerPin(Scope3Pin::Lum, pinLum);
    writePosition = 0;
    // Captures are sent from the audio thread: room for them is made now.
    pinCaptureDataA.reserveValue(kMaxCapture);
    pinPatchStoreOut.reserveValue(12);
}

int32_t Scope3::activate() {
    pinCaptureDataA.transmit(getBlockOffset());
    float rate = 0.0f;
    if (getHost()) getHost()->querySampleRate(&rate);
    samplesPerMs = rate * 0.001f;
    return gmpi::ResultOk;
}

void Scope3::pinsChanged() {
    if (!pinOn.wasUpdated()) return;
    if (pinOn.getValue() == 1) {
        setProcessFunction(&Scope3::subProcessCapture);
        // The first capture after switching on starts at once, without waiting for a crossing.
        writePosition = 0;
        setSleepMode(false);
    } else {
        // An empty blob clears the trace: the GUI side plots only a full-size one.
        pinCaptureDataA.storeRaw(0, nullptr);
        pinCaptureDataA.transmit(getBlockOffset());
        setSleepMode(true);
    }
}

void Scope3::subProcessCapture(int32_t bufferOffset, int32_t sampleFrames) {
    const float* signal = pinSignalA.getBuffer();
    const float* ms = pinMs.getBuffer();
    if (!signal || !ms) return;

    // Ten times the Ms input is the length in milliseconds: at 44.1 kHz, 0.5 gives 220.5, cut to
    // 220 samples. It is read again on every call; if it drops below writePosition, k is zero and
    // the capture ends there.
    const int32_t len = truncateClamped(ms[bufferOffset] * samplesPerMs * 10.0f, kMinCapture, kMaxCapture, kMinCapture);
    captureLength = len;
    const int32_t k = std::max(0, std::min(sampleFrames, len - writePosition));
    for (int32_t i = 0; i < k; ++i) {
        float x = signal[bufferOffset + i] * 127.0f;
        // With x as first argument, std::min and std::max return a NaN unchanged, so it reaches
        // the test below.
        x = std::min(x, 127.0f);
        x = std::max(x, -127.0f);
        // A NaN sample is stored as silence.
        captureBuffer[static_cast<size_t>(writePosition + i)] = std::isnan(x) ? int8_t{0} : static_cast<int8_t>(x);
    }
    writePosition += k;
    if (writePosition < len) return;

    // This installs the hold-off routine, so the call below counts the block's remaining frames
    // towards the hold-off.
    completeCapture(bufferOffset);
    (this->*moduleProcess_)(bufferOffset + k, sampleFrames - k);
}

void Scope3::completeCapture(int32_t blockPosition) {
    float rate = 0.0f;
    if (getHost()) getHost()->querySampleRate(&rate);
    samplesPerMs = rate * 0.001f;

    const int32_t rateHz = truncateClamped(rate, INT32_MIN, INT32_MAX, 0);
    const int32_t luminance = truncateClamped(pinLum.sampleAt(getBlockOffset()) * 10.0f, INT32_MIN, INT32_MAX, 0);
    unsigned char record[12];
    putLe32(record, captureLength);
    putLe32(record + 4, rateHz);
    putLe32(record + 8, luminance);

    // The whole buffer is sent whatever the length. Beyond captureLength it may hold samples of
    // earlier captures, so the display needs the length in the record.
    pinCaptureDataA.storeRaw(kMaxCapture, captureBuffer.data());
    pinPatchStoreOut.storeRaw(sizeof(record), record);
    pinCaptureDataA.transmit(blockPosition);
    pinPatchStoreOut.transmit(blockPosition);

    // Captures stay at least 50 ms apart.
    holdOff = std::max(captureLength, truncateClamped(rate * 0.05f, 0, INT32_MAX, 0));
    setProcessFunction(&Scope3::subProcessHoldOff);
}

void Scope3::subProcessHoldOff(int32_t, int32_t sampleFrames) {
    // Hold-off ends only below zero and at a call's end: 2205 frames in blocks of 64 take 35
    // calls.
    holdOff -= sampleFrames;
    if (holdOff < 0) setProcessFunction(&Scope3::subProcessWaitBelowZero);
}

void Scope3::startCapture(int32_t bufferOffset, int32_t sampleFrames) {
    setProcessFunction(&Scope3::subProcessCapture);
    writePosition = 0;
    subProcessCapture(bufferOffset, sampleFrames);
}

void Scope3::subProcessWaitBelowZero(int32_t bufferOffset, int32_t sampleFrames) {
    const float* signal = pinSignalA.getBuffer();
    if (!signal) return;
    const int32_t end = bufferOffset + sampleFrames;
    int32_t i = bufferOffset;
    while (i < end && !(signal[i] < 0.0f)) ++i;
    if (i == end) return;
    setProcessFunction(&Scope3::subProcessWaitAboveZero);
    writePosition = 0;
    // The second search goes on from the negative sample, so one block can hold the whole
    // crossing. Zero and NaN pass neither test: -0.2, 0, 0.3 triggers at 0.3.
    int32_t j = i;
    while (j < end && !(signal[j] > 0.0f)) ++j;
    if (j == end) return;
    startCapture(j, end - j);
}

void Scope3::subProcessWaitAboveZero(int32_t bufferOffset, int32_t sampleFrames) {
    const float* signal = pinSignalA.getBuffer();
    if (!signal) return;
    const int32_t end = bufferOffset + sampleFrames;
    int32_t j = bufferOffset;
    while (j < end && !(signal[j] > 0.0f)) ++j;
    if (j == end) return;
    startCapture(j, end - j);
}

}  // namespace ostra::scope
