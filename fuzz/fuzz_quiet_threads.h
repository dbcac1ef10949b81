// Waiting, before the first input, until every thread a target started has gone to sleep.
//
// libFuzzer counts what every thread runs while an input runs. A target that starts a thread
// of the engine (the editor's content search) and goes on at once leaves the thread's start (its
// signal stack, its processor set, the first steps of its body up to its first wait) to run when
// the scheduler lets it: now and then beside the first input, which then counted 29 more edges,
// so runs of the same seed kept other inputs. Started before the inputs and waited for here, the
// thread's start falls outside every input.
#pragma once

#include <cstdio>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "os/os_thread.h"

// The first line of /proc/self/task/<tid>/<file> ("" when it cannot be read).
inline std::string taskFileLine(const char* tid, const char* file)
{
    const std::string path = std::string("/proc/self/task/") + tid + "/" + file;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return std::string();
    char line[512] = {};
    const bool read = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    return read ? std::string(line) : std::string();
}

// A thread's state letter ('S' asleep) followed by where it is in the kernel: its system call,
// the call's arguments, its stack and program counter.
inline std::string threadPlace(const char* tid)
{
    // "tid (name) S ...": the letter after the name's closing parenthesis.
    const std::string stat = taskFileLine(tid, "stat");
    const size_t close = stat.rfind(')');
    const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    return state + taskFileLine(tid, "syscall");
}

// Returns once every other thread has been asleep at the same place in the kernel for three
// looks a millisecond apart; after ten seconds it goes on and says so.
inline void waitUntilOtherThreadsSleep()
{
    const std::string self = std::to_string(osThreadSystemId());
    std::string last;
    int steady = 0;
    for (int look = 0; look < 10000; look++) {
        std::string now;
        bool asleep = true;
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (dirent* e = readdir(tasks)) {
                if (e->d_name[0] == '.' || self == e->d_name)
                    continue;
                const std::string place = threadPlace(e->d_name);
                asleep = asleep && place[0] == 'S';
                now += std::string(e->d_name) + ":" + place + ";";
            }
            closedir(tasks);
        }
        steady = asleep && now == last ? steady + 1 : 0;
        if (steady >= 3)
            return;
        last = now;
        usleep(1000);
    }
    fprintf(stderr, "fuzz: WARNING: a thread of the target did not go to sleep in 10 s; its start may count "
                    "towards the first inputs\n");
}
