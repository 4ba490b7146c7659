// Whole-patch checks: what no single field shows (cycles, duplicate wires)
// and the counts a patch multiplies into work and memory.
#include <algorithm>
#include <string>
#include <vector>

#include "host/graph.h"
#include "tools/ostra/patch_file.h"

namespace ostra::cli {

namespace {

[[noreturn]] void fail(const PatchSpec& p, const std::string& where, const std::string& what) {
    throw PatchError(p.origin + ": " + where + ": " + what);
}

// A cycle of wires, named from the module that comes first in the file and
// repeated at the end; empty when there is none. The rule is the host
// graph's: ostra refuses every cycle, where the graph would refuse only one
// through MIDI and break the others with a block's delay, because a delay of
// one block would make the sound depend on the block size.
std::vector<int> findCycle(const PatchSpec& p) {
    const std::vector<host::Graph::Ends> wires = p.moduleWires();
    const std::vector<char> on = host::Graph::onCycle(p.modules.size(), wires);
    const auto first = std::find(on.begin(), on.end(), 1);
    if (first == on.end()) return {};
    std::vector<int> way = host::Graph::wayRound(p.modules.size(), wires, size_t(first - on.begin()));
    way.pop_back();
    std::rotate(way.begin(), std::min_element(way.begin(), way.end()), way.end());
    way.push_back(way.front());
    return way;
}

}  // namespace

void checkPatch(const PatchSpec& p) {
    using L = PatchLimits;
    for (size_t i = 0; i < p.wires.size(); ++i)
        for (size_t k = 0; k < i; ++k) {
            const WireSpec &a = p.wires[i], &b = p.wires[k];
            if (a.from.module == b.from.module && a.from.pinId == b.from.pinId && a.to.module == b.to.module && a.to.pinId == b.to.pinId)
                fail(p, "wires[" + std::to_string(i) + "]", "the same wire as wires[" + std::to_string(k) + "]");
        }
    // Modules run after those that feed them; a cycle has no such order (and
    // a message going round it would come back every block).
    if (const std::vector<int> cycle = findCycle(p); !cycle.empty()) {
        std::string names;
        for (int m : cycle) names += (names.empty() ? "" : " -> ") + p.modules[size_t(m)].name;
        fail(p, "wires", "the wires form a cycle (" + names + "); a module can only take what modules before it send");
    }
    // A patch without voices has a count of 0; taking it as 1 keeps the products below from
    // vanishing.
    const int64_t voices = std::max(p.voices.count, 1);
    int64_t instances = 0, bufferFloats = 0;
    for (const ModuleSpec& m : p.modules) {
        const int64_t count = m.voice ? voices : 1;
        instances += count;
        int64_t audioPins = 0;
        for (const host::PinInfo& pin : m.info->audioPins) audioPins += pin.isAudio() ? 1 : 0;
        // The count is 64-bit, so the product is not computed in 32 bits. For example, 16 voices
        // of a module with 4 audio pins at a block size of 512 add 16 x 4 x 512 = 32768 floats.
        bufferFloats += count * audioPins * p.blockSize;
    }
    // A count equal to the limit still passes. The first total over its limit throws, so later
    // ones go unreported.
    auto over = [&](const char* what, int64_t count, int64_t limit) {
        if (count > limit) fail(p, what, std::to_string(count) + " is over the limit of " + std::to_string(limit));
    };
    over("modules x voices", instances, L::kInstances);
    over("audio pin buffers (pins x voices x blockSize)", bufferFloats, L::kPinBufferFloats);
    int64_t recorded = 0;
    for (const OutputSpec& o : p.outputs)
        if (o.kind == OutputSpec::Kind::Wav) recorded += int64_t(o.pins.size()) * p.totalSamples();
    over("outputs (wav channels x samples)", recorded, L::kRecordedSamples);
    int64_t messages = 0, deliveries = 0;
    auto reach = [&](int module) { return p.modules[size_t(module)].voice ? voices : 1; };
    // A message sent to "voices" counts as one delivery; one sent to a pin counts once for each
    // instance of that pin's module. With 8 voices, 100 messages to a voice module's pin make 800
    // deliveries.
    for (const MidiInputSpec& m : p.midi) {
        messages += int64_t(m.events.size());
        deliveries += int64_t(m.events.size()) * (m.toVoices ? 1 : reach(m.pin.module));
    }
    for (const TimedSet& e : p.events) deliveries += reach(e.pin.module);
    over("midi (messages of every input)", messages, L::kMidiMessages);
    over("midi and events (messages x the voices they reach)", deliveries, L::kDeliveries);
}

}  // namespace ostra::cli
