// The ring-buffer range allocator through a frame cycle of allocations, fences and releases.
#include <gtest/gtest.h>

#include <utility>

#include "tlib/base/tringalloc.h"

namespace {

// Puts a 1,000-unit ring into a state with the given tail and head (tail ≤ head) by allocating
// and releasing through the public interface.
TRingBufferAllocator ringWith(uint64_t tail, uint64_t head) {
    TRingBufferAllocator ring(1000);
    uint64_t off;
    EXPECT_TRUE(ring.allocate(tail, 0, off));
    ring.pushFence(1);
    if (head > tail) {
        EXPECT_TRUE(ring.allocate(head - tail, 0, off));
    }
    ring.pushFence(2);
    ring.release(1);
    EXPECT_EQ(ring.tail(), tail);
    EXPECT_EQ(ring.head(), head);
    return ring;
}

}  // namespace

TEST(RingBufferAllocatorTest, AllocatesFencesAndReleases) {
    TRingBufferAllocator ring(1000);
    EXPECT_EQ(ring.freeContiguous(), 1000u);
    uint64_t off = 77;
    EXPECT_FALSE(ring.allocate(0, 0, off));
    EXPECT_FALSE(ring.allocate(1001, 0, off));
    ASSERT_TRUE(ring.allocate(600, 0, off));
    EXPECT_EQ(off, 0u);
    EXPECT_FALSE(ring.allocate(600, 0, off));  // 400 at the end, nothing before the tail
    EXPECT_EQ(ring.head(), 600u);

    ring.pushFence(10);
    ring.release(9);  // not yet complete
    EXPECT_EQ(ring.tail(), 0u);
    EXPECT_EQ(ring.fenceCount(), 1);
    ring.release(10);
    // Everything released: both ends go back to the start.
    EXPECT_EQ(ring.tail(), 0u);
    EXPECT_EQ(ring.head(), 0u);
    EXPECT_EQ(ring.fenceCount(), 0);
    ASSERT_TRUE(ring.allocate(600, 0, off));
    EXPECT_EQ(off, 0u);
}

TEST(RingBufferAllocatorTest, WrapsAndRespectsAlignmentAgainstTheTail) {
    TRingBufferAllocator ring = ringWith(600, 900);
    uint64_t off;
    ASSERT_TRUE(ring.allocate(200, 0, off));  // only 100 left at the end: wraps to 0
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(ring.head(), 200u);
    EXPECT_EQ(ring.freeContiguous(), 400u);

    EXPECT_FALSE(ring.allocate(100, 512, off));  // 512..612 would cross the tail at 600
    ASSERT_TRUE(ring.allocate(300, 256, off));
    EXPECT_EQ(off, 256u);
    EXPECT_EQ(ring.head(), 556u);

    // head 590, tail 600: the aligned start 768 lies past the tail.
    TRingBufferAllocator tight = ringWith(600, 900);
    ASSERT_TRUE(tight.allocate(590, 0, off));
    EXPECT_EQ(tight.head(), 590u);
    EXPECT_FALSE(tight.allocate(10, 256, off));
    ASSERT_TRUE(tight.allocate(10, 0, off));  // exactly up to the tail: full
    EXPECT_EQ(off, 590u);
    EXPECT_TRUE(tight.isFull());
    EXPECT_EQ(tight.freeContiguous(), 0u);
    EXPECT_FALSE(tight.allocate(1, 0, off));

    // Releasing the fence that covered 600..900 frees the tail end; the ring is no longer full.
    tight.release(2);
    EXPECT_FALSE(tight.isFull());
    EXPECT_EQ(tight.tail(), 900u);
    EXPECT_EQ(tight.freeContiguous(), 300u);
}

TEST(RingBufferAllocatorTest, AllocationEndingAtTheEndWrapsHead) {
    TRingBufferAllocator ring(1000);
    uint64_t off;
    ASSERT_TRUE(ring.allocate(1000, 0, off));
    EXPECT_EQ(ring.head(), 0u);
    EXPECT_TRUE(ring.isFull());
    EXPECT_FALSE(ring.allocate(1, 0, off));
    ring.pushFence(5);
    ring.release(5);
    EXPECT_FALSE(ring.isFull());
    ASSERT_TRUE(ring.allocate(1, 16, off));
    EXPECT_EQ(off, 0u);
}

TEST(RingBufferAllocatorTest, MoveTakesTheFences) {
    TRingBufferAllocator a(100);
    uint64_t off;
    ASSERT_TRUE(a.allocate(40, 0, off));
    a.pushFence(1);
    a.pushFence(2);
    TRingBufferAllocator b(std::move(a));
    EXPECT_EQ(a.fenceCount(), 0);
    EXPECT_EQ(b.fenceCount(), 2);
    EXPECT_EQ(b.head(), 40u);
    b.release(1);
    EXPECT_EQ(b.fenceCount(), 1);
    b.clearFences();
    EXPECT_EQ(b.fenceCount(), 0);
    EXPECT_EQ(b.tail(), 0u);  // clearing does not move the tail
}
