// TEmergencyPool: a 1 MB reserve in static storage that serves the engine's allocations while a
// crash report is written, whatever state the heap is in. One process-wide instance; the first
// thread to enter it (the crash thread, through claimEmergencyMemory) owns it and keeps its lock
// until the process ends, so every other thread that reaches it blocks for good.
// Only tmem.cpp and tests use this header; everyone else goes through tmem.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "tlib/base/tthread.h"

class TEmergencyPool {
public:
    static constexpr int kBlockSize = 64;
    static constexpr int kBlockCount = 16384;

    // One per block. Every block of a run carries the run's first and last block index.
    struct Entry {
        int32_t first;
        int32_t last;
        int32_t used;
    };

    TEmergencyPool();

    // The process-wide pool.
    static TEmergencyPool& instance();

    bool isClaimed() const { return owner.load(std::memory_order_acquire) != 0; }
    // Makes the calling thread the owner; any other thread blocks here for good.
    void claim() { enter(); }

    // First fit over the block table; null when no run of free blocks is long enough.
    void* alloc(uint64_t size);
    // Releases the run that starts at `p`; anything else is ignored.
    void free(void* p);
    // Grows in place when the blocks behind the run are free, else moves; shrinking keeps the
    // address and returns the surplus blocks. Null when `p` is not the start of a run or no room.
    void* realloc(void* p, uint64_t size);

    // True when `p` points into the pool's blocks (not necessarily at a run).
    bool contains(const void* p) const;
    // Index of the run start at `p`, or -1 when `p` is not the first block of a used run.
    int runStart(const void* p) const;
    const Entry& entry(int block) const { return table[block]; }
    uint8_t* blockAddress(int block) { return blocks + block * kBlockSize; }

private:
    void enter();
    int findRun(int n) const;
    void markRun(int first, int last);
    void releaseBlocks(int first, int last);

    TMutex mutex;
    std::atomic<uint64_t> owner{0};
    alignas(64) uint8_t blocks[kBlockCount * kBlockSize];
    Entry table[kBlockCount];
};
