// The player's screen from a script: SetPlayerScreen moves the player from one screen to
// another, and the screen he leaves lets go of the keys that were held on it.
#include <gtest/gtest.h>

#include "script/script_screen_host.h"
#include "script_world_test_support.h"
#include "world/entity/screen.h"

namespace {

class ScreenNativesTest : public ScriptWorldFixture {
protected:
    ScreenNativesTest() { installScreenUiFactory(); }
    ~ScreenNativesTest() override { setScreenUiFactory(nullptr); }

    // A screen whose script notes every frame whether the jump key is down on it.
    Screen* keyScreen(const char* name)
    {
        const std::string path = folder / (std::string(name) + ".lua");
        ScratchFolder::writeFile(path, "function tick() held = InputDown('jump') end\nfunction draw() end\n");
        Screen* screen = new Screen(nullptr);
        screen->interactive = true;
        screen->scriptPath = path.c_str();
        screen->setup();
        return screen;
    }
    static bool held(const Screen& screen) { return scriptCoreOfScreen(screen)->mLua.getGlobalBool("held"); }
};

TEST_F(ScreenNativesTest, TheScreenLeftLetsGoOfTheKeysHeldOnIt)
{
    Screen* first = keyScreen("first");
    Screen* second = keyScreen("second");
    GameInput jumping;
    jumping.actions[INPUT_ACTION_JUMP].down = true;

    run("SetPlayerScreen(" + h(first) + ")");
    ASSERT_EQ(scene.playerScreen(), first);
    first->tick(1.0f / 60.0f, jumping, true);
    EXPECT_TRUE(held(*first));

    // Moved on with the key still down: the first screen no longer gets the game's input.
    run("SetPlayerScreen(" + h(second) + ")");
    EXPECT_EQ(scene.playerScreen(), second);
    first->tick(1.0f / 60.0f, jumping, false);
    second->tick(1.0f / 60.0f, jumping, true);
    EXPECT_FALSE(held(*first)) << "the key was let go of on the screen left";
    EXPECT_TRUE(held(*second));

    run("SetPlayerScreen(0)");
    EXPECT_EQ(scene.playerScreen(), nullptr);
    second->tick(1.0f / 60.0f, jumping, false);
    EXPECT_FALSE(held(*second));
}

}  // namespace
