#include "tlib/gfx/tgpu_deleter.h"

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/tpipeline.h"

namespace {

// Guards the current pointer together with every push through it, so that a release from the
// loading thread lands wholly in one deleter even while the render thread rotates them.
TMutex gCurrentLock;
TGPUResourceDeleter* gCurrent = nullptr;

const char* const kQueueNames[TGPUResourceDeleter::kQueueCount] = {
    "texture", "index buffer", "vertex buffer", "buffer", "frame buffer", "graphics pipeline", "compute pipeline",
};

} // namespace

void TGPUResourceDeleter::push(Queue queue, void* item)
{
    TScopedLock lock(mLock);
    mQueues.items[queue].push(item);
}

void TGPUResourceDeleter::pushTexture(TTexture* texture) { push(kTextures, texture); }
void TGPUResourceDeleter::pushIndexBuffer(TIndexBuffer* buffer) { push(kIndexBuffers, buffer); }
void TGPUResourceDeleter::pushVertexBuffer(TVertexBuffer* buffer) { push(kVertexBuffers, buffer); }
void TGPUResourceDeleter::pushBuffer(TBuffer* buffer) { push(kBuffers, buffer); }
void TGPUResourceDeleter::pushGfxPipeline(TGfxPipeline* pipeline) { push(kGfxPipelines, pipeline); }
void TGPUResourceDeleter::pushComputePipeline(TComputePipeline* pipeline) { push(kComputePipelines, pipeline); }

void TGPUResourceDeleter::pushFbo(TFbo* fbo)
{
    TScopedLock lock(mLock);
    // The textures go first, so the frame buffer is never freed before them.
    for (TTexture*& colour : fbo->colour) {
        if (colour)
            mQueues.items[kTextures].push(colour);
        colour = nullptr;
    }
    if (fbo->depth)
        mQueues.items[kTextures].push(fbo->depth);
    if (fbo->depth2)
        mQueues.items[kTextures].push(fbo->depth2);
    fbo->depth = fbo->depth2 = nullptr;
    fbo->desc.colourCount = 0;
    mQueues.items[kFbos].push(fbo);
}

int32_t TGPUResourceDeleter::pendingCount(Queue queue) const
{
    TScopedLock lock(mLock);
    return mQueues.items[queue].count();
}

int32_t TGPUResourceDeleter::pendingTotal() const
{
    TScopedLock lock(mLock);
    int32_t total = 0;
    for (const TArray<void*>& q : mQueues.items)
        total += q.count();
    return total;
}

void TGPUResourceDeleter::takePending(Queues& out)
{
    for (TArray<void*>& q : out.items)
        q.clear();
    TScopedLock lock(mLock);
    for (int i = 0; i < kQueueCount; i++) {
        // Exchanging keeps both blocks: the queues do not reallocate from frame to frame.
        TArray<void*> taken(std::move(mQueues.items[i]));
        mQueues.items[i] = std::move(out.items[i]);
        out.items[i] = std::move(taken);
    }
}

TGPUResourceDeleter* TGPUResourceDeleter::current()
{
    TScopedLock lock(gCurrentLock);
    return gCurrent;
}

void TGPUResourceDeleter::setCurrent(TGPUResourceDeleter* deleter)
{
    TScopedLock lock(gCurrentLock);
    gCurrent = deleter;
}

// ---- Release operations --------------------------------------------------------------------

namespace {

template <typename Push>
bool releaseThroughCurrent(TGPUResourceDeleter::Queue queue, Push push)
{
    TScopedLock lock(gCurrentLock);
    if (!gCurrent) {
        // Freeing needs the back end that made the object; it is gone, so the object is left.
        TLog::printf(LOG_ERROR, "Release of a GPU %s refused: no render back end exists", kQueueNames[queue]);
        return false;
    }
    push(*gCurrent);
    return true;
}

} // namespace

bool deleteTextureDeferred(TTexture* texture)
{
    if (!texture)
        return false;
    // Read before the queue has it: the render thread may free it at once.
    TCostAccount* account = texture->chargedAccount;
    const int64_t charged = texture->chargedBytes;
    if (!releaseThroughCurrent(TGPUResourceDeleter::kTextures, [&](TGPUResourceDeleter& d) { d.pushTexture(texture); }))
        return false;
    // What a mod's texture holds goes back to its account as its owner gives it up: the back end
    // frees it within the frames in flight.
    if (account)
        account->release(charged);
    return true;
}

bool deleteIndexBufferDeferred(TIndexBuffer* buffer)
{
    if (!buffer)
        return false;
    return releaseThroughCurrent(TGPUResourceDeleter::kIndexBuffers,
                                 [&](TGPUResourceDeleter& d) { d.pushIndexBuffer(buffer); });
}

bool deleteVertexBufferDeferred(TVertexBuffer* buffer)
{
    if (!buffer)
        return false;
    return releaseThroughCurrent(TGPUResourceDeleter::kVertexBuffers,
                                 [&](TGPUResourceDeleter& d) { d.pushVertexBuffer(buffer); });
}

bool deleteBufferDeferred(TBuffer* buffer)
{
    if (!buffer)
        return false;
    return releaseThroughCurrent(TGPUResourceDeleter::kBuffers, [&](TGPUResourceDeleter& d) { d.pushBuffer(buffer); });
}

bool releaseFbo(TFbo* fbo)
{
    if (!fbo)
        return false;
    return releaseThroughCurrent(TGPUResourceDeleter::kFbos, [&](TGPUResourceDeleter& d) { d.pushFbo(fbo); });
}

bool deleteGfxPipelineDeferred(TGfxPipeline** slot)
{
    if (!slot || !*slot)
        return false;
    TGfxPipeline* pipeline = *slot;
    *slot = nullptr;
    return releaseThroughCurrent(TGPUResourceDeleter::kGfxPipelines,
                                 [&](TGPUResourceDeleter& d) { d.pushGfxPipeline(pipeline); });
}

bool deleteComputePipelineDeferred(TComputePipeline** slot)
{
    if (!slot || !*slot)
        return false;
    TComputePipeline* pipeline = *slot;
    *slot = nullptr;
    return releaseThroughCurrent(TGPUResourceDeleter::kComputePipelines,
                                 [&](TGPUResourceDeleter& d) { d.pushComputePipeline(pipeline); });
}

// ---- Rotation -------------------------------------------------------------------------------

TFrameDeleters::TFrameDeleters(TGPUResourceDeleter* slot0, TGPUResourceDeleter* slot1, TGPUResourceDeleter* current)
    : mSlots{slot0, slot1}, mCurrent(current)
{
    TGPUResourceDeleter::setCurrent(mCurrent);
}

TFrameDeleters::~TFrameDeleters()
{
    {
        TScopedLock lock(gCurrentLock);
        if (gCurrent == mCurrent || gCurrent == mSlots[0] || gCurrent == mSlots[1])
            gCurrent = nullptr;
    }
    delete mSlots[0];
    delete mSlots[1];
    delete mCurrent;
}

void TFrameDeleters::beginFrame(int32_t slot)
{
    releaseSlot(slot);
}

void TFrameDeleters::endFrame(int32_t slot)
{
    // Under the lock of the current pointer: a release racing with the swap goes wholly to the
    // old or wholly to the new current deleter.
    TScopedLock lock(gCurrentLock);
    TGPUResourceDeleter* finished = mCurrent;
    mCurrent = mSlots[slot];
    mSlots[slot] = finished;
    gCurrent = mCurrent;
}

void TFrameDeleters::releaseSlot(int32_t slot)
{
    mSlots[slot]->releasePending();
}

void TFrameDeleters::releaseCurrent()
{
    mCurrent->releasePending();
}

void TFrameDeleters::releaseAll()
{
    releaseSlot(0);
    releaseSlot(1);
    releaseCurrent();
    // Freeing frame buffers hands their textures to the current deleter once more.
    releaseCurrent();
}
