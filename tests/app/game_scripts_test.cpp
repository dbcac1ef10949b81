// Scripts through the game frame, headless: the built-in level scripts that every level gets,
// a level script of the tests and a HUD screen, initialised once and then ticked every frame
// and updated every fixed step.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/game.h"
#include "app/startup.h"
#include "game_test_support.h"
#include "platform/mods/mod_manager.h"
#include "script/script_screen_host.h"
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjson.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/screen.h"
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

TEST(GameScriptsTest, EveryCommandWorksOrNamesItselfInAWarning)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    Game& g = *f.game;
    Registry& registry = *g.getRegistry();
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "commands.lua", "function run(...) return Command(...) end\n"
                                                      "function has(name) answer = Command('game.path.has', name) end\n");
    Hud host;
    ASSERT_TRUE(host.load(TString((folder / "commands.lua").c_str())));
    auto command = [&](const std::string& call) {
        ASSERT_TRUE(host.mLua.runString(TString(("run(" + call + ")").c_str()))) << call;
    };
    ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));

    // A menu command outside the menu does nothing; in the menu it acts.
    LocalMod mod;
    command("'mods.refresh'");
    EXPECT_EQ(g.getModManager()->findMod("local-my-mod"), nullptr);
    g.switchState(GAME_STATE_MENU);
    command("'mods.refresh'");
    EXPECT_NE(g.getModManager()->findMod("local-my-mod"), nullptr);

    // Option groups back to their defaults.
    registry.setInt("options.gfx.fov", 70);
    registry.setInt("options.gfx.quality", 1);
    registry.setInt("options.audio.musicvolume", 5);
    command("'options.gfx.resettodefault'");
    command("'options.audio.resettodefault'");
    EXPECT_EQ(registry.getInt("options.gfx.fov"), 90);
    EXPECT_EQ(registry.getInt("options.gfx.quality"), 3);
    EXPECT_EQ(registry.getInt("options.audio.musicvolume"), 100);
    // The key map, the pad's bindings and its parameters back to the input defaults, taken in at
    // the next frame.
    registry.setString("options.input.keymap.jump", "j");
    registry.setString("options.input.gamepad.bindings.player.gamepad_button_a", "crouch 0 0");
    registry.setInt("options.input.headbob", 3);
    registry.setInt("options.input.controller_sensitivity_x", 7);
    registry.setBool("game.updateinputmapping", false);
    command("'options.input.keymap.resettodefault'");
    EXPECT_EQ(registry.getString("options.input.keymap.jump"), "space");
    EXPECT_TRUE(registry.getBool("game.updateinputmapping"));
    command("'options.input.gamepad.resettodefault'");
    EXPECT_EQ(registry.getString("options.input.gamepad.bindings.player.gamepad_button_a"), "jump 0 0");
    command("'options.input.gamepad.resetparams'");
    EXPECT_EQ(registry.getInt("options.input.headbob"), 100);
    EXPECT_EQ(registry.getInt("options.input.controller_sensitivity_x"), 100);

    // The pause menu's report: an empty text leaves it, the id alone sets the id.
    command("'game.pausemenu', 3, ''");
    EXPECT_EQ(uiGameLink().pauseMenuId(), -1);
    command("'game.pausemenu', 3");
    EXPECT_EQ(uiGameLink().pauseMenuId(), 3);
    command("'game.pausemenu', 4, 'resume'");
    EXPECT_EQ(uiGameLink().pauseMenuId(), 4);
    EXPECT_EQ(uiGameLink().pauseMenuText(), "resume");

    // Keys compare exactly; only "game.path.has" answers, with a boolean.
    {
        LogCapture log(LOG_WARNING);
        command("'GAME.QUIT'");
        EXPECT_NE(g.getPendingState(), GAME_STATE_QUIT);
        EXPECT_TRUE(log.contains("Command \"GAME.QUIT\" is no command of the game"));
        ASSERT_TRUE(host.mLua.runString("has('route') n = select('#', run('options.gfx.resettodefault'))\n"
                                        "answered = answer == false"));
        EXPECT_TRUE(host.mLua.getGlobalBool("answered"));
        EXPECT_EQ(host.mLua.getGlobalInt("n"), 0);
    }

    // Each of the game's 45 commands either acts or says in a warning that it did not run.
    const char* const acting[] = {"game.quit", "game.quicksave", "game.quickload", "game.restart", "game.startui", "game.pausemenu",
                                  "game.path.record", "game.path.stop", "game.path.save", "game.path.load", "game.path.has",
                                  "options.gfx.resettodefault", "options.audio.resettodefault", "game.applydisplay",
                                  "game.openurl", "game.openfolder", "mods.refresh", "mods.play", "mods.options",
                                  "mods.edit", "mods.sanitycheck", "mods.openeditor", "pros.eventToolUpgrade", "pros.eventSettings",
                                  "pros.eventTutorial", "mods.browse", "mods.publishbegin", "mods.publishupload",
                                  "mods.publishcancel", "mods.publishend", "mods.updateselecttime", "mods.activate",
                                  "mods.deactivate", "mods.makelocalcopy", "mods.new", "mods.delete",
                                  "mods.browsesubscribed", "mods.unsubscribe", "mods.subscribe", "game.screenshot", "game.screenrecord",
                                  "options.input.keymap.resettodefault", "options.input.gamepad.resettodefault",
                                  "options.input.gamepad.resetparams", "game.steam.showbindingpanel"};
    const char* const all[] = {
        "game.quicksave", "game.quickload", "game.quit", "game.restart", "game.startui", "game.screenshot",
        "game.screenrecord", "game.pausemenu", "game.path.record", "game.path.stop", "game.path.save",
        "game.path.load", "game.path.has", "game.steam.showbindingpanel", "options.input.keymap.resettodefault",
        "options.input.gamepad.resettodefault", "options.input.gamepad.resetparams", "options.gfx.resettodefault",
        "options.audio.resettodefault", "pros.eventToolUpgrade", "pros.eventSettings", "pros.eventTutorial",
        "game.applydisplay", "game.openurl", "game.openfolder", "mods.browse", "mods.refresh", "mods.publishbegin",
        "mods.publishupload", "mods.publishcancel", "mods.publishend", "mods.updateselecttime", "mods.activate",
        "mods.deactivate", "mods.makelocalcopy", "mods.new", "mods.delete", "mods.browsesubscribed",
        "mods.unsubscribe", "mods.subscribe", "mods.play", "mods.options", "mods.edit", "mods.sanitycheck",
        "mods.openeditor"};
    ASSERT_EQ(sizeof all / sizeof all[0], 45u);
    Hud fresh;  // a script is warned once per text
    ASSERT_TRUE(fresh.load(TString((folder / "commands.lua").c_str())));
    for (const char* key : all) {
        LogCapture log(LOG_WARNING);
        ASSERT_TRUE(fresh.mLua.runString(TString::format("run('%s', 'nothing-here')", key)));
        bool acts = false;
        for (const char* a : acting)
            acts = acts || std::string(a) == key;
        EXPECT_EQ(log.contains(std::string("Command \"") + key + "\" did not run"), !acts) << key;
        EXPECT_FALSE(log.contains("is no command of the game")) << key;
    }
    EXPECT_EQ(f.device.restarts, 1);
    // "mods.new" made a content mod of its own.
    deletePath(ResourceManager::get().getDocumentsPath("mods/Content Mod"), true);
}

TEST(GameScriptsTest, PauseMenuButtonsAreTheScriptEntitysAndRestartLoadsTheLevelAgain)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    Game& g = *f.game;
    LevelInfo level;
    level.id = "buttons";
    level.path = "tests/data/level/empty.xml";
    g.startLevel(level, true);
    ASSERT_TRUE(f.runUntil(GAME_STATE_PLAY));
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "button.lua", "function press() return PauseMenuButton('Leave') end\n");
    Script* script = new Script(nullptr);
    script->setRawPath(TString((folder / "button.lua").c_str()));
    ASSERT_TRUE(script->loadScript());
    ScriptCore& core = *scriptCoreOf(*script);
    const int32_t id = script->handle;
    ASSERT_GT(id, 0);

    ASSERT_TRUE(core.mLua.runString("pressed = press()"));
    EXPECT_FALSE(core.mLua.getGlobalBool("pressed"));
    EXPECT_EQ(g.getRegistry()->getString(TString::format("game.pausemenu.items.%d", id)), "Leave");
    ASSERT_TRUE(core.mLua.runString(TString::format("Command('game.pausemenu', %d) pressed = press()", id)));
    EXPECT_TRUE(core.mLua.getGlobalBool("pressed"));
    EXPECT_FALSE(g.getRegistry()->hasKey("game.pausemenu.primary")) << "not the level's own mod";

    // A screen has no entity: no button.
    Hud screen;
    ScratchFolder::writeFile(folder / "screen.lua", "pressed = PauseMenuButton('Leave')");
    ASSERT_TRUE(screen.load(TString((folder / "screen.lua").c_str())));
    EXPECT_FALSE(screen.mLua.getGlobalBool("pressed"));

    ASSERT_TRUE(core.mLua.runString("Restart()"));
    EXPECT_EQ(g.getPendingState(), GAME_STATE_LOADING);
    EXPECT_TRUE(f.runUntil(GAME_STATE_PLAY));
    EXPECT_EQ(g.currentLevel().id, "buttons");
}


// Play ends, to the menu or to a restart of the level: the level's scripts hear "exit" while their
// level is still there (what they save of it survives in a branch that outlives the level).
TEST(GameScriptsTest, TheLevelsScriptsHearExitWhenPlayEnds)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    Game& g = *f.game;
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "exit.lua", "function handleCommand(c) if c == 'exit' then "
                                                  "SetInt('dev.exits', GetInt('dev.exits') + 1) "
                                                  "SetBool('dev.sawlevel', GetScriptId() ~= 0) end end\n");
    const auto listen = [&] {
        Script* script = new Script(nullptr);
        script->setRawPath(TString((folder / "exit.lua").c_str()));
        ASSERT_TRUE(script->loadScript());
        script->init();
    };
    ASSERT_TRUE(f.playEmptyLevel("exits"));
    listen();
    g.restartLevel();
    for (int i = 0; i < 100 && g.getPendingState() != GAME_STATE_NONE; i++)
        f.frame(0.05);
    ASSERT_EQ(g.getState(), GAME_STATE_PLAY);
    EXPECT_EQ(g.getRegistry()->getInt("dev.exits"), 1);
    EXPECT_TRUE(g.getRegistry()->getBool("dev.sawlevel"));
    listen();
    g.requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
    EXPECT_EQ(g.getRegistry()->getInt("dev.exits"), 2);
}


// A screen that a script spawns during a frame joins in the next one: its script neither ticks
// nor draws in the frame that made it, and does both from the next frame on.
TEST(GameScriptsTest, AScreenSpawnedDuringAFrameRunsFromTheNext)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.playEmptyLevel("spawned"));
    ScratchFolder folder;
    const std::string screenPath = folder / "screen.lua";
    ScratchFolder::writeFile(screenPath, "ticks = 0 draws = 0\nfunction tick() ticks = ticks + 1 end\n"
                                         "function draw() draws = draws + 1 end\n");
    ScratchFolder::writeFile(folder / "spawner.lua",
                             "done = false\nfunction update() if not done then done = true "
                             "Spawn(\"<screen size='1 0.5' resolution='64 32' enabled='true' "
                             "script='LEVEL/screen.lua'/>\", GetPlayerTransform()) end end\n");
    // The level's files are the test's own.
    ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
    Script* spawner = new Script(nullptr);
    spawner->setRawPath(TString((folder / "spawner.lua").c_str()));
    ASSERT_TRUE(spawner->loadScript());
    spawner->init();
    f.frame(1.0 / 60.0);
    const TArray<Entity*>& screens = f.game->getScene()->kindList(EntityKind::Screen);
    ASSERT_EQ(screens.count(), 1);
    ScriptCore* screen = scriptCoreOfScreen(*static_cast<Screen*>(screens[0]));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->mLua.getGlobalInt("ticks"), 0);
    EXPECT_EQ(screen->mLua.getGlobalInt("draws"), 0);
    f.frame(1.0 / 60.0);
    EXPECT_EQ(screen->mLua.getGlobalInt("ticks"), 1);
    EXPECT_EQ(screen->mLua.getGlobalInt("draws"), 1);
}

}  // namespace

namespace {

// What the script reference says of a registered function: refused to local mods or not, and
// whether it gives results ("none" before its first word of results).
struct ReferenceRow {
    std::string name;
    bool internalOnly = false;
    bool givesNothing = false;
};

std::vector<ReferenceRow> referenceRows(ScriptFunctionList list)
{
    std::vector<ReferenceRow> rows;
    for (const ScriptFunctionRegistration* n = scriptFunctionList(list); n; n = n->next) {
        if (std::string(n->name).compare(0, 4, "Test") == 0)
            continue;
        const std::string signature = n->signature;
        const size_t arrow = signature.find(" -> ");
        const std::string results = arrow == std::string::npos ? "" : signature.substr(arrow + 4);
        rows.push_back({n->name, n->internalOnly, results.compare(0, 4, "none") == 0});
    }
    return rows;
}

// A local mod's script calls each named function once, without arguments, and notes for each
// "<name> <ok|error> <results> <message>" on a line of its own.
const char* const kCallEveryFunction = R"(
report = ""
function callEach(names)
	for name in string.gmatch(names, "%S+") do
		local f = _G[name]
		if f == nil then
			report = report .. name .. " missing 0\n"
		else
			local packed = function(...) return select("#", ...), ... end
			local n, ok, message = packed(pcall(f))
			report = report .. name .. " " .. (ok and "ok " or "error ") .. (n - 1) .. " " .. (ok and "" or tostring(message)):gsub("\n", " ") .. "\n"
		end
	end
end
)";

} // namespace

// The script reference is the registration table: every function a local mod's script is given
// is called from such a script, and what it does is held against its row. A function the row
// marks for the game's own scripts refuses the call ("... function is only for internal usage")
// and no other does; a function whose row gives no results returns none.
TEST(GameScriptsTest, EveryRegisteredFunctionBehavesForALocalModAsItsReferenceRowSays)
{
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.playEmptyLevel("empty"));
    Game& g = *f.game;
    LocalMod mod;
    ScratchFolder::writeFile(mod.folder + "/main.lua", kCallEveryFunction);
    ScratchFolder::writeFile(mod.folder + "/options.lua", std::string(kCallEveryFunction) + "function draw() end\n");
    g.getModManager()->refresh();
    Script* modScript = new Script(nullptr);
    modScript->setRawPath(TString((mod.folder + "/main.lua").c_str()));
    ASSERT_TRUE(modScript->loadScript());
    ScriptCore& game = *scriptCoreOf(*modScript);
    Hud ui;
    ASSERT_TRUE(ui.load(TString((mod.folder + "/options.lua").c_str())));
    ASSERT_FALSE(game.isPrivileged());
    ASSERT_FALSE(ui.isPrivileged());

    int checked = 0;
    for (int list = 0; list < SCRIPT_LIST_COUNT; list++) {
        ScriptCore& host = list == SCRIPT_LIST_UI ? static_cast<ScriptCore&>(ui) : game;
        const std::vector<ReferenceRow> rows = referenceRows(ScriptFunctionList(list));
        std::string names;
        for (const ReferenceRow& row : rows)
            names += row.name + " ";
        host.mLua.setGlobalString("names", TString(names.c_str()));
        host.mLua.runString("report = '' callEach(names)");
        std::map<std::string, std::string> outcome;
        const std::string report = host.mLua.getGlobalString("report").c_str();
        for (size_t at = 0; at < report.size();) {
            const size_t end = report.find('\n', at);
            const std::string line = report.substr(at, end - at);
            outcome[line.substr(0, line.find(' '))] = line;
            at = end == std::string::npos ? report.size() : end + 1;
        }
        for (const ReferenceRow& row : rows) {
            SCOPED_TRACE(row.name);
            ASSERT_TRUE(outcome.count(row.name));
            const std::string& line = outcome[row.name];
            const bool refused = line.find("function is only for internal usage") != std::string::npos;
            EXPECT_EQ(refused, row.internalOnly) << line;
            const bool ok = line.compare(row.name.size(), 4, " ok ") == 0;
            if (ok && row.givesNothing) {
                EXPECT_EQ(line.substr(row.name.size() + 4, 2), "0 ") << "the row says it gives nothing: " << line;
            }
            checked++;
        }
    }
    EXPECT_GT(checked, 500);
    delete modScript;
}
