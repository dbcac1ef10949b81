// A level of a hundred thousand one-voxel bodies started in the game headless: its load stops
// where the load's allowance runs out, with one WARNING naming the level, and the game plays on
// with the bodies it made. The allowance's processor clock stands still, so that the verdict is
// the work units', whatever the machine's speed.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "../support/stopped_clock.h"
#include "app/game.h"
#include "game_test_support.h"
#include "tlib/base/tcost_account.h"
#include "world/scene/scene.h"

namespace {

class HugeLevelTest : public HeadlessGameTest {
protected:
    void SetUp() override
    {
        TCostAccount::setProcessorClock(stoppedClock);
        HeadlessGameTest::SetUp();
    }
    void TearDown() override
    {
        HeadlessGameTest::TearDown();
        TCostAccount::setProcessorClock(nullptr);
    }
    ScratchFolder folder;
};

} // namespace

TEST_F(HugeLevelTest, HundredThousandBodiesStopAtTheAllowanceAndPlay)
{
    constexpr int kBodies = 100000;
    std::string xml = "<scene><spawnpoint pos=\"0 1 -10\"/>";
    for (int i = 0; i < kBodies; i++)
        xml += "<body pos=\"" + std::to_string((i % 400) * 2) + " 1 " + std::to_string((i / 400) * 2) +
               "\" dynamic=\"true\"><voxbox size=\"1 1 1\"/></body>";
    xml += "</scene>";
    ScratchFolder::writeFile(folder / "bodies.xml", xml);
    LogCapture warnings(LOG_WARNING);
    LevelInfo level;
    level.id = "bodies";
    level.path = (folder / "bodies.xml").c_str();
    game->startLevel(level, true);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 100));

    EXPECT_EQ(warnings.count("bodies.xml stopped: its work passed the allowance of level"), 1u) << warnings.text();
    const int32_t bodies = game->getScene()->kindList(EntityKind::Body).count();
    EXPECT_GT(bodies, kBodies / 4);
    EXPECT_LT(bodies, kBodies);
    const int32_t framesBefore = game->frameCount();
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_EQ(game->frameCount() - framesBefore, 10);
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
}
