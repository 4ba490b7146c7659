// ostra-wav-compare A.wav B.wav: reads both files with libsndfile and
// compares their sample data bit for bit (header chunks may differ: the
// Linux build writes through libsndfile, the Windows one with its own
// writer). Exit 0 when rate, channels, frames and every sample's bits agree,
// 1 when they differ, 2 when a file cannot be read as audio.
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Audio {
    SF_INFO info{};
    std::vector<float> samples;
};

bool readAll(const char* path, Audio& a) {
    SNDFILE* f = sf_open(path, SFM_READ, &a.info);
    if (!f) {
        std::fprintf(stderr, "ostra-wav-compare: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    a.samples.resize(size_t(a.info.frames) * size_t(a.info.channels));
    const sf_count_t got = sf_readf_float(f, a.samples.data(), a.info.frames);
    sf_close(f);
    if (got != a.info.frames) {
        std::fprintf(stderr, "ostra-wav-compare: %s: read %lld of %lld frames\n", path, static_cast<long long>(got), static_cast<long long>(a.info.frames));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ostra-wav-compare A.wav B.wav\n");
        return 2;
    }
    Audio a, b;
    if (!readAll(argv[1], a) || !readAll(argv[2], b)) return 2;
    if (a.info.samplerate != b.info.samplerate || a.info.channels != b.info.channels || a.info.frames != b.info.frames) {
        std::printf("differ: %d Hz, %d channels, %lld frames against %d Hz, %d channels, %lld frames\n", a.info.samplerate, a.info.channels,
                    static_cast<long long>(a.info.frames), b.info.samplerate, b.info.channels, static_cast<long long>(b.info.frames));
        return 1;
    }
    for (size_t i = 0; i < a.samples.size(); ++i) {
        uint32_t x, y;
        std::memcpy(&x, &a.samples[i], 4);
        std::memcpy(&y, &b.samples[i], 4);
        if (x != y) {
            std::printf("differ: frame %zu, channel %zu: %.9g against %.9g\n", i / size_t(a.info.channels), i % size_t(a.info.channels),
                        double(a.samples[i]), double(b.samples[i]));
            return 1;
        }
    }
    std::printf("same: %d Hz, %d channels, %lld frames, every sample bit for bit\n", a.info.samplerate, a.info.channels, static_cast<long long>(a.info.frames));
    return 0;
}
