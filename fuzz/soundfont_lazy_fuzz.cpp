// A font loaded the way the store loads it: its records once, then, preset
// by preset, only the samples each one's zones reach, read by offset from
// the file; and the file rewritten (cut short at a point the input chooses)
// between two loads, so that later presets meet a file that changed on disk.
// Input: one byte choosing the cut (0..255 of the font's length), then the
// font. Every voice's kernel reach is read (AddressSanitizer trips outside
// memory), and before the cut, an SF2 voice must read exactly the samples a
// whole-file read holds around everything it plays.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/platform.h"
#include "fuzz/font_input.h"
#include "modules/soundfont/soundfont_store.h"

namespace {

constexpr uint32_t kMaxPresets = 12;
volatile int gSink;

// Reads s[-3] .. s[+4] around both ends of [from, to) of the voice's data.
void touch(const int16_t* from, const int16_t* to) {
    if (from >= to) __builtin_trap();
    int sum = 0;
    for (const int16_t* q : {from, to - 1})
        for (int k = -3; k <= 4; ++k) sum += q[k];
    gSink = sum;
}

// The same samples as the whole-file read, around everything the voice plays.
void compare(const int16_t* lazy, const int16_t* whole, const int16_t* from, const int16_t* to) {
    for (const int16_t* q = from - 3; q < to + 4; ++q) {
        if (lazy[q - lazy] != whole[q - lazy]) __builtin_trap();
    }
}

void playAll(SoundfontStore& store, int32_t id, const SoundfontFile* whole) {
    std::vector<SoundfontZone*> zones;
    std::vector<SampleVoice> voices;
    const int16_t* base = store.sampleData(id);
    for (int key : {0, 31, 60, 96, 127}) {
        for (int velocity : {1, 64, 127}) {
            store.buildVoices(id, 0, key, velocity, zones, voices);
            if (zones.size() != voices.size()) __builtin_trap();
            for (const SampleVoice& v : voices) {
                touch(v.position, v.end);
                if (v.partner) touch(v.partnerPosition, v.end + v.partnerOffset);
                if (whole && base && whole->sampleData()) {
                    compare(base, whole->sampleData(), v.position, v.end);
                    if (v.partner) compare(base, whole->sampleData(), v.partnerPosition, v.end + v.partnerOffset);
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    if (inputSize < 1) return 0;
    const uint8_t cut = input[0];
    const uint8_t* data = input + 1;
    const size_t size = inputSize - 1;
    static const std::string path = "/tmp/ostra_soundfont_lazy_fuzz_" + std::to_string(::getpid()) + ".sf2";
    static const gmpi::MpString widePath = ostra::platform::fromUtf8(path);
    if (!fuzz_font::writeFile(path, data, size)) return 0;

    const std::vector<std::pair<int, int>> presets = fuzz_font::listedPresets(data, size, kMaxPresets);

    // The whole file, read at once, for the comparison (SF2 layouts only:
    // an SF3's decoded samples are laid out in the order they are asked for).
    SoundfontFile whole;
    const bool wholeRead = whole.loadMemory(data, size) == 0 && !whole.compressed() &&
                           whole.loadAllSamples() == SoundfontFile::SamplesRead::Ok;

    SoundfontStore store{false};
    std::vector<int32_t> ids;
    const size_t half = (presets.size() + 1) / 2;
    for (size_t i = 0; i < presets.size(); ++i) {
        if (i == half) {
            // Rewritten in place, cut short: what is loaded keeps its data,
            // what loads next reads the file as it now is.
            if (!fuzz_font::writeFile(path, data, size * cut / 255)) break;
        }
        const int32_t id = store.load(widePath, presets[i].first, presets[i].second);
        if (id < 0) continue;
        ids.push_back(id);
        playAll(store, id, i < half && wholeRead ? &whole : nullptr);
    }
    // The first presets still play what they read before the cut.
    for (size_t i = 0; i < ids.size() && i < half; ++i) playAll(store, ids[i], nullptr);
    for (int32_t id : ids) store.release(id);
    store.reclaim();
    return 0;
}
