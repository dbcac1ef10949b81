// Waiting for another thread without timing it: polls a condition until it holds. The limit
// only catches a hang: it counts polls rather than reading a clock, so a machine with every core
// busy, whose sleeps run long, only waits longer before calling it a hang.
#pragma once

#include <cstdint>

#include "tlib/base/tthread.h"

// True as soon as `done()` holds; false once about `limitSeconds` of 2 ms polls have passed
// without it.
template <class Done>
bool eventually(Done done, double limitSeconds = 60.0)
{
    const int64_t polls = static_cast<int64_t>(limitSeconds * 500.0) + 1;
    for (int64_t i = 0; i < polls; i++) {
        if (done())
            return true;
        sleepMs(2);
    }
    return done();
}
