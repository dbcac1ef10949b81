// A script that fails the same way in every frame - an error in its tick, or a call its group's
// budget cuts short wherever it happens to be - is one ERROR line and a count, not a line a frame.
#include "tlib/script/tluascript.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../../support/log_capture.h"
#include "still_processor_clock.h"
#include "tlib/base/tlog_budget.h"

namespace {

TEST(TLuaScriptRepeatsTest, AnErrorInEveryFrameIsOneLineAndACount)
{
    TLuaScript lua;
    LogCapture log(LOG_ERROR);
    ASSERT_TRUE(lua.runSource("tick.lua",
                              "function tick() error('the same fault') end\n"
                              "function update() local t = nil return t.x end"));
    for (int frame = 1; frame <= 1000; frame++) {
        EXPECT_FALSE(lua.callGlobal("tick"));
        EXPECT_FALSE(lua.callGlobal("update"));  // two faults in turn: each is told once
    }
    for (const char* fault : {"the same fault", "attempt to index local 't'"})
        EXPECT_EQ(log.count(fault), 4u) << fault;  // the 1st, 10th, 100th and 1,000th time
    EXPECT_EQ(log.count("(the same 1000 times so far)"), 2u);
    // The state keeps its last error for whoever asks, every time.
    EXPECT_NE(lua.getLastError().find("attempt to index local 't'"), -1);
    // A fresh state's first error is news again.
    lua.reset();
    ASSERT_TRUE(lua.runSource("tick.lua", "function tick() error('the same fault') end"));
    log.take();
    EXPECT_FALSE(lua.callGlobal("tick"));
    EXPECT_EQ(log.count("the same fault"), 1u);
}

TEST(TLuaScriptRepeatsTest, ABudgetCutInEveryFrameIsOneLineAndACount)
{
    StillProcessorClock still;  // cut by the count alone
    TLuaGroupBudget::setDefaultLimit(200000);
    {
        TLuaScript lua;
        lua.setGroupBudget(TLuaGroupBudget::forGroup("local-repeats-test"));
        LogCapture log(LOG_WARNING);
        ASSERT_TRUE(lua.runSource("spin.lua",
                                  "a, b = 0, 0\n"
                                  "function tick()\n"
                                  "  while true do a = a + 1\n"
                                  "  b = b + 1 end\n"
                                  "end"));
        for (int frame = 0; frame < 200; frame++) {
            TLuaScript::beginFrame();
            EXPECT_FALSE(lua.callGlobal("tick"));
        }
        // Cut at line 3 or 4 as it comes: the same error all the same.
        EXPECT_EQ(log.count("instructions of this frame"), 3u);  // the 1st, 10th and 100th cut
        EXPECT_EQ(log.count("ran past the 200000 instructions its group's scripts may run in one frame"), 1u);
    }
    TLuaGroupBudget::setDefaultLimit(TLuaGroupBudget::kDefaultLimit);
}

namespace {

uint64_t gCutClockNs = 0;
// Every reading of the clock passes 1 ms: the processor share of a frame runs out under the
// scripts, on any machine.
uint64_t cutEveryMillisecondClock()
{
    return gCutClockNs += 1'000'000;
}

}  // namespace

// A mod that spawns two hundred scripts whose ticks never return: each of them is cut by the
// mod's share in every frame. The cuts are the mod's, told once for each cause and then counted
// (200 WARNINGs and 200 ERRORs in the first frame, and 150 count lines after, when each script
// told its own).
class TLuaScriptManyCutsTest : public ::testing::Test {
protected:
    // A check that fails half-way leaves neither the narrowed limit nor the driven clock behind.
    void TearDown() override
    {
        TLuaScript::setProcessorClock(nullptr);
        TLuaGroupBudget::setDefaultLimit(TLuaGroupBudget::kDefaultLimit);
    }
};

TEST_F(TLuaScriptManyCutsTest, ManyScriptsOfAModCutInEveryFrameAreAFewLinesAndCounts)
{
    struct Case {
        const char* cutBy;
        uint64_t (*clock)();
    };
    const Case cases[] = {{"count", [] { return uint64_t(0); }}, {"time", &cutEveryMillisecondClock}};
    TLuaGroupBudget::setDefaultLimit(200000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutBy);
        TLuaScript::setProcessorClock(c.clock);
        {
            TLuaGroupBudget* mod = TLuaGroupBudget::forGroup(TString::format("local-two-hundred-%s", c.cutBy));
            std::vector<std::unique_ptr<TLuaScript>> spawned;
            for (int i = 0; i < 200; i++) {
                spawned.push_back(std::make_unique<TLuaScript>());
                spawned.back()->setGroupBudget(mod);
                ASSERT_TRUE(spawned.back()->runSource("endless.lua", "function tick() while true do end end"));
            }
            LogCapture log(LOG_WARNING);
            for (int frame = 0; frame < 30; frame++) {
                TLuaScript::beginFrame();
                for (auto& script : spawned)
                    EXPECT_FALSE(script->callGlobal("tick"));
            }
            // Per cause the first line and its counts at the 10th, 100th, 1,000th (6,000 cuts).
            EXPECT_LE(log.count("ran past the"), 2u * 3u) << log.text();
            EXPECT_LE(log.count("instructions of this frame"), 4u) << log.text();
            EXPECT_LE(log.lines().size(), 10u) << log.text();
            for (auto& script : spawned)
                script->setGroupBudget(nullptr);
        }
    }
}

// A script without the function the engine calls in every frame (a missing tick) is one line and
// a count like its other repeats.
TEST(TLuaScriptRepeatsTest, AMissingFunctionCalledInEveryFrameIsOneLineAndACount)
{
    TLuaScript lua;
    LogCapture log(LOG_ERROR);
    ASSERT_TRUE(lua.runSource("main.lua", "x = 1"));
    for (int frame = 1; frame <= 1000; frame++)
        EXPECT_FALSE(lua.callGlobal("tick"));
    EXPECT_EQ(log.count("Attemt to call non-existent function: tick"), 4u);
    EXPECT_EQ(log.count("(the same 1000 times so far)"), 1u);
    EXPECT_EQ(lua.getLastError(), "Attemt to call non-existent function: tick");
}

// What a mod's scripts put into the log (their errors, their print lines) is bounded in a frame
// and in the run, one WARNING for each bound; another mod's and the level's lines are not cut by
// it. Errors that differ in every call, which no repeat count folds, are the flood.
TEST(TLuaScriptRepeatsTest, AModsLogOutputIsBoundedInAFrameAndInTheRun)
{
    TLogBudget::resetAll();
    TLogBudget::setLimits(4000, 20000);
    {
        TLuaScript flood, quiet;
        flood.setGroupBudget(TLuaGroupBudget::forGroup("local-flood"));
        quiet.setGroupBudget(TLuaGroupBudget::forGroup("local-quiet"));
        ASSERT_TRUE(flood.runSource("flood.lua", "n = 0\nfunction tick() n = n + 1 error(string.rep('e', 90) .. n) end"));
        ASSERT_TRUE(quiet.runSource("quiet.lua", "function tick() error('quiet fault') end"));
        LogCapture log(LOG_INFO);
        for (int frame = 0; frame < 100; frame++) {
            TLuaScript::beginFrame();
            for (int call = 0; call < 100; call++)
                EXPECT_FALSE(flood.callGlobal("tick"));
            EXPECT_FALSE(quiet.callGlobal("tick"));
            if (frame == 0) {
                // About 4,000 bytes of lines of some 115 bytes in the first frame.
                EXPECT_GE(log.count("eeee"), 30u);
                EXPECT_LE(log.count("eeee"), 40u);
            }
        }
        // About 20,000 bytes in all, and each WARNING once, naming the mod.
        EXPECT_LE(log.count("eeee"), 200u);
        EXPECT_GE(log.count("eeee"), 150u);
        EXPECT_EQ(log.count("The log output of mod local-flood passed 4000 bytes in one frame"), 1u);
        EXPECT_EQ(log.count("The log output of mod local-flood passed 20000 bytes in this run"), 1u);
        EXPECT_EQ(log.count("local-quiet"), 0u);
        EXPECT_EQ(log.count("quiet fault"), 3u);  // the 1st, the 10th and the 100th
        flood.setGroupBudget(nullptr);
        quiet.setGroupBudget(nullptr);
    }
    TLogBudget::setLimits(TLogBudget::kDefaultFrameBytes, TLogBudget::kDefaultRunBytes);
    TLogBudget::resetAll();
}

}  // namespace
