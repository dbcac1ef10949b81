/*
 * Runs the current executable again as a child held to a chosen set of CPUs. The parent writes the
 * set as text such as "2,5"; the forked child takes on the mask, stores the text in its
 * environment and execs itself with a test filter. The new process can then read the list back and
 * hold it against the masks of its threads.
 */
#include "cpu_set_child.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

std::vector<int> cpusOf(pid_t tid)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    // On failure, as for a thread that has already ended, the list stays empty.
    if (sched_getaffinity(tid, sizeof(set), &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

std::vector<std::string> processThreadIds()
{
    std::vector<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* e = readdir(tasks))
            if (e->d_name[0] != '.')
                ids.push_back(e->d_name);
        closedir(tasks);
    }
    return ids;
}

std::vector<int> cpusGivenToChild(const char* variable)
{
    std::vector<int> cpus;
    const char* given = getenv(variable);
    if (!given)
        return cpus;
    for (const char* p = given; *p;) {
        cpus.push_back(atoi(p));
        // atoi stops at the comma: "2,5" gives 2, then the pointer moves past the comma to 5.
        while (*p && *p != ',')
            p++;
        if (*p == ',')
            p++;
    }
    return cpus;
}

void runTestOnCpus(const char* program, const char* filter, const std::vector<int>& cpus, const char* variable,
                   ChildTestRun& run)
{
    std::string given;
    for (int cpu : cpus)
        given += (given.empty() ? "" : ",") + std::to_string(cpu);
    const std::string filterArgument = std::string("--gtest_filter=") + filter;

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus)
            CPU_SET(cpu, &set);
        // Set before the exec, which keeps the mask, so threads the new program starts inherit it.
        if (sched_setaffinity(0, sizeof(set), &set) != 0)
            _exit(126);
        dup2(out[1], 1);
        dup2(out[1], 2);
        setenv(variable, given.c_str(), 1);
        // The test runner keeps the software driver's drawing on the test's own thread; the child
        // is the program as a player starts it, with the driver's threads as the driver picks.
        unsetenv("LP_NUM_THREADS");
        execl("/proc/self/exe", program, filterArgument.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied by
        // fork.
        _exit(127);
    }
    // While the parent held this write end open, read would never return 0.
    close(out[1]);
    run.output.clear();
    char chunk[4096];
    ssize_t n;
    // Drained before waitpid, since a child blocked on a full pipe would never exit.
    while ((n = read(out[0], chunk, sizeof chunk)) > 0)
        run.output.append(chunk, size_t(n));
    close(out[0]);
    ASSERT_EQ(waitpid(child, &run.status, 0), child);
}
