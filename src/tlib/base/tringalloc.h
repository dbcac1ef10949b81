// TRingBufferAllocator: hands out ranges of a fixed-size space (bytes of an upload buffer, slots
// of a descriptor heap) in ring order and takes them back in bulk when the GPU reports a fence
// value complete. It holds no memory of its own, only offsets. Owned by one renderer object and
// used from the thread that records its frames; not locked.
//
//   uint64_t offset;
//   if (ring.allocate(bytes, 256, offset)) copyInto(buffer + offset);
//   ring.pushFence(frameFence);            // when the frame is submitted
//   ring.release(gpuCompletedFence);       // at the start of a later frame
#pragma once

#include <cstdint>

struct RingFence {
    uint64_t fenceValue;
    // The allocator's head when the fence was pushed: everything before it belongs to that work.
    uint64_t head;
};

class TRingBufferAllocator {
public:
    explicit TRingBufferAllocator(uint64_t size);
    TRingBufferAllocator(TRingBufferAllocator&& other) noexcept;
    TRingBufferAllocator& operator=(TRingBufferAllocator&& other) noexcept;
    TRingBufferAllocator(const TRingBufferAllocator&) = delete;
    TRingBufferAllocator& operator=(const TRingBufferAllocator&) = delete;
    ~TRingBufferAllocator();

    // A range of `length` starting at a multiple of `alignment` (a power of two; 0 for none).
    // False, with nothing changed, when there is no room; a range never overlaps one in use.
    bool allocate(uint64_t length, uint64_t alignment, uint64_t& offset);
    // Closes the ranges allocated so far under `fenceValue`.
    void pushFence(uint64_t fenceValue);
    // Frees, in push order, the ranges of every fence up to `completedValue`.
    void release(uint64_t completedValue);
    // What can be allocated at the head without wrapping.
    uint64_t freeContiguous() const;
    // Forgets every pushed fence without freeing their ranges.
    void clearFences();

    uint64_t size() const { return mSize; }
    uint64_t tail() const { return mTail; }
    uint64_t head() const { return mHead; }
    bool isFull() const { return mFull; }
    int32_t fenceCount() const { return mFenceCount; }

private:
    struct FenceNode {
        RingFence fence;
        FenceNode* next;
    };

    uint64_t mSize = 0;
    uint64_t mTail = 0;
    uint64_t mHead = 0;
    bool mFull = false;
    FenceNode* mFirst = nullptr;
    FenceNode* mLast = nullptr;
    int32_t mFenceCount = 0;
};
