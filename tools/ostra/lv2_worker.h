// The LV2 worker extension for one instance. Not for use outside lv2_*.cpp.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <semaphore>
#include <thread>

#include "tools/ostra/spsc_ring.h"

namespace ostra::cli::lv2 {

// The worker extension: work() runs on a thread of its own; its replies are
// delivered at the start of the next block, after all of this block's work
// is done, so that a live run and an offline render give the same bits.
class Worker {
public:
    static constexpr uint32_t kMaxMessage = 2048;
    struct Message {
        uint32_t size = 0;
        uint8_t bytes[kMaxMessage];
    };

    Worker(const LV2_Worker_Interface* iface, LV2_Handle handle) : iface_(iface), handle_(handle) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Worker() {
        quit_.store(true);
        wake_.release();
        thread_.join();
    }

    // The plug-in, in run().
    LV2_Worker_Status schedule(uint32_t size, const void* data) {
        if (size > kMaxMessage) return LV2_WORKER_ERR_NO_SPACE;
        message_.size = size;
        std::memcpy(message_.bytes, data, size);
        if (!requests_.push(message_)) return LV2_WORKER_ERR_NO_SPACE;
        scheduled_.fetch_add(1, std::memory_order_release);
        wake_.release();
        return LV2_WORKER_SUCCESS;
    }
    // Before a block: waits for the work asked for so far, then hands the
    // plug-in every reply.
    void deliver() {
        const uint64_t wanted = scheduled_.load(std::memory_order_acquire);
        for (uint64_t d = done_.load(std::memory_order_acquire); d < wanted; d = done_.load(std::memory_order_acquire)) done_.wait(d);
        while (replies_.pop(reply_)) iface_->work_response(handle_, reply_.size, reply_.bytes);
    }
    void endRun() {
        if (iface_->end_run) iface_->end_run(handle_);
    }

private:
    void loop() {
        for (;;) {
            wake_.acquire();
            if (quit_.load()) return;
            while (requests_.pop(work_)) {
                iface_->work(handle_, &Worker::respond, this, work_.size, work_.bytes);
                done_.fetch_add(1, std::memory_order_release);
                done_.notify_all();
            }
        }
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* w = static_cast<Worker*>(h);
        if (size > kMaxMessage) return LV2_WORKER_ERR_NO_SPACE;
        w->answer_.size = size;
        std::memcpy(w->answer_.bytes, data, size);
        return w->replies_.push(w->answer_) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    }

    const LV2_Worker_Interface* iface_;
    LV2_Handle handle_;
    SpscRing<Message> requests_{32}, replies_{32};
    Message message_, reply_, work_, answer_;  // one per thread that uses it
    std::atomic<uint64_t> scheduled_{0}, done_{0};
    std::atomic<bool> quit_{false};
    std::counting_semaphore<> wake_{0};
    std::thread thread_;
};

}  // namespace ostra::cli::lv2
