// The key map changed as a player changes it: Options, Keys, the Jump button, then the J key. In
// the demo level J jumps and space no longer does. Defaults puts space back. Fixed frame length.
#include <gtest/gtest.h>

#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tregistry.h"

namespace {

class PlayKeysTest : public HeadlessGameTest {
protected:
    float menuNumber(const char* name) { return game->getMenuScreen()->mLua.getGlobalFloat(name); }

    // The highest the feet rise over a second after the key is tapped.
    float riseAfterTapping(const char* keyName)
    {
        const float ground = game->getPlayer()->mTransform.pos.y;
        key(keyName);
        float top = ground;
        for (int i = 0; i < 40; i++) {
            frame();
            top = std::max(top, game->getPlayer()->mTransform.pos.y);
        }
        return top - ground;
    }
};

}  // namespace

TEST_F(PlayKeysTest, JumpMovesToTheKeyThePlayerPressedAndDefaultsBringItBack)
{
    enterMenu();
    ASSERT_FALSE(HasFatalFailure());
    // Options sits right of Quit, Keys right of the options' Back.
    clickLayout(960.0f + menuNumber("PAGE_BUTTON_OFFSET"), menuNumber("BUTTONS_Y") + 2.0f * menuNumber("BUTTON_STEP"));
    clickLayout(960.0f + 500.0f, menuNumber("OPTIONS_BACK_Y"));
    // Jump is the fifth row; its button shows the key.
    const float jumpY = menuNumber("KEYS_ROWS_Y") + 4.0f * menuNumber("KEYS_ROW_STEP");
    clickLayout(menuNumber("KEYS_BUTTON_X") + 150.0f, jumpY);
    readMainTarget("keys");  // waiting for the key (SKV_PLAY_PNG writes it)
    key("j");
    Registry& registry = *game->getRegistry();
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "j");
    // Defaults puts space back; then J once more.
    clickLayout(960.0f + 500.0f, menuNumber("KEYS_BACK_Y"));
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "space");
    clickLayout(menuNumber("KEYS_BUTTON_X") + 150.0f, jumpY);
    key("j");
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "j");

    // Back to the menu and into the demo level.
    key("esc");
    key("esc");
    ASSERT_EQ(game->getMenuScreen()->mLua.getGlobalString("menuPage"), "main");
    clickLayout(960.0f, menuNumber("BUTTONS_Y"));
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 30; i++)
        frame();
    EXPECT_LT(riseAfterTapping("space"), 0.05f) << "space jumps no more";
    EXPECT_GT(riseAfterTapping("j"), 0.3f) << "J jumps";
}
