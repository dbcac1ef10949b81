// The engine's memory entry points and TByteBuffer, the raw byte block for pixel, voxel, audio
// and script-source bytes. Every engine container allocates through these functions. They sit on
// the runtime heap until the crash thread claims the emergency pool (claimEmergencyMemory); from
// then on TAllocFunc, TReallocFunc and TFreeFunc are served from the pool and every other thread
// that calls them blocks for good. Safe to call from any thread; a failed allocation is fatal.
#pragma once

#include <cstdint>

// Returns null for size 0, otherwise a block of at least `size` bytes; never null otherwise.
void* TAllocFunc(uint64_t size);
// As TAllocFunc, with every byte 0. Fresh memory from the system is zero already and is not
// written again, so a large block costs only the pages that are used.
void* TAllocZeroedFunc(uint64_t size);
// As TAllocFunc, aligned to `alignment` (a power of two). Never uses the emergency pool;
// release with TFreeAlignedFunc.
void* TAllocAlignedFunc(uint64_t size, uint64_t alignment);
// Size 0 frees `p` and returns null; otherwise grows or shrinks the block, keeping its bytes.
void* TReallocFunc(void* p, uint64_t size);
// Null is allowed. Once the pool is claimed, blocks that are not pool runs are ignored.
void TFreeFunc(void* p);
void TFreeAlignedFunc(void* p);

// Claims the emergency pool for the calling thread (the crash thread, before it writes a report).
// There is no way back. A second call from the owner does nothing.
void claimEmergencyMemory();
bool isEmergencyMemoryClaimed();

// A block of raw bytes. The bytes are not initialised. Owned by whoever holds it; not locked.
class TByteBuffer {
public:
    uint8_t* data = nullptr;
    int64_t size = 0;

    TByteBuffer() = default;
    explicit TByteBuffer(int32_t size);
    ~TByteBuffer() { free(); }

    TByteBuffer(const TByteBuffer&) = delete;
    TByteBuffer& operator=(const TByteBuffer&) = delete;

    // Releases a heap block (never the inline storage) and leaves the buffer empty; a buffer
    // still on its inline storage is left as it is.
    void free();
    // Grows to `newSize` bytes keeping the current ones; never shrinks.
    void reserve(int32_t newSize);
    // Sets every byte to 0.
    void zero();

    bool isInline() const { return data != nullptr && data == inlineStorage; }

protected:
    // Used by TInlineByteBuffer: starts on `storage` of `storageSize` bytes, which is never freed.
    TByteBuffer(uint8_t* storage, int64_t storageSize) : data(storage), size(storageSize), inlineStorage(storage) {}

private:
    uint8_t* inlineStorage = nullptr;
};

// TByteBuffer that starts on N bytes of storage inside itself, so small blocks need no heap.
template <int N>
class TInlineByteBuffer : public TByteBuffer {
public:
    TInlineByteBuffer() : TByteBuffer(storage, N) {}

private:
    alignas(16) uint8_t storage[N];
};
