// The caps of Spawn count per spawner - a mod's scripts together, or a script with every script
// it spawned - and for the level as a whole: a farm of spawned scripts, each within caps of its
// own, once made a hundred thousand bodies a frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "script_world_test_support.h"
#include "tlib/base/tresource.h"
#include "world/entity/script.h"

namespace {

class SpawnAccountTest : public ScriptWorldFixture {
protected:
    SpawnAccountTest()
    {
        installScriptEntityFactory();
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
    }
    ~SpawnAccountTest() override
    {
        host.unload();
        scene.reset();
        ResourceManager::get().setLevelFolder(TString());
        setScriptHostFactory(nullptr);
    }

    // One frame of the scene's scripts (those spawned last frame start now, as the frame update
    // starts them); what the scene made meanwhile.
    uint64_t tickFrame()
    {
        TLuaScript::beginFrame();
        Script::activateAll(scene);
        const uint64_t before = scene.entitiesMade();
        Script::tickAll(scene, 1.0f / 60.0f, GameInput());
        return scene.entitiesMade() - before;
    }
    int32_t locations() const { return scene.kindList(EntityKind::Location).count(); }

    // A group of `count` copies of an element, as Spawn text.
    static std::string group(const std::string& element, int count)
    {
        std::string text = "<group>";
        for (int i = 0; i < count; i++)
            text += element;
        return text + "</group>";
    }
    static std::string spawnCall(const std::string& text) { return "Spawn(\"" + text + "\", {})"; }
};

// A script spawns a farm of scripts; each spawns 250 entities in every tick. Together they make
// what one spawner may make: at most kMaxSpawnPerFrame a frame and kMaxOwnEntities alive, with
// one line in the log - whether the farmer is a mod's script or a level's.
TEST_F(SpawnAccountTest, AFarmOfSpawnedScriptsSharesTheCapsOfItsSpawner)
{
    ScratchFolder::writeFile(folder / "farm.lua",
                             "function tick() " + spawnCall(group("<location/>", 250)) + " end\n");
    const int farmers = 40;
    for (const bool mod : {false, true}) {
        std::unique_ptr<LocalModScripts> modScripts(mod ? new LocalModScripts() : nullptr);
        ScratchFolder::writeFile(folder / "farmer.lua", "");
        ScriptCore farmer;
        ASSERT_TRUE(farmer.load((folder / "farmer.lua").c_str()));
        LogCapture warnings(LOG_WARNING);
        TLuaScript::beginFrame();
        ASSERT_TRUE(farmer.mLua.runSource(
            "farm.lua", ("n = #" + spawnCall(group("<script file='LEVEL/farm.lua'/>", farmers))).c_str()))
            << farmer.mLua.getLastError().c_str();
        ASSERT_EQ(farmer.mLua.getGlobalInt("n"), farmers) << mod;
        for (int frame = 0; frame < 14; frame++) {
            const uint64_t made = tickFrame();
            EXPECT_LE(made, uint64_t(ScriptCore::kMaxSpawnPerFrame)) << "frame " << frame << ", mod " << mod;
        }
        // The farm's scripts are the farmer's own too; a group that would pass the cap is refused.
        EXPECT_LE(farmers + locations(), ScriptCore::kMaxOwnEntities) << mod;
        EXPECT_GT(farmers + locations(), ScriptCore::kMaxOwnEntities - 250) << mod;
        EXPECT_EQ(warnings.count("may make at most"), 1u) << mod;

        // Gone entities make room again.
        for (Entity* e : TArray<Entity*>(scene.kindList(EntityKind::Location)))
            delete e;
        EXPECT_EQ(int64_t(tickFrame()), ScriptCore::kMaxSpawnPerFrame) << mod;
        farmer.unload();
        scene.reset();
        scene.worldBody = makeBody(false);
    }
}

// A spawner's scripts are bounded apart from its entities: each holds a state of its own.
TEST_F(SpawnAccountTest, ASpawnerOwnsABoundedNumberOfScripts)
{
    ScratchFolder::writeFile(folder / "idle.lua", "x = 1\n");
    LogCapture warnings(LOG_WARNING);
    int made = 0;
    for (int frame = 0; frame < 4; frame++) {
        TLuaScript::beginFrame();
        made += std::stoi(run("out = 0 for i = 1, 100 do out = out + #" +
                              spawnCall("<script file='LEVEL/idle.lua'/>") + " end"));
    }
    EXPECT_EQ(made, ScriptCore::kMaxOwnScripts);
    EXPECT_EQ(scene.kindList(EntityKind::Script).count(), ScriptCore::kMaxOwnScripts);
    EXPECT_EQ(warnings.count("Spawn refused: the content makes more entities than the script may still make"), 1u);
    // Other content still goes.
    EXPECT_EQ(run("out = #" + spawnCall("<location/>")), "1");
}

// Spawners apart, the level as a whole holds at most kMaxLevelSpawned entities that scripts
// spawned, and takes at most kMaxLevelSpawnPerFrame a frame.
TEST_F(SpawnAccountTest, TheLevelBoundsAllSpawnersTogether)
{
    const int spawners = ScriptCore::kMaxLevelSpawned / ScriptCore::kMaxOwnEntities + 2;
    ScratchFolder::writeFile(folder / "spawner.lua",
                             "function tick() for i = 1, 2 do " + spawnCall(group("<location/>", 250)) + " end end\n");
    std::vector<std::unique_ptr<ScriptCore>> hosts;
    for (int i = 0; i < spawners; i++) {
        // Each a level script of its own, outside mods: a spawner apiece.
        hosts.push_back(std::make_unique<ScriptCore>());
        ASSERT_TRUE(hosts.back()->load((folder / "spawner.lua").c_str()));
    }
    LogCapture warnings(LOG_WARNING);
    for (int frame = 0; frame < 16; frame++) {
        TLuaScript::beginFrame();
        const uint64_t before = scene.entitiesMade();
        for (auto& h : hosts)
            h->tick(1.0f / 60.0f, GameInput());
        EXPECT_LE(scene.entitiesMade() - before, uint64_t(ScriptCore::kMaxLevelSpawnPerFrame)) << frame;
    }
    EXPECT_EQ(locations(), ScriptCore::kMaxLevelSpawned);
    EXPECT_EQ(warnings.count("Spawn refused: the scripts of the level together may make at most"), 1u);
    for (auto& h : hosts)
        h->unload();
}

// The spawns nested in one call share its room as it is spent: content that makes a script and
// nearly the room, whose init spawns as much again, once made twice the room in one call.
TEST_F(SpawnAccountTest, SpawnsNestedInOneCallShareItsRoomAsItIsSpent)
{
    const int most = ScriptCore::kMaxSpawnPerFrame;
    const int share = most - most / 10;
    ScratchFolder::writeFile(folder / "inner.lua", "function init() " + spawnCall(group("<location/>", share)) + " end\n");
    LogCapture warnings(LOG_WARNING);
    TLuaScript::beginFrame();
    const uint64_t before = scene.entitiesMade();
    EXPECT_EQ(run("out = #" + spawnCall("<group>" + group("<location/>", share) + "<script file='LEVEL/inner.lua'/></group>")),
              std::to_string(share + 1));
    EXPECT_LE(scene.entitiesMade() - before, uint64_t(most));
    EXPECT_EQ(warnings.count("Spawn refused"), 1u);
}

}  // namespace
