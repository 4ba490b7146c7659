#include "modules/soundfont/page_reserve.h"

#include <algorithm>

#include "framework/platform.h"

namespace {
// At most this much is backed per step: a take on another thread waits for
// the system's lock on the address space while a step runs (about 0.1 ms).
constexpr size_t kFillStep = size_t{128} << 10;
// The first step of a fill that must end in time, before its pace is known.
constexpr size_t kFirstTimedStep = size_t{32} << 10;
}  // namespace

PageReserve::~PageReserve() { ostra::platform::releasePages(region_.load(), capacity_); }

size_t PageReserve::take(void* to, size_t size) noexcept {
    if (taking_.exchange(true, std::memory_order_acquire)) return 0;
    const size_t page = ostra::platform::pageBytes();
    const size_t ready = ready_.load(std::memory_order_acquire);
    size_t n = std::min(size, ready) / page * page;
    if (n > 0) {
        if (ostra::platform::movePages(region_.load(std::memory_order_acquire) + ready - n, to, n)) {
            // A fill that counted more pages meanwhile loses them from the
            // count; they stay backed, and its next step counts them again.
            ready_.store(ready - n, std::memory_order_release);
        } else {
            refused_.store(true, std::memory_order_relaxed);
            n = 0;
        }
    }
    taking_.store(false, std::memory_order_release);
    return n;
}

void PageReserve::fill(size_t want, Clock::time_point until) noexcept {
    const size_t page = ostra::platform::pageBytes();
    want = std::min(want, capacity_) / page * page;
    if (refused_.load(std::memory_order_relaxed)) {
        trim(0);  // the system would not take them: none are of use
        return;
    }
    if (want <= held() || !ostra::platform::canMovePages()) return;
    if (filling_.exchange(true, std::memory_order_acquire)) return;
    uint8_t* region = region_.load(std::memory_order_relaxed);
    if (!region) {
        region = static_cast<uint8_t*>(ostra::platform::reservePages(capacity_));
        region_.store(region, std::memory_order_release);
    }
    const bool timed = until != Clock::time_point::max();
    double nsPerByte = 0;  // the pace of the last step
    while (region) {
        const Clock::time_point now = Clock::now();
        size_t ready = ready_.load(std::memory_order_acquire);
        if (now >= until || ready >= want) break;
        size_t step = std::min(want - ready, kFillStep);
        if (timed) {
            const double left = std::chrono::duration<double, std::nano>(until - now).count();
            step = nsPerByte > 0 ? std::min(step, static_cast<size_t>(left / nsPerByte) / page * page)
                                 : std::min(step, kFirstTimedStep);
            if (step == 0) break;
        }
        // Above the count only a fill touches the region; a take moves pages
        // below it meanwhile.
        ostra::platform::populatePages(region + ready, step);
        nsPerByte = std::chrono::duration<double, std::nano>(Clock::now() - now).count() / static_cast<double>(step);
        ready_.compare_exchange_strong(ready, ready + step, std::memory_order_acq_rel);
    }
    filling_.store(false, std::memory_order_release);
}

void PageReserve::trim(size_t keep) noexcept {
    uint8_t* region = region_.load(std::memory_order_acquire);
    if (!region || (keep > 0 && keep >= held())) return;
    if (filling_.exchange(true, std::memory_order_acquire)) return;
    if (!taking_.exchange(true, std::memory_order_acquire)) {
        const size_t page = ostra::platform::pageBytes();
        keep = std::min(keep, ready_.load(std::memory_order_acquire)) / page * page;
        ready_.store(keep, std::memory_order_release);
        // Pages a take's count lost lie above the count too: all of them go.
        ostra::platform::dropPages(region + keep, capacity_ - keep);
        taking_.store(false, std::memory_order_release);
    }
    filling_.store(false, std::memory_order_release);
}
