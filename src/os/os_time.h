// Clocks and sleeping: a monotonic high-resolution counter, wall-clock seconds and their local
// text. Plain C-style layer with no engine types; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Monotonic counter in ticks of osPerformanceFrequency() (nanoseconds here).
uint64_t osPerformanceCounter();
uint64_t osPerformanceFrequency();

// Processor time the calling thread has used, in nanoseconds (the time it ran, not the time it
// waited); 0 when the system cannot say.
uint64_t osThreadProcessorNs();

// A one-shot alarm on the calling thread's processor clock: once the thread has run `ns` more
// nanoseconds, `callback(user)` runs on it in a signal handler (so it may do only what a signal
// handler may). Setting it again replaces the alarm; ns 0 disarms it. One alarm per thread; the
// thread's timer goes when the thread ends. False when the system has no such timer.
bool osSetThreadProcessorAlarm(uint64_t ns, void (*callback)(void*), void* user);

// Seconds since 1970-01-01 UTC.
int64_t osTimeSeconds();

// Writes the local time of the seconds as "YYYY-MM-DD hh:mm:ss" into out (NUL-terminated).
// False, with out empty, when the time has no local form or the buffer is too small.
bool osFormatLocalTime(int64_t seconds, char* out, size_t outSize);

// Sleeps the calling thread; 0 or less only yields.
void osSleepMs(int milliseconds);
