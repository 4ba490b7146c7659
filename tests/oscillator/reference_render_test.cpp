// The render the Windows driver repeats under Wine: same digest on both.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/host_support.h"
#include "tests/support/reference_render.h"

// Renders into a temporary folder named by process id, so concurrent runs stay apart, then checks
// the sample id, start and non-zero counts alongside the two pinned digests.
TEST(ReferenceRender, GivesThePinnedDigest) {
    const auto folder = std::filesystem::temp_directory_path() / ("ostra_reference_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto r = ostra::test::renderReference(ostra::test::pluginLibrary(), folder);
    // Removed before the checks because a failing ASSERT_GE returns from the test at once.
    std::filesystem::remove_all(folder);
    ASSERT_GE(r.sampleId, 0);
    EXPECT_EQ(r.exactStart, 1u);
    EXPECT_GT(r.nonZero, 8 * 2000);
    EXPECT_EQ(r.audio, ostra::test::kReferenceAudioDigest) << std::hex << r.audio;
    EXPECT_GT(r.streamingNonZero, 4 * 2000);
    EXPECT_EQ(r.streaming, ostra::test::kStreamingAudioDigest) << std::hex << r.streaming;
}
