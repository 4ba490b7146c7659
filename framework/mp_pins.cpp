/*
 * Implements the pin work that needs the owning module or its host. An audio input raises its
 * updated flag in beforeEvent and drops it in afterEvent, so a handler run between them sees it
 * set. Streaming changes go to the owner, and output pins send through the owner's host or not at
 * all.
 */
#include "framework/mp_pins.h"

#include "framework/mp_base.h"

namespace gmpi {

EventValue eventValue(const MpEvent* e) noexcept {
    // A size of -3 becomes 0, and an inline size of 12 becomes 8; extra data keeps its stated
    // size.
    int32_t size = e->sizeBytes < 0 ? 0 : e->sizeBytes;
    // Without extra data the value is inline and can hold 8 bytes at most.
    if (!e->extraData && size > static_cast<int32_t>(sizeof(e->inlineData))) size = sizeof(e->inlineData);
    return {e->data(), size};
}

void MpPinBase::handleEvent(const MpEvent* e) {
    if (handler_ && owner_) (owner_->*handler_)(e);
}

IMpModuleHost* MpPinBase::host() const noexcept { return owner_ ? owner_->getHost() : nullptr; }

int32_t MpPinBase::ownerBlockOffset() const noexcept { return owner_ ? owner_->getBlockOffset() : 0; }

void AudioInPin::beforeEvent(const MpEvent* e) {
    if (e->eventType != EventStreamingStart && e->eventType != EventStreamingStop) return;
    updated_ = true;
    const bool state = e->eventType == EventStreamingStart;
    // A repeated start or stop still marks the pin updated, but the owner hears only real changes.
    if (state != streaming_) {
        streaming_ = state;
        if (owner_) owner_->streamingStateChanged(state);
    }
    // Raises a countdown of 0 to 1 and leaves 5 alone.
    if (!streaming_ && owner_ && owner_->sleepCountdown_ < 1) owner_->sleepCountdown_ = 1;
}

void AudioInPin::afterEvent(const MpEvent* e) {
    if (e->eventType == EventStreamingStart || e->eventType == EventStreamingStop) updated_ = false;
}

float AudioInPin::sampleAt(int32_t position) const noexcept {
    if (!buffer_) return 0.0f;
    return buffer_[position < 0 ? ownerBlockOffset() : position];
}

void AudioOutPin::declareStreaming(bool state, int32_t position) {
    if (state != streaming_) {
        streaming_ = state;
        if (owner_) owner_->streamingStateChanged(state);
    }
    IMpModuleHost* h = host();
    if (!h) return;
    if (!streaming_ && owner_) h->querySettleSamples(&owner_->sleepCountdown_);
    h->sendPinStreaming(positionOrOffset(position), id_, streaming_ ? 1 : 0);
}

PinHandler MidiInPin::defaultHandler() const { return &MpPluginBase::midiPinEvent; }

void MidiOutPin::sendMidi(const void* bytes, int32_t sizeBytes, int32_t position) {
    if (IMpModuleHost* h = host()) h->sendPinValue(positionOrOffset(position), id_, sizeBytes, bytes);
}

}  // namespace gmpi
