/*
 * Returns seconds from the replacement clock when one is set, otherwise from the performance
 * counter.
 */
#include "platform/platform_clock.h"

#include "tlib/base/tthread.h"

namespace {
PlatformClockFunc gClock = nullptr;
}

PlatformClockFunc setPlatformClock(PlatformClockFunc clock)
{
    PlatformClockFunc old = gClock;
    gClock = clock;
    return old;
}

double platformSeconds()
{
    if (gClock)
        return gClock();
    // Dividing as doubles keeps the fraction: 1500 ticks at 1000 per second give 1.5.
    return double(getPerformanceCounter()) / double(getPerformanceFrequency());
}
