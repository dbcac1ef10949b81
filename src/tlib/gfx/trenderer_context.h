// TRendererContext: the one interface through which the program talks to the GPU. It creates
// textures, buffers, frame buffers and pipelines from their descriptions, binds them in the
// Direct3D 12 manner (pipelines with parameters, descriptor tables, push constant buffers,
// per-frame transient memory) and records and presents frames with two frames in flight.
// The game object owns the one context of a run (made by createRendererContext); everything
// that draws holds a plain pointer to it. Only the render thread records, between beginRender
// and endRender; a loading thread may create resources (on OpenGL bracketed by acquireContext
// and releaseContext, then flush).
//
//   ctx->beginRender();
//   ctx->setFbo(target, -1, nullptr);  ctx->clear(true, true, false, &black);
//   ctx->setGfxPipeline(pipeline);
//   auto* c = static_cast<UnlitBuffer*>(ctx->allocGfxConstants(0, sizeof(UnlitBuffer)));  c->... = ...;
//   ctx->drawMesh(mesh, 1, -1, 0);
//   ctx->endRender();  ctx->present(vsync, 0, 0);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/tpipeline.h"
#include "tlib/gfx/tshader_cache.h"

struct TColor;
struct TRendererSettings;
struct TMesh;
struct TVertexData;
struct TIndexData;
class TImage;
struct TImageCharge;
class TMemoryStream;
class TString;
namespace os {
struct NativeWindow;
}

// GPU vendors, from the adapter's PCI vendor id.
enum GpuVendor : int32_t { GPU_VENDOR_AMD = 0, GPU_VENDOR_INTEL = 1, GPU_VENDOR_MICROSOFT = 2, GPU_VENDOR_NVIDIA = 3, GPU_VENDOR_UNKNOWN = 4 };
// "Amd", "Intel", "Microsoft", "Nvidia", "Unknown".
const char* gpuVendorName(int32_t vendor);

// Indirect argument kinds (bit numbers of TRendererCaps::indirectArgumentKinds).
enum TIndirectArgumentKind : uint32_t {
    INDIRECT_DRAW = 0,
    INDIRECT_DRAW_INDEXED = 1,
    INDIRECT_VERTEX_BUFFER_VIEW = 2,
    INDIRECT_INDEX_BUFFER_VIEW = 3,
    INDIRECT_PUSH_CBV = 4,
};

// What the back end can do. Callers test these, never the back end.
struct TRendererCaps {
    int32_t vendor = GPU_VENDOR_UNKNOWN;
    uint32_t indirectArgumentKinds = 0;
    bool bindlessSupported = false;
    bool conservativeDepthSupported = false;
    bool computeSupported = false;
    bool waveOperationsSupported = false;
    uint32_t constantBufferAlignment = 0;
    uint32_t frameMemoryAllocMaxSize = 0;
    uint32_t waveSize = 0;
    uint32_t dedicatedVideoMemoryMB = 0;
    uint32_t maxTextureSize1D = 0;
    uint32_t maxTextureSize2D = 0;
    uint32_t maxTextureSize3D = 0;
    uint32_t maxCubemapSize = 0;
    uint32_t maxArrayLayers = 0;
};

// The window a context is made for: its native window (null for a headless context with an
// offscreen back buffer), its client size in pixels, and the display it is on.
struct TRendererWindow {
    os::NativeWindow* native = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t displayIndex = 0;
    bool displayHdr = false;  // the display reports HDR output
};

// Shared argument records.
struct TVertexBufferView {
    TBuffer* buffer = nullptr;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t stride = 0;
};

struct TIndexBufferView {
    static constexpr uint32_t kIndex32 = 0, kIndex16 = 1, kIndex8 = 2, kNone = 3;
    TBuffer* buffer = nullptr;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t indexType = kNone;
};

struct TTransientAlloc {
    TBuffer* buffer = nullptr;
    uint32_t offset = 0;
    void* cpu = nullptr;
};

struct TIndirectArgument {
    uint32_t kind = INDIRECT_DRAW;
    uint32_t parameter = 0;  // Push CBV: the pipeline parameter
};
struct TIndirectArgsDesc {
    const TIndirectArgument* first = nullptr;
    const TIndirectArgument* last = nullptr;
};

// One registered descriptor-table layout: its ranges and their total descriptor count.
struct TDescriptorTableLayout {
    TArray<TDescriptorSetLayout> ranges;
    uint32_t total = 0;
};

// Bytes of the index types 0 (32-bit), 1 (16-bit), 2 (8-bit); 0 for "none".
uint32_t indexTypeSize(uint32_t indexType);

// The largest constant block any shader declares.
inline constexpr uint32_t MAX_CONSTANT_BUFFER_SIZE = 65536u;

class TRendererContext {
public:
    // Graphics API ids (TRendererSettings::graphicsApi, the factory's names).
    enum ApiKind : int32_t { kApiOpenGL = 0, kApiD3D12 = 1, kApiGnm = 2, kApiNvn = 3 };

    explicit TRendererContext(const TRendererWindow& window);

    // ---- The 72 operations, in slot order ------------------------------------------------
    virtual ~TRendererContext();                                                                   // 0
    virtual void resizeOutput(int width, int height, bool fullscreen, int displayIndex) = 0;       // 1
    virtual void beginRender() = 0;                                                                // 2
    // Returns the new frame index.
    virtual int endRender() = 0;                                                                   // 3
    virtual void pushDebugGroup(const char* name, uint32_t id) = 0;                                // 4
    virtual void popDebugGroup() = 0;                                                              // 5
    // Null fbo = the back buffer; attachment -1 binds every colour attachment; depth from
    // depthFbo when given, else from fbo. The viewport becomes the target's size.
    virtual void setFbo(TFbo* fbo, int attachment, TFbo* depthFbo) = 0;                            // 6
    // RGB bytes, rows packed, bottom row first; returns the API error (0 success).
    virtual int readPixels(int x, int y, int w, int h, void* out) = 0;                             // 7
    virtual void requestReadback(int x, int y, int w, int h) = 0;                                  // 8
    virtual const void* getReadback(int* outSize) = 0;                                             // 9
    // y measured from the bottom; an empty rectangle (x1 < x0 or y1 < y0) is ignored.
    virtual void setScissor(int x0, int y0, int x1, int y1) = 0;                                   // 10
    virtual void resetScissor() = 0;                                                               // 11
    virtual void clearTexture(TTexture* texture, const TColor* colour) = 0;                        // 12
    // Colour to value, depth to 1, stencil to 0.
    virtual void clear(bool colour, bool depth, bool stencil, const TColor* value) = 0;           // 13
    virtual void clearBufferUav(TBuffer* buffer, uint32_t value) = 0;                              // 14
    virtual void clearTextureUav(TTexture* texture, const float value[4]) = 0;                     // 15
    virtual void resetRenderState() = 0;                                                           // 16
    virtual void setStencilRef(uint32_t ref) = 0;                                                  // 17
    virtual void setVertexBufferView(const TVertexBufferView* view) = 0;                           // 18
    virtual void setIndexBufferView(const TIndexBufferView* view) = 0;                             // 19
    virtual void setVertexBuffer(TVertexBuffer* buffer) = 0;                                       // 20
    virtual void setIndexBuffer(TIndexBuffer* buffer) = 0;                                         // 21
    virtual void draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex) = 0;     // 22
    virtual void drawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex) = 0; // 23
    virtual void endBatch() = 0;                                                                   // 24
    virtual TCommandSignature* createCommandSignature(const TIndirectArgsDesc* args, uint32_t stride,
                                                      TGfxPipeline* pipeline) = 0;                 // 25
    virtual void executeIndirect(TCommandSignature* signature, uint32_t maxCount, TBuffer* argBuffer,
                                 uint32_t argOffset) = 0;                                          // 26
    virtual void dispatch(uint32_t x, uint32_t y, uint32_t z) = 0;                                 // 27
    virtual void setLineWidth(float width) = 0;                                                    // 28
    // False asks the caller to re-apply its display mode.
    virtual bool present(int syncInterval, uint32_t reserved, uint32_t flags) = 0;                 // 29
    virtual TTexture* createTexture(const TTextureDesc* desc, const void* data, const char* name) = 0; // 30
    virtual void updateTexture(TTexture* texture, uint32_t mip, uint32_t slice, const TTextureRegion* region,
                               const void* data, bool async) = 0;                                  // 31
    virtual void generateMips(TTexture* texture) = 0;                                              // 32
    virtual TVertexBuffer* createVertexBuffer(const TVertexData* data, const char* name) = 0;      // 33
    virtual bool updateVertexBuffer(TVertexBuffer* buffer, const TVertexData* data, bool async) = 0; // 34
    virtual TIndexBuffer* createIndexBuffer(const TIndexData* data, const char* name) = 0;         // 35
    virtual bool updateIndexBuffer(TIndexBuffer* buffer, const TIndexData* data, bool async) = 0;  // 36
    virtual TBuffer* createBuffer(const TBufferDesc* desc, const void* data, const char* name) = 0; // 37
    virtual void updateBuffer(TBuffer* buffer, const void* data, uint32_t size, uint32_t offset, bool async) = 0; // 38
    virtual void copyBuffer(TBuffer* dst, uint32_t dstOffset, TBuffer* src, uint32_t srcOffset, uint32_t size) = 0; // 39
    virtual TFbo* createFbo(const TFboDesc* desc, const char* name) = 0;                           // 40
    virtual void blitFbo(TFbo* dst, TFbo* src, int srcAttachment) = 0;                             // 41
    virtual TQueryHeap* createTimestampQueryHeap(uint32_t count) = 0;                              // 42
    virtual uint32_t writeTimestamp() = 0;                                                         // 43
    virtual uint64_t readTimestamp(int index, uint64_t* out) = 0;                                  // 44
    virtual uint64_t getTimestampFrequency() = 0;                                                  // 45
    // Per-frame scratch memory; size 0 or above frameMemoryAllocMaxSize gives the empty result.
    virtual void allocTransient(TTransientAlloc* out, uint32_t size, uint32_t alignment) = 0;      // 46
    virtual TGfxPipeline* createGfxPipeline(const TGfxPipelineDesc* desc) = 0;                     // 47
    virtual TComputePipeline* createComputePipeline(const TComputePipelineDesc* desc) = 0;         // 48
    virtual bool setGfxPipeline(TGfxPipeline* pipeline) = 0;                                       // 49
    virtual bool setComputePipeline(TComputePipeline* pipeline) = 0;                               // 50
    virtual void setGfxResources(uint32_t param, const TResourceViewList* views) = 0;              // 51
    virtual void setGfxResourcesWithLayout(uint32_t param, int layout, const TResourceViewList* views) = 0; // 52
    virtual void setComputeResources(uint32_t param, const TResourceViewList* views) = 0;          // 53
    virtual void setComputeResourcesWithLayout(uint32_t param, int layout, const TResourceViewList* views) = 0; // 54
    virtual bool setGfxConstants(uint32_t param, TBuffer* buffer, uint32_t offset) = 0;            // 55
    virtual bool setComputeConstants(uint32_t param, TBuffer* buffer, uint32_t offset) = 0;        // 56
    virtual bool waitForGpu() = 0;                                                                 // 57
    virtual void transitionTexture(TTexture* texture, uint32_t state, uint64_t subresources) = 0;  // 58
    virtual void transitionVertexBuffer(TVertexBuffer* buffer, uint32_t state) = 0;                // 59
    virtual void transitionIndexBuffer(TIndexBuffer* buffer, uint32_t state) = 0;                  // 60
    virtual void transitionBuffer(TBuffer* buffer, uint32_t state) = 0;                            // 61
    virtual void uavBarrier(TBuffer* buffer) = 0;                                                  // 62
    // False when the calling thread could not be given a context to create resources with.
    virtual bool acquireContext() = 0;                                                             // 63
    virtual void releaseContext() = 0;                                                             // 64
    virtual void flush() = 0;                                                                      // 65
    virtual void suspend() = 0;                                                                    // 66
    virtual void resume() = 0;                                                                     // 67
    virtual void onFocusRestored() = 0;                                                            // 68
    virtual bool getVideoMemoryInfo(uint64_t* systemBytes, uint64_t* videoBytes) = 0;              // 69
    virtual bool init(const TRendererSettings* settings) = 0;                                      // 70
    virtual void release() = 0;                                                                    // 71

    TRendererContext(const TRendererContext&) = delete;
    TRendererContext& operator=(const TRendererContext&) = delete;

    // ---- Built on the operations above ----------------------------------------------------
    // Transient constants aligned to constantBufferAlignment, bound to the push-descriptor
    // parameter; the CPU pointer to fill before the next draw (null when allocation failed).
    void* allocGfxConstants(uint32_t param, uint32_t size);
    void* allocComputeConstants(uint32_t param, uint32_t size);
    void uploadGfxConstants(uint32_t param, const void* data, uint32_t size);
    void uploadComputeConstants(uint32_t param, const void* data, uint32_t size);
    // Copies the vertices (or indices, as 32-bit) to transient memory and binds them.
    void setTransientVertexData(const TVertexData& data);
    void setTransientIndexData(const TIndexData& data);
    // Binds the mesh's buffers and draws `count` indices (or vertices without an index buffer)
    // from `first`; all of them when count < 0; nothing when that is 0.
    void drawMesh(const TMesh& mesh, uint32_t instanceCount, int count, uint32_t first);
    // One instance of the first bound, non-empty source: index buffer, vertex buffer, index
    // view, vertex view.
    void drawBound();
    void setBindlessTable(uint32_t param);
    void setComputeBindlessTable(uint32_t param);
    // Registers a layout of ranges [first, last); its index, or -1 for an empty list.
    int registerDescriptorTable(const TDescriptorSetLayout* first, const TDescriptorSetLayout* last);
    bool supportsIndirectArguments(const TIndirectArgsDesc& args) const;

    // Textures from images: see tgpu_resource.h for the options.
    TTexture* createTextureFromImage(const TImage& image, const TTextureOptions& options, const char* name);
    TTexture* createTextureFromMemory(TMemoryStream& stream, const TTextureOptions& options, const char* name);

    // ---- State ---------------------------------------------------------------------------
    const TRendererCaps& getCaps() const { return mCaps; }
    int32_t getDeviceType() const { return mDeviceType; }
    void setDeviceType(int32_t type) { mDeviceType = type; }
    bool isHdrOutput() const { return mHdrEnabled; }
    void setHdrEnabled(bool enabled) { mHdrEnabled = enabled; }
    bool isInFrame() const { return mInFrame; }
    // 1 for Direct3D 12, 0 for OpenGL.
    int32_t getD3DConventions() const { return mD3DConventions; }
    int32_t getApiKind() const { return mD3DConventions ? kApiD3D12 : kApiOpenGL; }
    int32_t getBindlessTableLayout() const { return mBindlessTableLayout; }
    int getOutputWidth() const { return int(mOutputWidth); }
    int getOutputHeight() const { return int(mOutputHeight); }
    const TRendererWindow& getWindow() const { return mWindow; }
    int32_t getFrameIndex() const { return mFrameIndex; }
    const TDescriptorTableLayout* getDescriptorTableLayout(int layout) const;
    int32_t getDescriptorTableLayoutCount() const { return mDescriptorTableLayouts.count(); }
    TQueryHeap* getTimestampHeap() const { return mTimestampHeap; }
    TShaderCache& getShaderCache() { return mShaderCache; }

    // The bound target and sources, as the last set* calls left them.
    TFbo* getBoundFbo() const { return mBoundFbo; }
    TVertexBuffer* getBoundVertexBuffer() const { return mBoundVertexBuffer; }
    TIndexBuffer* getBoundIndexBuffer() const { return mBoundIndexBuffer; }

protected:
    int32_t mDeviceType = 0;
    bool mHdrEnabled = false;
    TRendererCaps mCaps;
    bool mInFrame = false;
    int32_t mBindlessTableLayout = -1;
    uint32_t mOutputWidth = 0;
    uint32_t mOutputHeight = 0;
    TRendererWindow mWindow;
    int32_t mD3DConventions = 0;
    TArray<TDescriptorTableLayout> mDescriptorTableLayouts;
    TQueryHeap* mTimestampHeap = nullptr;
    TFbo* mBoundFbo = nullptr;
    TFbo* mBoundDepthFbo = nullptr;
    int32_t mBoundAttachment = -1;
    TVertexBuffer* mBoundVertexBuffer = nullptr;
    TVertexBufferView mBoundVertexView;
    TIndexBuffer* mBoundIndexBuffer = nullptr;
    TIndexBufferView mBoundIndexView;
    int32_t mFrameIndex = 0;
    TShaderCache mShaderCache;
};

// Loads an image file into a texture; a file that cannot be loaded gives the 64 × 64 checker
// placeholder. sRGB formats follow options.srgb. A mod's or a level's file is charged to its
// owner's account before it is decoded (loadContentImage): one that does not fit gets the
// placeholder, and the texture gives its bytes back when it is handed to the deleter.
TTexture* loadTexture(TRendererContext* context, const TString& path, const TTextureOptions& options,
                      const char* name, ResourceOrigin origin = ResourceOrigin::Content);
// The texture loadTexture makes of what loadContentImage gave (`loaded` its answer): the image,
// or the placeholder, holding the charge.
TTexture* contentTextureOf(TRendererContext* context, TImage& image, bool loaded, TImageCharge& charge,
                           const TTextureOptions& options, const char* name);
