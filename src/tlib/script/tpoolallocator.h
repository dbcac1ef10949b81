// TPoolAllocator: the fixed-size block pool behind one Lua state. Small requests (up to the
// largest class's block size) pop a block off a per-class free list inside one arena taken
// from the system heap at construction; larger requests, and requests of a class that has run
// dry, fall back to malloc. Each TLuaScript owns one; it has no lock, since a state is used by
// one thread at a time.
//
//   TPoolConfig config = TPoolConfig::luaScript();   // 16/32/48/64-byte classes
//   TPoolAllocator pool(config);
//   void* p = pool.alloc(24);                        // a 32-byte block of the arena
//   p = pool.realloc(p, 40);                         // moves to a 48-byte block
//   pool.free(p);
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

struct TPoolConfig {
    static constexpr int kMaxClasses = 8;

    int classCount = 0;
    int blockSize[kMaxClasses] = {};   // ascending
    int blockCount[kMaxClasses] = {};

    // The configuration of every script state: 64 x 16, 1024 x 32, 1024 x 48 and 512 x 64 bytes.
    static TPoolConfig luaScript();
};

class TPoolAllocator {
public:
    static constexpr int kMaxPooledSize = 128;  // the size table's reach

    explicit TPoolAllocator(const TPoolConfig& config);
    ~TPoolAllocator();
    TPoolAllocator(const TPoolAllocator&) = delete;
    TPoolAllocator& operator=(const TPoolAllocator&) = delete;

    // A block of at least `size` bytes; null only when the system heap refuses a fallback.
    // The arena's pop is inline: it runs on almost every allocation a script makes.
    void* alloc(uint64_t size)
    {
        const int cls = classOfSize(size);
        if (cls >= 0 && mFreeHead[cls] != -1) {
            uint8_t* block = mArenaStart + mRegionOffset[cls] + uint32_t(mFreeHead[cls]) * uint32_t(mBlockSize[cls]);
            int32_t next;
            memcpy(&next, block, sizeof next);
            mFreeHead[cls] = next;
            return block;
        }
        return allocSlow(size, cls);
    }
    // Null does nothing.
    void free(void* p)
    {
        if (!ownsBlock(p)) {
            freeSlow(p);
            return;
        }
        const uint32_t offset = uint32_t(static_cast<uint8_t*>(p) - mArenaStart);
        const int cls = classOfOffset(offset);
        // offset - region is a whole number of blocks, which the reciprocal divides exactly.
        const int32_t index = int32_t((uint64_t(offset - uint32_t(mRegionOffset[cls])) * mReciprocal[cls]) >> 32);
        memcpy(p, &mFreeHead[cls], sizeof(int32_t));
        mFreeHead[cls] = index;
    }
    // Arena blocks stay put while their class still holds `size`; null only when the system
    // heap refuses, the old block then being untouched.
    void* realloc(void* p, uint64_t size);
    // Kept for the pool's callers; prints nothing.
    void printStats() const {}

    bool ownsBlock(const void* p) const { return p >= mArenaStart && p < mArenaEnd; }
    // The class a size maps to, -1 for none (size 0, sizes past the last class, or past 128).
    int classOfSize(uint64_t size) const { return size <= kMaxPooledSize ? mClassOfSize[size] : -1; }
    // The block size of the arena block at p (which must be one).
    int blockSizeOf(const void* p) const { return mBlockSize[classOfBlock(p)]; }

    int fallbackCount() const { return mFallbackCount; }
    int missCount(int cls) const { return mMissCount[cls]; }
    int arenaBytes() const { return int(mArenaEnd - mArenaStart); }

private:
    // The last class whose region starts at or before the offset.
    int classOfOffset(uint32_t offset) const
    {
        int cls = mClassCount - 1;
        while (cls > 0 && uint32_t(mRegionOffset[cls]) > offset)
            cls--;
        return cls;
    }
    int classOfBlock(const void* p) const { return classOfOffset(uint32_t(static_cast<const uint8_t*>(p) - mArenaStart)); }
    void* allocSlow(uint64_t size, int cls)
    {
        if (cls >= 0)
            mMissCount[cls]++;
        void* p = ::malloc(size_t(size));
        if (p)
            mFallbackCount++;
        return p;
    }
    void freeSlow(void* p)
    {
        if (!p)
            return;
        mFallbackCount--;
        ::free(p);
    }

    int mClassCount = 0;
    uint8_t* mArenaStart = nullptr;
    uint8_t* mArenaEnd = nullptr;
    int mRegionOffset[TPoolConfig::kMaxClasses] = {};
    int mBlockSize[TPoolConfig::kMaxClasses] = {};
    int mBlockCount[TPoolConfig::kMaxClasses] = {};
    int mFreeHead[TPoolConfig::kMaxClasses] = {};
    int8_t mClassOfSize[kMaxPooledSize + 1] = {};
    int mFallbackCount = 0;
    int mMissCount[TPoolConfig::kMaxClasses] = {};
    uint64_t mReciprocal[TPoolConfig::kMaxClasses] = {};  // ceil(2^32 / block size)
};
