// Achievements in play: with Steam running and the player's statistics in, a few seconds in a
// level unlock "first_steps" through the level's built-in achievements script, and Steam stores
// it; a later level asks Steam and does not unlock it again.
#include <gtest/gtest.h>

#include "app/game.h"
#include "game_test_support.h"
#include "platform/platform.h"
#include "platform/services/achievement_manager.h"
#include "platform/steam/steam_fake.h"
#include "tlib/base/tregistry.h"

namespace {

// Steam running with the game's achievements for the test, and stopped again afterwards.
class RunningSteamForAchievements {
public:
    RunningSteamForAchievements()
    {
        Platform::release();
        SteamFakeConfig steam;
        steam.running = true;
        steam.achievements.push(SteamFakeAchievement{"first_steps", false});
        steam.achievements.push(SteamFakeAchievement{"long_shift", false});
        steamFakeSetUp(steam);
        Platform::get()->init(0, nullptr);
    }
    ~RunningSteamForAchievements()
    {
        Platform::release();
        steamFakeSetUp(SteamFakeConfig());
    }
};

} // namespace

TEST(PlayAchievementsTest, AFewSecondsOfPlayUnlockFirstStepsInSteam)
{
    RunningSteamForAchievements steam;
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.playEmptyLevel("achievements_a"));
    for (int i = 0; i < 100; i++)
        f.frame(0.05);
    ASSERT_EQ(steamFakeLog().setAchievements.count(), 1);
    EXPECT_STREQ(steamFakeLog().setAchievements[0].c_str(), "first_steps");
    EXPECT_GE(steamFakeLog().storeCalls, 1);
    EXPECT_TRUE(steamFakeAchievement("first_steps")->achieved);
    EXPECT_TRUE(Platform::get()->getAchievementManager()->isAchievementCompleted("first_steps", 0));
    // The unlock brought the play time up to date, minutes before its usual accounting.
    EXPECT_GE(f.game->getRegistry()->getFloat("savegame.stats.totalplaytime"), 1.0f);

    // The next level's script sees it done and leaves it.
    ASSERT_TRUE(f.playEmptyLevel("achievements_b"));
    for (int i = 0; i < 100; i++)
        f.frame(0.05);
    EXPECT_EQ(steamFakeLog().setAchievements.count(), 1);
}
