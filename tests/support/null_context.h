// A renderer context for CPU benchmarks and fuzz targets: it makes plain handles, hands out transient memory from
// a block per frame slot and does nothing for binding and drawing, so that what a benchmark
// times is the caller's own work. Released handles are freed when their frame slot comes round,
// as with a real back end. One thread.
#pragma once

#include <cstdint>
#include <vector>

#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/gfx/trenderer_context.h"

// Creating a resource here only allocates a plain heap record, and mFrameIndex picks one of two
// frame slots for everything that has a lifetime. beginRender rewinds the slot's transient block,
// allocTransient advances through it, and endRender frees the slot's deferred handles before
// switching to the other one. Memory from allocTransient therefore lasts until its slot begins
// again, two frames later. The nested Deleter turns the queued untyped pointers back into the
// records that the create methods made.
class NullContext : public TRendererContext {
public:
    NullContext() : TRendererContext(TRendererWindow())
    {
        mCaps.constantBufferAlignment = 256;
        // The advertised maximum is the whole block, so a request of that size fits only while
        // nothing else has been allocated in the frame.
        mCaps.frameMemoryAllocMaxSize = kTransientBytes;
        mCaps.maxTextureSize2D = 16384;
        mDeleters = new TFrameDeleters(new Deleter(), new Deleter(), new Deleter());
        for (int i = 0; i < 2; i++) {
            // Both blocks are made once and reused for the life of the context. Their bytes start
            // uninitialised and a rewind does not clear them, so a caller must write before it
            // reads.
            mTransient[i].desc.size = kTransientBytes;
            mTransient[i].mapped = new uint8_t[kTransientBytes];
        }
    }
    ~NullContext() override
    {
        // Handles still queued have to be freed before mDeleters goes, because nothing else here
        // keeps track of them.
        mDeleters->releaseAll();
        delete mDeleters;
        // The two blocks are members, not handles, so they never pass through a deleter queue. The
        // cast gives delete[] the type that the constructor's new[] used.
        for (TBuffer& b : mTransient)
            delete[] static_cast<uint8_t*>(b.mapped);
    }

    void resizeOutput(int, int, bool, int) override {}
    void beginRender() override
    {
        mDeleters->beginFrame(mFrameIndex);
        // Only this slot is rewound, so what the previous frame allocated from the other block
        // stays intact during this one.
        mOffset[mFrameIndex] = 0;
        mInFrame = true;
    }
    int endRender() override
    {
        mDeleters->endFrame(mFrameIndex);
        // The slot can be released as soon as its frame ends, since no GPU reads from it. This
        // must come before the index flips, or the other slot would be released instead.
        mDeleters->releaseSlot(mFrameIndex);
        mFrameIndex = 1 - mFrameIndex;
        mInFrame = false;
        return mFrameIndex;
    }
    void pushDebugGroup(const char*, uint32_t) override {}
    void popDebugGroup() override {}
    void setFbo(TFbo* fbo, int, TFbo*) override { mBoundFbo = fbo; }
    int readPixels(int, int, int, int, void*) override { return 0; }
    void requestReadback(int, int, int, int) override {}
    const void* getReadback(int*) override { return nullptr; }
    void setScissor(int, int, int, int) override {}
    void resetScissor() override {}
    void clearTexture(TTexture*, const TColor*) override {}
    void clear(bool, bool, bool, const TColor*) override {}
    void clearBufferUav(TBuffer*, uint32_t) override {}
    void clearTextureUav(TTexture*, const float[4]) override {}
    void resetRenderState() override {}
    void setStencilRef(uint32_t) override {}
    void setVertexBufferView(const TVertexBufferView*) override {}
    void setIndexBufferView(const TIndexBufferView*) override {}
    void setVertexBuffer(TVertexBuffer*) override {}
    void setIndexBuffer(TIndexBuffer*) override {}
    // Only draw and drawIndexed count, once per call whatever the instance count; executeIndirect
    // and dispatch leave the counter alone.
    void draw(uint32_t, uint32_t, uint32_t) override { draws++; }
    void drawIndexed(uint32_t, uint32_t, uint32_t) override { draws++; }
    void endBatch() override {}
    TCommandSignature* createCommandSignature(const TIndirectArgsDesc*, uint32_t, TGfxPipeline*) override { return nullptr; }
    void executeIndirect(TCommandSignature*, uint32_t, TBuffer*, uint32_t) override {}
    void dispatch(uint32_t, uint32_t, uint32_t) override {}
    void setLineWidth(float) override {}
    bool present(int, uint32_t, uint32_t) override { return true; }
    TTexture* createTexture(const TTextureDesc* desc, const void*, const char*) override
    {
        auto* t = new TTexture();
        deriveTextureDesc(*t, *desc);
        return t;
    }
    void updateTexture(TTexture*, uint32_t, uint32_t, const TTextureRegion*, const void*, bool) override {}
    void generateMips(TTexture*) override {}
    // The data is not read, so the handle holds just the defaults of its type; counts and sizes
    // cannot be taken from it. Index buffers work the same way.
    TVertexBuffer* createVertexBuffer(const TVertexData*, const char*) override { return new TVertexBuffer(); }
    bool updateVertexBuffer(TVertexBuffer*, const TVertexData*, bool) override { return true; }
    TIndexBuffer* createIndexBuffer(const TIndexData*, const char*) override { return new TIndexBuffer(); }
    bool updateIndexBuffer(TIndexBuffer*, const TIndexData*, bool) override { return true; }
    TBuffer* createBuffer(const TBufferDesc* desc, const void*, const char*) override
    {
        auto* b = new TBuffer();
        // Only the description is kept. No memory is allocated behind the buffer and initial data
        // is dropped, unlike the transient blocks, which have real bytes in mapped.
        b->desc = *desc;
        return b;
    }
    void updateBuffer(TBuffer*, const void*, uint32_t, uint32_t, bool) override {}
    void copyBuffer(TBuffer*, uint32_t, TBuffer*, uint32_t, uint32_t) override {}
    TFbo* createFbo(const TFboDesc* desc, const char*) override
    {
        auto* f = new TFbo();
        f->desc = *desc;
        // The count is capped at kMaxColour so that a larger one cannot index past the colour
        // array. Only colour attachments are made; the depth fields of the description are not
        // read.
        for (uint32_t i = 0; i < desc->colourCount && i < uint32_t(TFboDesc::kMaxColour); i++) {
            TTextureDesc t;
            t.width = desc->width;
            t.height = desc->height;
            t.format = desc->colourFormats[i];
            f->colour[i] = createTexture(&t, nullptr, nullptr);
        }
        return f;
    }
    void blitFbo(TFbo*, TFbo*, int) override {}
    TQueryHeap* createTimestampQueryHeap(uint32_t) override { return nullptr; }
    uint32_t writeTimestamp() override { return 0; }
    // The result is zero with or without out, so every interval measured through this context is
    // zero ticks.
    uint64_t readTimestamp(int, uint64_t* out) override { return out ? (*out = 0) : 0; }
    uint64_t getTimestampFrequency() override { return 1000000000ull; }
    void allocTransient(TTransientAlloc* out, uint32_t size, uint32_t alignment) override
    {
        *out = TTransientAlloc();
        const uint32_t a = alignment ? alignment : 1;
        // Rounds up by division, so the alignment need not be a power of two. With the offset at
        // 10 and an alignment of 256, (10 + 255) / 256 * 256 gives 256.
        const uint32_t at = (mOffset[mFrameIndex] + a - 1) / a * a;
        // A refused request leaves the offset as it was and hands back the empty TTransientAlloc,
        // so callers must check for it. A request that ends exactly at the end of the block still
        // fits.
        if (size == 0 || at + size > kTransientBytes)
            return;
        out->buffer = &mTransient[mFrameIndex];
        out->offset = at;
        out->cpu = static_cast<uint8_t*>(out->buffer->mapped) + at;
        mOffset[mFrameIndex] = at + size;
    }
    TGfxPipeline* createGfxPipeline(const TGfxPipelineDesc* desc) override
    {
        auto* p = new TGfxPipeline();
        p->desc = *desc;
        return p;
    }
    // Compute is reported as unavailable: there is no pipeline to get, and setComputePipeline and
    // setComputeConstants both answer false.
    TComputePipeline* createComputePipeline(const TComputePipelineDesc*) override { return nullptr; }
    bool setGfxPipeline(TGfxPipeline* pipeline) override { return pipeline != nullptr; }
    bool setComputePipeline(TComputePipeline*) override { return false; }
    void setGfxResources(uint32_t, const TResourceViewList*) override {}
    void setGfxResourcesWithLayout(uint32_t, int, const TResourceViewList*) override {}
    void setComputeResources(uint32_t, const TResourceViewList*) override {}
    void setComputeResourcesWithLayout(uint32_t, int, const TResourceViewList*) override {}
    bool setGfxConstants(uint32_t, TBuffer* buffer, uint32_t) override { return buffer != nullptr; }
    bool setComputeConstants(uint32_t, TBuffer*, uint32_t) override { return false; }
    bool waitForGpu() override
    {
        // There is no GPU work to wait for, so the deferred handles of all slots can go at once;
        // pointers to them are dead after this call.
        mDeleters->releaseAll();
        return true;
    }
    void transitionTexture(TTexture*, uint32_t, uint64_t) override {}
    void transitionVertexBuffer(TVertexBuffer*, uint32_t) override {}
    void transitionIndexBuffer(TIndexBuffer*, uint32_t) override {}
    void transitionBuffer(TBuffer*, uint32_t) override {}
    void uavBarrier(TBuffer*) override {}
    bool acquireContext() override { return true; }
    void releaseContext() override {}
    void flush() override {}
    void suspend() override {}
    void resume() override {}
    void onFocusRestored() override {}
    bool getVideoMemoryInfo(uint64_t*, uint64_t*) override { return false; }
    bool init(const TRendererSettings*) override { return true; }
    // Teardown is left to the destructor, so the deleters and transient blocks are still there
    // after this call.
    void release() override {}

    int64_t draws = 0;

private:
    static constexpr uint32_t kTransientBytes = 4u << 20;

    class Deleter : public TGPUResourceDeleter {
    public:
        bool releasePending() override
        {
            Queues taken;
            takePending(taken);
            // The queue index is the only record of what a void pointer really is, so each queue
            // needs the cast that matches its create method.
            for (void* p : taken.items[kTextures])
                delete static_cast<TTexture*>(p);
            for (void* p : taken.items[kIndexBuffers])
                delete static_cast<TIndexBuffer*>(p);
            for (void* p : taken.items[kVertexBuffers])
                delete static_cast<TVertexBuffer*>(p);
            for (void* p : taken.items[kBuffers])
                delete static_cast<TBuffer*>(p);
            for (void* p : taken.items[kFbos])
                delete static_cast<TFbo*>(p);
            for (void* p : taken.items[kGfxPipelines])
                delete static_cast<TGfxPipeline*>(p);
            return true;
        }
    };

    TFrameDeleters* mDeleters = nullptr;
    TBuffer mTransient[2];
    uint32_t mOffset[2] = {0, 0};
};
