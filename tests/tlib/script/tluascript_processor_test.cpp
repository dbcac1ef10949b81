// A script's frame is bounded by processor time as well as by instructions: work the count does
// not see (the compares of interning strings Lua hashes alike, one long library call) still ends
// the call, and so does the run's stop request.
#include "tlib/script/tluascript.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../support/log_capture.h"
#include "os/os_stop.h"
#include "still_processor_clock.h"

namespace {

uint64_t gFakeNs = 0;
uint64_t gFakeStep = 0;
int64_t gFakeReads = 0;
// A clock the test drives: every reading moves it on by gFakeStep.
uint64_t fakeClock()
{
    gFakeReads++;
    return gFakeNs += gFakeStep;
}

double callProcessorSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

class TLuaProcessorTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        TLuaScript::setProcessorClock(nullptr);
        TLuaScript::setFrameProcessorLimit(-1);
        osStopDisarm();
    }
    bool run(const char* source) { return lua.runSource("test.lua", source); }
    std::string lastError() const { return lua.getLastError().c_str(); }

    TLuaScript lua;
};

// Strings of `length` bytes that Lua 5.1 hashes alike: its hash of a long string reads one byte
// in every (length / 32 + 1), from the last one back, and these differ only in the three bytes
// before the last, which it skips. Each new one is compared with all the others, byte for byte,
// inside the one instruction that makes it. `wrap` runs the maker in a coroutine.
std::string sameHashAttack(int length, bool wrap)
{
    std::string source = "local n = " + std::to_string(length) + "\n" +
                         "kept = {}\n"
                         "local function make()\n"
                         "  local base = string.rep('x', n - 4)\n"
                         "  for i = 0, 20000 do\n"
                         "    local a, b, c = i % 64, math.floor(i / 64) % 64, math.floor(i / 4096) % 64\n"
                         "    kept[#kept + 1] = base .. string.char(48 + a, 48 + b, 48 + c) .. 'z'\n"
                         "  end\n"
                         "end\n";
    source += wrap ? "coroutine.wrap(make)()\n" : "make()\n";
    return source;
}

TEST_F(TLuaProcessorTest, AFrameStopsAtItsProcessorTimeAndSoDoesEveryCallOfItsAccountUntilTheNext)
{
    // Each reading of the clock passes 1 ms: the loop reads it every kClockStep instructions.
    TLuaScript::setProcessorClock(&fakeClock);
    gFakeStep = 1000000;
    TLuaScript::setFrameProcessorLimit(50 * 1000000);
    LogCapture log(LOG_WARNING, LOG_TAG_SCRIPT);
    gFakeReads = 0;
    EXPECT_FALSE(run("x = 1\nfor i = 1, 50000000 do end"));
    EXPECT_NE(lastError().find("[string \"test.lua\"]:2: stopped after 50 ms of processor time in this frame"),
              std::string::npos)
        << lastError();
    // Stopped at the 50th reading or so, not after the loop's 50 M instructions.
    EXPECT_LE(gFakeReads, 60);
    EXPECT_EQ(log.count("ms of processor time its scripts may use in one frame"), 1);

    // Caught with pcall, it fails again at once; so does the next call in the same frame.
    EXPECT_FALSE(run("x = 1\nwhile true do pcall(function() while true do end end) end"));
    EXPECT_NE(lastError().find("stopped after 50 ms of processor time"), std::string::npos) << lastError();
    EXPECT_FALSE(run("y = 1\nfor i = 1, 100000 do end"));

    // A new frame: ordinary calls pass again, and only one WARNING was ever logged.
    TLuaScript::beginFrame();
    EXPECT_TRUE(run("y = 1\nfor i = 1, 100000 do end")) << lastError();
    EXPECT_EQ(log.count("ms of processor time its scripts may use in one frame"), 1);
}

// An xpcall's handler is metered like the rest of the call: once the frame's time is spent, a
// handler that works and raises again (run again for each of its errors) fails at its first
// instruction, and the call ends with the frame's error.
TEST_F(TLuaProcessorTest, AnXpcallHandlerThatKeepsRaisingErrorsIsStoppedWithTheCall)
{
    TLuaScript::setProcessorClock(&fakeClock);
    gFakeStep = 1000000;
    TLuaScript::setFrameProcessorLimit(50 * 1000000);
    LogCapture log(LOG_WARNING, LOG_TAG_SCRIPT);
    EXPECT_FALSE(run("spins = 0\n"
                     "local function handler(e)\n"
                     "  for i = 1, 100000 do spins = spins + 1 end\n"
                     "  error(e)\n"
                     "end\n"
                     "while true do xpcall(function() while true do end end, handler) end"));
    EXPECT_NE(lastError().find("stopped after 50 ms of processor time"), std::string::npos) << lastError();
    EXPECT_EQ(log.count("ms of processor time its scripts may use in one frame"), 1);
    TLuaScript::beginFrame();
    EXPECT_TRUE(run("assert(spins == 0, 'the handler ran ' .. spins .. ' steps past the allowance')"))
        << lastError();

    // Unspent, xpcall is the library's: results on success, the handler's value on an error.
    EXPECT_TRUE(run("local ok, a, b = xpcall(function() return 1, 2 end, print)\n"
                    "assert(ok and a == 1 and b == 2)\n"
                    "local ok2, e = xpcall(function() error('x', 0) end, function(m) return m .. '!' end)\n"
                    "assert(not ok2 and e == 'x!')\n"
                    "local ok3, e3 = xpcall(function() error('x') end, function(m) error('y') end)\n"
                    "assert(not ok3 and e3 == 'error in error handling')"))
        << lastError();
}

TEST_F(TLuaProcessorTest, AGroupsScriptsShareOneProcessorAccountAndALibraryCallReadsTheClock)
{
    TLuaScript::setProcessorClock(&fakeClock);
    gFakeStep = 10000000;  // 10 ms a reading
    TLuaScript::setFrameProcessorLimit(50 * 1000000);
    TLuaGroupBudget* group = TLuaGroupBudget::forGroup("processor-test-group");
    TLuaScript other;
    lua.setGroupBudget(group);
    other.setGroupBudget(group);
    TLuaScript::beginFrame();
    // table.sort does all its work in one library call, charged as it goes.
    EXPECT_FALSE(run("t = {} for i = 1, 200000 do t[i] = (i * 7919) % 200000 end\n"
                     "table.sort(t, function(a, b) return a < b end)"));
    // The group's frame budget's error: the time stands for the instructions.
    EXPECT_NE(lastError().find("stopped after its group's"), std::string::npos) << lastError();
    // The other script of the group finds the frame's time spent.
    EXPECT_FALSE(other.runSource("other.lua", "x = 1\nfor i = 1, 100000 do end"));
    EXPECT_NE(TString(other.getLastError()).find("stopped after its group's"), -1);
    TLuaScript::beginFrame();
    EXPECT_TRUE(other.runSource("other.lua", "x = 1")) << other.getLastError().c_str();
    lua.setGroupBudget(nullptr);
    other.setGroupBudget(nullptr);
}

TEST_F(TLuaProcessorTest, StringsHashedAlikeEndTheFrameAtItsProcessorTime)
{
    // The real clock and the thread's processor alarm: the compares inside each instruction are
    // seen as they happen. Lengths drawn at random around the 8 KB of the attack, on the script's
    // own thread and in a coroutine.
    const int64_t limitNs = 100 * 1000000;
    TLuaScript::setFrameProcessorLimit(limitNs);
    std::mt19937 random(93);
    for (int round = 0; round < 6; round++) {
        const int length = 512 + int(random() % 16384);
        const bool wrap = round % 2 == 1;
        SCOPED_TRACE(testing::Message() << "length " << length << (wrap ? " in a coroutine" : ""));
        lua.reset();
        TLuaScript::beginFrame();
        LogCapture log(LOG_ERROR);
        const double before = callProcessorSeconds();
        EXPECT_FALSE(run(sameHashAttack(length, wrap).c_str()));
        const double spent = callProcessorSeconds() - before;
        EXPECT_NE(lastError().find("ms of processor time"), std::string::npos) << lastError();
        // The bound and one instruction's compares (or a coroutine's slow period) past it.
        EXPECT_LT(spent, 3.0 * double(limitNs) * 1e-9) << spent;
    }
}

// A script with a limit of one call's instructions is stopped by the time as by that limit.
TEST_F(TLuaProcessorTest, AScriptWithACallLimitIsStoppedAsAtThatLimit)
{
    TLuaScript::setProcessorClock(&fakeClock);
    gFakeStep = 100000000;
    TLuaScript::setFrameProcessorLimit(500 * 1000000);
    lua.setInstructionLimit(1000000000);
    EXPECT_FALSE(run("x = 1\nwhile true do end"));
    EXPECT_NE(lastError().find(":2: stopped after 1000000000 instructions without returning"), std::string::npos)
        << lastError();
    EXPECT_TRUE(lua.hasRunAway());
}

// The scripts a load starts (a level's, the mods' main chunks, their inits: calls outside the
// frame budget) share one processor allowance for the load; each had its own call limit's worth,
// 20 s for the hosts' 200 M instructions, and a load of many such scripts took minutes. A script
// that loads outside any load has no more than a load's allowance either.
TEST_F(TLuaProcessorTest, TheScriptsOfALoadShareOneProcessorAllowance)
{
    TLuaScript::setProcessorClock(&fakeClock);
    gFakeStep = 100000000;  // 100 ms a reading: work the count does not see
    const int64_t callLimit = 200000000;
    const int64_t step = int64_t(gFakeStep);
    LogCapture log(LOG_WARNING, LOG_TAG_SCRIPT);
    std::vector<std::unique_ptr<TLuaScript>> scripts;
    TLuaLoadAllowance load;
    const uint64_t loadStart = gFakeNs;
    {
        TLuaLoadScope scope(load);
        for (int i = 0; i < 12; i++) {
            EXPECT_EQ(load.spent(), i > 0) << i;
            scripts.push_back(std::make_unique<TLuaScript>());
            TLuaScript& script = *scripts.back();
            script.setInstructionLimit(callLimit);
            script.setGroupBudget(TLuaGroupBudget::forGroup(TString::format("local-load-%d", i % 3)));
            script.pauseFrameBudget(true);
            EXPECT_FALSE(script.runSource("main.lua", "x = 1\nwhile true do end")) << i;
            EXPECT_NE(TString(script.getLastError()).find("stopped after 200000000 instructions"), -1)
                << script.getLastError().c_str();
        }
    }
    // What the load took: its allowance, the reading that passed it, and the four readings of
    // each script's two calls (the chunk's compile and its run, each read as it begins and
    // ends): every later script found the allowance spent at once.
    EXPECT_LE(int64_t(gFakeNs - loadStart), TLuaScript::kLoadProcessorNs + step + 12 * 4 * step);
    EXPECT_LE(load.used(), int64_t(gFakeNs - loadStart));
    EXPECT_EQ(log.count("ms of processor time its scripts may use in one load"), 12u) << log.text();

    // Taken out of the spent load (the game's own scripts it starts), a call has its own allowance.
    {
        TLuaLoadScope scope(load);
        TLuaOutsideLoad outside;
        EXPECT_EQ(TLuaLoadScope::current(), nullptr);
        TLuaScript own;
        own.setInstructionLimit(callLimit);
        own.pauseFrameBudget(true);
        EXPECT_TRUE(own.runSource("main.lua", "x = 0\nfor i = 1, 100000 do x = x + i end")) << own.getLastError().c_str();
    }

    // Outside a load: a load's allowance for the call, not its call limit's worth.
    TLuaScript alone;
    alone.setInstructionLimit(callLimit);
    alone.pauseFrameBudget(true);
    TLuaScript::beginFrame();
    EXPECT_FALSE(alone.runSource("main.lua", "x = 1\nwhile true do end"));
    EXPECT_LE(alone.processorUsedThisFrame(), TLuaScript::kLoadProcessorNs + 2 * step);
    for (auto& script : scripts)
        script->setGroupBudget(nullptr);
}

TEST_F(TLuaProcessorTest, TheRunsStopRequestEndsEveryScriptCall)
{
    osRequestStop();
    EXPECT_FALSE(run("x = 1\nwhile true do end"));
    EXPECT_NE(lastError().find("[string \"test.lua\"]:2: stopped: the game is ending"), std::string::npos)
        << lastError();
    EXPECT_FALSE(run("x = 1\nwhile true do pcall(function() while true do end end) end"));
    osStopDisarm();
    EXPECT_TRUE(run("x = 1\nfor i = 1, 100000 do end")) << lastError();
}

}  // namespace

namespace {

// Work done in C is charged at least what it costs against ordinary instructions (the rates of
// bench/tlib/script): each of these takes far more processor time than 2 M ordinary instructions,
// and meets a limit of that many.
TEST(TLuaChargeRatesTest, WorkInCIsChargedAtLeastWhatItCosts)
{
    StillProcessorClock still;  // met by the count alone
    const struct {
        const char* what;
        const char* setup;
        const char* work;
    } cases[] = {
        {"maxn over 2^20 slots", "t = {} for i = 1, 2^20 do t[i + 0.5] = i end", "for r = 1, 3 do table.maxn(t) end"},
        {"new strings of 1 MB", "s = string.rep('x', 2^20)", "for i = 1, 40 do local t = s .. i end"},
        {"repetitions of 8 MB", "", "for i = 1, 5 do local t = string.rep('ab', 2^22) end"},
        {"numbers read from 8 MB of text", "s = string.rep(' ', 2^23)", "for i = 1, 3 do tonumber(s) end"},
    };
    for (const auto& c : cases) {
        TLuaScript lua;
        ASSERT_TRUE(lua.runSource("setup.lua", c.setup)) << c.what << ": " << lua.getLastError().c_str();
        lua.setInstructionLimit(2000000);
        EXPECT_FALSE(lua.runSource("work.lua", c.work)) << c.what;
        EXPECT_NE(TString(lua.getLastError()).find("stopped after 2000000 instructions"), -1)
            << c.what << ": " << lua.getLastError().c_str();
    }
}

}  // namespace
