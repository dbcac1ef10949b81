// What a mod's Spawn runs is the frame's work, charged to its group's budget of the frame: the
// voxel scripts of the content it spawns. One with an endless init once held a Spawn for the
// whole of a call's limit, twenty in one content twenty times that.
#include <gtest/gtest.h>

#include <string>

#include "../support/log_capture.h"
#include "../support/stopped_clock.h"
#include "script_world_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"
#include "world/vox/brushcache.h"

namespace {

class SpawnBudgetTest : public ScriptWorldFixture {
protected:
    SpawnBudgetTest()
    {
        setBrushCache(&brushes);
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
        ScratchFolder::writeFile(folder / "mod.lua", "");
        EXPECT_TRUE(mod.load((folder / "mod.lua").c_str()));
    }
    ~SpawnBudgetTest() override
    {
        mod.unload();
        scene.reset();
        ResourceManager::get().setLevelFolder(TString());
        setBrushCache(nullptr);
        brushes.clear();
    }

    BrushCache brushes;
    LocalModScripts localMod;
    ScriptCore mod;
};

TEST_F(SpawnBudgetTest, VoxelScriptsOfSpawnedContentRunOnTheSpawnersBudget)
{
    ASSERT_NE(mod.mLua.groupBudget(), nullptr);
    const int64_t frame = mod.mLua.groupBudget()->frameLimit();
    // Each runs more than the frame's budget, then draws its voxel.
    ScratchFolder::writeFile(folder / "long.lua",
                             "function init() local s = 0 for i = 1, " + std::to_string(frame) +
                                 " do s = s + i end Vox(1, 0, 0) Material(CreateMaterial('wood', 1, 1, 1)) "
                                 "Box(0, 0, 0, 1, 1, 1) end\n");
    std::string content = "<group>";
    for (int i = 0; i < 4; i++)
        content += "<body><voxscript file='LEVEL/long.lua'/></body>";
    content += "</group>";
    LogCapture log(LOG_WARNING);
    TLuaScript::beginFrame();
    const int32_t shapes = scene.kindList(EntityKind::Shape).count();
    mod.mLua.runSource("spawn.lua", ("Spawn(\"" + content + "\", {})").c_str());
    // None finished; the first ran until the frame was spent, the others did not start.
    EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), shapes);
    EXPECT_TRUE(mod.mLua.groupBudget()->frameSpent());
    EXPECT_LE(mod.mLua.groupBudget()->usedThisFrame(), frame + 2 * TLuaScript::kInstructionStep);
    EXPECT_EQ(log.count("its group's scripts may run in one frame"), 1u);
    EXPECT_EQ(log.count("did not load"), 1u);

    // Next frame the same content runs on a fresh budget: one finishes.
    ScratchFolder::writeFile(folder / "short.lua",
                             "function init() Vox(1, 0, 0) Material(CreateMaterial('wood', 1, 1, 1)) "
                             "Box(0, 0, 0, 1, 1, 1) end\n");
    TLuaScript::beginFrame();
    ASSERT_TRUE(mod.mLua.runSource("spawn.lua", "Spawn(\"<body><voxscript file='LEVEL/short.lua'/></body>\", {})"))
        << mod.mLua.getLastError().c_str();
    EXPECT_EQ(scene.kindList(EntityKind::Shape).count(), shapes + 1);
}

}  // namespace

namespace {

// The processor clock stands still: what is counted decides, not how busy the machine is (16
// spawns a tick passed the group's frame allowance on a loaded machine).
class SpawnFloodTest : public SpawnBudgetTest {
protected:
    void SetUp() override
    {
        SpawnBudgetTest::SetUp();
        TLuaScript::setProcessorClock(stoppedClock);
        TCostAccount::setProcessorClock(stoppedClock);
    }
    void TearDown() override
    {
        TCostAccount::setProcessorClock(nullptr);
        TLuaScript::setProcessorClock(nullptr);
        SpawnBudgetTest::TearDown();
    }
};

// A script that spawns what is no XML every tick - a path it meant as a file, a prefab file of
// other bytes - is told once and then counted, never parsed to an ERROR at every call.
TEST_F(SpawnFloodTest, ContentThatIsNoXmlIsOneWarningAndItsCounts)
{
    ScratchFolder::writeFile(folder / "notes.xml", "just some notes, no markup\n");
    for (const char* content : {"LEVEL/notes.txt", "LEVEL/notes.xml"}) {
        SCOPED_TRACE(content);
        LogCapture log(LOG_WARNING);
        for (int i = 0; i < 100; i++) {
            TLuaScript::beginFrame();
            ASSERT_TRUE(mod.mLua.runSource("spawn.lua", (std::string("Spawn('") + content + "', {})").c_str()))
                << mod.mLua.getLastError().c_str();
        }
        EXPECT_FALSE(log.contains("XML error")) << log.text();
        EXPECT_TRUE(log.contains("Spawn refused")) << log.text();
        EXPECT_LE(log.lines().size(), 4u) << log.text();
    }
}

}  // namespace

namespace {

// A script spawning a light it got wrong sixteen times a tick: one WARNING and its counts, not a
// line a spawn.
TEST_F(SpawnFloodTest, BadLightsSpawnedAgainAndAgainAreOneWarningAndItsCounts)
{
    LogCapture log(LOG_WARNING);
    for (int tick = 0; tick < 1000 / 16; tick++) {
        TLuaScript::beginFrame();
        ASSERT_TRUE(mod.mLua.runSource("lights.lua", "for i = 1, 16 do Spawn(\"<light type='nonsense'/>\", "
                                                     "Transform(Vec(i, 0, 0))) end"))
            << mod.mLua.getLastError().c_str();
    }
    EXPECT_TRUE(log.contains("unusable in all")) << log.text();
    EXPECT_LE(log.count("unusable in all"), 4u) << log.text();
}

}  // namespace

namespace {

// Every way a script gets a light wrong, spawned a thousand times (ten a tick), one after another:
// each told, at most four lines for its fault in all, never a line a spawn. The owner's bound on lights (reached by the
// unknown type, which still makes a light) has one WARNING and its counts of its own.
TEST_F(SpawnFloodTest, ALightSpawnedWrongAThousandTimesIsAtMostFourLines)
{
    const char* const lights[] = {"<light type='nonsense'/>", "<light type='sphere' color='1 -1 1'/>",
                                  "<light type='sphere' color='nan 1 1'/>", "<light type='cone' size='nan'/>"};
    for (const char* light : lights) {
        SCOPED_TRACE(light);
        LogCapture log(LOG_WARNING);
        for (int spawned = 0; spawned < 1000; spawned += 10) {
            TLuaScript::beginFrame();
            ASSERT_TRUE(mod.mLua.runSource("lights.lua", (std::string("for i = 1, 10 do Spawn(\"") + light +
                                                          "\", Transform(Vec(i, 0, 0))) end")
                                                             .c_str()))
                << mod.mLua.getLastError().c_str();
        }
        const size_t bound = log.count("lights, at most");
        EXPECT_LE(bound, 4u) << log.text();
        EXPECT_LE(log.lines().size() - bound, 4u) << log.text();
        // Each fault is told once, though another was told before it: a flood of one kind must
        // not leave a later, different fault unsaid.
        EXPECT_GE(log.count("unusable in all"), 1u) << log.text();
    }
}

}  // namespace
