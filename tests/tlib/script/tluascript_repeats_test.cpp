// A script that fails the same way in every frame - an error in its tick, or a call its group's
// budget cuts short wherever it happens to be - is one ERROR line and a count, not a line a frame.
#include "tlib/script/tluascript.h"

#include <gtest/gtest.h>

#include "../../support/log_capture.h"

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

}  // namespace
