// Writes the small stereo-pair sound font of examples/stereo-pair.json: one
// preset whose zone is a linked left/right pair, a bright wave on the left
// and a pure sine on the right, both looping.
//   ostra-stereo-font examples/stereo-pair.sf2
#include <cmath>
#include <cstdio>

#include "testkit/sf2_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ostra-stereo-font FILE.sf2\n");
        return 2;
    }
    constexpr uint32_t kLen = 882;  // a loop of 8 whole cycles of 100 samples (441 Hz at 44100 Hz)
    tinysf2::Font f;
    f.data.assign(2 * (kLen + 46), 0);  // 46 zero samples after each sample, as fonts keep them
    const double pi = 3.14159265358979;
    for (uint32_t k = 0; k < kLen; ++k) {
        const double phase = 2 * pi * (k % 100) / 100.0;
        f.data[k] = static_cast<int16_t>(12000 * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.33 * std::sin(3 * phase)));
        f.data[kLen + 46 + k] = static_cast<int16_t>(16000 * std::sin(phase));
    }
    const uint32_t r = kLen + 46;
    // Recorded at key 69: 441 Hz at pitch 0.5 (the sample's own rate).
    f.samples = {{0, kLen, 0, 800, 44100, 69, 1, 4}, {r, r + kLen, r, r + 800, 44100, 69, 0, 2}};
    f.instruments = {{{tinysf2::gen(54, 1), tinysf2::gen(53, 0)}}};
    f.write(argv[1]);
    return 0;
}
