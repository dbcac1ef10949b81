// Deferred release of GPU handles. Owners never free a texture, buffer, frame buffer or
// pipeline themselves: they hand it to the process-wide current deleter (deleteTextureDeferred
// and friends), and the back end frees each deleter's queues once the GPU has finished every
// frame that could still use them. The back end creates three deleters (one per frame slot and
// the current one) and rotates them with its frames through TFrameDeleters.
// Any thread may release; the queues and the current pointer are guarded by locks, so the
// loading thread can release while the render thread rotates. Freeing belongs to the render
// thread.
//
//   deleteTextureDeferred(mTexture);   // freed two frames from now at the latest
//   mTexture = nullptr;
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tthread.h"

struct TTexture;
struct TIndexBuffer;
struct TVertexBuffer;
struct TBuffer;
struct TFbo;
struct TGfxPipeline;
struct TComputePipeline;

class TGPUResourceDeleter {
public:
    enum Queue : int32_t {
        kTextures = 0,
        kIndexBuffers,
        kVertexBuffers,
        kBuffers,
        kFbos,
        kGfxPipelines,
        kComputePipelines,
        kQueueCount
    };

    TGPUResourceDeleter() = default;
    // Frees the queue arrays, not the queued objects.
    virtual ~TGPUResourceDeleter() = default;
    TGPUResourceDeleter(const TGPUResourceDeleter&) = delete;
    TGPUResourceDeleter& operator=(const TGPUResourceDeleter&) = delete;

    // Frees every queued object through the back end and empties the queues; true.
    virtual bool releasePending() = 0;

    void pushTexture(TTexture* texture);
    void pushIndexBuffer(TIndexBuffer* buffer);
    void pushVertexBuffer(TVertexBuffer* buffer);
    void pushBuffer(TBuffer* buffer);
    // Queues the set colour attachments and depth textures on the texture queue, clears those
    // slots and the colour count, then queues the frame buffer itself.
    void pushFbo(TFbo* fbo);
    void pushGfxPipeline(TGfxPipeline* pipeline);
    void pushComputePipeline(TComputePipeline* pipeline);

    int32_t pendingCount(Queue queue) const;
    int32_t pendingTotal() const;

    // The process-wide deleter that releases go to; null when no back end exists.
    static TGPUResourceDeleter* current();
    // Only back ends call it: when they rotate, and with null when they are destroyed.
    static void setCurrent(TGPUResourceDeleter* deleter);

protected:
    struct Queues {
        TArray<void*> items[kQueueCount];
    };
    // Moves every queue into `out` (emptied first) and leaves this deleter's queues empty, so
    // that the objects can be freed outside the lock (freeing a frame buffer releases its
    // textures again, possibly to this very deleter).
    void takePending(Queues& out);

private:
    void push(Queue queue, void* item);

    mutable TMutex mLock;
    Queues mQueues;
};

// The rotation of the deleters with two frames in flight. Slot k holds what was released while
// frame slot k was last recorded; endFrame(k) swaps it with the current deleter, beginFrame(k)
// (after the back end waited for slot k's fence) frees it. Owns the three deleters.
class TFrameDeleters {
public:
    // Takes ownership of the three deleters; `current` becomes the process-wide current one.
    TFrameDeleters(TGPUResourceDeleter* slot0, TGPUResourceDeleter* slot1, TGPUResourceDeleter* current);
    // Clears the process-wide pointer when it is still one of these deleters, then deletes them.
    ~TFrameDeleters();
    TFrameDeleters(const TFrameDeleters&) = delete;
    TFrameDeleters& operator=(const TFrameDeleters&) = delete;

    // At the start of frame slot k, once the GPU has finished the frame last recorded there.
    void beginFrame(int32_t slot);
    // At the end of frame slot k, after its completion signal was recorded.
    void endFrame(int32_t slot);
    // Frees slot `slot`'s queues (waitForGpu, release).
    void releaseSlot(int32_t slot);
    void releaseCurrent();
    void releaseAll();

    TGPUResourceDeleter* slot(int32_t slot) const { return mSlots[slot]; }
    TGPUResourceDeleter* current() const { return mCurrent; }

private:
    TGPUResourceDeleter* mSlots[2];
    TGPUResourceDeleter* mCurrent;
};

// Free release operations: each queues on the current deleter. Null pointers are ignored. With
// no back end alive the release is refused with an ERROR: the object can no longer be freed.
bool deleteTextureDeferred(TTexture* texture);
bool deleteIndexBufferDeferred(TIndexBuffer* buffer);
bool deleteVertexBufferDeferred(TVertexBuffer* buffer);
bool deleteBufferDeferred(TBuffer* buffer);
bool releaseFbo(TFbo* fbo);
// Puts a new target in a slot and queues the one it held for release.
inline void replaceFbo(TFbo*& slot, TFbo* fbo)
{
    releaseFbo(slot);
    slot = fbo;
}
// Takes the pipeline out of its slot (leaving null) and queues it.
bool deleteGfxPipelineDeferred(TGfxPipeline** slot);
bool deleteComputePipelineDeferred(TComputePipeline** slot);

// Owning references: each releases what it points to when destroyed. Move-only.
template <typename T, bool (*Release)(T*)>
class TGpuRef {
public:
    TGpuRef() = default;
    explicit TGpuRef(T* p) : mPtr(p) {}
    ~TGpuRef() { reset(); }
    TGpuRef(const TGpuRef&) = delete;
    TGpuRef& operator=(const TGpuRef&) = delete;
    TGpuRef(TGpuRef&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }
    TGpuRef& operator=(TGpuRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            mPtr = other.mPtr;
            other.mPtr = nullptr;
        }
        return *this;
    }
    // Releases the held object and takes `p`.
    void reset(T* p = nullptr)
    {
        if (mPtr && mPtr != p)
            Release(mPtr);
        mPtr = p;
    }
    T* get() const { return mPtr; }
    T* operator->() const { return mPtr; }
    explicit operator bool() const { return mPtr != nullptr; }

private:
    T* mPtr = nullptr;
};

using TextureRef = TGpuRef<TTexture, deleteTextureDeferred>;
using BufferRef = TGpuRef<TBuffer, deleteBufferDeferred>;
using FramebufferRef = TGpuRef<TFbo, releaseFbo>;
