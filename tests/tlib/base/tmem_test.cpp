// The memory entry points, the emergency pool, fatal reports and TByteBuffer.
#include "tlib/base/tmem/tmem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tlib/base/tfatal.h"
#include "tlib/base/tmem/temergencypool.h"

namespace {

constexpr int kBlock = TEmergencyPool::kBlockSize;
constexpr int kBlocks = TEmergencyPool::kBlockCount;

// A fresh pool of our own: the test thread becomes its owner, the process-wide one is untouched.
// Never destroyed (an entered pool keeps its mutex locked for good), but kept reachable.
TEmergencyPool* freshPool()
{
    // The list itself is never destroyed either: its exit-time destructor would destroy locked mutexes.
    static auto* pools = new std::vector<std::unique_ptr<TEmergencyPool>>;
    pools->push_back(std::make_unique<TEmergencyPool>());
    return pools->back().get();
}

int blockOf(TEmergencyPool* pool, void* p)
{
    return int((static_cast<uint8_t*>(p) - pool->blockAddress(0)) / kBlock);
}

// Runs `body` in a forked child (claiming the process-wide pool is permanent); the child exits
// with 0 when every check held, else prints what failed and exits with 1.
#define EXPECT_IN_CHILD(body) EXPECT_EXIT({ body; _exit(0); }, ::testing::ExitedWithCode(0), "")
#define CHILD_CHECK(cond)                                                \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
            _exit(1);                                                    \
        }                                                                \
    } while (0)

} // namespace

// ---- Entry points before the claim -----------------------------------------------------------

TEST(MemoryTest, ZeroSizeAsksForNothing)
{
    EXPECT_EQ(TAllocFunc(0), nullptr);
    EXPECT_EQ(TAllocAlignedFunc(0, 64), nullptr);
    void* p = TAllocFunc(100);
    EXPECT_EQ(TReallocFunc(p, 0), nullptr);  // frees p (a leak or double free shows under ASan)
    TFreeFunc(nullptr);
}

TEST(MemoryTest, AlignedAndReallocatedBlocks)
{
    for (uint64_t alignment : {1u, 16u, 64u, 4096u}) {
        void* p = TAllocAlignedFunc(100, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        TFreeAlignedFunc(p);
    }
    auto* p = static_cast<char*>(TAllocFunc(16));
    memcpy(p, "0123456789abcdef", 16);
    p = static_cast<char*>(TReallocFunc(p, 100000));
    EXPECT_EQ(memcmp(p, "0123456789abcdef", 16), 0);
    TFreeFunc(p);
}

// ---- Fatal reports ---------------------------------------------------------------------------

namespace {
std::string gSunkLine;
int gSinkCalls = 0;
void captureSink(const char* line)
{
    gSunkLine = line;
    gSinkCalls++;
}
} // namespace

TEST(FatalTest, ReportRecordsLastErrorAndLogsOnlyWhenAsked)
{
    TFatalLogSink previous = setFatalLogSink(captureSink);
    gSinkCalls = 0;

    reportError("src/a.cpp", "quiet", 3, false, "no room for %d bytes", 64);
    EXPECT_STREQ(getLastError(), "no room for 64 bytes");
    EXPECT_EQ(gSinkCalls, 0);

    reportError("src/b.cpp", "loud", 17, true, "device %s", "lost");
    EXPECT_STREQ(getLastError(), "device lost");
    EXPECT_EQ(gSinkCalls, 1);
    EXPECT_EQ(gSunkLine, "src/b.cpp(17): in \"loud()\": device lost");

    // The previous message may be an argument of the next one.
    reportError("src/c.cpp", "again", 1, false, "%s, twice", getLastError());
    EXPECT_STREQ(getLastError(), "device lost, twice");

    setFatalLogSink(previous);
}

namespace {
[[noreturn]] void exitingHandler(const char* message)
{
    fprintf(stderr, "handler got <%s>, last error <%s>, sink calls %d\n", message, getLastError(), gSinkCalls);
    _exit(7);
}
} // namespace

TEST(FatalTest, FatalReportHandsOverToTheHandler)
{
    EXPECT_EXIT(
        {
            setFatalHandler(exitingHandler);
            reportFatal(__FILE__, "test", __LINE__, false, "GPU hung, code=%x", 0x887a0006);
        },
        ::testing::ExitedWithCode(7), "handler got <GPU hung, code=887a0006>, last error <GPU hung, code=887a0006>");
    // Without a handler of our own the default one aborts after printing the message.
    EXPECT_DEATH(reportFatal(__FILE__, "test", __LINE__, false, "boom"), "Fatal error: boom");
}

// ---- The pool's block table ------------------------------------------------------------------

TEST(EmergencyPoolTest, RequestsTakeWholeBlocksFirstFit)
{
    TEmergencyPool* pool = freshPool();
    void* a = pool->alloc(64);
    void* b = pool->alloc(1);
    void* c = pool->alloc(65);
    EXPECT_EQ(a, pool->blockAddress(0));
    EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 64);
    EXPECT_EQ(blockOf(pool, c), 2);
    EXPECT_EQ(pool->entry(3).first, 2);
    EXPECT_EQ(pool->entry(3).last, 3);
    EXPECT_EQ(pool->entry(4).used, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);

    // A freed gap is reused by the first request it fits; a larger one skips it.
    pool->free(b);
    EXPECT_EQ(blockOf(pool, pool->alloc(65)), 4);
    EXPECT_EQ(pool->alloc(10), b);
}

TEST(EmergencyPoolTest, LargestRunsAndTheUnusableLastBlock)
{
    TEmergencyPool* pool = freshPool();
    EXPECT_EQ(pool->alloc(uint64_t(kBlocks) * kBlock), nullptr);
    void* all = pool->alloc(uint64_t(kBlocks - 1) * kBlock);
    ASSERT_EQ(all, pool->blockAddress(0));
    EXPECT_EQ(pool->entry(kBlocks - 2).used, 1);
    EXPECT_EQ(pool->entry(kBlocks - 1).used, 0);
    EXPECT_EQ(pool->alloc(1), nullptr);  // the last block never starts a run
    pool->free(all);

    void* first = pool->alloc(1);
    ASSERT_EQ(first, pool->blockAddress(0));
    EXPECT_EQ(pool->alloc(uint64_t(kBlocks - 1) * kBlock), nullptr);
    EXPECT_EQ(blockOf(pool, pool->alloc(uint64_t(kBlocks - 2) * kBlock)), 1);
}

TEST(EmergencyPoolTest, FreeAcceptsOnlyTheStartOfARun)
{
    TEmergencyPool* pool = freshPool();
    auto* run = static_cast<uint8_t*>(pool->alloc(128));
    pool->free(run + 64);   // second block of the run
    pool->free(run + 1);    // not on a block boundary
    int heapValue = 0;
    pool->free(&heapValue); // not in the pool at all
    EXPECT_EQ(pool->entry(0).used, 1);
    EXPECT_EQ(pool->entry(1).used, 1);
    pool->free(run);
    EXPECT_EQ(pool->entry(0).used, 0);
    EXPECT_EQ(pool->entry(1).used, 0);
    EXPECT_EQ(pool->entry(1).last, 0);
}

TEST(EmergencyPoolTest, ReallocGrowsInPlaceMovesOrShrinks)
{
    TEmergencyPool* pool = freshPool();
    auto* a = static_cast<uint8_t*>(pool->alloc(64));
    memset(a, 0xAB, 64);

    // Next block free: the run grows where it is.
    EXPECT_EQ(pool->realloc(a, 128), a);
    EXPECT_EQ(pool->entry(1).first, 0);
    EXPECT_EQ(pool->entry(0).last, 1);

    // Shrinking keeps the address and hands the surplus back.
    EXPECT_EQ(pool->realloc(a, 60), a);
    EXPECT_EQ(pool->entry(1).used, 0);
    EXPECT_EQ(pool->entry(0).last, 0);

    // Next block used: the run moves, with its old 64 bytes, and the old block is freed.
    void* blocker = pool->alloc(1);
    ASSERT_EQ(blockOf(pool, blocker), 1);
    auto* moved = static_cast<uint8_t*>(pool->realloc(a, 100));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(blockOf(pool, moved), 2);
    EXPECT_EQ(moved[0], 0xAB);
    EXPECT_EQ(moved[63], 0xAB);
    EXPECT_EQ(pool->entry(0).used, 0);

    // Anything but the start of a run is refused.
    EXPECT_EQ(pool->realloc(moved + 64, 10), nullptr);
    EXPECT_EQ(pool->realloc(nullptr, 10), nullptr);
}

// ---- The claim (each in a child process: there is no way back) ------------------------------

TEST(EmergencyPoolTest, AfterTheClaimTheEntryPointsUseThePool)
{
    EXPECT_IN_CHILD({
        auto* before = static_cast<char*>(TAllocFunc(40));
        strcpy(before, "allocated before the claim");
        claimEmergencyMemory();
        claimEmergencyMemory();  // the owner passes again without locking
        TEmergencyPool& pool = TEmergencyPool::instance();
        CHILD_CHECK(isEmergencyMemoryClaimed());

        void* p = TAllocFunc(100);
        CHILD_CHECK(pool.runStart(p) >= 0);
        p = TReallocFunc(p, 1000);
        CHILD_CHECK(pool.runStart(p) >= 0);
        TFreeFunc(p);
        CHILD_CHECK(pool.runStart(p) < 0);

        // Frees of heap blocks are ignored: the bytes stay readable.
        TFreeFunc(before);
        CHILD_CHECK(strcmp(before, "allocated before the claim") == 0);

        // Aligned blocks keep coming from the heap.
        void* aligned = TAllocAlignedFunc(256, 64);
        CHILD_CHECK(!pool.contains(aligned));
        TFreeAlignedFunc(aligned);
    });
}

TEST(EmergencyPoolTest, ReallocOfNonPoolBlocksAfterTheClaimGetsAFreshRun)
{
    // Reallocating null or a block from before the claim must not become a fatal error inside
    // the crash thread.
    EXPECT_IN_CHILD({
        auto* before = static_cast<char*>(TAllocFunc(300));
        for (int i = 0; i < 300; i++)
            before[i] = char(i);
        claimEmergencyMemory();
        TEmergencyPool& pool = TEmergencyPool::instance();

        void* fresh = TReallocFunc(nullptr, 50);
        CHILD_CHECK(pool.runStart(fresh) >= 0);

        auto* grown = static_cast<char*>(TReallocFunc(before, 1000));
        CHILD_CHECK(pool.runStart(grown) >= 0);
        for (int i = 0; i < 300; i++)
            CHILD_CHECK(grown[i] == char(i));

        // The heap block stays where it was; shrinking it copies no more than the new size.
        auto* shrunk = static_cast<char*>(TReallocFunc(before, 10));
        CHILD_CHECK(pool.runStart(shrunk) >= 0);
        CHILD_CHECK(shrunk[9] == char(9));
    });
}

TEST(EmergencyPoolTest, AnExhaustedPoolIsFatalWithoutLogging)
{
    EXPECT_EXIT(
        {
            setFatalHandler(exitingHandler);
            setFatalLogSink(captureSink);
            gSinkCalls = 0;
            claimEmergencyMemory();
            TAllocFunc(uint64_t(kBlocks) * kBlock);
        },
        ::testing::ExitedWithCode(7), "handler got <Cannot allocate memory>.*sink calls 0");
}

TEST(EmergencyPoolTest, OtherThreadsBlockForGoodAfterTheClaim)
{
    EXPECT_IN_CHILD({
        claimEmergencyMemory();
        std::atomic<int> returned{0};
        std::atomic<bool> started{false};
        std::thread other([&] {
            started = true;
            void* p = TAllocFunc(16);
            returned = 1;
            (void)p;
        });
        other.detach();
        while (!started)
            usleep(1000);
        // However long we wait, the other thread stays inside TAllocFunc; the owner goes on.
        usleep(200 * 1000);
        CHILD_CHECK(returned == 0);
        CHILD_CHECK(TAllocFunc(16) != nullptr);
    });
}

// ---- TByteBuffer -----------------------------------------------------------------------------

TEST(ByteBufferTest, ReserveGrowsAndNeverShrinks)
{
    TByteBuffer empty(0);
    EXPECT_EQ(empty.data, nullptr);
    empty.reserve(32);
    EXPECT_NE(empty.data, nullptr);
    EXPECT_EQ(empty.size, 32);

    TByteBuffer buf(4);
    memcpy(buf.data, "abcd", 4);
    uint8_t* before = buf.data;
    buf.reserve(2);
    EXPECT_EQ(buf.data, before);
    EXPECT_EQ(buf.size, 4);
    buf.reserve(1000);
    EXPECT_EQ(buf.size, 1000);
    EXPECT_EQ(memcmp(buf.data, "abcd", 4), 0);
    buf.zero();
    EXPECT_EQ(buf.data[999], 0);
    buf.free();
    EXPECT_EQ(buf.data, nullptr);
    EXPECT_EQ(buf.size, 0);
}

TEST(ByteBufferTest, InlineStorageIsNeverFreed)
{
    TInlineByteBuffer<16> buf;
    EXPECT_TRUE(buf.isInline());
    EXPECT_EQ(buf.size, 16);
    memcpy(buf.data, "0123456789abcdef", 16);
    buf.free();  // still inline: nothing changes
    EXPECT_TRUE(buf.isInline());
    buf.reserve(64);
    EXPECT_FALSE(buf.isInline());
    EXPECT_EQ(memcmp(buf.data, "0123456789abcdef", 16), 0);
}
