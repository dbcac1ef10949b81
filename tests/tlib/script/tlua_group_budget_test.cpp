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
            EXPECT_FALSE(mods[i]->runSource("tick.lua", "while true do end"));
            EXPECT_NE(std::string(mods[i]->getLastError().c_str()).find("its group's"), std::string::npos);
            const int64_t mine = mods[i]->groupBudget()->usedThisFrame();
            // In the first frame, when no group has run yet, the first in the frame's order runs
            // on what the others have not run; their shares stay theirs all the same. From then
            // on none may take the others' shares.
            EXPECT_GE(mine, share) << i;
            EXPECT_LE(mine, (frame == 0 && i == 0 ? all : share) + step) << i;
            used += mine;
        }
        EXPECT_LE(used, (frame == 0 ? 2 * all : all) + groups * step) << frame;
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

namespace {

// Groups of scripts as mods are: `groups` of them, each with `scripts` scripts, named after the
// case.
struct Groups {
    Groups(const char* name, int groups, int scripts)
    {
        for (int g = 0; g < groups; g++) {
            TLuaGroupBudget* budget = TLuaGroupBudget::forGroup(TString::format("local-%s-%d", name, g));
            list.emplace_back();
            for (int s = 0; s < scripts; s++) {
                list.back().push_back(std::make_unique<TLuaScript>());
                list.back().back()->setGroupBudget(budget);
            }
        }
    }
    TLuaGroupBudget* budget(int g) const { return list[size_t(g)][0]->groupBudget(); }
    TLuaScript& script(int g, int s = 0) { return *list[size_t(g)][size_t(s)]; }
    int64_t used() const
    {
        int64_t all = 0;
        for (size_t g = 0; g < list.size(); g++)
            all += budget(int(g))->usedThisFrame();
        return all;
    }
    std::vector<std::vector<std::unique_ptr<TLuaScript>>> list;
};

// A tick of ordinary work: about three million instructions.
const char* const kBusyTick = "n = 0 for i = 1, 1500000 do n = n + 1 end";
// A small mod's tick, below a hook's step of instructions.
const char* const kSmallTick = "frames = (frames or 0) + 1";

// An ordinary mod that needs more than a twelfth of the frame was cut short in every frame when
// eleven small mods were on beside it, though they left the frame almost all of it (and it ran
// whole alone); then still in its first frame, when the others were kept their whole shares
// until their frames were known, and so at every level start. It runs on what they leave from
// its first frame on, called before them or after them.
TEST(TLuaGroupBudgetTest, AGroupRunsOnWhatTheOthersLeaveFromItsFirstFrame)
{
    StillProcessorClock still;  // cut by the count alone
    for (const bool busyFirst : {true, false}) {
        SCOPED_TRACE(busyFirst ? "called first" : "called last");
        Groups mods(busyFirst ? "leave-first" : "leave-last", 12, 1);
        ASSERT_EQ(TLuaGroupBudget::groupsWithScripts(), 12);
        const int64_t all = TLuaGroupBudget::kDefaultAllGroupsLimit;
        const int64_t share = mods.budget(0)->frameShare();
        EXPECT_EQ(share, all / 12);
        LogCapture log(LOG_WARNING);
        for (int frame = 0; frame < 4; frame++) {
            TLuaScript::beginFrame();
            bool whole = false;
            for (int i = 0; i < 12; i++) {
                const int g = busyFirst ? i : 11 - i;
                if (g == 0)
                    whole = mods.script(0).runSource("busy.lua", kBusyTick);
                else
                    ASSERT_TRUE(mods.script(g).runSource("small.lua", kSmallTick));
            }
            EXPECT_TRUE(whole) << frame << ": " << mods.script(0).getLastError().c_str();
            EXPECT_EQ(mods.script(0).getGlobalInt("n"), 1500000) << frame;
            EXPECT_GT(mods.budget(0)->usedThisFrame(), 2 * share) << frame;
            EXPECT_LE(mods.budget(0)->usedThisFrame(), mods.budget(0)->frameLimit()) << frame;
            EXPECT_LE(mods.used(), all + TLuaScript::kInstructionStep) << frame;
        }
    }
}

// A mod with an endless tick beside eleven small ones takes what they leave, but their shares
// stay theirs: one that wakes (its player opens its menu) runs its whole share in the frame,
// though the endless one ran before it; from then on the endless one is left less, and the frame
// of all mods stays within the allowance but in the frame of the waking. However many wake at
// once, and however many scripts each has (each may run its part of its share), a frame of all
// of them is at most twice the allowance.
TEST(TLuaGroupBudgetTest, AGroupsShareStaysItsOwnBesideOneThatRunsOnWhatOthersLeave)
{
    StillProcessorClock still;
    const int64_t all = TLuaGroupBudget::kDefaultAllGroupsLimit;
    const int64_t step = TLuaScript::kInstructionStep;
    struct Case {
        const char* name;
        int waking;   // small mods that wake in the fourth frame
        int scripts;  // scripts of each small mod, all spinning when it wakes
    };
    const Case cases[] = {{"wake-one", 1, 1}, {"wake-all", 11, 1}, {"wake-all-parts", 11, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Groups mods(c.name, 12, c.scripts);
        const int64_t share = mods.budget(0)->frameShare();
        LogCapture log(LOG_WARNING);
        for (int frame = 0; frame < 6; frame++) {
            TLuaScript::beginFrame();
            EXPECT_FALSE(mods.script(0).runSource("endless.lua", "while true do end"));
            const int64_t endless = mods.budget(0)->usedThisFrame();
            for (int g = 1; g < 12; g++)
                for (int s = 0; s < c.scripts; s++) {
                    if (frame == 3 && g <= c.waking)
                        EXPECT_FALSE(mods.script(g, s).runSource("woken.lua", "while true do end"));
                    else
                        EXPECT_TRUE(mods.script(g, s).runSource("small.lua", kSmallTick));
                }
            if (frame <= 2) {
                EXPECT_GE(endless, all - step) << frame;  // the small ones ran nothing (yet)
            }
            if (frame == 3) {
                for (int g = 1; g <= c.waking; g++)
                    EXPECT_GE(mods.budget(g)->usedThisFrame(), share) << g;
                EXPECT_LE(mods.used(), 2 * all + 12 * c.scripts * step);
            } else {
                EXPECT_LE(mods.used(), all + 2 * step) << frame;
            }
            if (frame == 4) {  // the woken ones are kept what they ran
                EXPECT_LE(endless, all - c.waking * share + step);
            }
        }
    }
}

uint64_t gReadingNs = 0;
// Every reading of the clock passes 1 ms: a hook's reading comes every kClockStep instructions.
uint64_t millisecondReadings()
{
    return gReadingNs += 1'000'000;
}

// Processor time is shared as the instructions are: a mod whose ordinary work takes several
// twelfths of the frame's allowance runs whole beside eleven small ones from its first frame on,
// and the frame of all of them stays within the allowance.
TEST(TLuaGroupBudgetTest, AGroupRunsOnTheProcessorTimeTheOthersLeave)
{
    TLuaScript::setProcessorClock(&millisecondReadings);
    const int64_t allowance = 120'000'000;
    TLuaScript::setFrameProcessorLimit(allowance);
    {
        Groups mods("leave-processor", 12, 1);
        const int64_t share = mods.budget(0)->processorLimit();
        EXPECT_EQ(share, allowance / 12);
        // About 40 readings: four shares.
        const char* work = "n = 0 for i = 1, 320000 do n = n + 1 end";
        LogCapture log(LOG_WARNING);
        for (int frame = 0; frame < 4; frame++) {
            TLuaScript::beginFrame();
            const bool whole = mods.script(0).runSource("busy.lua", work);
            int64_t used = mods.script(0).processorUsedThisFrame();
            for (int g = 1; g < 12; g++) {
                ASSERT_TRUE(mods.script(g).runSource("small.lua", kSmallTick));
                used += mods.script(g).processorUsedThisFrame();
            }
            EXPECT_TRUE(whole) << frame << ": " << mods.script(0).getLastError().c_str();
            EXPECT_GT(mods.script(0).processorUsedThisFrame(), 2 * share) << frame;
            EXPECT_LE(used, allowance + 2'000'000) << frame;
        }
    }
    TLuaScript::setFrameProcessorLimit(-1);
    TLuaScript::setProcessorClock(nullptr);
}

}  // namespace
