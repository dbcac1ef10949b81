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
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

// The state letter of a thread of this process and where it is in the kernel ("" when unreadable).
inline std::string threadPlace(const char* tid)
{
    std::string place;
    for (const char* file : {"stat", "syscall"}) {
        const std::string path = std::string("/proc/self/task/") + tid + "/" + file;
        FILE* f = fopen(path.c_str(), "r");
        if (!f)
            continue;
        char line[512] = {};
        const size_t got = fread(line, 1, sizeof(line) - 1, f);
        fclose(f);
        line[got] = 0;
        if (file[1] == 't') {
            // "tid (name) S ...": the letter after the name's closing parenthesis.
            const char* close = strrchr(line, ')');
            place += close && close[1] == ' ' ? close[2] : '?';
        } else {
            place += line; // the system call, its arguments, stack and program counter
        }
    }
    return place;
}

// Returns once every other thread has been asleep ('S') at the same place in the kernel for
// three looks a millisecond apart; after ten seconds it goes on and says so.
inline void waitUntilOtherThreadsSleep()
{
    const std::string self = std::to_string(long(syscall(SYS_gettid)));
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
                asleep = asleep && !place.empty() && place[0] == 'S';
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
