// The audio-side module base. It answers the host's interfaces, keeps the
// pins by id, splits each block at its events, delivers them, runs the
// module's routine on each stretch and lets an idle module sleep.
// Everything here runs on the audio thread but the handover (attachHost, on
// the creating thread); nothing allocates while a block is processed.
#pragma once

#include <cstdint>
#include <map>

#include "framework/interfaces/mp_module_host.h"
#include "framework/interfaces/mp_plugin.h"
#include "framework/mp_pins.h"

namespace gmpi {

class MpPluginBase;

namespace detail {
// The two hostMessage forms are separate operations with one signature; each
// face gets its own through a thin shim that adds no virtual operation.
template <class Derived>
class PluginFace : public IMpPlugin {
public:
    int32_t hostMessage(int32_t a, int32_t b, const void* c) override {
        return static_cast<Derived*>(this)->pluginHostMessage(a, b, c);
    }
};
template <class Derived>
class Plugin2Face : public IMpPlugin2 {
public:
    int32_t hostMessage(int32_t a, int32_t b, const void* c) override {
        return static_cast<Derived*>(this)->plugin2HostMessage(a, b, c);
    }
};
}  // namespace detail

class MpPluginBase : public detail::PluginFace<MpPluginBase>,
                     public detail::Plugin2Face<MpPluginBase>,
                     public IoldSchoolInitialisation,
                     public IMpLegacyInitialization {
public:
    MpPluginBase() = default;
    MpPluginBase(const MpPluginBase&) = delete;
    MpPluginBase& operator=(const MpPluginBase&) = delete;

    // --- host-facing, shared by every face ---
    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override;
    int32_t addRef() override;
    int32_t release() override;
    // The creating thread, before any other call (see mp_plugin.h).
    int32_t attachHost(IMpUnknown* host) override;
    int32_t activate() override { return ResultOk; }
    int32_t assignBuffer(int32_t pinId, float* buffer) override;

    // --- hooks, in table order after the destructor ---
    virtual ~MpPluginBase();
    virtual void midiArrived(int32_t pinId, const unsigned char* bytes, int32_t sizeBytes);
    virtual void routeMidi(int32_t pinId, const unsigned char* bytes, int32_t sizeBytes);
    virtual void pinsChanged() {}
    virtual void streamingStateChanged(bool isStreaming) = 0;
    virtual void graphStarted();

    // --- services for module classes ---
    template <class T>
    void registerPin(int32_t pinId, MpPinBase& pin, void (T::*handler)(const MpEvent*)) {
        registerPinImpl(pinId, pin, static_cast<PinHandler>(handler));
    }
    void registerPin(int32_t pinId, MpPinBase& pin) { registerPinImpl(pinId, pin, nullptr); }
    // The next id: 0 on an empty module, else one more than the largest.
    void registerPin(MpPinBase& pin) { registerPinImpl(nextPinId(), pin, nullptr); }

    IMpModuleHost* getHost() const noexcept { return host_; }
    int32_t getBlockOffset() const noexcept { return blockOffset_; }
    int32_t getSleepCountdown() const noexcept { return sleepCountdown_; }
    int32_t getStreamingPinCount() const noexcept { return streamingPinCount_; }
    int32_t getSleepMode() const noexcept { return sleepMode_; }
    const std::map<int32_t, MpPinBase*>& getPins() const noexcept { return pins_; }

    // The MIDI handler: the default handler of MIDI input pins.
    void midiPinEvent(const MpEvent* e);

    int32_t pluginHostMessage(int32_t a, int32_t b, const void* c);
    int32_t plugin2HostMessage(int32_t a, int32_t b, const void* c);

    static IMpUnknown* rootInterface(MpPluginBase* module) noexcept { return static_cast<IMpPlugin*>(module); }

protected:
    friend class MpPinBase;
    friend class AudioInPin;
    friend class AudioOutPin;

    // Module overrides of either hostMessage form. Without one the answer is 0.
    virtual int32_t onHostMessage(int32_t, int32_t, const void*) { return 0; }

    // Passes over one group of same-time events; returns the first event after it.
    const MpEvent* handleEventGroup(const MpEvent* first);
    // The block splitter of both audio base forms: the form's routine runs
    // on each stretch between event times (Form::runStretch(start, count),
    // with blockOffset at the start), each group of same-time events is
    // handled at its time, and the last stretch runs to the block's end.
    // Events at or past the end are not handled; a time before the stretch
    // already processed (out of order, negative) is handled at once.
    template <typename Form>
    void splitBlock(int32_t sampleFrames, const MpEvent* events) {
        Form& form = static_cast<Form&>(*this);
        const int32_t count = sampleFrames > 0 ? sampleFrames : 0;
        int32_t at = 0;
        blockOffset_ = 0;
        for (const MpEvent* e = events; e;) {
            if (e->timeDelta >= count) break;
            const int32_t t = e->timeDelta > at ? e->timeDelta : at;
            if (t > at) {
                atBlockEnd_ = false;
                form.runStretch(at, t - at);
                atBlockEnd_ = true;
                at = t;
            }
            blockOffset_ = t;
            e = handleEventGroup(e);
        }
        atBlockEnd_ = true;
        form.runStretch(at, count - at);
    }
    bool sleepAllowed() const noexcept {
        return sleepMode_ == 1 || (sleepMode_ == -1 && streamingPinCount_ == 0);
    }
    int32_t nextPinId() const noexcept { return pins_.empty() ? 0 : pins_.rbegin()->first + 1; }
    void registerPinImpl(int32_t pinId, MpPinBase& pin, PinHandler handler);

    int32_t refCount_ = 1;
    IMpModuleHost* host_ = nullptr;
    IMpModuleHostExtra* hostExtra_ = nullptr;
    std::map<int32_t, MpPinBase*> pins_;
    int32_t blockOffset_ = 0;
    int32_t sleepCountdown_ = 0;
    int32_t streamingPinCount_ = 0;
    int32_t sleepMode_ = -1;  // -1 automatic, 0 never sleep, 1 sleep allowed now
    bool atBlockEnd_ = true;
    bool inHostMessage_ = false;
};

// The base of every audio-side module but the wave recorder. Routines take
// (buffer offset, sample count).
class MpBase : public MpPluginBase {
public:
    using ProcessFunction = void (MpBase::*)(int32_t bufferOffset, int32_t sampleFrames);

    MpBase() = default;
    // Catches at the boundary: a failure ends the block early (-1), and the
    // next block starts as usual.
    int32_t processBlock(int32_t sampleFrames, const MpEvent* events) override;
    void streamingStateChanged(bool isStreaming) override;

    template <class T>
    void setProcessFunction(void (T::*routine)(int32_t, int32_t)) {
        setProcessFunctionImpl(static_cast<ProcessFunction>(routine));
    }
    // true: sleeping allowed now; false: never sleep.
    void setSleepMode(bool allowSleep);

    bool isSleepingProcessCurrent() const noexcept { return currentProcess_ == &MpBase::sleepingProcess; }

protected:
    friend class MpPluginBase;  // its splitter runs the stretches
    int32_t processEvents(int32_t sampleFrames, const MpEvent* events);
    void runStretch(int32_t at, int32_t count) { (this->*currentProcess_)(at, count); }
    void idleProcess(int32_t, int32_t) {}
    void sleepingProcess(int32_t bufferOffset, int32_t sampleFrames);
    void setProcessFunctionImpl(ProcessFunction routine);

    ProcessFunction currentProcess_ = &MpBase::sleepingProcess;
    ProcessFunction moduleProcess_ = &MpBase::idleProcess;
};

// The base of the wave recorder. Routines take the sample count only; the
// stretch starts at blockOffset.
class MpBase2 : public MpPluginBase {
public:
    using ProcessFunction = void (MpBase2::*)(int32_t sampleFrames);

    MpBase2() = default;
    // Catches at the boundary: a failure ends the block early (-1), and the
    // next block starts as usual.
    int32_t processBlock(int32_t sampleFrames, const MpEvent* events) override;
    void streamingStateChanged(bool isStreaming) override;

    template <class T>
    void setProcessFunction(void (T::*routine)(int32_t)) {
        setProcessFunctionImpl(static_cast<ProcessFunction>(routine));
    }
    void setSleepMode(bool allowSleep);

    bool isSleepingProcessCurrent() const noexcept { return currentProcess_ == &MpBase2::sleepingProcess; }

protected:
    friend class MpPluginBase;  // its splitter runs the stretches
    int32_t processEvents(int32_t sampleFrames, const MpEvent* events);
    // The routine's stretch starts at blockOffset.
    void runStretch(int32_t, int32_t count) { (this->*currentProcess_)(count); }
    void idleProcess(int32_t) {}
    void sleepingProcess(int32_t sampleFrames);
    void setProcessFunctionImpl(ProcessFunction routine);

    ProcessFunction currentProcess_ = &MpBase2::sleepingProcess;
    ProcessFunction moduleProcess_ = &MpBase2::idleProcess;
};

}  // namespace gmpi
