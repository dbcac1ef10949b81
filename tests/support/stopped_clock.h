// A processor clock that never moves: set as TCostAccount's clock, it leaves the verdict of a
// test to the work units counted, never to the speed of the machine it runs on.
#pragma once

#include <cstdint>

inline uint64_t stoppedClock()
{
    return 0;
}
