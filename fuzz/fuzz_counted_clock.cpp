// Linked into every fuzz program: where SKV_FUZZ_COUNTED_CLOCK is set (`scripts/fuzz check` sets
// it), the scripts' processor clock counts its readings instead of reading the thread's
// processor time, one microsecond a reading. A script then meets its time bound after the same
// work on any machine at any load, and a run from a fixed seed keeps the same inputs everywhere;
// its instruction and memory limits still end what runs away. Without the variable (the
// searching runs) the real clock and its alarm are fuzzed as the game runs them.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "tlib/script/tluascript.h"

namespace {

uint64_t countedClock()
{
    static std::atomic<uint64_t> readings{0};
    return (readings.fetch_add(1, std::memory_order_relaxed) + 1) * 1000;
}

const bool gCountedClock = [] {
    const char* set = getenv("SKV_FUZZ_COUNTED_CLOCK");
    if (set && *set && *set != '0')
        TLuaScript::setProcessorClock(&countedClock);
    return true;
}();

}  // namespace
