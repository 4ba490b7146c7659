// Feeds arbitrary bytes to the Standard MIDI File reader of the ostra
// command. A file it accepts is described message by message and written
// back as format 0; the writer must hand the reader a file it reads as the
// same messages (same bytes, same order, times on the writer's 1/1920 s
// grid), and that file written again must be the same file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/ostra/smf.h"

namespace {

[[noreturn]] void fault(const char* what, size_t index) {
    std::fprintf(stderr, "smf_fuzz: %s (message %zu)\n", what, index);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ostra::cli;
    const std::vector<uint8_t> bytes(data, data + size);
    SmfData smf;
    try {
        smf = parseSmf(bytes);
    } catch (const SmfError&) {
        return 0;  // refused, with the offset of the fault
    }
    for (const auto& e : smf.events) (void)describeMidi(e.bytes);

    size_t skipped = 0;
    const std::vector<uint8_t> written = writeSmf(smf.events, &skipped);
    if (skipped) fault("the writer left out a message the reader handed on", 0);
    SmfData back;
    try {
        back = parseSmf(written);
    } catch (const SmfError& e) {
        std::fprintf(stderr, "smf_fuzz: the reader refuses the writer's file: %s\n", e.what());
        std::abort();
    }
    if (back.events.size() != smf.events.size()) fault("message count changed", back.events.size());
    // Deltas are capped at 28 bits of ticks: times past that stretch are
    // kept in order, not to the tick.
    constexpr double kTickSeconds = 1.0 / 1920, kExactUpTo = 0x0FFFFFFF * kTickSeconds;
    const bool timesExact = smf.events.empty() || smf.events.back().seconds < kExactUpTo;
    for (size_t i = 0; i < back.events.size(); ++i) {
        if (back.events[i].bytes != smf.events[i].bytes) fault("message bytes changed", i);
        if (timesExact && !(std::fabs(back.events[i].seconds - smf.events[i].seconds) <= kTickSeconds / 2 + 1e-9))
            fault("message time moved by more than half a tick", i);
    }
    if (writeSmf(back.events) != written) fault("writing what was read back gives another file", 0);
    return 0;
}
