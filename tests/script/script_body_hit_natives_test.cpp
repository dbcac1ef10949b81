// Body hits from a level script: a watched body's new contacts of one physics step, read back
// record by record; an unwatched body records nothing.
#include <gtest/gtest.h>

#include <string>

#include "../support/scratch_folder.h"
#include "../world/entity/entity_world.h"
#include "script_world_test_support.h"
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "world/entity/script.h"

namespace {

class BodyHitTest : public EntityWorld {
protected:
    BodyHitTest()
    {
        installScriptEntityFactory();
        floor = makeBody(false, TTransform(TVec3(-1, -0.2f, -1), TQuat()));
        addShape(floor, makeGrid(20, 2, 20, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Masonry); }));
        box = makeBody(true, TTransform(TVec3(0, 0.02f, 0), TQuat()));
        addShape(box, makeGrid(2, 2, 2, [](int32_t, int32_t, int32_t) { return uint8_t(TestIndex::Wood); }));
        box->updateMass();
        box->setVelocity(TVec3(0, -2, 0));
        const std::string path = folder / "level.lua";
        ScratchFolder::writeFile(path, "");
        script = new Script(nullptr);
        script->setRawPath(TString(path.c_str()));
        EXPECT_TRUE(script->loadScript());
        host = scriptCoreOf(*script);
    }
    ~BodyHitTest() override { setScriptHostFactory(nullptr); }

    std::string eval(const std::string& code)
    {
        EXPECT_TRUE(host->mLua.runString(code.c_str())) << host->mLua.getLastError().c_str();
        return host->mLua.getGlobalString("r").c_str();
    }
    // Steps until the box touches the floor (a few steps at most).
    void stepWatching(bool watch)
    {
        for (int i = 0; i < 10; i++) {
            if (watch)
                eval("WatchBodyHit(" + std::to_string(box->handle) + ")");
            physics().step(1.0f / 60.0f);
            if (box->touching || !box->solverCache.isEmpty())
                return;
        }
    }

    Body *floor, *box;
    Script* script = nullptr;
    ScriptCore* host = nullptr;
    ScratchFolder folder;
};

TEST_F(BodyHitTest, AWatchedBodyReportsItsNewContactsForOneStep)
{
    const std::string b = std::to_string(box->handle);
    stepWatching(true);
    EXPECT_TRUE(script->watchedBodies.isEmpty()) << "the step takes the list";
    EXPECT_EQ(eval("r = tostring(IsBodyHitted(" + b + ")) .. ' ' .. tostring(GetBodyHitsCount(" + b + ") > 0)"),
              "true true");
    // The first record: the floor, a strength, then the point, the normal and both velocities.
    EXPECT_EQ(eval("local other, strength, p, n, v1, v2 = GetBodyHit(" + b + ", 0) r = other .. ' ' .. "
                   "tostring(strength <= 0) .. ' ' .. tostring(math.abs(p[2]) < 0.1) .. ' ' .. #n .. ' ' .. "
                   "tostring(v1[2] < -1) .. ' ' .. v2[2]"),
              std::to_string(floor->handle) + " true true 3 true 0");
    EXPECT_EQ(eval("r = select('#', GetBodyHit(" + b + ", GetBodyHitsCount(" + b + "))) .. ' ' .. select('#', GetBodyHit(" +
                   b + ", -1)) .. ' ' .. select('#', GetBodyHit(9999, 0))"),
              "0 0 0");

    // Not watched in the next step: nothing is recorded, though the box still rests there.
    physics().step(1.0f / 60.0f);
    EXPECT_EQ(eval("r = tostring(IsBodyHitted(" + b + ")) .. ' ' .. GetBodyHitsCount(" + b + ")"), "false 0");
    // Bad handles and other kinds answer the defaults.
    EXPECT_EQ(eval("WatchBodyHit(9999) r = tostring(IsBodyHitted(" + std::to_string(box->firstChild->handle) + ")) .. ' ' .. "
                   "GetBodyHitsCount(0)"),
              "false 0");
}

// Hits and the saved camera override are for the game's own content: a local mod's script stops
// with the internal-only error.
TEST_F(BodyHitTest, ALocalModMayNotWatchHitsNorKeepTheCameraOverride)
{
    LocalModScripts localMod;
    ScriptCore modHost;
    const std::string path = folder / "mod.lua";
    ScratchFolder::writeFile(path, "");
    ASSERT_TRUE(modHost.load(path.c_str()));
    const std::string b = std::to_string(box->handle);
    for (const std::string f : {"WatchBodyHit", "IsBodyHitted", "GetBodyHitsCount", "GetBodyHit", "SaveCameraOverrideTransform"}) {
        EXPECT_FALSE(modHost.mLua.runString((f + "(" + b + ", 0)").c_str())) << f;
        EXPECT_NE(std::string(modHost.mLua.getLastError().c_str()).find(f + " function is only for internal usage"),
                  std::string::npos)
            << modHost.mLua.getLastError().c_str();
    }
    modHost.unload();
}

TEST_F(BodyHitTest, AnUnwatchedBodyRecordsNoHits)
{
    stepWatching(false);
    EXPECT_EQ(eval("r = tostring(IsBodyHitted(" + std::to_string(box->handle) + "))"), "false");
}

}  // namespace
