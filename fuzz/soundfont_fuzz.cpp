// Loads arbitrary bytes as a sound-font file through the sample store,
// resolves every preset the file lists and builds voices for every key and
// velocity (one of each run of keys, and of velocities, over which no zone
// range begins or ends: the others give the same voices). Each voice's whole kernel reach (three samples before, four
// after every position it can play, partner included) is read, so a voice
// reaching outside the sample data trips AddressSanitizer. SF3 inputs (Ogg
// Vorbis samples, seed fixture.sf3) go through the decoder at load, so the
// streams, their claims and the rewritten headers are fuzzed too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "modules/soundfont/soundfont_store.h"
#include "framework/platform.h"
#include "fuzz/font_input.h"

namespace {

// Presets taken from one input: enough to reach every structure the
// builder makes, few enough to keep the fuzzer fast.
constexpr uint32_t kMaxPresets = 16;

volatile int gSink;

// Keys (or velocities) where some zone's range begins or ends, with their
// neighbours: every other value selects the same zones as one of these.
void addBounds(std::set<int>& out, uint8_t lo, uint8_t hi) {
    for (int v : {lo - 1, int(lo), int(hi), hi + 1})
        if (v >= 0 && v <= 127) out.insert(v);
}

void touchReach(const int16_t* p, const int16_t* from, const int16_t* to) {
    if (from >= to) __builtin_trap();
    int sum = 0;
    for (const int16_t* q : {from, to - 1})
        for (int k = -3; k <= 4; ++k) sum += p[q - p + k];
    gSink = sum;
}

void touchVoice(const SampleVoice& v) {
    touchReach(v.position, v.position, v.end);
    if (v.loopMode & 1) touchReach(v.loopStart, v.loopStart, v.loopEnd);
    if (v.limit != (v.end < v.loopEnd ? v.end : v.loopEnd)) __builtin_trap();
    if (v.partner) {
        touchReach(v.partnerPosition, v.partnerPosition, v.end + v.partnerOffset);
        if (v.loopMode & 1) touchReach(v.loopStart + v.partnerOffset, v.loopStart + v.partnerOffset, v.loopEnd + v.partnerOffset);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/ostra_soundfont_fuzz_" + std::to_string(::getpid()) + ".sf2";
    static const gmpi::MpString widePath = ostra::platform::fromUtf8(path);
    if (!fuzz_font::writeFile(path, data, size)) return 0;

    // The presets the file lists, read the way the loader GUI reads them.
    const std::vector<std::pair<int, int>> presets = fuzz_font::listedPresets(data, size, kMaxPresets);

    SoundfontStore store{false};
    std::vector<SoundfontZone*> zones;
    std::vector<SampleVoice> voices;
    std::vector<int32_t> ids;
    for (const auto& [bank, program] : presets) {
        const int32_t id = store.load(widePath, bank, program);
        if (id < 0) break;  // not a sound font: every load fails alike
        ids.push_back(id);
        auto* file = new SoundfontFile;
        file->loadMemory(data, size);
        file->referenceCount = 1;
        SoundfontPatch patch(file);  // the same zones, to find the range bounds
        patch.setProgram(0, static_cast<uint16_t>(program));
        patch.setBank(0, static_cast<uint16_t>(bank));
        std::set<int> keys{0, 127}, velocities{0, 127};
        for (const SoundfontZone& z : patch.zones) {
            addBounds(keys, z.rangeLow(kGenKeyRange), z.rangeHigh(kGenKeyRange));
            addBounds(velocities, z.rangeLow(kGenVelRange), z.rangeHigh(kGenVelRange));
        }
        for (int key : keys) {
            for (int velocity : velocities) {
                store.buildVoices(id, 0, key, velocity, zones, voices);
                if (zones.size() != voices.size()) __builtin_trap();
                for (const SampleVoice& v : voices) touchVoice(v);
            }
        }
    }
    for (int32_t id : ids) store.release(id);
    store.reclaim();
    return 0;
}
