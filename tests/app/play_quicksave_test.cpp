// Quicksave and quickload played headless on the software OpenGL driver: from the menu into the
// demo level, F5 saves it, a blast opens the house's wall, F9 goes back and the wall is whole
// again. A quicksave that cannot be written keeps the previous file and says so on the HUD. Every
// shipped level quickloads with its scripts running on as they did before, without an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/scratch_folder.h"
#include "../support/test_data.h"
#include "../world/scene/scene_binary_forge.h"
#include "app/game.h"
#include "game/player.h"
#include "game_test_support.h"
#include "script/scriptcore.h"
#include "tlib/base/tcompressed.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tpath.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tresource.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "world/scene/scene_binary.h"
#include "world/scene/scene_levels.h"
#include "world/fire/firesystem.h"
#include "tlib/base/tregistry.h"

namespace {

// Every voxel of the static bodies: world position in millimetres and palette index, sorted.
std::vector<std::array<long, 4>> staticVoxels(const Scene& scene)
{
    std::vector<std::array<long, 4>> out;
    for (Entity* e : scene.kindList(EntityKind::Shape)) {
        const Shape* shape = static_cast<const Shape*>(e);
        const VoxelObject* g = shape->grid;
        if (!g || (shape->getBody() && shape->getBody()->dynamic))
            continue;
        const TTransform world = shape->getWorldTransform();
        for (int32_t z = 0; z < g->sizeZ; z++)
            for (int32_t y = 0; y < g->sizeY; y++)
                for (int32_t x = 0; x < g->sizeX; x++)
                    if (const uint8_t v = g->voxels[g->indexOf(x, y, z)]) {
                        const TVec3 p = world.transformPoint((TVec3(float(x), float(y), float(z)) + TVec3(0.5f, 0.5f, 0.5f)) *
                                                             g->voxelSize);
                        out.push_back({std::lround(p.x * 1000.0f), std::lround(p.y * 1000.0f), std::lround(p.z * 1000.0f), v});
                    }
    }
    std::sort(out.begin(), out.end());
    return out;
}

class PlayQuicksaveTest : public HeadlessGameTest {
protected:
    // As a player: the mod switched on from the menu (its Mods page sends this command), then the
    // demo level plays (the caller checks HasFatalFailure).
    void playDemoWithMod(const char* modId)
    {
        enterMenu();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(game->getMenuScreen()->mLua.runString(
            TString::format("Command('mods.activate', '%s')", modId)));
        playDemoLevel();
    }
    // From the menu, the demo level plays (the caller checks HasFatalFailure).
    void playDemoLevel()
    {
        LevelInfo level;
        level.id = "demo";
        level.path = "data/level/demo.xml";
        playLevel(level);
    }
    // Frames until the quicksave's writes are on the disk and the HUD heard of it.
    void waitForQuicksave()
    {
        for (int i = 0; i < 200 && (game->getScene()->quicksaveInProgress.load() != 0 || game->quicksaveWaiting()); i++)
            frame();
        ASSERT_EQ(game->getScene()->quicksaveInProgress.load(), 0);
    }
    std::string hudMessage() { return game->getHudScreen()->mLua.getGlobalString("message").c_str(); }
    // As a player: F9 while the level plays, a quickload refused; the level plays on as it was.
    void f9Refused(const Entity* world)
    {
        key("f9");
        for (int i = 0; i < 5; i++)
            frame();
        EXPECT_EQ(game->getState(), GAME_STATE_PLAY);
        EXPECT_EQ(game->getPendingState(), GAME_STATE_NONE);
        EXPECT_EQ(game->getScene()->worldBody, world) << "the level in play is kept";
    }
    // A mod of the player's own: a folder of the documents' "mods" with its name and its main.lua.
    void writeLocalMod(const std::string& name, const std::string& mainLua)
    {
        const std::string mods = ResourceManager::get().getDocumentsPath("mods").c_str(), folder = mods + "/" + name;
        for (const std::string& made : {mods, folder})
            createFolder(TString(made.c_str()));
        ScratchFolder::writeFile(folder + "/info.txt", "name = " + name + "\n");
        ScratchFolder::writeFile(folder + "/main.lua", mainLua);
    }
    // The level started at once, until it plays on frames of two steps, its fade over and ten
    // frames on (the caller checks HasFatalFailure).
    void playLevel(const LevelInfo& level)
    {
        game->startLevel(level, true);
        ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60));
        clock.next = 2.0 * Game::kFixedStep;
        settleFade();
        for (int i = 0; i < 10; i++)
            frame();
    }
};

TEST_F(PlayQuicksaveTest, F5SavesTheDemoLevelAndF9BringsTheWallBack)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 30; i++)
        frame();
    Scene& scene = *game->getScene();
    const TString path = game->quicksavePath();
    deletePath(path, false);

    key("f5");
    waitForQuicksave();
    ASSERT_TRUE(fileExists(path));
    EXPECT_EQ(hudMessage(), "loc@ui_hud_quicksaved");
    EXPECT_EQ(scene.quicksaveStatus.load(), SCENE_LOAD_OK);
    frame();
    EXPECT_TRUE(game->getRegistry()->getBool("game.canquickload"));
    EXPECT_FALSE(game->getRegistry()->getBool("game.quicksaveinprogress"));
    const std::vector<std::array<long, 4>> saved = staticVoxels(scene);
    const TVec3 playerAtSave = game->getPlayer()->mTransform.pos;

    // A blast at the house's front wall, and the player walks off.
    const int32_t broken = scene.brokenVoxels;
    scene.makeHole(TVec3(0.0f, 1.6f, 5.15f), 0.9f, 0.6f, 0.0f, nullptr);
    ASSERT_GT(scene.brokenVoxels, broken);
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    input.onKeyDown(forward);
    for (int i = 0; i < 10; i++)
        frame();
    input.onKeyUp(forward);
    for (int i = 0; i < 10; i++)
        frame();
    ASSERT_NE(staticVoxels(scene), saved);

    // A script made after the save listens for the end of play: a quickload is none.
    ScratchFolder folder;
    ScratchFolder::writeFile(folder / "exit.lua", "function handleCommand(c) if c == 'exit' then SetBool('dev.exited', true) end end\n");
    Script* listener = new Script(nullptr);
    listener->setRawPath(TString((folder / "exit.lua").c_str()));
    ASSERT_TRUE(listener->loadScript());
    listener->init();

    key("f9");
    EXPECT_EQ(game->getPendingState(), GAME_STATE_LOADING);
    // The OpenGL game loads on the main thread as it enters play again.
    for (int i = 0; i < 60 && game->getPendingState() != GAME_STATE_NONE; i++)
        frame();
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY);
    settleFade();
    EXPECT_FALSE(log.contains("Load error"));
    EXPECT_EQ(staticVoxels(*game->getScene()), saved) << "the wall is whole again";
    EXPECT_EQ(game->getScene()->brokenVoxels, broken);
    EXPECT_LT((game->getPlayer()->mTransform.pos - playerAtSave).length(), 0.05f) << "the player is back too";
    EXPECT_EQ(hudMessage(), "loc@ui_hud_quickloaded");
    EXPECT_EQ(game->getRegistry()->getString("game.state"), "PLAY");
    EXPECT_FALSE(game->getRegistry()->getBool("dev.exited"));

    // A quicksave whose temporary file cannot be made: the previous quicksave stays as it was.
    const std::string before = ScratchFolder::readFile(path.c_str());
    const TString temp = gameUserFile(true, "quicksave.tmp");
    ASSERT_TRUE(createFolder(temp));
    scene.makeHole(TVec3(0.0f, 1.6f, 5.15f), 0.9f, 0.6f, 0.0f, nullptr);
    log.take();
    key("f5");
    waitForQuicksave();
    EXPECT_TRUE(log.contains("Quicksave failed"));
    EXPECT_EQ(hudMessage(), "loc@ui_hud_quicksave_failed");
    EXPECT_EQ(ScratchFolder::readFile(path.c_str()), before);
    EXPECT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_OK) << "the previous quicksave still loads";
    deletePath(temp, true);
}

// A quicksave that is damaged, or of the early 1.5.4 layout, is read and checked whole at F9
// while the level plays on untouched: the player stays where he is with his hole in the wall,
// the HUD says why, and the log names the file and the reason. A 1.5.5 quicksave of the
// previous build loads, what it does not carry (the play time) taken as the level starts it.
TEST_F(PlayQuicksaveTest, F9RefusesADamagedOrEarlyQuicksaveAndLoadsAnOlderOne)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 30; i++)
        frame();
    Scene& scene = *game->getScene();
    const TString path = game->quicksavePath();
    deletePath(path, false);
    key("f5");
    waitForQuicksave();
    const std::string good = ScratchFolder::readFile(path.c_str());
    ASSERT_GT(good.size(), 64u);
    scene.makeHole(TVec3(0.0f, 1.6f, 5.15f), 0.9f, 0.6f, 0.0f, nullptr);
    frame();
    const std::vector<std::array<long, 4>> holed = staticVoxels(scene);
    const Entity* world = scene.worldBody;

    // A few forms of damage, each through F9 in play.
    struct Form {
        const char* what;
        std::string bytes;
        const char* hud;
    };
    std::string flipped = good, flippedLate = good, cut = good.substr(0, good.size() / 2),
                cutEnd = good.substr(0, good.size() - 6);
    flipped[good.size() / 3] ^= 0x10;
    flippedLate[good.size() - 2] ^= 0x01;
    const Form forms[] = {
        {"a bit flipped in the middle", flipped, "loc@ui_hud_quickload_failed_damaged"},
        {"a bit flipped in the check value of its bytes", flippedLate, "loc@ui_hud_quickload_failed_damaged"},
        {"cut in half", cut, "loc@ui_hud_quickload_failed_damaged"},
        {"cut into the check value of its stream", cutEnd, "loc@ui_hud_quickload_failed_damaged"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        ScratchFolder::writeFile(path.c_str(), form.bytes);
        log.take();
        f9Refused(world);
        EXPECT_EQ(staticVoxels(scene), holed) << "the level in play is untouched";
        EXPECT_EQ(hudMessage(), form.hud);
        EXPECT_TRUE(log.contains((std::string("Quickload: ") + path.c_str() + " is not loaded").c_str()));
        EXPECT_FALSE(log.contains("no quicksave to load"));
        EXPECT_FALSE(log.contains("Load error"));
        // The file's fault and the quickload's refusal say it all; no third line beside them.
        EXPECT_FALSE(log.contains("Unrecognized bin file")) << log.text();
        EXPECT_EQ(log.errorCount(), 2u) << log.text();
    }

    // A quicksave of the demo level as the previous build wrote it (1.5.5: no play time, frame
    // count, gravity, random sequence, hole or fire timers), and the same as an early 1.5.4 one.
    const auto forged = [&](uint8_t patch) {
        Forge f;
        f.version[2] = patch;
        f.levelId = "demo";
        const TString levelPath = game->currentLevelRequest().path;
        f.levelFile = levelPath.c_str();
        TMemoryStream record;
        forge(f, scene, record);
        TMemoryStream packed;
        {
            TCompressedOutputStream z(packed, 1);
            z.write(record.getData(), record.getSize());
        }
        ScratchFolder::writeFile(path.c_str(),
                                 std::string(reinterpret_cast<const char*>(packed.getData()), size_t(packed.getSize())));
    };
    forged(4);
    log.take();
    key("f9");
    for (int i = 0; i < 5; i++)
        frame();
    EXPECT_EQ(game->getPendingState(), GAME_STATE_NONE);
    EXPECT_EQ(staticVoxels(scene), holed);
    EXPECT_EQ(hudMessage(), "loc@ui_hud_quickload_failed_version");
    EXPECT_TRUE(log.contains("1.5.4"));

    forged(5);
    log.take();
    key("f9");
    EXPECT_EQ(game->getPendingState(), GAME_STATE_LOADING);
    for (int i = 0; i < 60 && game->getPendingState() != GAME_STATE_NONE; i++)
        frame();
    std::string lines;
    for (const std::string& line : log.lines())
        lines += line + "\n";
    ASSERT_EQ(game->getState(), GAME_STATE_PLAY) << lines;
    settleFade();
    EXPECT_FALSE(log.contains("Load error"));
    EXPECT_EQ(log.errorCount(), 0u) << lines;
    EXPECT_EQ(hudMessage(), "loc@ui_hud_quickloaded");
    // The small scene of the file, its loose body where the file put it; the play time the file
    // does not carry began with the load.
    ASSERT_NE(game->getScene()->getEntity(3), nullptr);
    EXPECT_EQ(game->getScene()->getEntity(3)->kind, EntityKind::Body);
    EXPECT_TRUE(staticVoxels(*game->getScene()).empty());
    EXPECT_LT(game->getScene()->playTime, 2.0f);
}

// The previous build's quicksave carries no check value: damaged where it still inflates, it is
// read whole at F9 before the level in play is given up, and either brings its moment back or
// leaves the level playing as it was, the HUD and the log saying why; never the menu with the
// level gone. The demo's quicksave cut, and with bytes changed, each deflated again as the
// previous build wrote it.
TEST_F(PlayQuicksaveTest, F9ReadsAPreviousBuildsDamagedQuicksaveWholeBeforeTheLevelGoes)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    clock.next = 2.0 * Game::kFixedStep;
    settleFade();
    for (int i = 0; i < 10; i++)
        frame();
    const TString path = game->quicksavePath();
    deletePath(path, false);
    key("f5");
    waitForQuicksave();
    const TVec3 playerAtSave = game->getPlayer()->mTransform.pos;
    TMemoryStream saved;
    ASSERT_EQ(sceneInflateFile(path, saved), SCENE_LOAD_OK);
    const std::string record(reinterpret_cast<const char*>(saved.getData()), size_t(saved.getSize()));

    std::mt19937 random(9);
    const auto at = [&] { return std::uniform_int_distribution<size_t>(16, record.size() - 1)(random); };
    std::vector<std::pair<std::string, std::string>> forms;
    for (int i = 0; i < 4; i++) {
        const size_t cut = at();
        forms.push_back({"cut at " + std::to_string(cut), record.substr(0, cut)});
    }
    for (int i = 0; i < 6; i++) {
        std::string bytes = record;
        const size_t where = at();
        bytes[where] = char(bytes[where] ^ std::uniform_int_distribution<int>(1, 255)(random));
        forms.push_back({"a byte changed at " + std::to_string(where), bytes});
    }
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    int loaded = 0, refused = 0;
    for (const auto& [what, bytes] : forms) {
        SCOPED_TRACE(what);
        ScratchFolder::writeFile(path.c_str(), previousWriterFile(bytes));
        // A few steps away from where the file has him.
        input.onKeyDown(forward);
        for (int i = 0; i < 12; i++)
            frame();
        input.onKeyUp(forward);
        frame();
        ASSERT_GT((game->getPlayer()->mTransform.pos - playerAtSave).length(), 0.8f);
        const Entity* world = game->getScene()->worldBody;
        const int32_t entities = game->getScene()->entityTable().count();
        log.take();
        key("f9");
        for (int i = 0; i < 60 && game->getPendingState() != GAME_STATE_NONE; i++)
            frame();
        ASSERT_EQ(game->getState(), GAME_STATE_PLAY) << log.text();
        settleFade();
        EXPECT_FALSE(log.contains("Load error"));
        ASSERT_NE(game->getScene()->worldBody, nullptr);
        if (hudMessage() == "loc@ui_hud_quickloaded") {
            loaded++;
            continue;
        }
        refused++;
        EXPECT_EQ(hudMessage(), "loc@ui_hud_quickload_failed_damaged");
        EXPECT_TRUE(log.contains((std::string("Quickload: ") + path.c_str() + " is not loaded").c_str()));
        EXPECT_EQ(game->getScene()->worldBody, world) << "the level in play is untouched";
        EXPECT_EQ(game->getScene()->entityTable().count(), entities);
        EXPECT_GT((game->getPlayer()->mTransform.pos - playerAtSave).length(), 0.5f)
            << "the player is not put back where the file has him";
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

// A mod the player switched on spawns the prefab of his own mod, whose script (a "MOD" path of
// that mod's folder) runs with the spawner's rights and counts under the spawner's saved branch.
// After F5 and F9 the script is back from that folder with the same rights and counts on,
// without a refused path or a missing script, though the level in play is no mod's.
TEST_F(PlayQuicksaveTest, AScriptAModSpawnedFromAnotherModsFolderComesBackAsItRan)
{
    const std::string mods = ResourceManager::get().getDocumentsPath("mods").c_str();
    const std::string prefabs = mods + "/Prefabs", lender = mods + "/Lender";
    for (const std::string& folder : {mods, prefabs, lender})
        createFolder(TString(folder.c_str()));
    ScratchFolder::writeFile(prefabs + "/info.txt", "name = Prefabs\n");
    ScratchFolder::writeFile(prefabs + "/prefab.xml", "<prefab version=\"1.5.4\"><script file=\"MOD/v2.lua\"/></prefab>\n");
    ScratchFolder::writeFile(prefabs + "/v2.lua",
                             "count = 0\nfunction update(dt) count = count + 1 SetInt('savegame.mod.count', count) end\n");
    ScratchFolder::writeFile(lender + "/info.txt", "name = Lender\n");
    ScratchFolder::writeFile(lender + "/main.lua", "function init() Spawn('local-prefabs:prefab.xml', Transform()) end\n");
    playDemoWithMod("local-lender");
    if (HasFatalFailure())
        return;
    Registry& registry = *game->getRegistry();
    ScriptCore* spawned = sceneScriptNamed(*game->getScene(), "Prefabs/v2.lua");
    ASSERT_NE(spawned, nullptr);
    ASSERT_EQ(spawned->mod().id, "local-lender");
    ASSERT_GT(registry.getInt("savegame.mod.local-lender.count"), 0);

    key("f5");
    waitForQuicksave();
    ASSERT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_OK);
    const int32_t counted = registry.getInt("savegame.mod.local-lender.count");
    log.take();
    quickload();
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_FALSE(log.contains("Refused resource path")) << log.text();
    EXPECT_EQ(log.errorCount(), 0u) << log.text();
    spawned = sceneScriptNamed(*game->getScene(), "Prefabs/v2.lua");
    ASSERT_NE(spawned, nullptr) << "the spawned script is back";
    EXPECT_TRUE(spawned->isLoaded());
    EXPECT_EQ(spawned->mod().id, "local-lender") << "with the rights it ran with";
    EXPECT_GT(registry.getInt("savegame.mod.local-lender.count"), counted) << "and counts on";
    EXPECT_FALSE(registry.hasKey("savegame.mod.local-prefabs")) << "never into the other mod's saved data";
}

// A quicksave taken while a mod the player had switched on lit its lamps, then F9 after he went
// back to the menu, switched the mod off and started the level again: the quicksave holds the
// mod's lamps and its script, which cannot run now, so F9 is refused whole while the level plays
// on, the HUD says a mod is missing and the log names the mod. Neither the lamps nor an error of
// a missing script come back.
TEST_F(PlayQuicksaveTest, F9RefusesAQuicksaveWhoseModThePlayerSwitchedOff)
{
    writeLocalMod("Lamps", "function init() for i = 1, 20 do\n"
                           "  Spawn(\"<light type='sphere' reach='2'/>\", Transform(Vec(i, 3, 0))) end end\n");
    playDemoWithMod("local-lamps");
    if (HasFatalFailure())
        return;
    const TCostAccount* modLights = &TCostAccount::of("local-lamps");
    ASSERT_EQ(Light::heldBy(modLights), 20) << log.text();
    const TString path = game->quicksavePath();
    deletePath(path, false);
    key("f5");
    waitForQuicksave();
    ASSERT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_OK);

    // The pause menu's button back to the menu, the Mods page's switch, and Play again.
    ASSERT_TRUE(game->getHudScreen()->mLua.runString("Menu()"));
    ASSERT_TRUE(runUntil(GAME_STATE_MENU, 60));
    settleFade();
    ASSERT_TRUE(game->getMenuScreen()->mLua.runString("Command('mods.deactivate', 'local-lamps')"));
    playDemoLevel();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Light::heldBy(modLights), 0);
    EXPECT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_MODS_UNAVAILABLE) << "told at the level's start";
    EXPECT_EQ(game->getRegistry()->getString("game.quickloaderror"), "ErrorModsUsed");
    const Entity* world = game->getScene()->worldBody;

    log.take();
    f9Refused(world);
    EXPECT_EQ(hudMessage(), "loc@ui_hud_quickload_failed_mods");
    EXPECT_TRUE(log.contains((std::string("Quickload: ") + path.c_str() + " is not loaded").c_str())) << log.text();
    EXPECT_TRUE(log.contains("local-lamps is switched off")) << log.text();
    EXPECT_FALSE(log.contains("Script not found")) << log.text();
    EXPECT_EQ(Light::heldBy(modLights), 0);
}

// A box the player placed from the spawn menu out of a global mod he never switched on, F5, then
// the level started again (Restart, as a level's script calls it), which leaves no box: the
// quicksave needs that mod's files, not the mod switched on, so the level offers it from its
// start and F9 brings the box back without an error. (A quicksave of a mod that was switched on
// is still refused once the mod is off: see above.)
TEST_F(PlayQuicksaveTest, F9AfterARestartBringsBackAPrefabOfAModThatIsNotSwitchedOn)
{
    writeLocalMod("Props", "function init() end\n");  // a main.lua: a global mod, left switched off
    const std::string props = std::string(ResourceManager::get().getDocumentsPath("mods").c_str()) + "/Props";
    ScratchFolder::writeFile(props + "/box.xml", "<prefab version=\"1.5.4\"><body tags=\"propsbox\" dynamic=\"true\">"
                                                 "<voxbox size=\"4 4 4\" material=\"wood\"/></body></prefab>\n");
    ScratchFolder::writeFile(props + "/spawn.txt", "box.xml : Props/Box\n");
    enterMenu();
    if (HasFatalFailure())
        return;
    playDemoLevel();
    if (HasFatalFailure())
        return;
    const auto boxes = [this] {
        TArray<Entity*> found;
        game->getScene()->findTaggedEntitiesOfKind("propsbox", EntityKind::Body, found);
        return found.count();
    };
    // Q opens the spawn menu: the level's crate, then the mod's box, whose row's middle lies 63
    // units of its 1920-wide layout below the window's middle.
    key("q");
    click(kWidth / 2, int(float(kHeight) / 2.0f + 63.0f * float(kWidth) / 1920.0f + 0.5f));
    for (int i = 0; i < 30; i++)
        frame();
    ASSERT_EQ(boxes(), 1) << log.text();
    key("f5");
    waitForQuicksave();
    ASSERT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_OK);

    log.take();
    ASSERT_TRUE(game->getHudScreen()->mLua.runString("Restart()"));
    for (int i = 0; i < 120 && !log.contains("Loaded in"); i++)
        frame();
    ASSERT_TRUE(log.contains("Loaded in")) << log.text();
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 120));
    settleFade();
    ASSERT_EQ(boxes(), 0);
    EXPECT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_OK) << "offered from the level's start";
    EXPECT_TRUE(game->getRegistry()->getBool("game.canquickload"));

    log.take();
    quickload();
    if (HasFatalFailure())
        return;
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_EQ(boxes(), 1) << log.text();
    EXPECT_EQ(log.errorCount(), 0u) << log.text();
}

// F5 writes only what F9 reads: a mod the player switched on holds more saved values than a
// quicksave keeps, so F5 says so on the HUD and writes nothing, the previous quicksave stays,
// and F9 brings that one back; never "Game saved" and then a quicksave that cannot load.
TEST_F(PlayQuicksaveTest, F5RefusesWhatF9CouldNotReadAndKeepsThePreviousQuicksave)
{
    const std::string mods = ResourceManager::get().getDocumentsPath("mods").c_str(), hoard = mods + "/Hoard";
    for (const std::string& folder : {mods, hoard})
        createFolder(TString(folder.c_str()));
    ScratchFolder::writeFile(hoard + "/info.txt", "name = Hoard\n");
    // A megabyte a frame, as a mod within its frame's processor allowance hoards.
    ScratchFolder::writeFile(hoard + "/main.lua", "big = {}\nhoarded = 0\n"
                                                  "function tick() if InputPressed('h') then hoarding = true end\n"
                                                  "  if hoarding and #big < 17 then big[#big + 1] = string.rep('a', 1024 * 1024)\n"
                                                  "    hoarded = hoarded + 1024 * 1024 end end\n");
    playDemoWithMod("local-hoard");
    if (HasFatalFailure())
        return;
    const TString path = game->quicksavePath();
    deletePath(path, false);
    key("f5");
    waitForQuicksave();
    ASSERT_EQ(hudMessage(), "loc@ui_hud_quicksaved");
    const std::string previous = ScratchFolder::readFile(path.c_str());
    const TVec3 playerAtSave = game->getPlayer()->mTransform.pos;

    key("h");
    for (int i = 0; i < 20; i++)
        frame();
    ScriptCore* hoarder = sceneScriptNamed(*game->getScene(), "Hoard/main.lua");
    ASSERT_NE(hoarder, nullptr);
    ASSERT_GT(hoarder->mLua.getGlobalInt("hoarded"), 16 * 1024 * 1024) << "the mod holds its hoard" << log.text();
    int forward = 0;
    ASSERT_TRUE(keyCodeFromName("w", forward));
    input.onKeyDown(forward);
    for (int i = 0; i < 12; i++)
        frame();
    input.onKeyUp(forward);
    frame();
    log.take();
    key("f5");
    waitForQuicksave();
    EXPECT_EQ(hudMessage(), "loc@ui_hud_quicksave_refused_script");
    EXPECT_TRUE(log.contains("Hoard/main.lua holds")) << log.text();
    EXPECT_TRUE(log.contains("Quicksave refused")) << log.text();
    EXPECT_EQ(ScratchFolder::readFile(path.c_str()), previous) << "the previous quicksave is kept";
    EXPECT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_OK) << "and can still be loaded";

    log.take();
    quickload();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(hudMessage(), "loc@ui_hud_quickloaded");
    EXPECT_EQ(log.errorCount(), 0u) << log.text();
    EXPECT_LT((game->getPlayer()->mTransform.pos - playerAtSave).length(), 0.1f) << "back where the file has him";
}

// Each level the game ships, F5 and F9 as a player does: the restored level's scripts run no
// init, so whatever they set up there must come back with the quicksave or be found again. The
// same file in the previous build's form loads too.
// A shipped level: its id, its file under data/level and the layers it starts with.
struct ShippedLevel {
    const char* id;
    const char* file;
    const char* layers;
};

// Named by its id in the test's listing.
void PrintTo(const ShippedLevel& level, std::ostream* out)
{
    *out << level.id;
}

class PlayQuickloadLevelTest : public PlayQuicksaveTest, public testing::WithParamInterface<ShippedLevel> {};

const ShippedLevel kShippedLevels[] = {{"creative", "creative.xml", ""}, {"demo", "demo.xml", ""},
                                       {"demo_night", "demo.xml", "night"}, {"robot_test", "robot_test.xml", ""},
                                       {"terrain", "terrain.xml", ""},     {"winter", "winter.xml", ""}};

TEST(ShippedLevelsTest, TheQuickloadTestPlaysEveryShippedLevel)
{
    TArray<TString> files;
    ASSERT_TRUE(listFolder(TString((sourceFolder() + "/data/level").c_str()), files, false));
    for (const TString& name : files) {
        if (!name.endsWith(".xml"))
            continue;
        bool listed = false;
        for (const ShippedLevel& level : kShippedLevels)
            listed = listed || name.endsWith(TString("/") + level.file) || name == level.file;
        EXPECT_TRUE(listed) << name.c_str() << " is missing from kShippedLevels";
    }
}

TEST_P(PlayQuickloadLevelTest, F9BringsTheLevelBackWithItsScriptsRunningWithoutErrors)
{
    const std::string id = GetParam().id;
    LevelInfo level;
    level.id = id.c_str();
    level.path = TString((std::string("data/level/") + GetParam().file).c_str());
    level.layers = GetParam().layers;
    playLevel(level);
    if (HasFatalFailure())
        return;
    log.take();
    key("f5");
    waitForQuicksave();
    ASSERT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_OK);
    quickload();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(hudMessage(), "loc@ui_hud_quickloaded");
    for (int i = 0; i < 60; i++)
        frame();
    EXPECT_EQ(log.errorCount(), 0u) << log.text();
    Scene& scene = *game->getScene();
    if (id == "robot_test") {
        // The robot still hovers: its script found its bodies again.
        TArray<Entity*> hulls;
        scene.findTaggedEntitiesOfKind("hull", EntityKind::Body, hulls);
        ASSERT_EQ(hulls.count(), 1);
        EXPECT_GT(static_cast<Body*>(hulls[0])->transform.pos.y, 0.6f) << "the robot hovers after the load";
    }
    if (id == "demo") {
        // The crate key still places a crate: the spawn script listens again.
        const int32_t bodies = scene.kindList(EntityKind::Body).count();
        key("c");
        for (int i = 0; i < 3; i++)
            frame();
        EXPECT_GT(game->getScene()->kindList(EntityKind::Body).count(), bodies) << "a crate was placed";
    }

    // The same quicksave as the previous build wrote it, without check values: read whole into
    // a scene of its own before the load, it loads.
    const TString path = game->quicksavePath();
    TMemoryStream record;
    ASSERT_EQ(sceneInflateFile(path, record), SCENE_LOAD_OK);
    ScratchFolder::writeFile(
        path.c_str(), previousWriterFile(std::string(reinterpret_cast<const char*>(record.getData()), size_t(record.getSize()))));
    log.take();
    quickload();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(hudMessage(), "loc@ui_hud_quickloaded");
    for (int i = 0; i < 10; i++)
        frame();
    EXPECT_EQ(log.errorCount(), 0u) << log.text();
}

// A blast as a player sets one off (with a mod he switched on, which blows up the ground a few
// steps from him when he presses B: not every level hands out explosives), then F5 while its flames, smoke or
// trails are alive (6, 60 and 240 frames after the blast) and F9: the shipped explosion script,
// whose effects hold particle states no quicksave keeps, runs on for 300 frames without an error.
TEST_P(PlayQuickloadLevelTest, F9WhileABlastsEffectsAreAliveLeavesNoScriptError)
{
    // The ground a few steps from the player, in the first of eight headings that has some.
    writeLocalMod("Blaster",
                  "function tick()\n"
                  "  if not InputPressed('b') then return end\n"
                  "  local feet = GetPlayerTransform().pos\n"
                  "  for i = 0, 7 do\n"
                  "    local a = i * math.pi / 4\n"
                  "    local above = VecAdd(feet, Vec(3 * math.sin(a), 4, 3 * math.cos(a)))\n"
                  "    local hit, dist = QueryRaycast(above, Vec(0, -1, 0), 10)\n"
                  "    if hit then Explosion(VecAdd(above, Vec(0, -dist, 0)), 1.5) return end\n"
                  "  end\n"
                  "end\n");
    enterMenu();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(game->getMenuScreen()->mLua.runString("Command('mods.activate', 'local-blaster')"));
    LevelInfo level;
    level.id = GetParam().id;
    level.path = TString((std::string("data/level/") + GetParam().file).c_str());
    level.layers = GetParam().layers;
    playLevel(level);
    if (HasFatalFailure())
        return;
    for (int after : {6, 60, 240}) {
        SCOPED_TRACE("F5 " + std::to_string(after) + " frames after the blast");
        const int32_t brokenBefore = game->getScene()->brokenVoxels;
        key("b");
        for (int i = 0; i < 5 && game->getScene()->brokenVoxels == brokenBefore; i++)
            frame();
        ASSERT_GT(game->getScene()->brokenVoxels, brokenBefore) << "the blast went off";
        for (int i = 0; i < after; i++)
            frame();
        log.take();
        key("f5");
        waitForQuicksave();
        ASSERT_EQ(game->getScene()->quicksaveStatus.load(), SCENE_LOAD_OK) << log.text();
        quickload();
        if (HasFatalFailure())
            return;
        EXPECT_EQ(hudMessage(), "loc@ui_hud_quickloaded");
        for (int i = 0; i < 300; i++)
            frame();
        EXPECT_EQ(log.errorCount(), 0u) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PlayQuickloadLevelTest, testing::ValuesIn(kShippedLevels),
                         [](const testing::TestParamInfo<ShippedLevel>& info) { return std::string(info.param.id); });

} // namespace
