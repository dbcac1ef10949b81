/*
 * Checks how TPoolAllocator sorts requests into block classes, reuses freed blocks and falls back
 * to the heap, then how TLuaScript::luaAlloc behaves on top of it. The luaScript configuration
 * used here has four classes, with blocks of 16, 32, 48 and 64 bytes; larger requests have no
 * class. The tests tell pool blocks from heap blocks with ownsBlock and follow the fallbacks
 * through the counters.
 */
#include "tlib/script/tpoolallocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tlib/script/tluascript.h"

namespace {

TEST(TPoolAllocatorTest, SizesMapToTheirClasses)
{
    TPoolAllocator pool(TPoolConfig::luaScript());
    EXPECT_EQ(pool.arenaBytes(), 115712);
    // Each limit is paired with the next size up, since a request takes the smallest class that
    // holds it: 16 is class 0, 17 is class 1. Zero has no class.
    const struct {
        uint64_t size;
        int cls;
    } cases[] = {{0, -1}, {1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {48, 2}, {49, 3}, {64, 3}, {65, -1}, {128, -1}, {129, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(pool.classOfSize(c.size), c.cls) << c.size;
}

TEST(TPoolAllocatorTest, ExhaustedClassFallsBackUntilABlockReturns)
{
    TPoolAllocator pool(TPoolConfig::luaScript());
    std::vector<void*> blocks;
    // Takes every block of the 16-byte class, so the next request of that size has to spill.
    for (int i = 0; i < 64; i++) {
        blocks.push_back(pool.alloc(16));
        EXPECT_TRUE(pool.ownsBlock(blocks.back()));
    }
    void* spill = pool.alloc(16);
    EXPECT_FALSE(pool.ownsBlock(spill));
    EXPECT_EQ(pool.missCount(0), 1);
    EXPECT_EQ(pool.fallbackCount(), 1);

    pool.free(blocks[17]);
    void* again = pool.alloc(16);
    EXPECT_EQ(again, blocks[17]);  // the freed block heads its list
    EXPECT_EQ(pool.missCount(0), 1);

    pool.free(spill);
    // fallbackCount follows live spilled blocks and drops when one is freed, while missCount only
    // adds up and still held 1 after the reuse above.
    EXPECT_EQ(pool.fallbackCount(), 0);
    for (void* b : blocks)
        pool.free(b);
}

TEST(TPoolAllocatorTest, LargeRequestsAlwaysGoToTheHeapWithoutAMiss)
{
    TPoolAllocator pool(TPoolConfig::luaScript());
    for (uint64_t size : {65u, 100u, 128u, 4096u}) {
        void* p = pool.alloc(size);
        EXPECT_FALSE(pool.ownsBlock(p)) << size;
        pool.free(p);
    }
    EXPECT_EQ(pool.fallbackCount(), 0);
    // A miss means that a class had run out; a size without a class is not one.
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(pool.missCount(c), 0);
}

TEST(TPoolAllocatorTest, ReallocKeepsABlockThatStillFits)
{
    TPoolAllocator pool(TPoolConfig::luaScript());
    // 20 bytes occupy a 32-byte block, so growing to 32 stays put and 33 needs the 48-byte class.
    void* p = pool.alloc(20);
    EXPECT_EQ(pool.realloc(p, 32), p);
    void* q = pool.realloc(p, 33);
    EXPECT_NE(q, p);
    EXPECT_EQ(pool.blockSizeOf(q), 48);
    pool.free(q);
}

// The state's allocator copies only the old size when it grows, although the old block might
// have held more, and never moves a block when shrinking.
TEST(TLuaAllocTest, GrowsIntoANewBlockAndShrinksInPlace)
{
    TLuaScript lua;
    TPoolAllocator& pool = lua.pool();
    // The Lua state has allocations of its own, so only differences from this value mean anything.
    const int64_t before = lua.heapBytes;

    char* a = static_cast<char*>(TLuaScript::luaAlloc(&lua, nullptr, 0, 20));
    for (int i = 0; i < 20; i++)
        a[i] = char('a' + i);
    char* b = static_cast<char*>(TLuaScript::luaAlloc(&lua, a, 20, 30));
    EXPECT_NE(a, b);
    EXPECT_TRUE(pool.ownsBlock(b));
    EXPECT_EQ(pool.blockSizeOf(b), 32);
    EXPECT_EQ(memcmp(b, "abcdefghijklmnopqrst", 20), 0);

    void* big = TLuaScript::luaAlloc(&lua, nullptr, 0, 100);
    EXPECT_EQ(TLuaScript::luaAlloc(&lua, big, 100, 10), big);
    // The count uses requested sizes, 30 and 10, not the 32-byte block or the 100 bytes first
    // asked for big. The old size passed to each call must therefore match the last request.
    EXPECT_EQ(lua.heapBytes - before, 30 + 10);

    // A new size of zero frees the block and returns null, as Lua's allocator contract demands.
    EXPECT_EQ(TLuaScript::luaAlloc(&lua, b, 30, 0), nullptr);
    EXPECT_EQ(TLuaScript::luaAlloc(&lua, big, 10, 0), nullptr);
    EXPECT_EQ(lua.heapBytes, before);
}

}  // namespace
