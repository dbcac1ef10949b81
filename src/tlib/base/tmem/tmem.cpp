// The memory entry points, the emergency pool and TByteBuffer.
#include "tlib/base/tmem/tmem.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

#include "tlib/base/tfatal.h"
#include "tlib/base/tmem/temergencypool.h"

// ---- the process-wide pool ------------------------------------------------------------------

namespace {

// The pool is built in static storage and never destroyed: once claimed its mutex stays locked
// with other threads waiting on it, so tearing it down at process exit would be unsound.
alignas(TEmergencyPool) unsigned char gPoolStorage[sizeof(TEmergencyPool)];

TEmergencyPool& pool()
{
    return *reinterpret_cast<TEmergencyPool*>(gPoolStorage);
}

// Built before main by static initialisation; until then the zeroed storage reads as unclaimed.
const bool gPoolBuilt = (new (gPoolStorage) TEmergencyPool(), true);

uint64_t blocksFor(uint64_t size)
{
    return size / TEmergencyPool::kBlockSize + (size % TEmergencyPool::kBlockSize != 0 ? 1 : 0);
}

} // namespace

TEmergencyPool& TEmergencyPool::instance()
{
    (void)gPoolBuilt;
    return pool();
}

// ---- TEmergencyPool ------------------------------------------------------------------------

TEmergencyPool::TEmergencyPool()
{
    memset(table, 0, sizeof(table));
}

void TEmergencyPool::enter()
{
    // The lock is taken once and never released: the owner passes freely from then on, every
    // other thread waits here until the process ends.
    uint64_t self = currentThreadId();
    if (owner.load(std::memory_order_acquire) != self) {
        mutex.lock();
        owner.store(self, std::memory_order_release);
    }
}

bool TEmergencyPool::contains(const void* p) const
{
    auto* b = static_cast<const uint8_t*>(p);
    return b >= blocks && b < blocks + sizeof(blocks);
}

int TEmergencyPool::runStart(const void* p) const
{
    if (!contains(p))
        return -1;
    uint64_t offset = static_cast<const uint8_t*>(p) - blocks;
    if (offset % kBlockSize != 0)
        return -1;
    int b = int(offset / kBlockSize);
    if (table[b].used != 1 || table[b].first != b)
        return -1;
    return b;
}

int TEmergencyPool::findRun(int n) const
{
    // First fit. The last block is never the end of a candidate (s < count - n), which keeps
    // the usable length at count - 1 blocks.
    int s = 0;
    while (s < kBlockCount - n) {
        int i = 0;
        while (i < n && table[s + i].used == 0)
            i++;
        if (i == n)
            return s;
        s += i + 1;
    }
    return -1;
}

void TEmergencyPool::markRun(int first, int last)
{
    for (int i = first; i <= last; i++)
        table[i] = Entry{first, last, 1};
}

void TEmergencyPool::releaseBlocks(int first, int last)
{
    for (int i = first; i <= last; i++)
        table[i] = Entry{0, 0, 0};
}

void* TEmergencyPool::alloc(uint64_t size)
{
    enter();
    uint64_t n = blocksFor(size);
    if (n >= uint64_t(kBlockCount))
        return nullptr;
    if (n == 0)
        n = 1;
    int s = findRun(int(n));
    if (s < 0)
        return nullptr;
    markRun(s, s + int(n) - 1);
    return blockAddress(s);
}

void TEmergencyPool::free(void* p)
{
    enter();
    int b = runStart(p);
    if (b >= 0)
        releaseBlocks(b, table[b].last);
}

void* TEmergencyPool::realloc(void* p, uint64_t size)
{
    enter();
    int b = runStart(p);
    if (b < 0)
        return nullptr;
    int last = table[b].last;
    uint64_t n = blocksFor(size);
    if (n == 0) {
        releaseBlocks(b, last);
        return nullptr;
    }
    if (b + n <= uint64_t(kBlockCount)) {
        int newLast = b + int(n) - 1;
        bool roomBehind = true;
        for (int i = last + 1; i <= newLast && roomBehind; i++)
            roomBehind = table[i].used == 0;
        if (roomBehind) {
            // A shrink hands the blocks past the new end back to the pool.
            if (newLast < last)
                releaseBlocks(newLast + 1, last);
            markRun(b, newLast);
            return p;
        }
    }
    void* moved = alloc(size);
    if (!moved)
        return nullptr;
    memcpy(moved, p, uint64_t(last - b + 1) * kBlockSize);
    releaseBlocks(b, last);
    return moved;
}

// ---- entry points ----------------------------------------------------------------------------

// The out-of-memory report does not log: logging could itself need memory.
#define T_OUT_OF_MEMORY(name) reportFatal(__FILE__, name, __LINE__, false, "Cannot allocate memory")

void* TAllocFunc(uint64_t size)
{
    if (size == 0)
        return nullptr;
    TEmergencyPool& p = pool();
    void* block = p.isClaimed() ? p.alloc(size) : malloc(size);
    if (!block)
        T_OUT_OF_MEMORY("TAllocFunc");
    return block;
}

void* TAllocZeroedFunc(uint64_t size)
{
    if (size == 0)
        return nullptr;
    TEmergencyPool& p = pool();
    void* block;
    if (p.isClaimed()) {
        block = p.alloc(size);
        if (block)
            memset(block, 0, size);
    } else {
        block = calloc(1, size);
    }
    if (!block)
        T_OUT_OF_MEMORY("TAllocZeroedFunc");
    return block;
}

void* TAllocAlignedFunc(uint64_t size, uint64_t alignment)
{
    if (size == 0)
        return nullptr;
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size) != 0)
        block = nullptr;
    if (!block)
        T_OUT_OF_MEMORY("TAllocAlignedFunc");
    return block;
}

void* TReallocFunc(void* ptr, uint64_t size)
{
    TEmergencyPool& p = pool();
    if (size == 0) {
        TFreeFunc(ptr);
        return nullptr;
    }
    void* block;
    if (!p.isClaimed()) {
        block = realloc(ptr, size);
    } else if (ptr == nullptr) {
        block = p.alloc(size);
    } else if (!p.contains(ptr)) {
        // A heap block from before the claim: the heap may be the reason we are crashing, so
        // copy its bytes into a fresh run and leave the heap block where it is.
        block = p.alloc(size);
        if (block) {
            uint64_t oldSize = malloc_usable_size(ptr);
            memcpy(block, ptr, oldSize < size ? oldSize : size);
        }
    } else {
        block = p.realloc(ptr, size);
    }
    if (!block)
        T_OUT_OF_MEMORY("TReallocFunc");
    return block;
}

void TFreeFunc(void* ptr)
{
    TEmergencyPool& p = pool();
    if (p.isClaimed())
        p.free(ptr);
    else
        free(ptr);
}

void TFreeAlignedFunc(void* ptr)
{
    free(ptr);
}

void claimEmergencyMemory()
{
    pool().claim();
}

bool isEmergencyMemoryClaimed()
{
    return pool().isClaimed();
}

// ---- TByteBuffer -----------------------------------------------------------------------------

TByteBuffer::TByteBuffer(int32_t initialSize) : size(initialSize)
{
    if (initialSize != 0)
        data = static_cast<uint8_t*>(TAllocFunc(uint64_t(initialSize)));
}

void TByteBuffer::free()
{
    if (data != nullptr && data != inlineStorage) {
        TFreeFunc(data);
        data = nullptr;
        size = 0;
    }
}

void TByteBuffer::reserve(int32_t newSize)
{
    if (size != 0) {
        if (size >= newSize)
            return;
        auto* grown = static_cast<uint8_t*>(TAllocFunc(uint64_t(newSize)));
        memcpy(grown, data, uint64_t(size));
        if (data != inlineStorage)
            TFreeFunc(data);
        data = grown;
        size = newSize;
        return;
    }
    size = newSize;
    if (newSize != 0)
        data = static_cast<uint8_t*>(TAllocFunc(uint64_t(newSize)));
}

void TByteBuffer::zero()
{
    if (data && size > 0)
        memset(data, 0, uint64_t(size));
}
