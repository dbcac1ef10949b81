// TRendererOpenGL: the OpenGL 3.3 back end, as far as the shell needs it today: textures and
// colour targets, clearing, and presenting to the window (or, headless, to an offscreen back
// buffer). The game object owns it; its calls belong to the main thread, except that the scene
// loading thread may take the shared loader context with acquireContext/releaseContext.
#pragma once

#include "tlib/base/tthread.h"
#include "tlib/gfx/trenderer_context.h"

namespace os {
struct NativeWindow;
struct GlContext;
}  // namespace os
struct TRendererSettings;

class TRendererOpenGL : public TRendererContext {
public:
    // A context on the window, or a headless one with an offscreen back buffer of the given
    // size when window is null. Null, with an ERROR line, when no 3.3 context can be had.
    static TRendererOpenGL* create(os::NativeWindow* window, int width, int height);
    ~TRendererOpenGL() override;

    TTexture* createTexture(const TTextureDesc& desc, const void* initialData, const char* debugName) override;
    TFbo* createFbo(const TFboDesc& desc, const char* debugName) override;

    void beginRender() override;
    void endRender() override;
    bool present(int syncInterval) override;
    void waitForGpu() override;
    void setFbo(TFbo* fbo, int layer) override;
    void clear(bool color, bool depth, bool stencil, const float* rgba) override;
    void resetRenderState() override;
    void resizeOutput(int width, int height, bool fullscreen, int displayIndex) override;
    void acquireContext() override;
    void releaseContext() override;
    void flush() override;

    // The colour of one pixel of the back buffer as RGBA bytes (tests and screenshots of the
    // headless back buffer); 0 when it cannot be read.
    uint32_t readBackBufferPixel(int x, int y);

protected:
    void destroyTexture(TTexture* texture) override;

private:
    TRendererOpenGL() = default;
    bool makeOffscreenBackBuffer(int width, int height);
    void freeOffscreenBackBuffer();

    os::NativeWindow* mWindow = nullptr;
    os::GlContext* mContext = nullptr;
    os::GlContext* mLoaderContext = nullptr;
    TMutex mContextLock;
    int mSwapInterval = -2;  // none set yet
    // Headless: the framebuffer that stands in for the window's back buffer.
    uint32_t mBackFramebuffer = 0;
    uint32_t mBackColor = 0;
    uint32_t mBackDepth = 0;
};

// Makes and starts the back end of the settings' API on the window (headless when null).
// Only OpenGL exists on this platform; other APIs give null, as does a failed start.
TRendererContext* createRendererContext(os::NativeWindow* window, const TRendererSettings& settings, int width,
                                        int height);
