// Scripts through the game frame, headless: the built-in level scripts that every level gets,
// a level script of the tests and a HUD screen, initialised once and then ticked every frame
// and updated every fixed step.
#include <gtest/gtest.h>

#include "app/game.h"
#include "app/startup.h"
#include "game_test_support.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "world/entity/script.h"
#include "world/scene/scene.h"
#include "../support/scratch_folder.h"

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

// A local mod in the documents "mods" folder, as a player drops it there: its info file, a script
// and a level of its own. Removed again at the end.
class LocalMod {
public:
    LocalMod()
    {
        if (ResourceManager::get().getDocumentsFolder().isEmpty())
            ResourceManager::get().initUserFolders();  // below the test's scratch root
        const TString mods = ResourceManager::get().getDocumentsPath("mods");
        createFolder(mods);
        folder = (mods + "/My Mod").c_str();
        createFolder(TString(folder.c_str()));
        ScratchFolder::writeFile(folder + "/info.txt", "name = My Mod\n");
        ScratchFolder::writeFile(folder + "/level.xml", "<scene version=\"1.5.4\"><spawnpoint pos=\"0 0 0\"/></scene>\n");
    }
    ~LocalMod() { deletePath(TString(folder.c_str()), true); }

    std::string folder;
};

TEST(GameScriptsTest, ALocalModsScriptIsKeptFromInternalFunctionsAndLogsToTheFileWithItsTag)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    Game& g = *f.game;
    LocalMod mod;
    ScratchFolder::writeFile(mod.folder + "/main.lua", "ok, e = pcall(GetActionByButton, 'a')\n"
                                                        "function init() error('the mod failed') end\n");
    g.getModManager()->refresh();
    ASSERT_NE(g.getModManager()->findMod("local-my-mod"), nullptr);

    // log.txt as the run sets it up.
    ScratchFolder logs;
    TLogFile file;
    ASSERT_TRUE(file.open(TString((logs / "log.txt").c_str())));
    setUpLogFile(file);
    TLog::addListener(&file);

    Script* modScript = new Script(nullptr);
    modScript->setRawPath(TString((mod.folder + "/main.lua").c_str()));
    ASSERT_TRUE(modScript->loadScript());
    modScript->init();
    ScriptCore& core = *scriptCoreOf(*modScript);
    EXPECT_FALSE(core.isPrivileged());
    EXPECT_EQ(core.mod().id, "local-my-mod");
    EXPECT_FALSE(core.mLua.getGlobalBool("ok"));
    EXPECT_EQ(core.mLua.getGlobalString("e"), "Error: GetActionByButton function is only for internal usage");

    // The game's own scripts belong to no mod and may call it; their errors stay out of the file.
    Hud& menu = *g.getMenuScreen();
    EXPECT_TRUE(menu.isPrivileged());
    EXPECT_FALSE(menu.hasMod());
    Hud own;
    ScratchFolder::writeFile(logs / "own.lua", "ok = pcall(GetActionByButton, 'a') function init() error('ours failed') end");
    ASSERT_TRUE(own.load(TString((logs / "own.lua").c_str())));
    EXPECT_TRUE(own.mLua.getGlobalBool("ok"));

    TLog::flushAll();
    TLog::removeListener(&file);
    file.close();
    delete modScript;
    const std::string text = ScratchFolder::readFile(logs / "log.txt");
    EXPECT_NE(text.find("[Script|LocalMod] "), std::string::npos) << text;
    EXPECT_NE(text.find("the mod failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("ours failed"), std::string::npos) << text;
}

TEST(GameScriptsTest, AModsScriptStartsTheModsOwnLevel)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    Game& g = *f.game;
    LocalMod mod;
    ScratchFolder::writeFile(mod.folder + "/start.lua", "function init() StartLevel('modlevel', 'MOD/level.xml') end\n");
    g.getModManager()->refresh();
    ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
    g.switchState(GAME_STATE_MENU);

    Script* starter = new Script(nullptr);
    starter->setRawPath(TString((mod.folder + "/start.lua").c_str()));
    ASSERT_TRUE(starter->loadScript());
    starter->init();
    delete starter;
    ASSERT_TRUE(f.runUntil(GAME_STATE_PLAY));
    EXPECT_EQ(g.currentLevel().id, "modlevel");
    EXPECT_EQ(g.currentLevel().modId, "local-my-mod");
    EXPECT_EQ(g.currentLevel().path, TString((mod.folder + "/level.xml").c_str()));
    EXPECT_FALSE(f.log.contains("Load error"));
}

}  // namespace
