#include "tlib/base/tfiber.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each test starts and ends with an empty table: the table is process-wide.
struct FiberTable : ::testing::Test {
    void SetUp() override { fiberShutdown(); }
    void TearDown() override
    {
        for (int32_t i = 0; fiberIsValid(i); i++)
            fiberDelete(i);
        fiberShutdown();
    }
};

int gPasses = 0;
int gStackFaults = 0;
int gSeenCurrent = -2;
int gNestedRunRan = 0;

// Fills a stack buffer, yields, and checks the buffer after being resumed: the fiber's own stack
// must survive the thread running other code meanwhile.
void patternEntry()
{
    volatile unsigned char buffer[2048];
    for (int i = 0; i < 2048; i++)
        buffer[i] = (unsigned char)(i * 7 + gPasses);
    const int pass = gPasses;
    gSeenCurrent = fiberCurrent();
    fiberYield();
    for (int i = 0; i < 2048; i++)
        if (buffer[i] != (unsigned char)(i * 7 + pass))
            gStackFaults++;
    gPasses++;
    fiberYield();
    // Returning: the entry is called again from the top.
}

void clobberStack()
{
    volatile unsigned char noise[4096];
    memset((void*)noise, 0xAB, sizeof noise);
}

void nestedEntry()
{
    // Already inside a fiber: running another must do nothing.
    fiberRun(0);
    gNestedRunRan++;
    fiberYield();
}

int32_t gPing = -1, gPong = -1;
int gTrace[8];
int gTraceCount = 0;

void pingEntry()
{
    gTrace[gTraceCount++] = 1;
    fiberSwitch(gPong);
    gTrace[gTraceCount++] = 3;
    fiberYield();
}

void pongEntry()
{
    gTrace[gTraceCount++] = 2;
    fiberSwitch(gPing);
}

}  // namespace

TEST_F(FiberTable, SlotsFillInOrderAndTheTableKeepsItsFirstSize)
{
    EXPECT_FALSE(fiberInit(-1));
    ASSERT_TRUE(fiberInit(2));
    EXPECT_FALSE(fiberInit(3));   // a table with slots keeps them
    EXPECT_TRUE(fiberInit(2));
    EXPECT_EQ(fiberCreate(32 * 1024, patternEntry, "a"), 0);
    EXPECT_EQ(fiberCreate(32 * 1024, patternEntry, "b"), 1);
    EXPECT_EQ(fiberCreate(32 * 1024, patternEntry, "c"), -1);
    EXPECT_STREQ(fiberName(1), "b");
    EXPECT_FALSE(fiberIsValid(-1));
    EXPECT_TRUE(fiberIsValid(1));
    EXPECT_FALSE(fiberIsValid(2));
    // A deleted fiber's slot stays counted and is not reused; running it does nothing.
    fiberDelete(0);
    EXPECT_TRUE(fiberIsValid(0));
    fiberRun(0);
    EXPECT_EQ(fiberCurrent(), -1);

    fiberDelete(1);
    fiberShutdown();
    ASSERT_TRUE(fiberInit(40));  // past the inline slots
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(fiberCreate(16 * 1024, patternEntry, "many"), i);
    EXPECT_EQ(fiberCreate(16 * 1024, patternEntry, "many"), -1);
}

TEST_F(FiberTable, RunAndYieldKeepTheFibersStackAndCallTheEntryAgain)
{
    gPasses = 0;
    gStackFaults = 0;
    ASSERT_TRUE(fiberInit(1));
    const int32_t f = fiberCreate(64 * 1024, patternEntry, "pattern");
    ASSERT_EQ(f, 0);
    EXPECT_EQ(fiberCurrent(), -1);
    for (int round = 0; round < 3; round++) {
        gSeenCurrent = -2;
        fiberRun(f);  // fills and yields
        EXPECT_EQ(gSeenCurrent, f);
        EXPECT_EQ(fiberCurrent(), -1);
        clobberStack();
        fiberRun(f);  // checks, counts and yields
        EXPECT_EQ(gPasses, round + 1);
    }
    EXPECT_EQ(gStackFaults, 0);
    // Yield outside any fiber does nothing.
    fiberYield();
}

TEST_F(FiberTable, AFiberCannotRunAnotherAndSwitchesGoFiberToFiber)
{
    gNestedRunRan = 0;
    gTraceCount = 0;
    ASSERT_TRUE(fiberInit(3));
    ASSERT_EQ(fiberCreate(32 * 1024, nestedEntry, "nested"), 0);
    fiberRun(0);
    EXPECT_EQ(gNestedRunRan, 1);

    gPing = fiberCreate(32 * 1024, pingEntry, "ping");
    gPong = fiberCreate(32 * 1024, pongEntry, "pong");
    fiberRun(gPing);
    // ping switches to pong, pong back to ping, ping yields to this thread.
    ASSERT_EQ(gTraceCount, 3);
    EXPECT_EQ(gTrace[0], 1);
    EXPECT_EQ(gTrace[1], 2);
    EXPECT_EQ(gTrace[2], 3);
    // Switching outside a fiber does nothing.
    fiberSwitch(gPong);
    EXPECT_EQ(gTraceCount, 3);
}
