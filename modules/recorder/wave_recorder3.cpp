#include "modules/recorder/wave_recorder3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include "common/le.h"
#include "framework/module_registry.h"
#include "framework/platform.h"

namespace ostra::recorder {

MP_REGISTER_MODULE(gmpi::SubtypeAudio, "Wave Recorder3", WaveRecorder3);

namespace {

// The period search stops here at the latest: from 2^24 on every float is a
// whole number, so a longer search could only repeat the truncated cycle.
constexpr int32_t kMaxSearchSteps = 1 << 24;

int32_t clampLength(int64_t length) {
    return static_cast<int32_t>(std::clamp<int64_t>(length, -WaveRecorder3::kLengthLimit, WaveRecorder3::kLengthLimit));
}

// The header's rate field: the rate truncated, kept within the field.
uint32_t headerRate(float sampleRate) {
    if (!(sampleRate > 0.0f)) return 0;
    if (sampleRate >= 2147483648.0f) return 0x7FFFFFFFu;
    return static_cast<uint32_t>(static_cast<int32_t>(sampleRate));
}

using ostra::le::put16;
using ostra::le::put32;

}  // namespace

WaveRecorder3::WaveRecorder3() = default;

WaveRecorder3::~WaveRecorder3() {
    if (outputFile) std::fclose(outputFile);
}

bool WaveRecorder3::pinsRegistered() const noexcept { return getPins().size() == static_cast<size_t>(kPinCount); }

int32_t WaveRecorder3::assignBuffer(int32_t pinId, float* buffer) {
    if (pinsRegistered()) return MpBase2::assignBuffer(pinId, buffer);
    if (pinId < 0 || pinId >= kPinCount) return gmpi::ResultFail;
    if (pinId == WaveRecorder3Pin::Output) pendingOutputBuffer = buffer;
    if (pinId == WaveRecorder3Pin::Input) pendingInputBuffer = buffer;
    return gmpi::ResultOk;
}

int32_t WaveRecorder3::activate() {
    // Registering allocates: a failure fails activate rather than leave it.
    return gmpi::atBoundary([this] { return activatePins(); });
}

int32_t WaveRecorder3::activatePins() {
    // A second activate must not register the pins again under new ids, but
    // one after a failed activate goes on where that one stopped: pins
    // without ids are numbered in registration order, the order of
    // WaveRecorder3Pin, so those already registered are the first ones.
    if (!pinsRegistered()) {
        gmpi::MpPinBase* const inOrder[kPinCount] = {&pinFileName, &pinFormat, &pinTimeLimit, &pinOn,
                                                     &pinFsSpl,    &pinSpl,    &pinWritten,   &pinMulFs,
                                                     &pinPreview,  &pinOutput, &pinMulLoop,   &pinInput};
        for (size_t i = getPins().size(); i < std::size(inOrder); ++i) registerPin(*inOrder[i]);
        if (pendingOutputBuffer) pinOutput.assignBuffer(pendingOutputBuffer);
        if (pendingInputBuffer) pinInput.assignBuffer(pendingInputBuffer);
    }
    restartCapture();
    cycleMultiplier = 1;
    takeState = 0;
    recordedLength = 0;
    return gmpi::ResultOk;
}

void WaveRecorder3::restartCapture() noexcept {
    triggerIndex = 0;
    previousSample = 1.0f;
    writeIndex = 0;
    captureState = 0;
}

float WaveRecorder3::sampleRate() const {
    float rate = 0.0f;
    if (gmpi::IMpModuleHost* h = getHost()) h->querySampleRate(&rate);
    return rate;
}

float WaveRecorder3::cycleLength() const {
    const float cycle = sampleRate() / pinTimeLimit.getValue();
    // A "Time Limit" of 0, below 0 or NaN has no cycle to count in.
    return std::isfinite(cycle) && cycle > 0.0f ? cycle : 0.0f;
}

void WaveRecorder3::pinsChanged() {
    if (pinMulFs.wasUpdated()) cycleMultiplier = pinMulFs.getValue();
    if (pinFileName.wasUpdated()) updateFileName();
    if (pinOn.wasUpdated() && pinOn.getValue() == 1 && recordedLength == 0) arm();
    if (takeState == 1 && pinOn.wasUpdated() && pinOn.getValue() == 0) writeTake();
    if (takeState == 2) finishTake();
}

void WaveRecorder3::updateFileName() {
    // Whatever extension the name has gives way to ".wav"; a dot in a folder
    // name is not an extension.
    gmpi::MpString name = pinFileName.getValue();
    for (size_t i = name.size(); i-- > 0;) {
        const gmpi::MpChar c = name[i];
        if (c == MP_TEXT('/') || c == MP_TEXT('\\')) break;
        if (c == MP_TEXT('.')) {
            name.resize(i);
            break;
        }
    }
    name += MP_TEXT(".wav");
    outputPath.fill(0);
    // A name the host had to cut is another file's name: it is not written.
    pathWhole = false;
    if (gmpi::IMpModuleHost* h = getHost())
        pathWhole = h->expandFileName(name.c_str(), kPathChars, outputPath.data()) >= 0;
    outputPath.back() = 0;
    if (outputPath[0] == 0) pathWhole = false;
}

void WaveRecorder3::arm() {
    // The first arming has no earlier length to grow from: it counts one cycle.
    const int32_t multiplier = cycleMultiplier < 1 && !armedBefore ? 1 : cycleMultiplier;
    armedBefore = true;
    if (multiplier >= 1) {
        // The first multiple of the cycle that is a whole number of samples,
        // else the truncated cycle times the multiplier.
        const float cycle = cycleLength();
        if (cycle <= 0.0f) {
            minimumLength = 0;
        } else {
            const int64_t truncatedCycle = cycle < kLengthLimit ? static_cast<int64_t>(cycle) : kLengthLimit;
            const int32_t steps = std::min(multiplier, kMaxSearchSteps);
            for (int32_t i = 1; i <= steps; ++i) {
                const float x = static_cast<float>(i) * cycle;
                if (!(x < static_cast<float>(kLengthLimit))) {
                    minimumLength = kLengthLimit;
                    break;
                }
                minimumLength = static_cast<int32_t>(x);
                if (x - static_cast<float>(minimumLength) == 0.0f) break;
                minimumLength = clampLength(truncatedCycle * i);
            }
        }
    }
    // With a multiplier below 1 no search runs: the last minimum becomes the period.
    periodLength = minimumLength;
    minimumLength = clampLength(static_cast<int64_t>(pinMulLoop.getValue()) * periodLength);
    hardLimit = static_cast<int64_t>(periodLength) + minimumLength;

    takeState = 0;
    pinFsSpl = -1.0f;
    pinSpl = static_cast<float>(recordedLength);
    restartCapture();
    pinWritten = static_cast<float>(hardLimit - writeIndex) / sampleRate();
    setProcessFunction(&WaveRecorder3::recordProcess);
    setSleepMode(false);
}

void WaveRecorder3::recordProcess(int32_t sampleFrames) {
    const float* in = pinInput.getBuffer();
    float* out = pinOutput.getBuffer();
    const int32_t offset = getBlockOffset();
    for (int32_t k = 0; k < sampleFrames; ++k) {
        const float x = in ? in[offset + k] : 0.0f;
        if (x >= 0.0f && previousSample < 0.0f) {
            if (captureState == 0) {
                captureState = 1;
                triggerIndex = writeIndex;
            }
            // The crossing that ends the take is not part of it.
            if (captureState == 1 && writeIndex >= minimumLength) {
                recordedLength = writeIndex - triggerIndex;
                takeState = 1;
                captureState = 2;
            }
        }
        if (captureState < 2 && writeIndex < kStoreSize) sampleStore[static_cast<size_t>(writeIndex++)] = captureState == 1 ? x : 0.0f;
        if (captureState < 2 && writeIndex > hardLimit) {
            recordedLength = writeIndex - triggerIndex;
            takeState = 1;
            captureState = 2;
        }
        previousSample = x;
        if (out) out[offset + k] = 0.0f;
    }
    if (takeState == 1) {
        pinWritten = 0.0f;
        setProcessFunction(&WaveRecorder3::silenceProcess);
    } else {
        pinWritten = static_cast<float>(hardLimit - writeIndex) / sampleRate();
    }
}

void WaveRecorder3::silenceProcess(int32_t sampleFrames) {
    if (float* out = pinOutput.getBuffer()) std::fill_n(out + getBlockOffset(), sampleFrames, 0.0f);
}

void WaveRecorder3::previewProcess(int32_t sampleFrames) {
    float* out = pinOutput.getBuffer();
    if (!out) return;
    const int32_t offset = getBlockOffset();
    for (int32_t k = 0; k < sampleFrames; ++k) {
        if (playLength <= 0) {
            out[offset + k] = 0.0f;
            continue;
        }
        out[offset + k] = sampleStore[static_cast<size_t>(playBase + playPosition)];
        if (++playPosition >= playLength) playPosition = 0;
    }
}

size_t WaveRecorder3::convertChunk(int32_t from, int32_t count) {
    uint8_t* at = chunk.data();
    const float* take = sampleStore.data() + triggerIndex + from;
    if (pinFormat.getValue() == 0) {
        for (int32_t k = 0; k < count; ++k) {
            float s = take[k];
            // NaN becomes a silent sample rather than a full-scale click.
            if (std::isnan(s)) s = 0.0f;
            s = s > -1.0f ? s : -1.0f;
            if (s >= 1.0f) s = 1.0f;
            put16(at, static_cast<uint16_t>(static_cast<int16_t>(s * 32767.0f)));
            at += 2;
        }
    } else {
        for (int32_t k = 0; k < count; ++k) {
            ostra::le::putFloat(at, std::isnan(take[k]) ? 0.0f : take[k]);
            at += 4;
        }
    }
    return static_cast<size_t>(at - chunk.data());
}

void WaveRecorder3::buildHeader() {
    const bool pcm = pinFormat.getValue() == 0;
    const uint32_t bits = pcm ? 16 : 32;
    const uint32_t blockAlign = bits / 8;
    const uint32_t rate = headerRate(sampleRate());
    const uint32_t dataSize = static_cast<uint32_t>(recordedLength) * blockAlign;
    uint8_t* h = wavHeader.data();
    std::memcpy(h + 0, "RIFF", 4);
    put32(h + 4, dataSize + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, pcm ? 1 : 3);
    put16(h + 22, 1);
    put32(h + 24, rate);
    put32(h + 28, blockAlign * rate);
    put16(h + 32, blockAlign);
    put16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataSize);
}

bool WaveRecorder3::writeAll(std::FILE* file) {
    buildHeader();
    if (std::fwrite(wavHeader.data(), 1, kHeaderBytes, file) != static_cast<size_t>(kHeaderBytes)) return false;
    const int32_t perChunk = static_cast<int32_t>(kChunkBytes / (pinFormat.getValue() == 0 ? 2 : 4));
    for (int32_t from = 0; from < recordedLength; from += perChunk) {
        const size_t bytes = convertChunk(from, std::min(perChunk, recordedLength - from));
        if (std::fwrite(chunk.data(), 1, bytes, file) != bytes) return false;
    }
    return std::fflush(file) == 0;
}

bool WaveRecorder3::saveTake() {
    if (!pathWhole) return false;
    using View = std::basic_string_view<gmpi::MpChar>;
    namespace platform = ostra::platform;
    // Through a link the take replaces the file it points to.
    const gmpi::MpString target = platform::followLinks(View(outputPath.data()));
    switch (platform::pathKind(target)) {
        case platform::PathKind::Folder:
            return false;
        case platform::PathKind::Other: {
            // A device or a pipe has no old take to keep: written in place.
            outputFile = platform::openForWriting(target);
            if (!outputFile) return false;
            bool ok = writeAll(outputFile);
            ok = std::fclose(outputFile) == 0 && ok;
            outputFile = nullptr;
            return ok;
        }
        case platform::PathKind::Missing:
        case platform::PathKind::File:
            break;
    }
    // A new file beside the target, on the same disk, so that the move is
    // one step; a name left by another writer is never reused.
    gmpi::MpString partial;
    for (int attempt = 0; attempt < 16 && !outputFile; ++attempt) {
        partial = target + MP_TEXT(".partial");
        if (attempt > 0) partial += static_cast<gmpi::MpChar>(MP_TEXT('a') + attempt - 1);
        outputFile = platform::createForWriting(partial);
        if (!outputFile && platform::pathKind(partial) == platform::PathKind::Missing) break;  // the folder refuses it
    }
    if (!outputFile) return false;
    bool ok = writeAll(outputFile);
    ok = std::fclose(outputFile) == 0 && ok;
    outputFile = nullptr;
    ok = ok && platform::replaceFile(partial, target);
    if (!ok) platform::removeFile(partial);
    return ok;
}

void WaveRecorder3::reportFailedWrite() {
    pinFsSpl = -1.0f;
    pinSpl = static_cast<float>(recordedLength);
    pinWritten = 0.0f;
}

void WaveRecorder3::writeTake() {
    playBase = triggerIndex;
    playLength = recordedLength;
    writeIndex = 0;
    if (recordedLength == 0) {
        // An empty take writes nothing: an old file of that name is kept,
        // not truncated. It stays pending and can be armed again at once.
        pinFsSpl = -1.0f;
        pinSpl = 0.0f;
        return;
    }
    // A take that cannot be written whole stays pending for the next
    // switch-off; the file that was there stays as it was.
    if (!saveTake()) {
        reportFailedWrite();
        return;
    }
    writeIndex = recordedLength;
    takeState = 2;
    setSleepMode(false);
}

void WaveRecorder3::finishTake() {
    const float cycle = cycleLength();
    pinFsSpl = cycle > 0.0f ? static_cast<float>(recordedLength) / cycle : 0.0f;
    pinSpl = static_cast<float>(recordedLength);
    pinWritten = static_cast<float>(recordedLength) / sampleRate();

    takeState = 0;
    recordedLength = 0;
    restartCapture();
    if (pinPreview.getValue() == 0) {
        // Silent from here on: said so to the host, so that a sleeping
        // recorder's output is known to hold its zeros.
        setProcessFunction(&WaveRecorder3::silenceProcess);
        pinOutput.declareStreaming(false);
        setSleepMode(true);
    } else {
        playPosition = 0;
        setProcessFunction(&WaveRecorder3::previewProcess);
        pinOutput.declareStreaming(true);
        setSleepMode(false);
    }
}

}  // namespace ostra::recorder
