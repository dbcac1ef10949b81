// All groups together run at most one budget a frame, in equal fixed shares: twelve mods, each
// with an endless tick, were each cut at their own ten million instructions a frame, and a frame
// took twelve times as long as with one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "still_processor_clock.h"
#include "tlib/script/tluascript.h"

namespace {

TEST(TLuaGroupBudgetTest, AllGroupsShareOneBudgetAFrameInFixedShares)
{
    StillProcessorClock still;  // cut by the count alone
    const int groups = 12;
    std::vector<std::unique_ptr<TLuaScript>> mods;
    for (int i = 0; i < groups; i++) {
        mods.push_back(std::make_unique<TLuaScript>());
        mods.back()->setGroupBudget(TLuaGroupBudget::forGroup(TString::format("local-share-%d", i)));
    }
    ASSERT_GE(TLuaGroupBudget::groupsWithScripts(), groups);
    const int64_t all = TLuaGroupBudget::kDefaultAllGroupsLimit;
    const int64_t share = all / TLuaGroupBudget::groupsWithScripts();
    // A hook's step past the share: the count goes up a step at a time.
    const int64_t step = TLuaScript::kInstructionStep;
    LogCapture log(LOG_WARNING);
    for (int frame = 0; frame < 3; frame++) {
        TLuaScript::beginFrame();
        int64_t used = 0;
        for (int i = 0; i < groups; i++) {
            // The first in the frame's order may not take the others' shares.
            EXPECT_FALSE(mods[i]->runSource("tick.lua", "while true do end"));
            EXPECT_NE(std::string(mods[i]->getLastError().c_str()).find("its group's"), std::string::npos);
            const int64_t mine = mods[i]->groupBudget()->usedThisFrame();
            EXPECT_GE(mine, share) << i;
            EXPECT_LE(mine, share + step) << i;
            used += mine;
        }
        EXPECT_LE(used, all + groups * step) << frame;
    }
    // A level's own script, in no group, keeps what it runs.
    TLuaScript level;
    level.setInstructionLimit(0);
    EXPECT_TRUE(level.runSource("level.lua", "n = 0 for i = 1, 3 * 10000000 do n = n + 1 end"));
    EXPECT_EQ(level.getGlobalInt("n"), 30000000);

    // A group that has no scripts left leaves its share to the others.
    mods.resize(1);
    if (TLuaGroupBudget::groupsWithScripts() == 1) {
        EXPECT_EQ(mods[0]->groupBudget()->frameLimit(), TLuaGroupBudget::kDefaultLimit);
    }
    EXPECT_LE(mods[0]->groupBudget()->frameLimit(), TLuaGroupBudget::kDefaultLimit);
}

}  // namespace

namespace {

uint64_t gDrivenNs = 0;
// Every reading of the clock passes 100 ms: a call that does expensive work between readings.
uint64_t expensiveWorkClock()
{
    return gDrivenNs += 100'000'000;
}

// The processor time of a frame is one allowance for all groups together, as their instructions
// are: twelve mods doing work the count does not see held one frame for twelve times the
// allowance when each group had a floor of its own.
TEST(TLuaGroupBudgetTest, AllGroupsShareOneProcessorAllowanceAFrame)
{
    TLuaScript::setProcessorClock(&expensiveWorkClock);
    TLuaGroupBudget::setAllGroupsLimit(2'000'000);
    const int64_t allowance = std::max(int64_t(2'000'000) * TLuaScript::kProcessorNsPerInstruction,
                                       TLuaScript::kMinFrameProcessorNs);
    const int groups = 12;
    std::vector<std::unique_ptr<TLuaScript>> mods;
    for (int i = 0; i < groups; i++) {
        mods.push_back(std::make_unique<TLuaScript>());
        mods.back()->setGroupBudget(TLuaGroupBudget::forGroup(TString::format("local-processor-share-%d", i)));
    }
    LogCapture log(LOG_WARNING);
    for (int frame = 0; frame < 2; frame++) {
        TLuaScript::beginFrame();
        int64_t used = 0;
        for (int i = 0; i < groups; i++) {
            EXPECT_FALSE(mods[i]->runSource("tick.lua", "while true do end"));
            EXPECT_NE(std::string(mods[i]->getLastError().c_str()).find("its group's"), std::string::npos);
            used += mods[i]->processorUsedThisFrame();
        }
        // The allowance, and two readings a group past its share at most: the one that passed
        // it and the one its call's end charges.
        EXPECT_LE(used, allowance + groups * 2 * 100'000'000LL) << frame;
    }
    mods.clear();
    TLuaGroupBudget::setAllGroupsLimit(TLuaGroupBudget::kDefaultAllGroupsLimit);
    TLuaScript::setProcessorClock(nullptr);
}

// With the game's own limits, one mod or many doing work the count does not see take no more
// of a frame's processor than kFrameProcessorNs together: the game stays playable (it was
// 5 s, what ten million instructions may take at the most an instruction may).
TEST(TLuaGroupBudgetTest, AllModsTogetherTakeAPlayableShareOfAFrameWithTheDefaultLimits)
{
    TLuaScript::setProcessorClock(&expensiveWorkClock);
    // Two settings compared, no clock read: the default all-mods allowance is the frame's.
    ASSERT_LE(TLuaGroupBudget::allGroupsProcessorLimit(), TLuaGroupBudget::kFrameProcessorNs);
    for (const int groups : {1, 3, 12}) {
        SCOPED_TRACE(groups);
        std::vector<std::unique_ptr<TLuaScript>> mods;
        for (int i = 0; i < groups; i++) {
            mods.push_back(std::make_unique<TLuaScript>());
            mods.back()->setGroupBudget(TLuaGroupBudget::forGroup(TString::format("local-playable-%d", i)));
        }
        for (int frame = 0; frame < 3; frame++) {
            TLuaScript::beginFrame();
            int64_t used = 0;
            for (int i = 0; i < groups; i++) {
                EXPECT_FALSE(mods[i]->runSource("tick.lua", "while true do end"));
                used += mods[i]->processorUsedThisFrame();
            }
            // The allowance, and two readings a group past its share at most.
            EXPECT_LE(used, TLuaGroupBudget::kFrameProcessorNs + groups * 2 * 100'000'000LL) << frame;
        }
    }
    TLuaScript::setProcessorClock(nullptr);
}

}  // namespace

namespace {

uint64_t gMillisecondsNs = 0;
// Every reading of the clock passes 1 ms.
uint64_t millisecondPerReadingClock()
{
    return gMillisecondsNs += 1'000'000;
}

// A mod's script whose tick never returns, called first in each frame, spent the mod's whole
// share every frame, and the mod's other scripts were cut short at their first step, frame after
// frame, whether the count or the processor time stopped the spinner. Each script's first call
// of a frame may run its even part of the share, and the others run their ticks to the end.
TEST(TLuaGroupBudgetTest, EveryScriptOfAGroupRunsItsPartOfAFrameWhateverRanBeforeIt)
{
    struct Case {
        const char* cutBy;
        uint64_t (*clock)();
    };
    const Case cases[] = {{"the count", [] { return uint64_t(0); }}, {"processor time", &millisecondPerReadingClock}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutBy);
        TLuaScript::setProcessorClock(c.clock);
        TLuaGroupBudget* group = TLuaGroupBudget::forGroup(TString::format("local-fair-%s", c.cutBy));
        TLuaScript spinner;
        TLuaScript worker;
        spinner.setGroupBudget(group);
        worker.setGroupBudget(group);
        LogCapture log(LOG_WARNING);
        for (int frame = 0; frame < 3; frame++) {
            TLuaScript::beginFrame();
            EXPECT_FALSE(spinner.runSource("spinner.lua", "while true do end")) << frame;
            EXPECT_LE(group->usedThisFrame(), group->frameLimit() + TLuaScript::kInstructionStep) << frame;
            EXPECT_TRUE(worker.runSource("worker.lua", "n = 0 for i = 1, 20000 do n = n + 1 end"))
                << frame << ": " << worker.getLastError().c_str();
            EXPECT_EQ(worker.getGlobalInt("n"), 20000) << frame;
            // The part is the script's for the whole frame, not a call's: its next call that
            // never returns ends there, and the group's frame is at most twice its share.
            EXPECT_FALSE(worker.runSource("again.lua", "while true do end")) << frame;
            if (c.clock != &millisecondPerReadingClock) {
                EXPECT_LE(group->usedThisFrame(), group->frameLimit() * 3 / 2 + 2 * TLuaScript::kInstructionStep) << frame;
            }
        }
        TLuaScript::setProcessorClock(nullptr);
    }
}

}  // namespace
