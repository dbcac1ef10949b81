// Tests of what stays on a smaller set of CPUs: a test of the program runs again in a child
// process started on two of the CPUs (as `taskset -c a,b` starts a program), and the child
// checks the masks of its threads. The child finds the CPUs it was started on in an environment
// variable of the test's, as "a,b".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The CPUs of the mask of thread `tid` (0: the calling thread).
std::vector<int> cpusOf(pid_t tid);

// The ids of the process's threads, as /proc/self/task lists them.
std::vector<std::string> processThreadIds();

// The CPUs the parent named in the environment variable `variable`; empty where it is not set
// (the test does not run as a child).
std::vector<int> cpusGivenToChild(const char* variable);

struct ChildTestRun {
    int status = 0;      // as waitpid gives it
    std::string output;  // what the child printed, standard output and error together
};

// Runs the test `filter` ("Suite.DISABLED_Child") of this program, named `program` in its
// arguments, in a child process started on `cpus` with `variable` naming them, and waits for it
// (the caller checks HasFatalFailure).
void runTestOnCpus(const char* program, const char* filter, const std::vector<int>& cpus, const char* variable,
                   ChildTestRun& run);
