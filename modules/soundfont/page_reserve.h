// Zero-filled pages backed ahead of need, for large sample reads. A program
// change to a big preset reads its samples on the audio thread, and backing
// the fresh pages they go to costs the system about 0.9 us per 4 KiB page
// on one processor (5.7 MiB: about 1.5 ms of a 2 ms budget), far more than
// the copy from the file. So loads that are done early back pages here in
// the rest of their first millisecond (SoundfontStore::load), and a large read
// moves them into place in its file's sample array (platform::movePages:
// the page tables change hands, nothing is faulted, copied or zeroed) just
// before it reads into them. The work a large read would do at once is so
// spread over the quick loads before it, on the loading thread itself: a
// background thread backing pages was measured to hold the process's
// address-space lock just when a load's move needed it (6-9 ms waits).
//
// Threads: any thread may call anything, the audio thread among them, and
// nothing waits for another thread here: while another take is under way
// a take moves nothing (the load backs its pages itself, as without a
// reserve), and while another fill or trim is under way a fill or trim does
// nothing. (A move still takes the system's lock on the address space, as
// any mapping change does: behind a fill on another thread it waits out one
// step, about 0.1 ms.) Every page held reads as zeros, so which pages a take
// gets never shows in what a voice plays.
//
// Where the system cannot move pages (Windows), the reserve holds nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

class PageReserve {
public:
    using Clock = std::chrono::steady_clock;
    // Bytes held at most: more than the largest two presets of FluidR3_GM
    // read one after another (programs 66 and 67: 4.1 and 5.7 MiB).
    static constexpr size_t kCapacity = size_t{16} << 20;

    explicit PageReserve(size_t capacity = kCapacity) noexcept : capacity_(capacity) {}
    ~PageReserve();
    PageReserve(const PageReserve&) = delete;
    PageReserve& operator=(const PageReserve&) = delete;

    // Moves backed pages to [to, to + n) and returns n: the most it holds up
    // to size, in whole pages (to is page-aligned). 0 when it holds none,
    // another take is under way or the system refused.
    size_t take(void* to, size_t size) noexcept;
    // Backs pages until it holds `want` bytes (at most its capacity), in
    // steps of at most 128 KiB sized to end by `until` (from the time the
    // steps so far took).
    void fill(size_t want, Clock::time_point until = Clock::time_point::max()) noexcept;
    // Gives back what it holds beyond `keep` bytes.
    void trim(size_t keep) noexcept;
    // Bytes held now.
    size_t held() const noexcept { return ready_.load(std::memory_order_acquire); }
    size_t capacity() const noexcept { return capacity_; }

private:
    const size_t capacity_;
    std::atomic<uint8_t*> region_{nullptr};  // capacity_ bytes of address space, from the first fill
    std::atomic<size_t> ready_{0};           // [region_, region_ + ready_) is backed
    std::atomic<bool> taking_{false};        // a take (or a trim) is under way
    std::atomic<bool> filling_{false};       // a fill (or a trim) is under way
    std::atomic<bool> refused_{false};       // the system would not move pages: hold none
};
