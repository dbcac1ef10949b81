// The game started on two CPUs (as with taskset -c a,b; on one where the test has only two), played: from the menu into the demo
// level, and every thread of the process - the engine's and the ones the OpenGL driver starts
// for itself (its rasterisers, its shader-cache queue "disk$N", which widens its own mask to the
// whole machine) - runs on those two CPUs only. Headless on the software OpenGL driver with the
// real game object, in a child process started on the two CPUs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "../support/cpu_set_child.h"
#include "app/game.h"
#include "game_test_support.h"
#include "../support/machine_required.h"

namespace {

const char* const kCpuSetVariable = "SKV_GAME_CPUSET_CHILD";  // the CPUs the child was started on, "a,b"

std::string threadName(const std::string& tid)
{
    std::ifstream in("/proc/self/task/" + tid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

class PlayCpuSetTest : public HeadlessGameTest {};

} // namespace

// The child of the test below: started on its CPUs, everything it runs must stay on them.
TEST_F(PlayCpuSetTest, DISABLED_Child)
{
    const std::vector<int> mask = cpusGivenToChild(kCpuSetVariable);
    if (mask.empty())
        GTEST_SKIP() << "runs only as the child of TheGameStartedOnTwoCpusStaysOnThem";
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    // The driver's shader-cache queue grows while shaders build and a new thread widens its own
    // mask as it starts: the game brings it back at its next look, within a second of frames.
    struct Thread {
        std::string id, name;
        std::vector<int> cpus;
    };
    std::vector<Thread> threads;
    const auto listThreads = [&threads] {
        threads.clear();
        for (const std::string& id : processThreadIds())
            threads.push_back({id, threadName(id), cpusOf(pid_t(atoi(id.c_str())))});
    };
    const auto allInside = [&threads, &mask] {
        for (const Thread& t : threads)
            if (t.cpus != mask)
                return false;
        return !threads.empty();
    };
    listThreads();
    for (int i = 0; i < 120 && !allInside(); i++) {
        frame();
        listThreads();
    }
    int driverThreads = 0, cacheThreads = 0, rasterThreads = 0;
    for (const Thread& t : threads) {
        driverThreads += t.name.find("llvmpipe") != std::string::npos || t.name.find("disk$") != std::string::npos;
        cacheThreads += t.name.find("disk$") != std::string::npos;
        rasterThreads += t.name.find("llvmpipe") != std::string::npos;
        EXPECT_EQ(t.cpus, mask) << "thread " << t.id << " \"" << t.name << "\"";
    }
    // The software driver draws on threads of its own; the shader cache has its queue where
    // the driver keeps a cache (it is on unless switched off with MESA_SHADER_CACHE_DISABLE).
    EXPECT_GE(driverThreads, 1) << "the driver's threads were counted";
    // On more than one CPU the driver draws on threads of its own.
    if (mask.size() >= 2) {
        EXPECT_GE(rasterThreads, 1) << "the driver's drawing threads were counted";
    }
    const char* noCache = getenv("MESA_SHADER_CACHE_DISABLE");
    if (!noCache || std::string(noCache) == "false" || std::string(noCache) == "0") {
        EXPECT_GE(cacheThreads, 1) << "the driver's shader-cache queue was counted";
    }
    EXPECT_GE(threads.size(), 4u);
}

TEST(PlayCpuSetParentTest, TheGameStartedOnTwoCpusStaysOnThem)
{
    // A smaller set than this process's own, at its end, so that "processor 0" of the child is
    // not CPU 0: the last two CPUs of three or more, the last one of two (a machine of two
    // processors runs the game on one of them); a process given a single CPU keeps it.
    const std::vector<int> mine = cpusOf(0);
    ASSERT_FALSE(mine.empty()) << "this process's CPUs were read";
    const size_t given = mine.size() >= 3 ? 2 : 1;
    ChildTestRun child;
    runTestOnCpus("app_tests", "PlayCpuSetTest.DISABLED_Child", {mine.end() - given, mine.end()}, kCpuSetVariable, child);
    if (HasFatalFailure())
        return;
    if (child.output.find("[  SKIPPED ]") != std::string::npos)
        SKIP_UNLESS_UNDER_CI("no headless OpenGL context on this machine");
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}
