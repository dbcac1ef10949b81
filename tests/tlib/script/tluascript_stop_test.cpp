// SIGTERM ends a run whose frames are spent in a hostile script: the stop flag ends the script's
// call and the frame loop, and the watchdog ends a process whose loop never looks. Each case runs
// in a child process, which the signal is sent to; its bounds are the child's own (its frames'
// processor time, its watchdog), never the wall clock of the test.
#include "tlib/script/tluascript.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "os/os_stop.h"

namespace {

double childProcessorSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Strings Lua hashes alike (it skips the three bytes before the last of an 8 KB string), made
// in every frame and kept: every new one is compared with all the others.
const char kSameHashStrings[] =
    "kept = {} base = string.rep('x', 8188) i = 0\n"
    "function tick()\n"
    "  while true do\n"
    "    i = i + 1\n"
    "    kept[#kept + 1] = base .. string.char(48 + i % 64, 48 + math.floor(i / 64) % 64,\n"
    "                                          48 + math.floor(i / 4096) % 64) .. 'z'\n"
    "  end\n"
    "end";

struct Child {
    pid_t pid = -1;
    int fromChild = -1;
};

// Forks a child that runs body(writeEnd) and then _exits with its result.
template <typename Body>
Child startChild(Body body)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        close(fds[0]);
        _exit(body(fds[1]));
    }
    close(fds[1]);
    child.fromChild = fds[0];
    return child;
}

// Reads until the child sends `count` bytes (or closes the pipe).
int readFromChild(const Child& child, void* out, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const ssize_t n = read(child.fromChild, static_cast<char*>(out) + got, count - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    return int(got);
}

int exitStatus(const Child& child)
{
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.fromChild);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST(TLuaScriptStopTest, SigtermEndsTheFramesOfAnEndlessStringAttack)
{
    const Child child = startChild([](int toParent) {
        // The watchdog stands far off: the frame loop must end by itself.
        osInstallStopSignal(nullptr, 60);
        // A tenth of the game's frame budget for all mods, so that the frames come sooner.
        TLuaGroupBudget::setAllGroupsLimit(1000000);
        TLuaScript lua;  // a mod's script, with its group's budgets
        lua.setGroupBudget(TLuaGroupBudget::forGroup("local-attack"));
        lua.setHeapLimit(int64_t(1) << 30);
        if (!lua.runSource("attack.lua", kSameHashStrings))
            return 2;
        double slowest = 0.0;
        int frames = 0;
        while (!osStopRequested()) {
            TLuaScript::beginFrame();
            const double start = childProcessorSeconds();
            lua.callGlobal("tick");
            const double spent = childProcessorSeconds() - start;
            slowest = spent > slowest ? spent : slowest;
            if (++frames == 3 && write(toParent, "r", 1) != 1)
                return 3;
        }
        // The frames it ran, the processor time of the slowest, and the bound.
        const double bound = double(lua.processorLimit()) * 1e-9;
        if (write(toParent, &frames, sizeof frames) != sizeof frames ||
            write(toParent, &slowest, sizeof slowest) != sizeof slowest ||
            write(toParent, &bound, sizeof bound) != sizeof bound)
            return 4;
        return 0;
    });
    char ready = 0;
    ASSERT_EQ(readFromChild(child, &ready, 1), 1);  // three frames under the attack came
    kill(child.pid, SIGTERM);
    int frames = 0;
    double slowest = 0.0;
    EXPECT_EQ(readFromChild(child, &frames, sizeof frames), int(sizeof frames));
    EXPECT_EQ(readFromChild(child, &slowest, sizeof slowest), int(sizeof slowest));
    double bound = 0.0;
    EXPECT_EQ(readFromChild(child, &bound, sizeof bound), int(sizeof bound));
    EXPECT_EQ(exitStatus(child), 0);  // the loop ended on the flag, not by the watchdog
    EXPECT_GE(frames, 3);
    // Every frame ended near its processor time, the attack's bucket growing all along: the
    // bound is what the mods' million instructions take at the most an instruction may, and the
    // frame took the bound and the one instruction the alarm interrupted (both in processor
    // time, which a busy machine does not stretch).
    EXPECT_GT(bound, 0.0);
    EXPECT_LE(bound, 1e-9 * double(std::max(int64_t(1000000) * TLuaScript::kProcessorNsPerInstruction,
                                            TLuaScript::kMinFrameProcessorNs)));
    EXPECT_LT(slowest, 2.0 * bound) << slowest;
}

int gFlushPipe = -1;
void flushBeforeExit()
{
    if (write(gFlushPipe, "f", 1) != 1) {
    }
}

TEST(TLuaScriptStopTest, TheWatchdogEndsARunStuckWhereNothingLooksAtTheFlag)
{
#if defined(__SANITIZE_THREAD__)
    // The race checker holds a signal back until the thread makes a call it watches, and the
    // stuck loop below makes none: the signal would never be taken, nor the watchdog woken.
    GTEST_SKIP() << "the race checker delays signals to a thread that makes no call";
#endif
    const Child child = startChild([](int toParent) {
        gFlushPipe = toParent;
        osInstallStopSignal(&flushBeforeExit, 1);
        if (write(toParent, "r", 1) != 1)
            return 3;
        volatile uint64_t spin = 0;
        for (;;)
            spin = spin + 1;
        return 0;
    });
    char got[2] = {0, 0};
    ASSERT_EQ(readFromChild(child, got, 1), 1);
    kill(child.pid, SIGTERM);
    EXPECT_EQ(readFromChild(child, got + 1, 1), 1);
    EXPECT_EQ(got[1], 'f');  // the log was flushed first
    EXPECT_EQ(exitStatus(child), kOsStopExitCode);
}

// A disarm (the run ended in time) keeps the watchdog from ending the process, and the next
// signal arms it again.
TEST(TLuaScriptStopTest, ARunThatEndsInTimeIsNotCut)
{
    const Child child = startChild([](int toParent) {
        // A grace only a hang outlasts: the loop below sees the flag and disarms at once, however
        // busy the machine.
        osInstallStopSignal(nullptr, 5);
        if (write(toParent, "r", 1) != 1)
            return 3;
        while (!osStopRequested()) {
        }
        osStopDisarm();
        // Past the watchdog's deadline on its own clock: the disarmed watchdog stays quiet.
        timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do {
            usleep(50000);
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while (now.tv_sec - start.tv_sec < 6);
        return 7;
    });
    char ready = 0;
    ASSERT_EQ(readFromChild(child, &ready, 1), 1);
    kill(child.pid, SIGTERM);
    EXPECT_EQ(exitStatus(child), 7);
}

}  // namespace
