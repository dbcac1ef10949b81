/*
 * Lays out the arena and resizes blocks. The constructor places the class regions end to end and
 * threads a free list through each, which the inline alloc and free then pop and push. The
 * destructor releases the arena whole, but no fallback blocks still held from the system heap.
 */
#include "tlib/script/tpoolallocator.h"

#include <cstdlib>
#include <cstring>

TPoolConfig TPoolConfig::luaScript()
{
    TPoolConfig config;
    config.classCount = 4;
    const int sizes[4] = {16, 32, 48, 64};
    const int counts[4] = {64, 1024, 1024, 512};
    for (int i = 0; i < 4; i++) {
        config.blockSize[i] = sizes[i];
        config.blockCount[i] = counts[i];
    }
    return config;
}

TPoolAllocator::TPoolAllocator(const TPoolConfig& config)
{
    mClassCount = config.classCount < 0 ? 0
                  : config.classCount > TPoolConfig::kMaxClasses ? TPoolConfig::kMaxClasses
                                                                  : config.classCount;
    memset(mClassOfSize, -1, sizeof(mClassOfSize));
    int lower = 0;
    int offset = 0;
    for (int c = 0; c < mClassCount; c++) {
        mBlockSize[c] = config.blockSize[c];
        mBlockCount[c] = config.blockCount[c];
        // A free block keeps the next free index in its first four bytes.
        if (mBlockSize[c] < 4)
            mBlockSize[c] = 4;
        // Sizes 17 to 32 map to the 32-byte class; size 0 keeps its -1.
        for (int s = lower + 1; s <= mBlockSize[c] && s <= kMaxPooledSize; s++)
            mClassOfSize[s] = int8_t(c);
        mRegionOffset[c] = offset;
        // Rounded up because free shifts the product down: at 48 bytes, offset 96 gives block 2,
        // where a rounded-down reciprocal would give 1.
        mReciprocal[c] = ((uint64_t(1) << 32) + uint64_t(mBlockSize[c]) - 1) / uint64_t(mBlockSize[c]);
        offset += mBlockSize[c] * mBlockCount[c];
        lower = mBlockSize[c];
    }
    mArenaStart = offset > 0 ? static_cast<uint8_t*>(malloc(size_t(offset))) : nullptr;
    mArenaEnd = mArenaStart ? mArenaStart + offset : nullptr;
    for (int c = 0; c < mClassCount; c++) {
        if (!mArenaStart || mBlockCount[c] <= 0) {
            mFreeHead[c] = -1;  // without an arena every request falls back
            continue;
        }
        mFreeHead[c] = 0;
        uint8_t* region = mArenaStart + mRegionOffset[c];
        for (int k = 0; k < mBlockCount[c]; k++) {
            const int32_t next = k + 1 < mBlockCount[c] ? k + 1 : -1;
            memcpy(region + size_t(k) * size_t(mBlockSize[c]), &next, sizeof next);
        }
    }
}

TPoolAllocator::~TPoolAllocator()
{
    ::free(mArenaStart);
}

void* TPoolAllocator::realloc(void* p, uint64_t size)
{
    if (!p)
        return alloc(size);
    if (ownsBlock(p)) {
        const int oldSize = blockSizeOf(p);
        if (uint64_t(oldSize) >= size)
            return p;
        void* fresh = alloc(size);
        if (!fresh)
            return nullptr;
        // Copy before free, which overwrites the block's first four bytes with a free-list link.
        memcpy(fresh, p, size_t(oldSize));
        free(p);
        return fresh;
    }
    // A heap block stays on the heap even when shrunk to a pooled size, so the fallback count
    // stands.
    return ::realloc(p, size_t(size));
}
