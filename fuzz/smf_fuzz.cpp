// Feeds arbitrary bytes to the Standard MIDI File reader of the ostra
// command. A file it accepts is also described message by message and
// written back as format 0, so the describer and the writer meet every
// message the reader can hand on.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/ostra/smf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    ostra::cli::SmfData smf;
    try {
        smf = ostra::cli::parseSmf(bytes);
    } catch (const ostra::cli::SmfError&) {
        return 0;  // refused, with the offset of the fault
    }
    for (const auto& e : smf.events) (void)ostra::cli::describeMidi(e.bytes);
    (void)ostra::cli::writeSmf(smf.events);
    return 0;
}
