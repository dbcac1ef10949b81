// The key map changed as a player changes it: Options, Keys, the Jump button, then the J key. In
// the demo level J jumps and space no longer does. Defaults asks, and Yes puts space back. The Keys page offers
// the actions beyond walking too: the spawn menu moves to G, the controls page says so, and in
// the level G opens the spawn menu. Fixed frame length.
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
    // The key button of the Keys page's row that binds `action`, in layout units.
    void keyButton(const char* action, float& x, float& y)
    {
        TLuaScript& lua = game->getMenuScreen()->mLua;
        ASSERT_TRUE(lua.runString(TString::format(
            "for i, entry in ipairs(controlActions) do if entry.action == '%s' then rowX, rowY = keyRowPosition(i) end end",
            action)));
        x = lua.getGlobalFloat("rowX") + menuNumber("KEYS_BUTTON_GAP") + menuNumber("KEYS_BUTTON_WIDTH") / 2.0f;
        y = lua.getGlobalFloat("rowY");
    }
    void rebind(const char* action, const char* keyName)
    {
        float x = 0.0f, y = 0.0f;
        keyButton(action, x, y);
        clickLayout(x, y);
        key(keyName);
    }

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
    ASSERT_EQ(game->getMenuScreen()->mLua.getGlobalString("menuPage"), "keys");
    float x = 0.0f, y = 0.0f;
    keyButton("jump", x, y);
    clickLayout(x, y);
    readMainTarget("keys");  // waiting for the key (SKV_PLAY_PNG writes it)
    key("j");
    Registry& registry = *game->getRegistry();
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "j");
    // A double click on the options' Keys: its second click lands where Defaults is, which
    // only asks; Escape answers No.
    TLuaScript& lua = game->getMenuScreen()->mLua;
    key("esc");
    ASSERT_EQ(lua.getGlobalString("menuPage"), "options");
    clickLayout(960.0f + 500.0f, menuNumber("OPTIONS_BACK_Y"));
    clickLayout(960.0f + 500.0f, menuNumber("OPTIONS_BACK_Y"));
    ASSERT_EQ(lua.getGlobalString("menuPage"), "keys");
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "j") << "no key is reset without asking";
    EXPECT_TRUE(lua.getGlobalBool("keysResetAsked"));
    frame();
    readMainTarget("keys_reset_question");
    key("esc");
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "j");
    EXPECT_EQ(lua.getGlobalString("menuPage"), "keys");
    // Defaults, then Yes, puts space back; then J once more.
    clickLayout(960.0f + 500.0f, menuNumber("KEYS_BACK_Y"));
    clickLayout(960.0f - menuNumber("KEYS_RESET_BUTTON_X"), menuNumber("KEYS_RESET_Y") + menuNumber("KEYS_RESET_BUTTON_Y"));
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "space");
    rebind("jump", "j");
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "j");
    // Escape while a button waits keeps the old key and stays on the page.
    rebind("crouch", "esc");
    EXPECT_EQ(registry.getString("options.input.keymap.crouch"), "ctrl");
    EXPECT_EQ(game->getMenuScreen()->mLua.getGlobalString("menuPage"), "keys");
    // The spawn menu's action, in the right column, moves to G.
    rebind("extra1", "g");
    EXPECT_EQ(registry.getString("options.input.keymap.extra1"), "g");

    // Back to the menu, where the controls page names the new keys, and into the demo level.
    key("esc");
    key("esc");
    ASSERT_EQ(game->getMenuScreen()->mLua.getGlobalString("menuPage"), "main");
    TLuaScript& menu = game->getMenuScreen()->mLua;
    ASSERT_TRUE(menu.runString("shown = {} for _, row in ipairs(controlRows()) do if row.action then shown[row.action] = row.keys end end "
                               "jumpKey, spawnKey = shown.jump, shown.extra1"));
    EXPECT_EQ(menu.getGlobalString("jumpKey"), "J");
    EXPECT_EQ(menu.getGlobalString("spawnKey"), "G");
    clickLayout(960.0f, menuNumber("BUTTONS_Y"));
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 30; i++)
        frame();
    EXPECT_LT(riseAfterTapping("space"), 0.05f) << "space jumps no more";
    EXPECT_GT(riseAfterTapping("j"), 0.3f) << "J jumps";

    // Q opens nothing now; G opens the spawn menu, which takes the pointer.
    key("q");
    frame();
    EXPECT_FALSE(registry.getBool("game.ui.interactive"));
    key("g");
    frame();
    EXPECT_TRUE(registry.getBool("game.ui.interactive")) << "the spawn menu is open";
}
