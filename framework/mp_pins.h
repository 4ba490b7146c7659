// Audio-side pins. Each is a member of its module, registered under the id of
// the module's plug-in list entry; the base routes the host's events to it.
// All of these run on the audio thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "framework/interfaces/mp_module_host.h"
#include "framework/interfaces/mp_types.h"
#include "framework/mp_blob.h"

namespace gmpi {

class MpPluginBase;
using PinHandler = void (MpPluginBase::*)(const MpEvent*);

// An event's value bytes and a size that never reaches past them.
struct EventValue {
    const void* data;
    int32_t sizeBytes;
};
EventValue eventValue(const MpEvent* e) noexcept;

class MpPinBase {
public:
    virtual ~MpPinBase() = default;
    virtual void assignBuffer(float* buffer) = 0;
    virtual void beforeEvent(const MpEvent*) {}
    virtual void handleEvent(const MpEvent* e);
    virtual void afterEvent(const MpEvent*) {}
    virtual int32_t datatypeCode() const = 0;
    virtual int32_t directionCode() const = 0;
    virtual PinHandler defaultHandler() const = 0;
    virtual void announceInitialState() = 0;

    int32_t getId() const noexcept { return id_; }
    MpPluginBase* getOwner() const noexcept { return owner_; }
    bool isRegistered() const noexcept { return owner_ != nullptr; }

protected:
    friend class MpPluginBase;
    // The owner's host, null before attachHost or when the host offers none.
    IMpModuleHost* host() const noexcept;
    int32_t ownerBlockOffset() const noexcept;
    int32_t positionOrOffset(int32_t position) const noexcept {
        return position < 0 ? ownerBlockOffset() : position;
    }

    int32_t id_ = -1;
    MpPluginBase* owner_ = nullptr;
    PinHandler handler_ = nullptr;
};

class MpAudioPinBase : public MpPinBase {
public:
    int32_t datatypeCode() const override { return DatatypeAudio; }
    PinHandler defaultHandler() const override { return nullptr; }
    float* getBuffer() const noexcept { return buffer_; }

protected:
    float* buffer_ = nullptr;
};

class AudioInPin : public MpAudioPinBase {
public:
    void assignBuffer(float* buffer) override { buffer_ = buffer; }
    void beforeEvent(const MpEvent* e) override;
    void afterEvent(const MpEvent* e) override;
    int32_t directionCode() const override { return DirectionIn; }
    void announceInitialState() override {}

    // A negative position reads the sample at the owner's blockOffset.
    float sampleAt(int32_t position = -1) const noexcept;
    bool streamingState() const noexcept { return streaming_; }
    // True until the first streaming event, then only while one is handled.
    bool wasUpdated() const noexcept { return updated_; }

private:
    bool streaming_ = false;
    bool updated_ = true;
};

class AudioOutPin : public MpAudioPinBase {
public:
    void assignBuffer(float* buffer) override { buffer_ = buffer; }
    int32_t directionCode() const override { return DirectionOut; }
    void announceInitialState() override { declareStreaming(true); }

    // A negative position means the owner's blockOffset. Declaring an output
    // not streaming (again or not) loads the sleep countdown from the host.
    void declareStreaming(bool state, int32_t position = -1);
    bool streamingState() const noexcept { return streaming_; }

private:
    bool streaming_ = false;
};

class MidiInPin : public MpPinBase {
public:
    void assignBuffer(float*) override {}
    int32_t datatypeCode() const override { return DatatypeMidi; }
    int32_t directionCode() const override { return DirectionIn; }
    PinHandler defaultHandler() const override;
    void announceInitialState() override {}
};

class MidiOutPin : public MidiInPin {
public:
    int32_t directionCode() const override { return DirectionOut; }
    PinHandler defaultHandler() const override { return nullptr; }
    // A negative position means the owner's blockOffset.
    void sendMidi(const void* bytes, int32_t sizeBytes, int32_t position = -1);
};

// How each value type is stored, compared and sent.
template <typename T>
struct PinValueTraits {
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, float> || std::is_same_v<T, bool>);
    // The value holds sizeof(T) bytes: a shorter value is zero-extended, a
    // longer one contributes its first bytes only.
    static void store(T& value, const void* data, int32_t sizeBytes) {
        unsigned char bytes[sizeof(T)] = {};
        if (data && sizeBytes > 0) std::memcpy(bytes, data, std::min<size_t>(sizeof(T), static_cast<size_t>(sizeBytes)));
        std::memcpy(&value, bytes, sizeof(T));
    }
    static int32_t size(const T&) { return sizeof(T); }
    static const void* data(const T& value) { return &value; }
    static bool same(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }
};

template <>
struct PinValueTraits<MpString> {
    // size / 2 UTF-16 code units; an odd last byte is not used.
    static void store(MpString& value, const void* data, int32_t sizeBytes) {
        const size_t units = data && sizeBytes > 0 ? static_cast<size_t>(sizeBytes) / 2 : 0;
        value.resize(units);
        if (units) std::memcpy(value.data(), data, units * 2);
    }
    static int32_t size(const MpString& value) { return static_cast<int32_t>(value.size() * 2); }
    static const void* data(const MpString& value) { return value.data(); }
    static bool same(const MpString& a, const MpString& b) { return a == b; }
};

template <>
struct PinValueTraits<MpBlob> {
    static void store(MpBlob& value, const void* data, int32_t sizeBytes) { value.setValueRaw(sizeBytes, data); }
    static int32_t size(const MpBlob& value) { return value.getSize(); }
    static const void* data(const MpBlob& value) { return value.getData(); }
    static bool same(const MpBlob& a, const MpBlob& b) { return a == b; }
};

template <typename T, int32_t DATATYPE>
class MpControlPinBase : public MpPinBase {
public:
    void assignBuffer(float*) override {}
    // A value of a new size allocates (strings, blobs); when that fails the
    // pin keeps its old value and is not updated.
    void beforeEvent(const MpEvent* e) override {
        if (e->eventType != EventPinSet) return;
        const EventValue v = eventValue(e);
        try {
            storeRaw(v.sizeBytes, v.data);
        } catch (...) {
            return;
        }
        updated_ = true;
    }
    void afterEvent(const MpEvent* e) override {
        if (e->eventType == EventPinSet) updated_ = false;
    }
    int32_t datatypeCode() const override { return DATATYPE; }
    PinHandler defaultHandler() const override { return nullptr; }
    void announceInitialState() override { transmit(); }

    virtual void storeRaw(int32_t sizeBytes, const void* data) { PinValueTraits<T>::store(value_, data, sizeBytes); }
    virtual int32_t rawSize() const { return PinValueTraits<T>::size(value_); }
    virtual const void* rawData() const { return PinValueTraits<T>::data(value_); }

    // A negative position means the owner's blockOffset.
    void transmit(int32_t position = -1) {
        if (IMpModuleHost* h = host()) h->sendPinValue(positionOrOffset(position), id_, rawSize(), rawData());
    }
    // Sends only a value that differs from the current one.
    void assign(const T& value) {
        if (PinValueTraits<T>::same(value_, value)) return;
        value_ = value;
        transmit();
    }
    MpControlPinBase& operator=(const T& value) {
        assign(value);
        return *this;
    }

    const T& getValue() const noexcept { return value_; }
    operator const T&() const noexcept { return value_; }
    // Blob pins: room for values of up to capacity bytes, allocated now.
    void reserveValue(uint64_t capacity)
        requires std::is_same_v<T, MpBlob>
    {
        value_.reserve(capacity);
    }
    // True only while a pin-set event for this pin is being handled.
    bool wasUpdated() const noexcept { return updated_; }

protected:
    T value_{};
    bool updated_ = false;
};

template <typename T, int32_t DIRECTION, int32_t DATATYPE>
class MpControlPin : public MpControlPinBase<T, DATATYPE> {
public:
    using MpControlPinBase<T, DATATYPE>::operator=;
    int32_t directionCode() const override { return DIRECTION; }
};

class StringInPin : public MpControlPin<MpString, DirectionIn, DatatypeString> {
public:
    using MpControlPin::operator=;
};

using IntInPin = MpControlPin<int32_t, DirectionIn, DatatypeInt>;
using IntOutPin = MpControlPin<int32_t, DirectionOut, DatatypeInt>;
using EnumInPin = MpControlPin<int32_t, DirectionIn, DatatypeEnum>;
using FloatInPin = MpControlPin<float, DirectionIn, DatatypeFloat>;
using FloatOutPin = MpControlPin<float, DirectionOut, DatatypeFloat>;
using BoolInPin = MpControlPin<bool, DirectionIn, DatatypeBool>;
using BoolOutPin = MpControlPin<bool, DirectionOut, DatatypeBool>;
using StringOutPin = MpControlPin<MpString, DirectionOut, DatatypeString>;
using BlobInPin = MpControlPin<MpBlob, DirectionIn, DatatypeBlob>;
using BlobOutPin = MpControlPin<MpBlob, DirectionOut, DatatypeBlob>;

}  // namespace gmpi
