// TRendererOpenGL: the OpenGL implementation of the renderer context. It runs on a 3.3-core
// context (4.5 features required: buffer storage, direct-state blits, debug output) made by the
// OS layer on the game window, or headless on EGL with an offscreen back buffer, and emulates
// the Direct3D 12-shaped interface: pipelines carry their fixed-function state and are applied
// with filtering against the bound one, descriptor tables become texture units and uniform
// ranges, constants come from persistently mapped 1 MB transient pages, frames are fenced by
// timestamp queries, and released objects wait in per-slot deleters.
// Made by createRendererContext and owned by the game object; everything but resource creation
// belongs to the constructing (render) thread. One other thread may create resources while it
// holds the spare shared context (acquireContext / flush / releaseContext).
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tthread.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_context.h"

namespace os {
struct GlContext;
}
class TShaderCode;

// ---- Handles ---------------------------------------------------------------------------------

struct TTextureOpenGL : TTexture {
    uint32_t name = 0;
};

struct TBufferOpenGL : TBuffer {
    uint32_t name = 0;
};

struct TVertexBufferOpenGL : TVertexBuffer {
    uint32_t name = 0;
};

struct TIndexBufferOpenGL : TIndexBuffer {
    uint32_t name = 0;
};

struct TFboOpenGL : TFbo {
    uint32_t name = 0;
};

struct TGfxPipelineOpenGL : TGfxPipeline {
    struct Attribute {
        int32_t semantic = 0;
        int32_t semanticIndex = 0;
        int32_t location = -1;  // -1: the program does not use it
        int32_t count = 0;
        int32_t type = 0;
        int32_t offset = 0;
    };
    static constexpr int kBlockSlots = 16;
    uint32_t mProgram = 0;
    TArray<Attribute> mAttributes;
    // Bytes of the uniform block at each binding point (0: none). Constant ranges are bound
    // no larger than the block that reads them: drivers may copy whatever range is bound.
    uint32_t mBlockSizes[kBlockSlots] = {};
};

class TSamplerOpenGL : public TSampler {
public:
    uint32_t name = 0;
};

class TQueryHeapOpenGL : public TQueryHeap {
public:
    ~TQueryHeapOpenGL() override;
    uint32_t mCapacity = 0;
    uint32_t mBlockSize = 0;
    uint32_t mNextIndex = 0;
    TArray<uint32_t*> mBlocks;  // 3 × mBlockSize query names each
    uint32_t mFrameCount = 2;
    uint32_t mFrameSet = 0;
};

// Frees queued objects through OpenGL.
class TGPUResourceDeleterOpenGL : public TGPUResourceDeleter {
public:
    bool releasePending() override;

private:
    Queues mTaken;
};

// The rendering contexts of the process: the render thread's and the spare ones that other
// threads borrow, with the borrowers by thread id.
struct TOpenGLContext {
    os::GlContext* mMainContext = nullptr;
    TInlineArray<os::GlContext*, 1> mSpareContexts;
    THashMap<uint64_t, os::GlContext*> mThreadContexts;
    TMutex mLock;
};

// The swap interval handed to the window: set only when the requested value changes; -1
// (adaptive) falls back to 1 where the driver refuses it.
struct TSwapIntervalControl {
    static constexpr int32_t kNone = 2147483647;
    int32_t requested = kNone;
    // Calls set for a changed request; set returns false when the driver refuses the value.
    void apply(int32_t syncInterval, bool (*set)(int));
};

class TRendererOpenGL : public TRendererContext {
public:
    static constexpr uint32_t kTransientPageSize = 1048576;
    static constexpr int kSamplerCount = 11;

    struct FrameContext {
        uint32_t mEndQuery = 0;
        bool mEndQueryPending = false;
        TArray<TBufferOpenGL*> mTransientPages;
        uint32_t mTransientOffset = 0;
    };

    // What binding i of the eight pipeline parameters holds.
    struct ParamBinding {
        int32_t kind = 0;  // 0 nothing, 1 descriptor table, 2 constants
        int32_t layout = 0;
        TBuffer* buffer = nullptr;
        int32_t firstView = 0;
        int32_t countOrOffset = 0;
        uint32_t shaderRegister = 0;
    };

    explicit TRendererOpenGL(const TRendererWindow& window);
    ~TRendererOpenGL() override;

    void resizeOutput(int width, int height, bool fullscreen, int displayIndex) override;
    void beginRender() override;
    int endRender() override;
    void pushDebugGroup(const char* name, uint32_t id) override;
    void popDebugGroup() override;
    void setFbo(TFbo* fbo, int attachment, TFbo* depthFbo) override;
    int readPixels(int x, int y, int w, int h, void* out) override;
    void requestReadback(int x, int y, int w, int h) override {}
    const void* getReadback(int* outSize) override { return nullptr; }
    void setScissor(int x0, int y0, int x1, int y1) override;
    void resetScissor() override;
    void clearTexture(TTexture* texture, const TColor* colour) override;
    void clear(bool colour, bool depth, bool stencil, const TColor* value) override;
    void clearBufferUav(TBuffer* buffer, uint32_t value) override {}
    void clearTextureUav(TTexture* texture, const float value[4]) override {}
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
    void setLineWidth(float width) override;
    bool present(int syncInterval, uint32_t reserved, uint32_t flags) override;
    TTexture* createTexture(const TTextureDesc* desc, const void* data, const char* name) override;
    void updateTexture(TTexture* texture, uint32_t mip, uint32_t slice, const TTextureRegion* region,
                       const void* data, bool async) override;
    void generateMips(TTexture* texture) override;
    TVertexBuffer* createVertexBuffer(const TVertexData* data, const char* name) override;
    bool updateVertexBuffer(TVertexBuffer* buffer, const TVertexData* data, bool async) override;
    TIndexBuffer* createIndexBuffer(const TIndexData* data, const char* name) override;
    bool updateIndexBuffer(TIndexBuffer* buffer, const TIndexData* data, bool async) override;
    TBuffer* createBuffer(const TBufferDesc* desc, const void* data, const char* name) override;
    void updateBuffer(TBuffer* buffer, const void* data, uint32_t size, uint32_t offset, bool async) override;
    void copyBuffer(TBuffer*, uint32_t, TBuffer*, uint32_t, uint32_t) override {}
    TFbo* createFbo(const TFboDesc* desc, const char* name) override;
    void blitFbo(TFbo* dst, TFbo* src, int srcAttachment) override;
    TQueryHeap* createTimestampQueryHeap(uint32_t count) override;
    uint32_t writeTimestamp() override;
    uint64_t readTimestamp(int index, uint64_t* out) override;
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
    bool acquireContext() override;
    void releaseContext() override;
    void flush() override;
    void suspend() override {}
    void resume() override {}
    void onFocusRestored() override {}
    bool getVideoMemoryInfo(uint64_t*, uint64_t*) override { return false; }
    bool init(const TRendererSettings* settings) override;
    void release() override;

    // ---- For tests, tools and the frame's owner --------------------------------------------
    const FrameContext& getFrameContext(int slot) const { return mFrameContexts[slot]; }
    TFrameDeleters* getFrameDeleters() const { return mDeleters; }
    TGfxPipeline* getBoundPipeline() const { return mBoundPipeline; }
    uint32_t getSamplerName(int preset) const;
    // The framebuffer that stands for the back buffer: 0 on a window, the offscreen one headless.
    uint32_t getBackBufferName() const { return mBackFramebuffer; }

private:
    friend class TGPUResourceDeleterOpenGL;

    bool createOpenGLContext(bool debug);
    void destroyOpenGLContext();
    bool checkRequiredFeatures();
    bool makeOffscreenBackBuffer(int width, int height);
    void freeOffscreenBackBuffer();
    void logOpenGLInfo();
    void createSamplers();
    void deleteSamplers();
    void waitFrameQuery(FrameContext& frame);
    TBufferOpenGL* makeBuffer(const TBufferDesc& desc, const void* data, const char* name);
    uint32_t boundFramebufferName() const;
    uint32_t uploadTarget(uint32_t target) const;
    void restoreArrayBinding(uint32_t target);
    void applyTable(uint32_t param);
    void applyConstants(uint32_t param, uint32_t shaderRegister);
    // Sets the fixed-function state that differs from the bound pipeline's; the first GL error.
    uint32_t applyState(const TGfxPipelineOpenGL& next);
    void setupAttributes();
    bool buildProgram(TShaderCode& code, const TString& label, uint32_t& program);
    TString checkDeclarations(uint32_t program, const TShaderCode& code) const;

    FrameContext mFrameContexts[2];
    TFrameDeleters* mDeleters = nullptr;
    uint64_t mRenderThreadId = 0;
    TArray<TTexture*> mPendingResident;
    TMutex mPendingResidentLock;
    uint32_t mBoundColourFormats[8] = {};
    uint32_t mBoundDepthFormat = 0;
    uint32_t mVertexArray = 0;
    uint32_t mBoundArrayBuffer = 0;
    uint32_t clearFbo = 0;
    uint32_t partialFbo = 0;
    TGfxPipeline* mBoundPipeline = nullptr;
    ParamBinding mParamBindings[kMaxPipelineParameters];
    uint8_t mAppliedParams = 0;
    TArray<TResourceView> mRecordedViews;
    bool mAttributesDirty = false;
    uint32_t mEnabledAttributes = 0;  // vertex attribute arrays switched on, bit per location
    uint8_t mStencilRef = 0;
    TSwapIntervalControl mSwapInterval;

    TOpenGLContext* mContext = nullptr;
    TSamplerOpenGL* mSamplers[kSamplerCount] = {};
    bool mReleased = false;
    // Headless: the framebuffer that stands in for the window's back buffer.
    uint32_t mBackFramebuffer = 0;
    uint32_t mBackColour = 0;
    uint32_t mBackDepth = 0;
};
