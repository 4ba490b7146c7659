// A fixed-size queue from one producer thread to one consumer thread that
// never blocks, allocates or calls the system once made: the audio thread
// pushes into it and a normal thread drains it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

namespace ostra::cli {

template <typename T>
class SpscRing {
public:
    // Holds `capacity` items, rounded up to a power of two.
    explicit SpscRing(size_t capacity) {
        size_t n = 2;
        while (n < capacity) n *= 2;
        items_ = std::make_unique<T[]>(n);
        mask_ = n - 1;
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    size_t capacity() const { return mask_ + 1; }

    // Producer side. False (and nothing stored) when full.
    bool push(const T& item) noexcept {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) > mask_) return false;
        items_[tail & mask_] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer side. False when empty.
    bool pop(T& item) noexcept {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        item = items_[head & mask_];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    std::unique_ptr<T[]> items_;
    size_t mask_ = 0;
    // Apart, so that the two threads do not share a cache line.
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace ostra::cli
