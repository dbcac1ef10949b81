// The clock behind the platform services' waiting: the Steam workshop's once-a-second pace, the
// PROS login retry every 30 s, the PROS subscription pace and the shutdown deadline. Monotonic
// seconds by default; tests put in a clock of their own to step through minutes of waiting
// without sleeping. Set and read on the main thread.
//
//   PlatformTimer timer;                       // starts now
//   if (timer.elapsedSeconds() >= 30.0) { timer.restart(); ... }
#pragma once

// Seconds on some monotonic scale; only differences matter.
using PlatformClockFunc = double (*)();

// Replaces the clock; null puts back the monotonic one. Returns the previous function (null when
// it was the monotonic one).
PlatformClockFunc setPlatformClock(PlatformClockFunc clock);
double platformSeconds();

class PlatformTimer {
public:
    PlatformTimer() : m_start(platformSeconds()) {}
    void restart() { m_start = platformSeconds(); }
    double elapsedSeconds() const { return platformSeconds() - m_start; }

private:
    double m_start;
};
