#pragma once

// Work shared among a few short-lived threads, for the loads that would
// otherwise keep one thread busy for milliseconds: an SF3 batch's decodes
// and a large program change's sample reads. The calling thread works too,
// and the call returns only when every item is done.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>

#include "framework/platform.h"

// Calls work(j) once for every j below count, handing items out in order to
// up to `threads` threads. When threads cannot be started, the calling
// thread does what they leave. The result must not depend on which thread
// does which item.
template <typename Work>
void shareWork(size_t count, size_t threads, Work&& work) {
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t j; (j = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(j);
    };
    std::deque<ostra::platform::HelperThread> helpers;
    const size_t wanted = std::min(threads, count);
    try {
        for (size_t t = 1; t < wanted; ++t) {
            helpers.emplace_back(run);
            ostra::platform::keepOffThisProcessor(helpers.back());
        }
    } catch (...) {
        // Fewer helpers (or none).
    }
    run();
    for (ostra::platform::HelperThread& t : helpers) t.join();
}
