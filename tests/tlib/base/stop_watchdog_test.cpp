// The stop watchdog ends a run that does not end after SIGTERM, counting its grace in the main
// thread's processor time (a loaded machine stretches the wall clock, not the work) with a wall
// ceiling for a thread that only waits; and it lets a user-file write under way finish first,
// so that neither a temporary file nor a missing file is left. Each case runs in a child process
// with the watchdog's clocks driven by the child; the order of events decides, never the speed.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "../../support/scratch_folder.h"
#include "os/os_stop.h"
#include "tlib/base/tfilemanager.h"
#include "tlib/base/tpath.h"

namespace {

// The driven clocks, and how often the watchdog has read the processor one.
std::atomic<double> gProcessor{100.0};
std::atomic<double> gWall{1000.0};
std::atomic<int> gProcessorReads{0};

double drivenProcessor()
{
    gProcessorReads.fetch_add(1);
    return gProcessor.load();
}

double drivenWall()
{
    return gWall.load();
}

// Waits until the watchdog has read its clocks `count` more times: it has looked at them since.
void letTheWatchdogLook(int count)
{
    const int start = gProcessorReads.load();
    while (gProcessorReads.load() - start < count)
        usleep(1000);
}

// Forks a child that runs body() and _exits with its result; the child's exit status.
template <typename Body>
int runInChild(Body body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

constexpr int kGrace = 5;
constexpr int kRanOn = 7;

TEST(StopWatchdogTest, TheGraceIsTheMainThreadsProcessorTimeWithAWallCeiling)
{
    const double ceiling = double(kGrace * kOsStopWallCeilingFactor);
    struct Case {
        const char* what;
        double processor, wall;
        bool ended;
    } cases[] = {
        {"a loaded machine: the wall runs on, the main thread works little", kGrace - 0.1, ceiling - 0.1, false},
        {"a stuck loop spends the grace", kGrace, 1.0, true},
        {"a main thread that only waits reaches the wall ceiling", 0.0, ceiling, true},
        {"nothing happened yet", 0.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = runInChild([&c] {
            osInstallStopSignal(nullptr, kGrace);
            osSetStopClocks({&drivenProcessor, &drivenWall});
            raise(SIGTERM);
            letTheWatchdogLook(2);  // it took the signal and read its starting point
            gProcessor.store(gProcessor.load() + c.processor);
            gWall.store(gWall.load() + c.wall);
            letTheWatchdogLook(3);
            // The watchdog saw the clocks: a process it did not end disarms it and ends itself.
            osStopDisarm();
            return kRanOn;
        });
        EXPECT_EQ(status, c.ended ? kOsStopExitCode : kRanOn);
    }
}

std::atomic<bool> gBeforeExitCalled{false};
void noteBeforeExit()
{
    gBeforeExitCalled.store(true);
}

struct WriteUnderWay {
    std::string path;
};

// A write that began before the watchdog decided, and goes on after it: a player's file being
// saved as the grace runs out.
void* writeAcrossTheEnd(void* argument)
{
    const WriteUnderWay& write = *static_cast<WriteUnderWay*>(argument);
    osHoldStopExit();
    while (!gBeforeExitCalled.load())
        usleep(1000);
    const std::string bytes = "<registry><savegame played=\"yes\"/></registry>";
    writeFileAtomic(write.path.c_str(), bytes.data(), bytes.size());
    osReleaseStopExit();
    return nullptr;
}

TEST(StopWatchdogTest, AWriteUnderWayWhenTheWatchdogEndsTheRunFinishesAndLeavesNoTemporaryFile)
{
    ScratchFolder dir;
    const std::string path = dir / "savegame.xml";
    const int status = runInChild([&path] {
        osInstallStopSignal(&noteBeforeExit, kGrace);
        osSetStopClocks({&drivenProcessor, &drivenWall});
        WriteUnderWay write{path};
        pthread_t writer;
        pthread_create(&writer, nullptr, &writeAcrossTheEnd, &write);
        raise(SIGTERM);
        letTheWatchdogLook(2);
        gProcessor.store(gProcessor.load() + kGrace);  // the main thread is stuck: the grace is spent
        for (;;)
            pause();
        return kRanOn;
    });
    EXPECT_EQ(status, kOsStopExitCode);
    EXPECT_EQ(ScratchFolder::readFile(path), "<registry><savegame played=\"yes\"/></registry>");
    EXPECT_FALSE(fileExists((path + ".tmp").c_str()));
}

}  // namespace
