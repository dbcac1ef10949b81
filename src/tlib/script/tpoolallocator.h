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
    void* alloc(uint64_t size);
    // Null does nothing.
    void free(void* p);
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
    int classOfBlock(const void* p) const;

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
};
