// Scripts through the game frame, headless: the built-in level scripts that every level gets,
// a level script of the tests and a HUD screen, initialised once and then ticked every frame
// and updated every fixed step.
#include <gtest/gtest.h>

#include "app/game.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tjson.h"
#include "world/entity/script.h"
#include "world/scene/scene.h"

namespace {

TEST(GameScriptsTest, LevelScriptsAndTheHudRunThroughTheFrame)
{
    GameFixture f(TRendererContext::kApiOpenGL);  // the level loads inside the switch to PLAY
    Game& g = *f.game;
    LevelInfo level;
    level.id = "scripts";
    level.path = "tests/data/level/empty.xml";
    g.startLevel(level, true);
    ASSERT_TRUE(f.runUntil(GAME_STATE_PLAY));

    // The five built-in level scripts are in the scene, loaded and initialised.
    Scene& scene = *g.getScene();
    const TArray<Entity*>& scripts = scene.kindList(EntityKind::Script);
    ASSERT_EQ(scripts.count(), 5);
    for (Entity* e : scripts) {
        const ScriptCore* core = scriptCoreOf(*static_cast<Script*>(e));
        ASSERT_NE(core, nullptr);
        EXPECT_TRUE(core->isLoaded()) << static_cast<Script*>(e)->resolvedPath().c_str();
    }
    ScriptCore* achievements = scriptCoreOf(*static_cast<Script*>(scripts[4]));
    EXPECT_EQ(static_cast<Script*>(scripts[4])->resolvedPath(), "data/script/achievements.lua");

    // A level script of the tests, loaded and initialised the way a level start does.
    Script* level_script = new Script(nullptr);
    level_script->setRawPath("tests/data/scripts/level_demo.lua");
    ASSERT_TRUE(level_script->loadScript());
    level_script->init();
    ScriptCore* levelCore = scriptCoreOf(*level_script);
    ASSERT_TRUE(levelCore->mLua.getGlobalBool("initialised"));

    // A HUD screen of ours in the in-game screen's place.
    Hud* hud = g.getHudScreen();
    ASSERT_TRUE(hud->load("tests/data/scripts/hud_demo.lua"));
    EXPECT_TRUE(hud->mLua.getGlobalBool("initialised"));

    const int32_t steps = g.stepCount();
    for (int i = 0; i < 10; i++)
        f.frame(1.0 / 30.0);
    const int32_t stepsRun = g.stepCount() - steps;
    EXPECT_GE(stepsRun, 15);
    EXPECT_EQ(levelCore->mLua.getGlobalInt("ticks"), 10);
    EXPECT_EQ(levelCore->mLua.getGlobalInt("updates"), stepsRun);
    EXPECT_EQ(hud->mLua.getGlobalInt("ticks"), 10);
    EXPECT_EQ(hud->mLua.getGlobalInt("updates"), stepsRun);
    EXPECT_GT(achievements->mLua.getGlobalFloat("levelTime"), 0.2f);
    EXPECT_FALSE(f.log.contains("LUA PANIC"));

    // The game hands the scripts' call stacks to crash reports.
    TJson::Element report;
    addLuaCallstacks(report);
    EXPECT_NE(report["callstack_lua"].asArray(), nullptr);
}

TEST(GameScriptsTest, AUiScreenThatCannotStartLeadsBackToTheMenu)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
    f.game->requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
    // A path outside the data (refused) and one that names no script.
    for (const char* path : {"../../../../etc/passwd", "ui/no_such_screen.lua"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(f.game->getMenuScreen()->mLua.runString(TString("Command('game.startui', '") + path + "')"));
        EXPECT_EQ(f.game->getPendingState(), GAME_STATE_UI);
        bool sawUi = false;
        for (int i = 0; i < 30 && !(sawUi && f.game->getState() == GAME_STATE_MENU); i++) {
            f.frame(0.05);
            sawUi = sawUi || f.game->getState() == GAME_STATE_UI;
        }
        EXPECT_TRUE(sawUi);
        EXPECT_EQ(f.game->getState(), GAME_STATE_MENU);
        EXPECT_TRUE(f.log.contains("Cannot start the UI screen"));
    }
}

}  // namespace
