// Wave recorder: once armed, waits for a rising zero crossing of its input,
// records whole cycles into a store held in the module, and writes the take
// as a mono 16-bit PCM or 32-bit float WAV file when "on" is switched off.
// After a write it can loop the take on its output for previewing.
// Everything here runs on the audio thread, the file writing included.
// A take goes to a new file beside the target, which replaces the target
// only once the whole take is in it: a failed write leaves the old file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "framework/boundary.h"
#include "framework/mp_base.h"
#include "modules/recorder/recorder_pins.h"

namespace ostra::recorder {

class WaveRecorder3 : public gmpi::MpBase2 {
public:
    // Store indices run from 0 to 3,840,000 (about 87 s at 44.1 kHz).
    static constexpr int32_t kStoreSize = 3840000 + 1;
    // Lengths are held within this bound: anything at or beyond the store's
    // size can never be reached, so larger values behave the same, and sums
    // of two such lengths still fit 32 bits.
    static constexpr int32_t kLengthLimit = 1 << 30;
    static constexpr int32_t kPathChars = 500;
    static constexpr int32_t kHeaderBytes = 44;
    // A take is converted and written this many bytes at a time.
    static constexpr size_t kChunkBytes = 16384;

    WaveRecorder3();
    ~WaveRecorder3() override;

    int32_t activate() override;
    // The host hands buffers over before activate, when no pin is registered
    // yet: they are kept and given to the audio pins as activate registers them.
    int32_t assignBuffer(int32_t pinId, float* buffer) override;
    void pinsChanged() override;

private:
    int32_t activatePins();
    bool pinsRegistered() const noexcept;
    static constexpr int32_t kPinCount = ostra::recorder::WaveRecorder3Pin::Input + 1;

    void recordProcess(int32_t sampleFrames);
    void previewProcess(int32_t sampleFrames);
    void silenceProcess(int32_t sampleFrames);

    void updateFileName();
    void arm();
    void writeTake();
    void finishTake();
    // Back to waiting for the first rising zero crossing, nothing captured.
    void restartCapture() noexcept;

    float sampleRate() const;
    // Samples per cycle, or 0 when "Time Limit" gives no usable cycle.
    float cycleLength() const;
    // Converts samples [from, from + count) of the take into the chunk
    // buffer; returns the bytes it holds.
    size_t convertChunk(int32_t from, int32_t count);
    void buildHeader();
    // Header and every sample into `file`, flushed.
    bool writeAll(std::FILE* file);
    // The take into outputPath, all of it or nothing.
    bool saveTake();
    void reportFailedWrite();

    gmpi::StringInPin pinFileName;
    gmpi::IntInPin pinFormat;
    gmpi::FloatInPin pinTimeLimit;
    gmpi::IntInPin pinOn;
    gmpi::FloatOutPin pinFsSpl;  // cycles recorded
    gmpi::FloatOutPin pinSpl;    // samples recorded
    gmpi::FloatOutPin pinWritten;
    gmpi::IntInPin pinMulFs;
    gmpi::IntInPin pinPreview;
    gmpi::AudioOutPin pinOutput;
    gmpi::IntInPin pinMulLoop;
    gmpi::AudioInPin pinInput;

    int32_t writeIndex = 0;
    int32_t triggerIndex = 0;
    int32_t recordedLength = 0;
    int32_t captureState = 0;  // 0 waiting for the trigger, 1 recording, 2 finished
    int32_t takeState = 0;     // 0 nothing to write, 1 waiting to be written, 2 written, file open
    float previousSample = 1.0f;
    int32_t cycleMultiplier = 1;
    int32_t periodLength = 0;
    int32_t minimumLength = 0;
    int64_t hardLimit = 0;  // periodLength + minimumLength
    bool armedBefore = false;

    std::array<gmpi::MpChar, kPathChars> outputPath{};
    bool pathWhole = false;  // the host expanded the name without cutting it
    std::FILE* outputFile = nullptr;
    std::array<uint8_t, kHeaderBytes> wavHeader{};
    // Takes are staged through this one chunk, so that writing allocates
    // nothing and a recorder holds no second copy of its store.
    std::array<uint8_t, kChunkBytes> chunk;

    int32_t playBase = 0;
    int32_t playLength = 0;
    int32_t playPosition = 0;

    float* pendingOutputBuffer = nullptr;
    float* pendingInputBuffer = nullptr;

    // Left unfilled: only what a take records is ever read, so the pages
    // of an idle recorder are never touched.
    std::array<float, kStoreSize> sampleStore;
};

}  // namespace ostra::recorder
