// A level script's DebugWatch reaches the game's developer console: each name keeps one line,
// updated in place every tick, and a table is shown by its dump.
#include <gtest/gtest.h>

#include "app/debug_console.h"
#include "app/game.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "world/entity/script.h"

namespace {

TEST(DebugWatchGameTest, AScriptsWatchesReachTheConsole)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    Game& g = *f.game;
    LevelInfo level;
    level.id = "watch";
    level.path = "tests/data/level/empty.xml";
    g.startLevel(level, true);
    ASSERT_TRUE(f.runUntil(GAME_STATE_PLAY));

    Script* script = new Script(nullptr);
    script->setRawPath("tests/data/scripts/watch_demo.lua");
    ASSERT_TRUE(script->loadScript());
    script->init();
    for (int i = 0; i < 3; i++)
        f.frame(1.0 / 30.0);

    const TArray<ConsoleWatch>& watches = g.getConsole()->watches();
    ASSERT_EQ(watches.count(), 2);
    EXPECT_EQ(watches[0].name, "ticks");
    EXPECT_EQ(watches[0].value, TString::format("%d", scriptCoreOf(*script)->mLua.getGlobalInt("ticks")));
    EXPECT_EQ(watches[0].value, "3");
    EXPECT_EQ(watches[1].name, "state");
    EXPECT_NE(watches[1].value.find("alive = true"), -1) << watches[1].value.c_str();
    EXPECT_EQ(f.log.errorCount(), 0u);
    delete script;
}

} // namespace
