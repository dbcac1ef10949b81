// POSIX clocks behind the OS layer's time interface.
#include "os/os_time.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

uint64_t osPerformanceCounter()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t osPerformanceFrequency() { return 1000000000ull; }

int64_t osTimeSeconds() { return static_cast<int64_t>(time(nullptr)); }

bool osFormatLocalTime(int64_t seconds, char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return false;
    out[0] = 0;
    time_t t = static_cast<time_t>(seconds);
    tm local;
    if (!localtime_r(&t, &local))
        return false;
    if (strftime(out, outSize, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        out[0] = 0;
        return false;
    }
    return true;
}

void osSleepMs(int milliseconds)
{
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // Resume after a signal with the time that was left.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
