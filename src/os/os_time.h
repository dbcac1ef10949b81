// Clocks and sleeping: a monotonic high-resolution counter, wall-clock seconds and their local
// text. Plain C-style layer with no engine types; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Monotonic counter in ticks of osPerformanceFrequency() (nanoseconds here).
uint64_t osPerformanceCounter();
uint64_t osPerformanceFrequency();

// Seconds since 1970-01-01 UTC.
int64_t osTimeSeconds();

// Writes the local time of the seconds as "YYYY-MM-DD hh:mm:ss" into out (NUL-terminated).
// False, with out empty, when the time has no local form or the buffer is too small.
bool osFormatLocalTime(int64_t seconds, char* out, size_t outSize);

// Sleeps the calling thread; 0 or less only yields.
void osSleepMs(int milliseconds);
