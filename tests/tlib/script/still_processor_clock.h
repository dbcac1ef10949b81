// A processor clock that stands still while it lives: the scripts' processor-time bound never
// stops a call, so what stops one is what its count charged alone, the same on any machine
// however fast or busy. Tests of counted limits hold one; tests of the time bound drive a clock
// of their own (TLuaScript::setProcessorClock).
#pragma once

#include <cstdint>

#include "tlib/script/tluascript.h"

class StillProcessorClock {
public:
    StillProcessorClock() { TLuaScript::setProcessorClock(&reading); }
    ~StillProcessorClock() { TLuaScript::setProcessorClock(nullptr); }
    StillProcessorClock(const StillProcessorClock&) = delete;
    StillProcessorClock& operator=(const StillProcessorClock&) = delete;

private:
    static uint64_t reading() { return 0; }
};
