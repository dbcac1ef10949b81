// A renderer context for tests: it keeps every resource it is asked for in memory, records the
// textures' descriptions, debug names and initial bytes, logs the binding and draw calls as
// text, and frees released handles through the same frame rotation the real back ends use
// (TFrameDeleters), so code that mirrors data to the GPU, and the deferred release itself, can
// be checked without a GPU. One test thread at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"

class RecordingRenderer : public TRendererContext {
public:
    struct Created {
        TTexture* texture;
        TTextureDesc desc;
        std::string name;
        std::vector<uint8_t> data; // level 0 as handed over; empty without initial data
    };

    RecordingRenderer();
    ~RecordingRenderer() override;

    // Ends the frame being recorded; the GPU is taken to be done with it at once, so what was
    // released during it is freed now.
    void finishFrame();

    std::vector<Created> created;
    std::vector<std::string> destroyed; // debug names of freed handles, in release order
    std::vector<std::string> calls;     // "draw 3 1 0", "setGfxConstants 0 @256", ...
    std::vector<int64_t> updatedBytes;  // the bytes of each updateTexture, in order
    int32_t liveTextures = 0;
    int32_t liveHandles = 0;            // every kind of handle
    bool failCreates = false;           // createTexture answers null
    TFrameDeleters* deleters() { return mDeleters; }

    void resizeOutput(int width, int height, bool fullscreen, int displayIndex) override;
    void beginRender() override;
    int endRender() override;
    void pushDebugGroup(const char*, uint32_t) override {}
    void popDebugGroup() override {}
    void setFbo(TFbo* fbo, int attachment, TFbo* depthFbo) override;
    int readPixels(int, int, int, int, void*) override { return 0; }
    void requestReadback(int, int, int, int) override {}
    const void* getReadback(int*) override { return nullptr; }
    void setScissor(int x0, int y0, int x1, int y1) override;
    void resetScissor() override { log("resetScissor"); }
    void clearTexture(TTexture*, const TColor*) override { log("clearTexture"); }
    void clear(bool colour, bool depth, bool stencil, const TColor* value) override;
    void clearBufferUav(TBuffer*, uint32_t) override {}
    void clearTextureUav(TTexture*, const float[4]) override {}
    void resetRenderState() override;
    void setStencilRef(uint32_t ref) override;
    void setVertexBufferView(const TVertexBufferView* view) override;
    void setIndexBufferView(const TIndexBufferView* view) override;
    void setVertexBuffer(TVertexBuffer* buffer) override;
    void setIndexBuffer(TIndexBuffer* buffer) override;
    void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex) override;
    void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex) override;
    void endBatch() override {}
    TCommandSignature* createCommandSignature(const TIndirectArgsDesc*, uint32_t, TGfxPipeline*) override
    {
        return nullptr;
    }
    void executeIndirect(TCommandSignature*, uint32_t, TBuffer*, uint32_t) override {}
    void dispatch(uint32_t, uint32_t, uint32_t) override {}
    void setLineWidth(float) override {}
    bool present(int syncInterval, uint32_t reserved, uint32_t flags) override;
    TTexture* createTexture(const TTextureDesc* desc, const void* data, const char* name) override;
    void updateTexture(TTexture* texture, uint32_t mip, uint32_t slice, const TTextureRegion* region,
                       const void* data, bool async) override;
    void generateMips(TTexture*) override {}
    TVertexBuffer* createVertexBuffer(const TVertexData* data, const char* name) override;
    bool updateVertexBuffer(TVertexBuffer* buffer, const TVertexData* data, bool async) override;
    TIndexBuffer* createIndexBuffer(const TIndexData* data, const char* name) override;
    bool updateIndexBuffer(TIndexBuffer* buffer, const TIndexData* data, bool async) override;
    TBuffer* createBuffer(const TBufferDesc* desc, const void* data, const char* name) override;
    void updateBuffer(TBuffer*, const void*, uint32_t, uint32_t, bool) override {}
    void copyBuffer(TBuffer*, uint32_t, TBuffer*, uint32_t, uint32_t) override {}
    TFbo* createFbo(const TFboDesc* desc, const char* name) override;
    void blitFbo(TFbo*, TFbo*, int) override {}
    TQueryHeap* createTimestampQueryHeap(uint32_t) override { return nullptr; }
    uint32_t writeTimestamp() override { return 0; }
    uint64_t readTimestamp(int, uint64_t* out) override { return out ? (*out = 0) : 0; }
    uint64_t getTimestampFrequency() override { return 1000000000ull; }
    void allocTransient(TTransientAlloc* out, uint32_t size, uint32_t alignment) override;
    TGfxPipeline* createGfxPipeline(const TGfxPipelineDesc* desc) override;
    TComputePipeline* createComputePipeline(const TComputePipelineDesc*) override { return nullptr; }
    bool setGfxPipeline(TGfxPipeline* pipeline) override;
    bool setComputePipeline(TComputePipeline*) override { return false; }
    void setGfxResources(uint32_t param, const TResourceViewList* views) override;
    void setGfxResourcesWithLayout(uint32_t param, int layout, const TResourceViewList* views) override;
    void setComputeResources(uint32_t, const TResourceViewList*) override {}
    void setComputeResourcesWithLayout(uint32_t, int, const TResourceViewList*) override {}
    bool setGfxConstants(uint32_t param, TBuffer* buffer, uint32_t offset) override;
    bool setComputeConstants(uint32_t, TBuffer*, uint32_t) override { return false; }
    bool waitForGpu() override;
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
    void release() override;

    // Names and frees one queued handle of a queue (the recording deleter calls it).
    void freeHandle(int32_t queue, void* handle);

protected:
    // Threaded-loading back ends take texture uploads from the loading thread too.
    void log(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mLogLock);
        calls.push_back(text);
    }

    std::mutex mLogLock;
    TFrameDeleters* mDeleters = nullptr;
    static constexpr uint32_t kPageSize = 1048576;
    std::vector<TBuffer*> mPages[2];
    uint32_t mTransientOffset[2] = {0, 0};
};
