/*
 * Carries host calls to a module's pins and processing routine. One shared base does reference
 * counting, host attachment and event dispatch; the two variants differ in how a routine learns
 * where to start: MpBase passes an offset, MpBase2 keeps it in blockOffset_. In both,
 * currentProcess_ is either the module's routine itself or sleepingProcess, which runs that
 * routine while counting frames down to a sleep request. Pins must be registered before buffers or
 * events can reach them, since both are looked up in pins_.
 */
#include "framework/mp_base.h"

#include <algorithm>

#include "framework/boundary.h"

namespace gmpi {

// --- MpPluginBase ------------------------------------------------------------

MpPluginBase::~MpPluginBase() {
    if (host_) host_->release();
    // Balances the reference the host's queryInterface gave us.
    if (hostExtra_) hostExtra_->release();
}

// Each face is a separate base with its own address, so the cast must match the identifier before
// the pointer becomes void*. The root identifier is answered through IMpPlugin, because more than
// one base derives from IMpUnknown.
int32_t MpPluginBase::queryInterface(const MpGuid& iid, void** returnInterface) {
    if (!returnInterface) return ResultNoSupport;
    *returnInterface = nullptr;
    if (iid == MP_IID_PLUGIN2) {
        *returnInterface = static_cast<IMpPlugin2*>(this);
    } else if (iid == MP_IID_PLUGIN || iid == MP_IID_UNKNOWN) {
        *returnInterface = static_cast<IMpPlugin*>(this);
    } else if (iid == MP_IID_LEGACY_INITIALIZATION) {
        *returnInterface = static_cast<IMpLegacyInitialization*>(this);
    } else {
        return ResultNoSupport;
    }
    addRef();
    return ResultOk;
}

int32_t MpPluginBase::addRef() { return ++refCount_; }

int32_t MpPluginBase::release() {
    if (--refCount_ == 0) {
        delete this;
        // refCount_ went with the object, so the result is a literal.
        return 0;
    }
    return refCount_;
}

int32_t MpPluginBase::attachHost(IMpUnknown* host) {
    // A second handover replaces the first without leaking its references.
    if (hostExtra_) hostExtra_->release();
    if (host_) host_->release();
    // Cleared before the early return, so the destructor can't release the old references again
    // when host is null.
    hostExtra_ = nullptr;
    host_ = nullptr;
    if (!host) return ResultFail;
    void* extra = nullptr;
    if (host->queryInterface(MP_IID_HOST_EXTRA, &extra) == ResultOk) hostExtra_ = static_cast<IMpModuleHostExtra*>(extra);
    void* moduleHost = nullptr;
    // Only this answer decides the result; the extra interface is optional.
    const int32_t result = host->queryInterface(MP_IID_HOST, &moduleHost);
    host_ = result == ResultOk ? static_cast<IMpModuleHost*>(moduleHost) : nullptr;
    return result;
}

int32_t MpPluginBase::assignBuffer(int32_t pinId, float* buffer) {
    const auto it = pins_.find(pinId);
    if (it == pins_.end()) return ResultFail;
    it->second->assignBuffer(buffer);
    return ResultOk;
}

// Offers the message to the other face's hostMessage. If that call leads back to either of these
// two helpers, inHostMessage_ sends it to onHostMessage instead of round again.
int32_t MpPluginBase::pluginHostMessage(int32_t a, int32_t b, const void* c) {
    if (inHostMessage_) return onHostMessage(a, b, c);
    inHostMessage_ = true;
    const int32_t result = static_cast<IMpPlugin2*>(this)->hostMessage(a, b, c);
    inHostMessage_ = false;
    return result;
}

int32_t MpPluginBase::plugin2HostMessage(int32_t a, int32_t b, const void* c) {
    if (inHostMessage_) return onHostMessage(a, b, c);
    inHostMessage_ = true;
    const int32_t result = static_cast<IMpPlugin*>(this)->hostMessage(a, b, c);
    inHostMessage_ = false;
    return result;
}

void MpPluginBase::midiArrived(int32_t, const unsigned char*, int32_t) {}

void MpPluginBase::routeMidi(int32_t pinId, const unsigned char* bytes, int32_t sizeBytes) {
    midiArrived(pinId, bytes, sizeBytes);
}

void MpPluginBase::midiPinEvent(const MpEvent* e) {
    const EventValue v = eventValue(e);
    routeMidi(e->pinId, static_cast<const unsigned char*>(v.data), v.sizeBytes);
}

void MpPluginBase::graphStarted() {
    for (auto& [id, pin] : pins_) {
        if (pin->directionCode() == DirectionOut) pin->announceInitialState();
    }
}

// pins_ keeps a plain pointer, so the pin must outlive its use here. An output without a handler
// of its own gets null; an input falls back to its default.
void MpPluginBase::registerPinImpl(int32_t pinId, MpPinBase& pin, PinHandler handler) {
    pin.id_ = pinId;
    pin.owner_ = this;
    pin.handler_ = handler ? handler : (pin.directionCode() == DirectionIn ? pin.defaultHandler() : nullptr);
    pins_[pinId] = &pin;
}

// Takes the run of events that share first's time and returns the first later one, or null. With
// times 0, 0, 32 it handles two and returns the third. first must not be null.
const MpEvent* MpPluginBase::handleEventGroup(const MpEvent* first) {
    const int32_t time = first->timeDelta;
    auto pinOf = [this](const MpEvent* e) -> MpPinBase* {
        if (e->eventType < EventPinSet || e->eventType > EventMidi) return nullptr;
        const auto it = pins_.find(e->pinId);
        return it == pins_.end() ? nullptr : it->second;
    };
    const MpEvent* end = first;
    bool valueChanged = false;
    for (; end && end->timeDelta == time; end = end->next) {
        // Every pin in the group is prepared before any handler runs, so handlers see the whole
        // group's beforeEvent work done.
        if (MpPinBase* pin = pinOf(end)) pin->beforeEvent(end);
        // MIDI is left out: a group of only MIDI events doesn't call pinsChanged.
        if (end->eventType >= EventPinSet && end->eventType <= EventStreamingStop) valueChanged = true;
    }
    // A handler that fails (an allocation of the module's own) loses its
    // work; the group, and the block, go on.
    for (const MpEvent* e = first; e != end; e = e->next) {
        if (e->eventType == EventGraphStart) {
            withoutThrowing([this] { graphStarted(); });
        } else if (MpPinBase* pin = pinOf(e)) {
            withoutThrowing([pin, e] { pin->handleEvent(e); });
        }
    }
    // Runs once per group, after all the handlers, however many pins were set.
    if (valueChanged) withoutThrowing([this] { pinsChanged(); });
    for (const MpEvent* e = first; e != end; e = e->next) {
        // Reached even when a handler threw, so each beforeEvent gets its afterEvent.
        if (MpPinBase* pin = pinOf(e)) pin->afterEvent(e);
    }
    return end;
}

// --- MpBase ------------------------------------------------------------------

int32_t MpBase::processBlock(int32_t sampleFrames, const MpEvent* events) {
    return atBoundary([&] { return processEvents(sampleFrames, events); });
}

int32_t MpBase::processEvents(int32_t sampleFrames, const MpEvent* events) {
    splitBlock<MpBase>(sampleFrames, events);
    return ResultOk;
}

void MpBase::sleepingProcess(int32_t bufferOffset, int32_t sampleFrames) {
    while (sleepAllowed()) {
        if (sleepCountdown_ < 1) {
            // With the countdown spent, the end of a block requests sleep and leaves the remaining
            // frames unprocessed; elsewhere the countdown restarts with the frames left. With 10
            // to go and 64 frames, 10 run, then either sleep is requested or the other 54 run.
            if (atBlockEnd_) {
                if (host_) host_->requestSleep();
                return;
            }
            sleepCountdown_ = sampleFrames;
        }
        if (sampleFrames <= 0) return;
        const int32_t k = std::min(sleepCountdown_, sampleFrames);
        sleepCountdown_ -= k;
        (this->*moduleProcess_)(bufferOffset, k);
        bufferOffset += k;
        sampleFrames -= k;
    }
    // Sleep is no longer allowed, so later calls go straight to the module's routine.
    currentProcess_ = moduleProcess_;
    if (sampleFrames > 0) (this->*moduleProcess_)(bufferOffset, sampleFrames);
}

void MpBase::streamingStateChanged(bool isStreaming) {
    streamingPinCount_ += isStreaming ? 1 : -1;
    currentProcess_ = (streamingPinCount_ != 0 && sleepMode_ != 1) ? moduleProcess_ : &MpBase::sleepingProcess;
}

void MpBase::setProcessFunctionImpl(ProcessFunction routine) {
    // While sleepingProcess is current it stays so, and picks up the new routine through
    // moduleProcess_.
    if (currentProcess_ == moduleProcess_) currentProcess_ = routine;
    moduleProcess_ = routine;
}

void MpBase::setSleepMode(bool allowSleep) {
    if (allowSleep) {
        sleepMode_ = 1;
        currentProcess_ = &MpBase::sleepingProcess;
    } else {
        // currentProcess_ is left alone; sleepingProcess switches back by itself once
        // sleepAllowed() is false.
        sleepMode_ = 0;
    }
}

// --- MpBase2 -----------------------------------------------------------------

int32_t MpBase2::processBlock(int32_t sampleFrames, const MpEvent* events) {
    return atBoundary([&] { return processEvents(sampleFrames, events); });
}

int32_t MpBase2::processEvents(int32_t sampleFrames, const MpEvent* events) {
    splitBlock<MpBase2>(sampleFrames, events);
    return ResultOk;
}

void MpBase2::sleepingProcess(int32_t sampleFrames) {
    // The routine receives only a count, so blockOffset_ moves with each piece and is restored on
    // every return. Entering at 16 with 48 frames and a countdown of 20, away from the block end,
    // runs 20 at 16, then 28 at 36, and leaves 16 behind.
    const int32_t entryOffset = blockOffset_;
    while (sleepAllowed()) {
        if (sleepCountdown_ < 1) {
            if (atBlockEnd_) {
                if (host_) host_->requestSleep();
                blockOffset_ = entryOffset;
                return;
            }
            sleepCountdown_ = sampleFrames;
        }
        if (sampleFrames <= 0) {
            blockOffset_ = entryOffset;
            return;
        }
        const int32_t k = std::min(sleepCountdown_, sampleFrames);
        sleepCountdown_ -= k;
        (this->*moduleProcess_)(k);
        blockOffset_ += k;
        sampleFrames -= k;
    }
    currentProcess_ = moduleProcess_;
    if (sampleFrames > 0) (this->*moduleProcess_)(sampleFrames);
    blockOffset_ = entryOffset;
}

void MpBase2::streamingStateChanged(bool isStreaming) {
    streamingPinCount_ += isStreaming ? 1 : -1;
    // Direct processing needs at least one streaming pin and a sleep mode other than 1.
    currentProcess_ = (streamingPinCount_ != 0 && sleepMode_ != 1) ? moduleProcess_ : &MpBase2::sleepingProcess;
}

void MpBase2::setProcessFunctionImpl(ProcessFunction routine) {
    if (currentProcess_ == moduleProcess_) currentProcess_ = routine;
    moduleProcess_ = routine;
}

void MpBase2::setSleepMode(bool allowSleep) {
    if (allowSleep) {
        sleepMode_ = 1;
        currentProcess_ = &MpBase2::sleepingProcess;
    } else {
        sleepMode_ = 0;
    }
}

}  // namespace gmpi
