// The game started on two CPUs (as with taskset -c a,b), played: from the menu into the demo
// level, and every thread of the process - the engine's and the ones the OpenGL driver starts
// for itself (its rasterisers, its shader-cache queue "disk$N", which widens its own mask to the
// whole machine) - runs on those two CPUs only. Headless on the software OpenGL driver with the
// real game object, in a child process started on the two CPUs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/game.h"
#include "game_test_support.h"

namespace {

const char* const kCpuSetVariable = "SKV_GAME_CPUSET_CHILD";  // the CPUs the child was started on, "a,b"

// The CPUs of the mask of thread `tid` (0: the calling thread).
std::vector<int> cpusOf(pid_t tid)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(tid, sizeof(set), &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

std::string threadName(const std::string& tid)
{
    std::ifstream in("/proc/self/task/" + tid + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

class PlayCpuSetTest : public HeadlessGameTest {};

} // namespace

// The child of the test below: started on two CPUs, everything it runs must stay on them.
TEST_F(PlayCpuSetTest, DISABLED_Child)
{
    const char* given = getenv(kCpuSetVariable);
    if (!given)
        GTEST_SKIP() << "runs only as the child of TheGameStartedOnTwoCpusStaysOnThem";
    const std::vector<int> mask = {atoi(given), atoi(strchr(given, ',') + 1)};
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
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (dirent* e = readdir(tasks))
                if (e->d_name[0] != '.')
                    threads.push_back({e->d_name, threadName(e->d_name), cpusOf(pid_t(atoi(e->d_name)))});
            closedir(tasks);
        }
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
    int driverThreads = 0, cacheThreads = 0;
    for (const Thread& t : threads) {
        driverThreads += t.name.find("llvmpipe") != std::string::npos || t.name.find("disk$") != std::string::npos;
        cacheThreads += t.name.find("disk$") != std::string::npos;
        EXPECT_EQ(t.cpus, mask) << "thread " << t.id << " \"" << t.name << "\"";
    }
    // The software driver draws on threads of its own; the shader cache has its queue where
    // the driver keeps a cache (it is on unless switched off with MESA_SHADER_CACHE_DISABLE).
    EXPECT_GE(driverThreads, 1) << "the driver's threads were counted";
    const char* noCache = getenv("MESA_SHADER_CACHE_DISABLE");
    if (!noCache || std::string(noCache) == "false" || std::string(noCache) == "0") {
        EXPECT_GE(cacheThreads, 1) << "the driver's shader-cache queue was counted";
    }
    EXPECT_GE(threads.size(), 4u);
}

TEST(PlayCpuSetParentTest, TheGameStartedOnTwoCpusStaysOnThem)
{
    // The last two CPUs this process may use, so that "processor 0" of the child is not CPU 0.
    const std::vector<int> mine = cpusOf(0);
    if (mine.size() < 3)
        GTEST_SKIP() << "needs three CPUs, so that two of them are a smaller set";
    const int a = mine[mine.size() - 2], b = mine[mine.size() - 1];
    const std::string given = std::to_string(a) + "," + std::to_string(b);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(a, &set);
        CPU_SET(b, &set);
        if (sched_setaffinity(0, sizeof(set), &set) != 0)
            _exit(126);
        dup2(out[1], 1);
        dup2(out[1], 2);
        setenv(kCpuSetVariable, given.c_str(), 1);
        execl("/proc/self/exe", "app_tests", "--gtest_filter=PlayCpuSetTest.DISABLED_Child",
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string output;
    char chunk[4096];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0)
        output.append(chunk, size_t(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (output.find("[  SKIPPED ]") != std::string::npos)
        GTEST_SKIP() << "no headless OpenGL context on this machine";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
