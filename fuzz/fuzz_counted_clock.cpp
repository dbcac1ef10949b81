// Linked into every fuzz program: where SKV_FUZZ_COUNTED_CLOCK is set (`scripts/fuzz check` sets
// it), the scripts' processor clock and the work allowance's count their readings instead of
// reading the thread's processor time, one microsecond a reading. A script or a decode then meets
// its time bound after the same work on any machine at any load, and a run from a fixed seed
// keeps the same inputs everywhere; instruction, work-unit and memory limits still end what runs
// away. The check also gives each input a fiftieth of a file's work allowance in units: the
// hostile seeds (a JPEG of a thousand scans, minutes of silent Ogg) and their mutations then stop
// at the allowance in a fiftieth of the time, through the same refusal, so the fixed count of new
// inputs stays minutes long. The random sequences that start from a clock (a voxel script's at
// each load and run and at Randomize(); the first draw of a thread nobody seeded, as a script's
// random functions make) start from a second counted clock: started from the monotonic counter,
// a voxel script's random boxes and sizes may differ from run to run, and the coverage with them.
// Without the variable (the searching runs) the real clocks, the game's allowance and the alarm
// are fuzzed as the game runs them.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "tlib/base/tcost_account.h"
#include "tlib/base/trandom_clock.h"
#include "tlib/script/tluascript.h"

namespace {

uint64_t countedClock()
{
    static std::atomic<uint64_t> readings{0};
    return (readings.fetch_add(1, std::memory_order_relaxed) + 1) * 1000;
}

uint64_t countedRandomClock()
{
    static std::atomic<uint64_t> readings{0};
    return readings.fetch_add(1, std::memory_order_relaxed) + 1;
}

const bool gCountedClock = [] {
    const char* set = getenv("SKV_FUZZ_COUNTED_CLOCK");
    if (set && *set && *set != '0') {
        TLuaScript::setProcessorClock(&countedClock);
        TCostAccount::setProcessorClock(&countedClock);
        TCostAccount::setWorkAllowance(TCostAccount::kDefaultWorkUnits / 50, 0);
        setRandomClock(&countedRandomClock);
    }
    return true;
}();

}  // namespace
