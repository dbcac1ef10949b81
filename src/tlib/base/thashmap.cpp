// The out-of-line part of THashMap: its one log message and the seeds of seeded maps.
#include "tlib/base/thashmap.h"

#include <atomic>
#include <cstdlib>
#include <random>

#include "tlib/base/tlog.h"

void hashMapLongProbeWarning()
{
    TLog::print(LOG_WARNING, "Warning: more than 100 jumps");
}

uint64_t hashMapNewSeed()
{
    // One draw from the system's random source per process; each map then takes the next value
    // of a Weyl sequence from it, stirred, so that no two maps share a seed.
    // A run that must repeat itself exactly (the fuzz step of CI) fixes the draw with
    // SKV_HASH_SEED; the environment is the player's own, so this opens nothing to a file.
    static const uint64_t base = [] {
        if (const char* fixed = getenv("SKV_HASH_SEED"); fixed && *fixed)
            return uint64_t(strtoull(fixed, nullptr, 0)) ^ 0x243F6A8885A308D3ull;
        std::random_device device;
        return (uint64_t(device()) << 32) ^ uint64_t(device()) ^ 0x243F6A8885A308D3ull;
    }();
    static std::atomic<uint64_t> counter{0};
    uint64_t z = base + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
