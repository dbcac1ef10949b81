// The demo level's image as a player sees it at the spawn, headless on the software OpenGL
// driver: after the exposure has settled, the sky above the horizon shows the level's sky, not
// black, and the picture's brightness is that of daylight. SKV_PLAY_PNG=prefix writes the frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/game.h"
#include "game_test_support.h"
#include "tlib/base/tfilestream.h"
#include "tlib/gfx/timagecoder_png.h"

namespace {

constexpr int kImageWidth = HeadlessGameTest::kWidth;
constexpr int kImageHeight = HeadlessGameTest::kHeight;

class PlayImageTest : public HeadlessGameTest {
protected:
    // The game's target, rows from the top (SKV_PLAY_PNG writes it as "spawn.png").
    std::vector<uint8_t> readSpawnFrame() { return readMainTarget("spawn"); }

    // The mean of all channels over the rows [y0, y1), and the share of its pixels that are
    // near black (every channel below 24).
    static void rowStats(const std::vector<uint8_t>& image, int y0, int y1, double& mean, double& black)
    {
        double sum = 0;
        int n = 0, dark = 0;
        for (int y = y0; y < y1; y++)
            for (int x = 0; x < kImageWidth; x++) {
                const uint8_t* p = &image[(size_t(y) * kImageWidth + x) * 3];
                sum += (p[0] + p[1] + p[2]) / 3.0;
                dark += p[0] < 24 && p[1] < 24 && p[2] < 24;
                n++;
            }
        mean = sum / n;
        black = double(dark) / n;
    }
};

} // namespace

TEST_F(PlayImageTest, TheDemoLevelAtItsSpawnLooksLikeDaylight)
{
    LevelInfo level;
    level.id = "demo";
    level.path = "data/level/demo.xml";
    game->startLevel(level, true);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    settleFade();
    // The exposure eases by 5 % of the gap a frame.
    for (int i = 0; i < 90; i++)
        frame();
    const std::vector<uint8_t> image = readSpawnFrame();

    double skyMean = 0, skyBlack = 0, allMean = 0, allBlack = 0;
    rowStats(image, 0, kImageHeight / 5, skyMean, skyBlack);
    rowStats(image, 0, kImageHeight, allMean, allBlack);
    EXPECT_GT(skyMean, 120.0) << "the sky at the top of the view is the level's bright sky";
    EXPECT_LT(skyBlack, 0.01);
    EXPECT_GT(allMean, 70.0) << "daylight, not a dark picture";
    EXPECT_LT(allMean, 220.0) << "not washed out";
    EXPECT_LT(allBlack, 0.1);
    EXPECT_EQ(log.errorCount(), 0u);
}
