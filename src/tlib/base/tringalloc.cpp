// TRingBufferAllocator offset arithmetic and its fence FIFO.
#include "tlib/base/tringalloc.h"

#include <new>
#include <utility>

#include "tlib/base/tmem/tmem.h"

TRingBufferAllocator::TRingBufferAllocator(uint64_t size) : mSize(size) {}

TRingBufferAllocator::TRingBufferAllocator(TRingBufferAllocator&& other) noexcept
    : mSize(other.mSize), mTail(other.mTail), mHead(other.mHead), mFull(other.mFull), mFirst(other.mFirst),
      mLast(other.mLast), mFenceCount(other.mFenceCount) {
    // The fence nodes change owner here; if both objects kept them, each destructor would free the
    // same list.
    other.mFirst = other.mLast = nullptr;
    other.mFenceCount = 0;
}

TRingBufferAllocator& TRingBufferAllocator::operator=(TRingBufferAllocator&& other) noexcept {
    if (this != &other) {
        clearFences();
        mSize = other.mSize;
        mTail = other.mTail;
        mHead = other.mHead;
        mFull = other.mFull;
        mFirst = other.mFirst;
        mLast = other.mLast;
        mFenceCount = other.mFenceCount;
        other.mFirst = other.mLast = nullptr;
        other.mFenceCount = 0;
    }
    return *this;
}

TRingBufferAllocator::~TRingBufferAllocator() { clearFences(); }

bool TRingBufferAllocator::allocate(uint64_t length, uint64_t alignment, uint64_t& offset) {
    if (length == 0 || length > mSize || mFull)
        return false;
    // Rounded up in 64 bits: near the top of a 32-bit space a 32-bit sum would wrap to a small
    // start inside ranges still in use.
    uint64_t start = mHead;
    if (alignment != 0)
        start = (mHead + alignment - 1) / alignment * alignment;
    // With size 1024, tail 256 and head 900, 200 bytes aligned to 256 round up to 1024, where no
    // room is left. They fit before the tail, so the range starts at 0 and head becomes 200.
    uint64_t p;
    if (mTail <= mHead) {
        if (start <= mSize && mSize - start >= length)
            p = start;
        else if (mTail > 0 && length <= mTail)
            p = 0;  // wrap; the bytes from head to the end stay unused until the tail passes them
        else
            return false;
    } else {
        if (start <= mTail && mTail - start >= length)
            p = start;
        else
            return false;
    }
    // A range that ends exactly at mSize puts head back at 0. Equal head and tail mean either
    // empty or full; right after an allocation they mean full, and mFull keeps the two apart.
    mHead = (p + length) % mSize;
    mFull = mHead == mTail;
    offset = p;
    return true;
}

void TRingBufferAllocator::pushFence(uint64_t fenceValue) {
    FenceNode* node = static_cast<FenceNode*>(TAllocFunc(sizeof(FenceNode)));
    new (node) FenceNode{{fenceValue, mHead}, nullptr};
    if (mLast)
        mLast->next = node;
    else
        mFirst = node;
    mLast = node;
    ++mFenceCount;
}

void TRingBufferAllocator::release(uint64_t completedValue) {
    // The walk stops at the first fence above completedValue, so fences have to be pushed with
    // rising values; a smaller one queued behind a larger one waits for it.
    while (mFirst && mFirst->fence.fenceValue <= completedValue) {
        FenceNode* node = mFirst;
        mFirst = node->next;
        if (!mFirst)
            mLast = nullptr;
        --mFenceCount;
        mTail = node->fence.head;
        mFull = false;
        TFreeFunc(node);
    }
    // An empty ring starts over at 0 so that the next range can use the whole space. With head and
    // tail both left at 60 of 100, a request for 80 would fit on neither side.
    if (mHead == mTail && !mFull)
        mHead = mTail = 0;
}

uint64_t TRingBufferAllocator::freeContiguous() const {
    if (mFull)
        return 0;
    if (mTail > mHead)
        return mTail - mHead;
    return mSize - mHead;
}

void TRingBufferAllocator::clearFences() {
    while (mFirst) {
        FenceNode* node = mFirst;
        mFirst = node->next;
        TFreeFunc(node);
    }
    mLast = nullptr;
    mFenceCount = 0;
}
