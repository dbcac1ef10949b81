// The stop watchdog ends a run that does not end after SIGTERM, counting its grace on the wall
// clock (a system shutting down sends SIGKILL a few seconds after SIGTERM, however busy the
// machine); it tells the run which signal came as soon as it comes; and it lets a user-file
// write under way finish first, so that neither a temporary file nor a missing file is left.
// Each case runs in a child process with the watchdog's clock driven by the child; the order of
// events decides, never the speed.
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

// The driven clock, and how often the watchdog has read it.
std::atomic<double> gWall{1000.0};
std::atomic<int> gWallReads{0};

double drivenWall()
{
    gWallReads.fetch_add(1);
    return gWall.load();
}

// Waits until the watchdog has read its clock `count` more times: it has looked at it since.
void letTheWatchdogLook(int count)
{
    const int start = gWallReads.load();
    while (gWallReads.load() - start < count)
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

// A main thread busy with work (a long decode spends processor time all the while) or stuck
// waiting alike: the grace is seconds on the wall.
TEST(StopWatchdogTest, TheGraceIsWallTime)
{
    struct Case {
        const char* what;
        double wall;
        bool ended;
    } cases[] = {
        {"just within the grace", kGrace - 0.1, false},
        {"the grace spent, whatever the main thread did meanwhile", kGrace, true},
        {"nothing happened yet", 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = runInChild([&c] {
            osInstallStopSignal(nullptr, kGrace);
            osSetStopClock(&drivenWall);
            raise(SIGTERM);
            letTheWatchdogLook(2);  // it took the signal and read its starting point
            gWall.store(gWall.load() + c.wall);
            letTheWatchdogLook(3);
            // The watchdog saw the clock: a process it did not end disarms it and ends itself.
            osStopDisarm();
            return kRanOn;
        });
        EXPECT_EQ(status, c.ended ? kOsStopExitCode : kRanOn);
    }
}

// The run hears which signal came from the watchdog's thread at once, busy as its main thread
// may be; a notice set after the signal hears it when it is set.
std::atomic<int> gNoticed{-1};
void noteTheSignal(int signal)
{
    gNoticed.store(signal);
}

TEST(StopWatchdogTest, TheRunIsToldWhichSignalCame)
{
    EXPECT_STREQ(osStopSignalName(SIGTERM), "SIGTERM");
    EXPECT_STREQ(osStopSignalName(SIGINT), "SIGINT");
    for (int signal : {SIGTERM, SIGINT}) {
        for (bool noticeFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << osStopSignalName(signal) << (noticeFirst ? ", notice set first" : ", notice set after"));
            const int status = runInChild([signal, noticeFirst] {
                osInstallStopSignal(nullptr, 600);
                if (noticeFirst)
                    osSetStopNotice(&noteTheSignal);
                raise(signal);
                if (!noticeFirst)
                    osSetStopNotice(&noteTheSignal);
                while (gNoticed.load() < 0)  // the main thread looks at nothing meanwhile
                    usleep(1000);
                return gNoticed.load();
            });
            EXPECT_EQ(status, signal);
        }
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
        osSetStopClock(&drivenWall);
        WriteUnderWay write{path};
        pthread_t writer;
        pthread_create(&writer, nullptr, &writeAcrossTheEnd, &write);
        // Nobody joins it: the watchdog ends the process while the main thread is stuck.
        pthread_detach(writer);
        raise(SIGTERM);
        letTheWatchdogLook(2);
        gWall.store(gWall.load() + kGrace);  // the main thread is stuck: the grace is spent
        for (;;)
            pause();
        return kRanOn;
    });
    EXPECT_EQ(status, kOsStopExitCode);
    EXPECT_EQ(ScratchFolder::readFile(path), "<registry><savegame played=\"yes\"/></registry>");
    EXPECT_FALSE(fileExists((path + ".tmp").c_str()));
}

}  // namespace

// The keeper: what the watchdog calls to have the user's things written when the main thread is
// held inside a frame. It is called halfway through the grace, not before; when it kept them the
// process ends with 0 at the grace's end (the stop did its work), otherwise as one ended by the
// signal. A keeper that failed halfway is asked once more at the end.
std::atomic<int> gKeeps{0};
std::atomic<int> gKeepsThatSucceed{0};
bool keepForTest(double)
{
    return gKeeps.fetch_add(1) + 1 > 2 - gKeepsThatSucceed.load();
}

TEST(StopWatchdogTest, HalfwayThroughTheGraceTheKeeperWritesAndItsResultDecidesTheExit)
{
    struct Case {
        const char* what;
        int succeedFrom;  // 2: the first call keeps; 1: the second; 0: none
        int status;
    } cases[] = {
        {"kept halfway", 2, 0},
        {"failed halfway, kept at the end", 1, 0},
        {"never kept", 0, kOsStopExitCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int status = runInChild([&c] {
            gKeepsThatSucceed.store(c.succeedFrom);
            osInstallStopSignal(nullptr, kGrace);
            osSetStopKeeper(&keepForTest);
            osSetStopClock(&drivenWall);
            raise(SIGTERM);
            letTheWatchdogLook(2);
            gWall.store(gWall.load() + kGrace / 2.0 - 0.1);
            letTheWatchdogLook(3);
            if (gKeeps.load() != 0)
                return 20;  // called before halfway
            gWall.store(gWall.load() + 0.1);
            letTheWatchdogLook(3);
            if (gKeeps.load() != 1)
                return 21;  // not called halfway, or called again at once
            gWall.store(gWall.load() + kGrace);  // the main thread is still held
            for (;;)
                pause();
            return kRanOn;
        });
        EXPECT_EQ(status, c.status);
    }
}
