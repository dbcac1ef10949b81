// What a mod's scripts ask of a frame is charged to their group's budget of the frame: requests
// that the renderer, the UI and the mixer keep for the frame (lights, lines, particles, sounds),
// and the load and init of scripts that a script spawns during play.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../support/log_capture.h"
#include "../tlib/script/still_processor_clock.h"
#include "script_world_test_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresource.h"
#include "world/entity/script.h"

namespace {

class FrameBudgetTest : public ScriptWorldFixture {
protected:
    FrameBudgetTest()
    {
        installScriptEntityFactory();
        ResourceManager::get().setLevelFolder(TString(folder.path().c_str()));
        ScratchFolder::writeFile(folder / "mod.lua", "");
        EXPECT_TRUE(mod.load((folder / "mod.lua").c_str()));
    }
    ~FrameBudgetTest() override
    {
        mod.unload();
        scene.reset();
        ResourceManager::get().setLevelFolder(TString());
        setScriptHostFactory(nullptr);
    }

    StillProcessorClock still;  // what cuts a call is its count alone
    LocalModScripts localMod;
    ScriptCore mod;
};

TEST_F(FrameBudgetTest, RequestsKeptForTheFrameAreChargedToTheBudget)
{
    ASSERT_NE(mod.mLua.groupBudget(), nullptr);
    const int64_t most = mod.mLua.groupBudget()->limit() / TLuaScript::kRequestCost + 1;
    const char* requests[] = {
        "PointLight({0, 0, 0}, 1, 1, 1)",
        "DebugLine({0, 0, 0}, {1, 1, 1})",
        "DebugCross({0, 0, 0})",
        "DrawLine({0, 0, 0}, {1, 1, 1})",
        "SpawnParticle({0, 0, 0}, {0, 1, 0}, 1)",
        "pcall(PlaySound, 0)",
        "pcall(PlayLoop, 0)",
    };
    LogCapture log(LOG_WARNING);
    for (const char* request : requests) {
        TLuaScript::beginFrame();
        // A million requests take a few million instructions of code: within the budget, were
        // the requests free.
        const std::string loop = std::string("n = 0 for i = 1, 1000000 do ") + request + " n = n + 1 end";
        EXPECT_FALSE(mod.mLua.runSource("requests.lua", loop.c_str())) << request;
        EXPECT_NE(std::string(mod.mLua.getLastError().c_str()).find("its group's"), std::string::npos)
            << request << ": " << mod.mLua.getLastError().c_str();
        EXPECT_LE(mod.mLua.getGlobalInt("n"), most) << request;
        EXPECT_GT(mod.mLua.getGlobalInt("n"), 0) << request;
    }
    // A frame's usual handful goes through.
    TLuaScript::beginFrame();
    EXPECT_TRUE(mod.mLua.runSource("few.lua", "for i = 1, 100 do PointLight({0, 0, 0}, 1, 1, 1) end"));
}

// Scripts that a mod's script spawns during play load and run init inside its call: their work
// is the frame's, charged to the same budget (twenty such inits once made one frame of 25 s).
TEST_F(FrameBudgetTest, InitOfScriptsSpawnedDuringPlayIsChargedToTheBudget)
{
    ScratchFolder::writeFile(folder / "heavy.lua",
                             "function init() local s = 0 for i = 1, 2000000 do s = s + i end done = true end\n");
    TLuaScript::beginFrame();
    LogCapture log(LOG_WARNING);
    std::string group = "<group>";
    for (int i = 0; i < 6; i++)
        group += "<script file='LEVEL/heavy.lua'/>";
    group += "</group>";
    ASSERT_TRUE(mod.mLua.runSource("spawn.lua", ("Spawn(\"" + group + "\", {})").c_str()))
        << mod.mLua.getLastError().c_str();
    int started = 0, finished = 0;
    for (Entity* e : scene.kindList(EntityKind::Script)) {
        ScriptCore* core = scriptCoreOf(*static_cast<Script*>(e));
        if (!core)
            continue;
        started++;
        finished += core->mLua.getGlobalBool("done") ? 1 : 0;
    }
    EXPECT_EQ(started, 6);
    EXPECT_LT(finished, 6);
    EXPECT_GE(finished, 1);
}

uint64_t gLoadTestClockNs = 0;
uint64_t loadTestClock() { return gLoadTestClockNs; }
int64_t gSeenLoadAllowance = -1;

// A file a mod's script loads (a sound's variants, a sprite, a spawned model) is decoded within
// what the script has left of its processor allowance, which all mods share in a frame: a script
// that has spent most of its share starts a load with the rest, not with a whole allowance of
// the load's own, so twelve mods loading together cost a frame what one may.
TEST_F(FrameBudgetTest, ALoadAScriptStartsHasWhatTheScriptHasLeftOfItsProcessorAllowance)
{
    // The game's own loads (no script running) open a block of their own allowance.
    EXPECT_EQ(ScriptCore::loadProcessorAllowance(), 0);
    TLuaScript::setProcessorClock(&loadTestClock);
    mod.mLua.registerFunction("Spend", [](void*, TLuaStack& args, TLuaStack&) {
        gLoadTestClockNs += uint64_t(args.getFloat(0) * 1e6);
    });
    mod.mLua.registerFunction("ProbeLoadAllowance", [](void*, TLuaStack&, TLuaStack&) {
        gSeenLoadAllowance = ScriptCore::loadProcessorAllowance();
    });
    ASSERT_NE(mod.mLua.groupBudget(), nullptr);
    const int64_t share = mod.mLua.groupBudget()->processorLimit();
    ASSERT_GT(share, 10'000'000);
    const int64_t loadOwn = TCostAccount::workNsAllowance();
    // What the script has left of its share when it asks, in milliseconds.
    for (int64_t leftMs : {share / 1'000'000, int64_t(500), int64_t(10), int64_t(1)}) {
        const int64_t spentMs = share / 1'000'000 - leftMs;
        SCOPED_TRACE(testing::Message() << spentMs << " ms spent of " << share / 1'000'000);
        TLuaScript::beginFrame();
        gSeenLoadAllowance = -1;
        const std::string source = "Spend(" + std::to_string(spentMs) + ") for i = 1, " +
                                   std::to_string(4 * TLuaScript::kClockStep) + " do end ProbeLoadAllowance()";
        ASSERT_TRUE(mod.mLua.runSource("load.lua", source.c_str())) << mod.mLua.getLastError().c_str();
        const int64_t left = share - spentMs * 1'000'000;
        EXPECT_EQ(gSeenLoadAllowance, std::max<int64_t>(1, std::min(left, loadOwn)));
    }
}

}  // namespace
