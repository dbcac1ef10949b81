// Levels costly to load started in the game headless (a hundred thousand one-voxel bodies, a
// pile of shapes on one spot): the load stops where its allowance runs out, with one WARNING
// naming the level, and the game plays on with the bodies it made. The allowance's processor
// clock stands still, so that the verdict is the work units', whatever the machine's speed.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "../support/stopped_clock.h"
#include "app/game.h"
#include "game/player.h"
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
    // Starts the level of the scratch folder's file `name` from the game, as a player does.
    void start(const std::string& name, const std::string& xml)
    {
        ScratchFolder::writeFile(folder / name, xml);
        LevelInfo level;
        level.id = name.substr(0, name.find('.')).c_str();
        level.path = (folder / name).c_str();
        game->startLevel(level, true);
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
    LogCapture warnings(LOG_WARNING);
    start("bodies.xml", xml);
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

namespace {

// A narrow allowance (3 M units a block, 12 M for a load) for levels that are costly in their
// carve rather than in their count of elements; handed back whatever the checks did.
class CostlyLevelTest : public HugeLevelTest {
protected:
    void SetUp() override
    {
        HugeLevelTest::SetUp();
        TCostAccount::setWorkAllowance(3'000'000, 0);
    }
    void TearDown() override
    {
        TCostAccount::setWorkAllowance(0, 0);
        HugeLevelTest::TearDown();
    }
};

} // namespace

// A body of a thousand boxes piled on one spot, on a floor, with fifty bodies after it: the carve
// of the pile stops at the load's allowance, the bodies after it are left out with the one
// WARNING, and the player walks the floor.
TEST_F(CostlyLevelTest, APileOfShapesStopsItsCarveAtTheAllowanceAndThePlayerWalks)
{
    std::string xml = R"(<scene><spawnpoint pos="0 0.2 -5"/>)"
                      R"(<voxbox pos="-20 -0.1 -20" size="400 1 400" material="rock"/><body pos="5 0 5">)";
    for (int i = 0; i < 1000; i++)
        xml += "<voxbox pos=\"0.0" + std::to_string(i) + " 0 0\" size=\"10 10 10\"/>";
    xml += "</body>";
    for (int i = 0; i < 50; i++)
        xml += "<body pos=\"" + std::to_string(i % 10) + " 0 " + std::to_string(10 + i / 10) +
               "\" dynamic=\"true\"><voxbox size=\"1 1 1\"/></body>";
    xml += "</scene>";
    LogCapture warnings(LOG_WARNING);
    start("pile.xml", xml);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 100));

    EXPECT_EQ(warnings.count("the last 50 of 52 bodies and loose shapes of "), 1u) << warnings.text();
    EXPECT_EQ(warnings.count("pile.xml stopped: its work passed the allowance of level"), 1u) << warnings.text();
    EXPECT_EQ(warnings.lines().size(), 1u) << warnings.text();
    EXPECT_EQ(game->getScene()->kindList(EntityKind::Body).count(), 2) << "the world and the pile";

    Player& player = *game->getPlayer();
    const TVec3 start = player.mTransform.pos;
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    input.onKeyDown(forward);
    for (int i = 0; i < 60; i++)
        frame();
    input.onKeyUp(forward);
    EXPECT_GT((player.mTransform.pos - start).length(), 1.0f) << "he walked";
    EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
}
