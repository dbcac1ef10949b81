// The spawn menu, played: in the demo level the player opens the menu with its key, sees the
// level's crate listed, clicks it and the crate stands where he looks; the key again with the
// menu open closes it and places nothing, and so does Escape, which closes the menu instead of
// pausing: it is not there behind the pause menu or after Resume. Headless on the software OpenGL
// driver, driven by the window's input events only.
#include <gtest/gtest.h>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/scene/scene.h"

namespace {

class PlaySpawnMenuTest : public HeadlessGameTest {
protected:
    // The spawn menu takes the pointer while it is open.
    bool menuOpen() { return game->getRegistry()->getBool("game.ui.interactive"); }
    int32_t placedCrates()
    {
        TArray<Entity*> found;
        game->getScene()->findTaggedEntitiesOfKind("placed", EntityKind::Body, found);
        return found.count();
    }
};

} // namespace

TEST_F(PlaySpawnMenuTest, ThePlayerPicksTheCrateFromTheMenu)
{
    log.take();
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    ASSERT_EQ(placedCrates(), 0);

    // Opened and closed again: nothing placed.
    key("q");
    key("q");
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_EQ(placedCrates(), 0);

    // The menu lays out in 1920 × 1080 units scaled to the window (here one sixth): a title,
    // then one row per entry, the whole centred. With the one entry of the demo level the row's
    // middle is 30 units below the centre.
    key("q");
    const float scale = float(kWidth) / 1920.0f;
    click(kWidth / 2, int(float(kHeight) / 2.0f + 30.0f * scale + 0.5f));
    for (int i = 0; i < 90; i++)
        frame();
    EXPECT_EQ(placedCrates(), 1) << "the click on the crate's row placed one";
    // The menu closed with the pick: another click lands in the world, not on the menu.
    click(kWidth / 2, int(float(kHeight) / 2.0f + 30.0f * scale + 0.5f));
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_EQ(placedCrates(), 1);
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(PlaySpawnMenuTest, EscapeClosesTheMenuBeforeItPausesTheGame)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    key("q");
    frame();
    ASSERT_TRUE(menuOpen());
    key("esc");
    frame();
    EXPECT_FALSE(menuOpen()) << "Escape closed the spawn menu";
    EXPECT_FALSE(game->isPaused()) << "and did not pause";
    key("esc");
    EXPECT_TRUE(game->isPaused()) << "the next Escape pauses";
    key("esc");
    EXPECT_FALSE(game->isPaused());
    frame();
    EXPECT_FALSE(menuOpen()) << "the spawn menu is not back after Resume";
    EXPECT_EQ(placedCrates(), 0);
}
