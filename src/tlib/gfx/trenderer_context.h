// The renderer-context interface: the one door through which the engine creates GPU resources.
// A backend (OpenGL, Direct3D 12, or a recording stand-in in tests) derives from
// TRendererContext; the game object owns the one context of a run. Resources are handles made
// only through the context and never freed directly: deleteTextureDeferred hands them to the
// context's TGPUResourceDeleter, which frees them once the GPU is done with the frames that
// could use them. All calls belong to the thread that owns the context (the main thread, or
// the scene loading thread while it builds a level).
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class TRendererContext;
struct TColor;
namespace TJson {
struct Element;
}

// What a texture is. Formats index the backend's format table.
struct TTextureDesc {
    static constexpr uint32_t kFormatRGBA8Unorm = 19;
    static constexpr uint32_t kFormatRGBA8UnormSrgb = 20;
    static constexpr uint32_t kFormatR8Uint = 45; // one unsigned byte, unpacked with alignment 1

    static constexpr uint8_t kType2D = 0;
    static constexpr uint8_t kType3D = 1;
    static constexpr uint8_t kFilterNearest = 0;      // also between mip levels
    static constexpr uint8_t kAddressClampToBorder = 3;
    static constexpr uint8_t kUsageBindless = 0x1;    // shaders reach it through a bindless handle
    static constexpr uint8_t kUsageRenderTarget = 0x2;
    static constexpr uint8_t kUsageDepthTarget = 0x4;
    static constexpr uint8_t kUsageUnorderedAccess = 0x8;

    uint8_t type = kType2D;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    uint16_t layers = 1;
    uint32_t format = kFormatRGBA8Unorm;
    uint8_t filter = kFilterNearest;
    uint8_t addressMode = 0;
    uint8_t mipLevels = 1; // 0: a full chain
    uint8_t usage = 0;
};

// A texture handle. It begins with its description, so callers read its size from it; the
// backend keeps its own objects behind it.
struct TTexture {
    TTextureDesc desc;
    TRendererContext* owner = nullptr;
};

// A render target: one colour texture (and the backend's own objects behind it). Made only
// through TRendererContext::createFbo and released with deleteFboDeferred.
struct TFboDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t colorFormat = TTextureDesc::kFormatRGBA8Unorm;
};
struct TFbo {
    TFboDesc desc;
    TTexture* color = nullptr;
    TRendererContext* owner = nullptr;
};

// What the backend can do, as far as engine code outside the renderer asks, and whose GPU it
// runs on (for crash reports and hardware facts).
struct TRendererCaps {
    enum Vendor : int32_t { kVendorUnknown = -1, kVendorAmd = 0, kVendorIntel = 1, kVendorMicrosoft = 2, kVendorNvidia = 3 };

    uint32_t max3DTextureSize = 2048;
    int32_t vendor = kVendorUnknown;
    TString vendorText;    // what the driver calls its vendor ("" when it was not asked)
    TString rendererText;  // what the driver calls the device

    // "Amd", "Intel", "Microsoft", "Nvidia"; null for an unknown vendor.
    static const char* vendorName(int32_t vendor);
    // The vendor index of a driver's vendor text (case-insensitive); unknown when none matches.
    static int32_t vendorFromText(const TString& text);
    // Adds the member "GPU" to a crash report's root object: "Vendor" (the vendor's name, else
    // the driver's text), "Renderer" when known, and the figures above.
    void toJson(TJson::Element& root) const;
};

// Deferred release: a handle queued in frame f is freed once the context reports that frame f
// has finished on the GPU. One queue per handle type; only textures exist so far.
class TGPUResourceDeleter {
public:
    explicit TGPUResourceDeleter(TRendererContext& context) : mContext(context) {}
    ~TGPUResourceDeleter();
    TGPUResourceDeleter(const TGPUResourceDeleter&) = delete;
    TGPUResourceDeleter& operator=(const TGPUResourceDeleter&) = delete;

    void queueTexture(TTexture* texture, uint64_t frame);
    // Frees every handle queued in a frame at or before `completedFrame`.
    void releaseFinished(uint64_t completedFrame);
    // Frees everything queued (the GPU is idle: shutdown, device loss).
    void releaseAll();
    int32_t pendingTextures() const { return mTextures.count(); }

private:
    struct Pending {
        TTexture* texture;
        uint64_t frame;
    };
    TRendererContext& mContext;
    TArray<Pending> mTextures;
};

class TRendererContext {
public:
    TRendererContext();
    virtual ~TRendererContext();
    TRendererContext(const TRendererContext&) = delete;
    TRendererContext& operator=(const TRendererContext&) = delete;

    // Creates a texture and uploads `initialData` (level 0, rows tightly packed) when given.
    // Null when the backend cannot make it.
    virtual TTexture* createTexture(const TTextureDesc& desc, const void* initialData, const char* debugName) = 0;

    // ---- Frames, targets and threads ------------------------------------------------------
    // The API behind the context: 0 OpenGL, 1 Direct3D 12. The game loads levels on a second
    // thread only when it is not 0.
    enum ApiKind : int32_t { kApiOpenGL = 0, kApiD3D12 = 1 };
    int32_t getApiKind() const { return mApiKind; }
    bool isHdrOutput() const { return mHdrOutput; }

    // Around the work of one frame; endRender advances the frame index that stamps deferred
    // releases and frees what the finished frames no longer use.
    virtual void beginRender() {}
    virtual void endRender();
    // Shows the back buffer; false when the display state changed underneath (the caller
    // restores the display mode on the next frame).
    virtual bool present(int syncInterval) { (void)syncInterval; return true; }
    // Blocks until the GPU has finished every submitted frame.
    virtual void waitForGpu() {}

    // Binds a target; null is the back buffer, layer -1 the whole target.
    virtual void setFbo(TFbo* fbo, int layer) { (void)fbo; (void)layer; }
    // Clears the bound target; rgba is four floats.
    virtual void clear(bool color, bool depth, bool stencil, const float* rgba)
    {
        (void)color; (void)depth; (void)stencil; (void)rgba;
    }
    virtual void resetRenderState() {}
    // The output (back buffer) size; backends with a swap chain resize it.
    virtual void resizeOutput(int width, int height, bool fullscreen, int displayIndex);
    int getOutputWidth() const { return mOutputWidth; }
    int getOutputHeight() const { return mOutputHeight; }

    // A colour target of the described size: by default a render-target texture.
    virtual TFbo* createFbo(const TFboDesc& desc, const char* debugName);

    // The scene loading thread makes the context usable on itself for the length of its
    // loop; flush pushes out what it queued. Nothing to do for APIs without thread binding.
    virtual void acquireContext() {}
    virtual void releaseContext() {}
    virtual void flush() {}

    const TRendererCaps& getCaps() const { return mCaps; }
    TGPUResourceDeleter& getDeleter() { return mDeleter; }
    // The frame the CPU is recording; deferred releases are stamped with it.
    uint64_t getFrameIndex() const { return mFrameIndex; }

protected:
    friend class TGPUResourceDeleter;
    // Frees a texture for good. Only the deleter calls it, once no frame in flight uses it.
    // A backend calls mDeleter.releaseAll() in its own destructor, while it can still free.
    virtual void destroyTexture(TTexture* texture) = 0;

    TRendererCaps mCaps;
    uint64_t mFrameIndex = 0;
    int32_t mApiKind = kApiOpenGL;
    bool mHdrOutput = false;
    int mOutputWidth = 0;
    int mOutputHeight = 0;
    // Frames the GPU may still be working on; endRender frees what is older.
    uint64_t mFramesInFlight = 2;
    TGPUResourceDeleter mDeleter;
};

// Queues a texture on its context's deleter; null is ignored.
void deleteTextureDeferred(TTexture* texture);
// Queues the target's colour texture and frees the target record; null is ignored.
void deleteFboDeferred(TFbo* fbo);

// Each channel × 255, truncated toward zero and clamped to 0..255; bytes r, g, b, a from the
// lowest. (The colour type lives in the foundation library; this is its packing for the GPU.)
uint32_t colorToRgba8(const TColor& color);
