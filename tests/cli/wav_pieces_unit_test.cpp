// Audio files written a piece at a time (so that writing takes no second
// copy of a run's recording): a file longer than a piece holds every
// channel's samples in order, across the pieces' seams, in each format.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "tools/ostra/wav.h"

namespace fs = std::filesystem;
using namespace ostra::cli;

TEST(AudioFilePieces, ALongFileHoldsEverySampleInOrder) {
    const size_t frames = (size_t(1) << 16) * 2 + 777;  // two pieces and part of a third
    std::vector<std::vector<float>> channels(3, std::vector<float>(frames));
    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t i = 0; i < frames; ++i) channels[c][i] = float((i * 7 + c * 1000) % 2001) / 1000.0f - 1.0f;
    const fs::path file = fs::temp_directory_path() / ("ostra-pieces-" + std::to_string(::getpid()) + ".wav");
    for (const AudioFormat format : {AudioFormat::Float, AudioFormat::Pcm24}) {
        SCOPED_TRACE(formatName(format));
        ASSERT_EQ(writeAudioFile(file, channels, 48000, format), "");
        SF_INFO info{};
        SNDFILE* f = sf_open(file.string().c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(info.channels, 3);
        ASSERT_EQ(size_t(info.frames), frames);
        std::vector<float> back(frames * 3);
        ASSERT_EQ(size_t(sf_readf_float(f, back.data(), sf_count_t(frames))), frames);
        sf_close(f);
        const float tolerance = format == AudioFormat::Float ? 0.0f : 1.0f / 4000000.0f;
        size_t wrong = 0;
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < 3; ++c) wrong += std::fabs(back[i * 3 + c] - channels[c][i]) > tolerance ? 1 : 0;
        EXPECT_EQ(wrong, 0u);
    }
    fs::remove(file);
}
