// Work done in slices across frames: each slice ends at the first step past what it was given,
// the work goes on where it paused, its own allowance is spent by its own steps and time alone
// (a stop for its own cost is remembered as any is), and work dropped while paused stops at its
// next step without being remembered.
#include "tlib/base/tresumable_work.h"

#include <gtest/gtest.h>

#include <functional>

#include "../../support/log_capture.h"
#include "tlib/base/tcost_account.h"

namespace {

// Each thread's processor clock, driven: every reading is kStepNs after the one before.
constexpr uint64_t kStepNs = 1000;
thread_local uint64_t tDrivenNs = 0;
uint64_t drivenClock()
{
    return tDrivenNs += kStepNs;
}

class ResumableWorkTest : public ::testing::Test {
protected:
    ResumableWorkTest() { TCostAccount::setProcessorClock(&drivenClock); }
    ~ResumableWorkTest() override
    {
        TCostAccount::setProcessorClock(nullptr);
        TCostAccount::setWorkAllowance(0, 0);
        account.forgetRefusedWork();
    }
    TCostAccount& account = TCostAccount::of("resumable-work-test");
};

// `steps` steps of one unit each on the file "picture.png"; how many were taken.
std::function<bool()> stepsOnAFile(int steps, int* taken)
{
    return [steps, taken] {
        TWorkOn on("picture.png");
        for (int i = 0; i < steps; i++) {
            if (!TCostAccount::spendWork(1))
                return false;
            ++*taken;
        }
        return true;
    };
}

TEST_F(ResumableWorkTest, SlicesEndAtTheirStepAndTheWorkGoesOnWhereItPaused)
{
    int taken = 0;
    TResumableWork work(&account, stepsOnAFile(1000, &taken));
    int slices = 0;
    int64_t spent = 0, sliceSpent = 0;
    TResumableWork::State state = TResumableWork::State::Working;
    while (state == TResumableWork::State::Working && slices < 1000) {
        const int before = taken;
        state = work.resume(100 * kStepNs, &sliceSpent);
        slices++;
        spent += sliceSpent;
        // A slice of 100 steps' time, give or take the step it ends at.
        if (state == TResumableWork::State::Working) {
            EXPECT_NEAR(taken - before, 100, 2) << "slice " << slices;
        }
    }
    EXPECT_EQ(state, TResumableWork::State::Done);
    EXPECT_EQ(taken, 1000);
    EXPECT_NEAR(slices, 10, 1);
    EXPECT_EQ(spent, work.spentNs());
    EXPECT_LE(spent, int64_t(1100 * kStepNs)) << "time paused is not the work's";
}

TEST_F(ResumableWorkTest, AFileTooCostlyOnItsOwnIsStoppedOnceAndRemembered)
{
    TCostAccount::setWorkAllowance(0, 500 * kStepNs);  // its own bound: 500 steps' time
    LogCapture log(LOG_WARNING);
    int taken = 0;
    {
        TResumableWork work(&account, stepsOnAFile(1000, &taken));
        TResumableWork::State state = TResumableWork::State::Working;
        for (int i = 0; i < 100 && state == TResumableWork::State::Working; i++)
            state = work.resume(100 * kStepNs);
        EXPECT_EQ(state, TResumableWork::State::Failed);
    }
    EXPECT_NEAR(taken, 500, 5) << "the slices together are bounded as one load";
    EXPECT_EQ(log.count("picture.png stopped: its work passed the allowance"), 1u) << log.text();
    TChargeTo mod(account);
    EXPECT_TRUE(TCostAccount::refusedBefore("picture.png"));
}

TEST_F(ResumableWorkTest, WorkDroppedWhilePausedStopsWithoutBeingRemembered)
{
    LogCapture log(LOG_WARNING);
    int taken = 0;
    {
        TResumableWork work(&account, stepsOnAFile(1000, &taken));
        EXPECT_EQ(work.resume(100 * kStepNs), TResumableWork::State::Working);
    }
    EXPECT_LT(taken, 1000);
    EXPECT_EQ(log.lines().size(), 0u) << log.text();
    TChargeTo mod(account);
    EXPECT_FALSE(TCostAccount::refusedBefore("picture.png"));
}

}  // namespace
