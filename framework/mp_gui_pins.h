// GUI-side pins: members of a GUI object, holding the value the host last
// delivered and sending the object's own values back. UI thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "framework/interfaces/mp_types.h"
#include "framework/mp_blob.h"

namespace gmpi {

// Where a GUI pin sends its value: the GUI object, which hands it to its host.
class GuiPinOwner {
public:
    // The data pointer refers to storage inside the pin, so it holds good only until that pin's
    // value next changes. It can be null with size 0, as for a blob that was never set.
    virtual int32_t forwardPinValue(int32_t pinId, int32_t sizeBytes, const void* data, int32_t voice) = 0;

protected:
    // Protected and not virtual: a pin refers to its owner without owning it, and cannot delete it
    // through this type.
    ~GuiPinOwner() = default;
};

// Hides the GUI object's class, so that a pin can hold a callback into whichever class declares
// it.
class IGuiPinCallbackImpl {
public:
    virtual ~IGuiPinCallbackImpl() = default;
    virtual void invoke(int32_t voice) = 0;
};

// Calls one method of the GUI object. Methods may take the voice or not.
template <class C>
class IGuiPinCallback final : public IGuiPinCallbackImpl {
public:
    using WithVoice = void (C::*)(int32_t);
    using WithoutVoice = void (C::*)();
    IGuiPinCallback(C* object, WithVoice method) : object_(object), withVoice_(method) {}
    IGuiPinCallback(C* object, WithoutVoice method) : object_(object), withoutVoice_(method) {}
    void invoke(int32_t voice) override {
        if (withVoice_) (object_->*withVoice_)(voice);
        else if (withoutVoice_) (object_->*withoutVoice_)();
    }

private:
    // Not owned. Registration gets this pointer by an unchecked static_cast from the GUI base, so
    // C must be the object's real class or one of its bases.
    C* object_;
    WithVoice withVoice_ = nullptr;
    WithoutVoice withoutVoice_ = nullptr;
};

class MpGuiPinBase {
public:
    MpGuiPinBase() = default;
    // The pin map keeps plain pointers to pins, so a pin must stay at the address where it was
    // registered.
    MpGuiPinBase(const MpGuiPinBase&) = delete;
    MpGuiPinBase& operator=(const MpGuiPinBase&) = delete;
    virtual ~MpGuiPinBase() = default;
    // Stores a value from the host; true when it differs from the one held.
    virtual bool storeRaw(int32_t voice, int32_t sizeBytes, const void* data) = 0;
    virtual int32_t datatypeCode() const = 0;

    int32_t getId() const noexcept { return id_; }
    bool hasCallback() const noexcept { return callback_ != nullptr; }
    void invokeCallback(int32_t voice) {
        if (callback_) callback_->invoke(voice);
    }

protected:
    friend class GuiPinMap;

    int32_t id_ = -1;
    // While this is null, transmit does nothing and assign only changes the local value.
    GuiPinOwner* owner_ = nullptr;
    std::unique_ptr<IGuiPinCallbackImpl> callback_;
};

// Left undefined, so a pin of a type without a specialization does not compile. Each store expects
// a size of at least 0 and a non-null pointer, which storeRaw ensures.
template <typename T>
struct GuiPinTraits;

template <>
struct GuiPinTraits<int32_t> {
    static constexpr int32_t code = DatatypeInt;
    static bool store(int32_t& v, int32_t size, const void* data) { return storeScalar(v, size, data); }
    static int32_t size(const int32_t&) { return 4; }
    static const void* data(const int32_t& v) { return &v; }
    // Shared with the float pin, so S must be 4 bytes wide. Comparing bytes rather than numbers
    // makes 0.0f and -0.0f differ, while a NaN with the same bits counts as unchanged.
    template <typename S>
    static bool storeScalar(S& v, int32_t size, const void* data) {
        if (size == 4 && std::memcmp(&v, data, 4) == 0) return false;
        // The value holds 4 bytes: fewer are zero-extended, more are cut.
        unsigned char bytes[4] = {};
        if (size > 0) std::memcpy(bytes, data, static_cast<size_t>(size < 4 ? size : 4));
        std::memcpy(&v, bytes, 4);
        return true;
    }
};

template <>
struct GuiPinTraits<float> {
    static constexpr int32_t code = DatatypeFloat;
    static bool store(float& v, int32_t size, const void* data) { return GuiPinTraits<int32_t>::storeScalar(v, size, data); }
    static int32_t size(const float&) { return 4; }
    static const void* data(const float& v) { return &v; }
};

template <>
struct GuiPinTraits<bool> {
    static constexpr int32_t code = DatatypeBool;
    static bool store(bool& v, int32_t size, const void* data) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (size == 1 && (bytes[0] != 0) == v) return false;
        // A 4-byte value is true when any of its bytes is non-zero, while other sizes look at the
        // first byte alone: 00 01 00 00 gives true, but 00 01 gives false. An empty value gives
        // false.
        if (size == 4) {
            int32_t i;
            std::memcpy(&i, data, 4);
            v = i != 0;
        } else {
            v = size > 0 && bytes[0] != 0;
        }
        return true;
    }
    static int32_t size(const bool&) { return 1; }
    static const void* data(const bool& v) { return &v; }
};

template <>
struct GuiPinTraits<MpString> {
    static constexpr int32_t code = DatatypeString;
    static bool store(MpString& v, int32_t size, const void* data) {
        const size_t units = static_cast<size_t>(size) / 2;  // an odd last byte is not used
        // Compares byte counts first, so memcmp never reads past either buffer. An odd size never
        // matches: 5 bytes store 2 units and report a change.
        if (static_cast<size_t>(size) == v.size() * 2 && std::memcmp(v.data(), data, units * 2) == 0) return false;
        v.resize(units);
        if (units) std::memcpy(v.data(), data, units * 2);
        return true;
    }
    static int32_t size(const MpString& v) { return static_cast<int32_t>(v.size() * 2); }
    static const void* data(const MpString& v) { return v.data(); }
};

template <>
struct GuiPinTraits<MpBlob> {
    static constexpr int32_t code = DatatypeBlob;
    static bool store(MpBlob& v, int32_t size, const void* data) {
        if (v.equals(data, size)) return false;
        // May throw std::bad_alloc, which passes on to the caller with the old value still held.
        v.setValueRaw(size, data);
        return true;
    }
    static int32_t size(const MpBlob& v) { return v.getSize(); }
    static const void* data(const MpBlob& v) { return v.getData(); }
};

template <typename T>
class MpGuiPin : public MpGuiPinBase {
public:
    bool storeRaw(int32_t, int32_t sizeBytes, const void* data) override {
        // Gives the stores a real address for an empty value, because memcmp and memcpy must not
        // get a null pointer even for zero bytes.
        static const unsigned char kNone[1] = {0};
        // A negative size or null data becomes an empty value: numbers turn to 0, a bool to false,
        // strings and blobs to empty.
        if (sizeBytes < 0 || !data) sizeBytes = 0;
        return GuiPinTraits<T>::store(value_, sizeBytes, sizeBytes ? data : kNone);
    }
    int32_t datatypeCode() const override { return GuiPinTraits<T>::code; }
    virtual int32_t rawSize() const { return GuiPinTraits<T>::size(value_); }
    virtual const void* rawData() const { return GuiPinTraits<T>::data(value_); }
    virtual int32_t reserved() const { return 0; }

    const T& getValue() const noexcept { return value_; }
    operator const T&() const noexcept { return value_; }

    // Sends the value to the host, always as voice 0.
    void transmit() {
        if (owner_) owner_->forwardPinValue(id_, rawSize(), rawData(), 0);
    }
    // Stores and sends a value that differs from the one held.
    void assign(const T& value) {
        // Uses the type's own ==, unlike the byte comparison for host values: -0.0f over 0.0f is
        // neither stored nor sent, and a NaN is sent every time.
        if (value == value_) return;
        // Must come before transmit, which reads the bytes to send from value_.
        value_ = value;
        transmit();
    }
    MpGuiPin& operator=(const T& value) {
        assign(value);
        return *this;
    }

protected:
    T value_{};
};

// The using line is needed because the assignment operator the compiler declares for this class
// would otherwise hide the one taking a string.
class StringGuiPin : public MpGuiPin<MpString> {
public:
    using MpGuiPin::operator=;
};

using IntGuiPin = MpGuiPin<int32_t>;
using FloatGuiPin = MpGuiPin<float>;
using BoolGuiPin = MpGuiPin<bool>;
using BlobGuiPin = MpGuiPin<MpBlob>;

}  // namespace gmpi
