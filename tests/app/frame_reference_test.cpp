// The benchmark FrameStages reports its figures only while the demo level still draws the
// reference pictures in bench/app/reference: a change to the shipped content (the demo level,
// its models, scripts and lights) or to the renderer that alters the picture leaves them stale,
// and the benchmark then refuses to report. This test plays the same frames through the same
// code (bench/app/frame_reference.h) and fails at once, with the command that writes the
// references anew:
//   scripts/build bench && SKV_BENCH_WRITE_REFERENCE=1 build/bench/bench/bench_app --benchmark_filter=FrameStages
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../bench/app/frame_reference.h"
#include "game_test_support.h"

namespace {

using ReferenceGame = HeadlessGameTestAt<framereference::kWidth, framereference::kHeight>;

class FrameReferenceTest : public ReferenceGame {
protected:
    void expectTheReferencePicture(int quality)
    {
        game->setFrameClock(&stepClock);  // the benchmark's frames, each one fixed step
        framereference::applySettings(*game->getRegistry(), quality);
        ASSERT_TRUE(framereference::playToPicture(*game, input));
        const std::vector<uint8_t> rgb = framereference::readPicture(*game, *gl);
        const std::string path = framereference::referencePath(SKV_SOURCE_DIR, quality);
        framereference::Difference d;
        ASSERT_TRUE(framereference::compareWithReference(rgb, path, d)) << "no reference picture at " << path;
        EXPECT_TRUE(d.same()) << "the demo level no longer draws " << path << " at quality " << quality
                              << ": a mean difference of " << d.mean << " / 255, " << d.offShare * 100.0
                              << " % of pixels more than 8 / 255 apart. Where the change is meant, write the "
                                 "references anew: scripts/build bench && SKV_BENCH_WRITE_REFERENCE=1 "
                                 "build/bench/bench/bench_app --benchmark_filter=FrameStages";
    }

    StepClock stepClock;
};

} // namespace

TEST_F(FrameReferenceTest, TheFullImageChainStillDrawsTheBenchmarksReference)
{
    expectTheReferencePicture(3);
}

TEST_F(FrameReferenceTest, TheLowestSettingsStillDrawTheBenchmarksReference)
{
    expectTheReferencePicture(1);
}
