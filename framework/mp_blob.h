// An owned byte buffer: the value of blob pins on both sides.
#pragma once

#include <cstdint>
#include <cstring>

namespace gmpi {

class MpBlob {
public:
    MpBlob() = default;
    MpBlob(const void* data, int64_t sizeBytes) { setValueRaw(sizeBytes, data); }
    MpBlob(const MpBlob& other) { setValueRaw(static_cast<int64_t>(other.size_), other.data_); }
    MpBlob& operator=(const MpBlob& other) {
        if (this != &other) setValueRaw(static_cast<int64_t>(other.size_), other.data_);
        return *this;
    }
    MpBlob(MpBlob&& other) noexcept
        : size_(other.size_), capacity_(other.capacity_), reserved_(other.reserved_), data_(other.data_) {
        other.size_ = 0;
        other.capacity_ = 0;
        other.reserved_ = false;
        other.data_ = nullptr;
    }
    MpBlob& operator=(MpBlob&& other) noexcept {
        if (this != &other) {
            delete[] data_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            reserved_ = other.reserved_;
            data_ = other.data_;
            other.size_ = 0;
            other.capacity_ = 0;
            other.reserved_ = false;
            other.data_ = nullptr;
        }
        return *this;
    }
    ~MpBlob() { delete[] data_; }

    // Takes a copy of the bytes. A buffer of the same size is reused; any
    // other size allocates one of the new size and then frees the old
    // buffer, unless reserve() made room for it. When the allocation fails
    // (std::bad_alloc) the blob keeps its old value.
    void setValueRaw(int64_t sizeBytes, const void* data) {
        const uint64_t n = sizeBytes > 0 && data ? static_cast<uint64_t>(sizeBytes) : 0;
        if (n != size_ && !(reserved_ && n <= capacity_)) {
            unsigned char* fresh = n > 0 ? new unsigned char[n] : nullptr;
            delete[] data_;
            data_ = fresh;
            capacity_ = n;
            reserved_ = false;
        }
        size_ = n;
        if (n > 0) std::memcpy(data_, data, n);
    }

    // Room for values of up to capacity bytes, so that storing them later
    // allocates nothing (values sent from the audio thread).
    void reserve(uint64_t capacity) {
        if (reserved_ && capacity <= capacity_) return;
        auto* buffer = new unsigned char[capacity > size_ ? capacity : size_];
        if (size_ > 0) std::memcpy(buffer, data_, size_);
        delete[] data_;
        data_ = buffer;
        capacity_ = capacity > size_ ? capacity : size_;
        reserved_ = true;
    }

    // The low 32 bits of the byte count.
    int32_t getSize() const noexcept { return static_cast<int32_t>(static_cast<uint32_t>(size_)); }
    uint64_t sizeBytes() const noexcept { return size_; }
    const unsigned char* getData() const noexcept { return data_; }
    unsigned char* getData() noexcept { return data_; }

    bool equals(const void* data, int64_t sizeBytes) const noexcept {
        if (sizeBytes < 0 || static_cast<uint64_t>(sizeBytes) != size_) return false;
        return size_ == 0 || std::memcmp(data_, data, size_) == 0;
    }
    bool operator==(const MpBlob& other) const noexcept {
        return equals(other.data_, static_cast<int64_t>(other.size_));
    }

private:
    uint64_t size_ = 0;
    uint64_t capacity_ = 0;
    bool reserved_ = false;
    unsigned char* data_ = nullptr;
};

}  // namespace gmpi
