#include "tlib/gfx/opengl/trenderer_opengl.h"

#include <GL/glew.h>

#include <string>

#include "os/video/os_gl_context.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/trenderer_settings.h"

namespace {

// The GL object behind a texture handle.
struct GlTexture : TTexture {
    GLuint name = 0;
    GLuint framebuffer = 0;  // set when the texture is a colour target
};

struct GlFormat {
    GLint internalFormat;
    GLenum format;
    GLenum type;
};

// The formats the engine asks for so far; anything else is refused with a log line.
bool glFormatOf(uint32_t index, GlFormat* out)
{
    switch (index) {
    case 7:
        *out = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
        return true;
    case TTextureDesc::kFormatRGBA8Unorm:
        *out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
        return true;
    case TTextureDesc::kFormatRGBA8UnormSrgb:
        *out = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
        return true;
    case TTextureDesc::kFormatR8Uint:
        *out = {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE};
        return true;
    default:
        return false;
    }
}

}  // namespace

TRendererOpenGL* TRendererOpenGL::create(os::NativeWindow* window, int width, int height)
{
    std::string error;
    os::GlContext* context = window ? os::createWindowGlContext(window, &error) : os::createHeadlessGlContext(&error);
    if (!context) {
        TLog::printf(LOG_ERROR, "OpenGL: %s", error.c_str());
        return nullptr;
    }
    TRendererOpenGL* renderer = new TRendererOpenGL;
    renderer->mWindow = window;
    renderer->mContext = context;
    renderer->mApiKind = kApiOpenGL;
    renderer->mOutputWidth = width;
    renderer->mOutputHeight = height;
    // The loading thread's context shares textures and buffers with the main one.
    renderer->mLoaderContext = os::createSharedGlContext(context, &error);
    if (!renderer->mLoaderContext)
        TLog::printf(LOG_WARNING, "OpenGL: no loader context: %s", error.c_str());
    if (!window && !renderer->makeOffscreenBackBuffer(width, height)) {
        delete renderer;
        return nullptr;
    }
    os::GlContextInfo info;
    if (os::queryCurrentGlInfo(&info)) {
        TLog::printf(LOG_INFO, "OpenGL %d.%d: %s, %s", info.major, info.minor, info.vendor.c_str(),
                     info.renderer.c_str());
        renderer->mCaps.vendorText = info.vendor.c_str();
        renderer->mCaps.rendererText = info.renderer.c_str();
        renderer->mCaps.vendor = TRendererCaps::vendorFromText(renderer->mCaps.vendorText);
    }
    GLint max3D = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3D);
    if (max3D > 0)
        renderer->mCaps.max3DTextureSize = uint32_t(max3D);
    return renderer;
}

TRendererOpenGL::~TRendererOpenGL()
{
    if (mContext)
        os::makeContextCurrent(mContext);
    mDeleter.releaseAll();
    freeOffscreenBackBuffer();
    if (mLoaderContext)
        os::destroyGlContext(mLoaderContext);
    if (mContext) {
        os::releaseContext(mContext);
        os::destroyGlContext(mContext);
    }
}

bool TRendererOpenGL::makeOffscreenBackBuffer(int width, int height)
{
    freeOffscreenBackBuffer();
    if (width <= 0 || height <= 0)
        width = height = 1;
    glGenFramebuffers(1, &mBackFramebuffer);
    glGenRenderbuffers(1, &mBackColor);
    glGenRenderbuffers(1, &mBackDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, mBackColor);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, mBackDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, mBackFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, mBackColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, mBackDepth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        TLog::printf(LOG_ERROR, "OpenGL: the offscreen back buffer of %dx%d is incomplete", width, height);
        return false;
    }
    glViewport(0, 0, width, height);
    return true;
}

void TRendererOpenGL::freeOffscreenBackBuffer()
{
    if (mBackFramebuffer)
        glDeleteFramebuffers(1, &mBackFramebuffer);
    if (mBackColor)
        glDeleteRenderbuffers(1, &mBackColor);
    if (mBackDepth)
        glDeleteRenderbuffers(1, &mBackDepth);
    mBackFramebuffer = mBackColor = mBackDepth = 0;
}

TTexture* TRendererOpenGL::createTexture(const TTextureDesc& desc, const void* initialData, const char* debugName)
{
    GlFormat f;
    if (!glFormatOf(desc.format, &f)) {
        TLog::printf(LOG_ERROR, "OpenGL: texture format %u of %s is not supported", desc.format,
                     debugName ? debugName : "");
        return nullptr;
    }
    GlTexture* texture = new GlTexture;
    texture->desc = desc;
    texture->owner = this;
    glGenTextures(1, &texture->name);
    const GLenum target = desc.type == TTextureDesc::kType3D ? GL_TEXTURE_3D : GL_TEXTURE_2D;
    glBindTexture(target, texture->name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    if (target == GL_TEXTURE_3D)
        glTexImage3D(target, 0, f.internalFormat, desc.width, desc.height, desc.depth, 0, f.format, f.type,
                     initialData);
    else
        glTexImage2D(target, 0, f.internalFormat, desc.width, desc.height, 0, f.format, f.type, initialData);
    if (debugName && glObjectLabel)
        glObjectLabel(GL_TEXTURE, texture->name, -1, debugName);
    glBindTexture(target, 0);
    return texture;
}

void TRendererOpenGL::destroyTexture(TTexture* texture)
{
    GlTexture* t = static_cast<GlTexture*>(texture);
    if (t->framebuffer)
        glDeleteFramebuffers(1, &t->framebuffer);
    glDeleteTextures(1, &t->name);
    delete t;
}

TFbo* TRendererOpenGL::createFbo(const TFboDesc& desc, const char* debugName)
{
    TFbo* fbo = TRendererContext::createFbo(desc, debugName);
    if (!fbo)
        return nullptr;
    GlTexture* color = static_cast<GlTexture*>(fbo->color);
    glGenFramebuffers(1, &color->framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, color->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color->name, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, mBackFramebuffer);
    if (!complete) {
        TLog::printf(LOG_ERROR, "OpenGL: target %s is incomplete", debugName ? debugName : "");
        deleteFboDeferred(fbo);
        return nullptr;
    }
    return fbo;
}

void TRendererOpenGL::beginRender()
{
    setFbo(nullptr, -1);
}

void TRendererOpenGL::endRender()
{
    TRendererContext::endRender();
}

bool TRendererOpenGL::present(int syncInterval)
{
    if (mWindow) {
        if (syncInterval != mSwapInterval) {
            os::setSwapInterval(syncInterval);
            mSwapInterval = syncInterval;
        }
        os::swapWindowBuffers(mWindow);
    } else {
        glFlush();
    }
    return true;
}

void TRendererOpenGL::waitForGpu()
{
    glFinish();
}

void TRendererOpenGL::setFbo(TFbo* fbo, int layer)
{
    (void)layer;
    if (fbo && fbo->color) {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GlTexture*>(fbo->color)->framebuffer);
        glViewport(0, 0, fbo->desc.width, fbo->desc.height);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, mBackFramebuffer);
        glViewport(0, 0, mOutputWidth, mOutputHeight);
    }
}

void TRendererOpenGL::clear(bool color, bool depth, bool stencil, const float* rgba)
{
    GLbitfield bits = 0;
    if (color) {
        glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (depth) {
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (stencil) {
        glStencilMask(0xFF);
        glClearStencil(0);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    if (bits)
        glClear(bits);
}

void TRendererOpenGL::resetRenderState()
{
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
}

void TRendererOpenGL::resizeOutput(int width, int height, bool fullscreen, int displayIndex)
{
    TRendererContext::resizeOutput(width, height, fullscreen, displayIndex);
    if (!mWindow)
        makeOffscreenBackBuffer(width, height);
}

void TRendererOpenGL::acquireContext()
{
    if (!mLoaderContext)
        return;
    TScopedLock lock(mContextLock);
    os::makeContextCurrent(mLoaderContext);
}

void TRendererOpenGL::releaseContext()
{
    if (!mLoaderContext)
        return;
    TScopedLock lock(mContextLock);
    os::releaseContext(mLoaderContext);
    os::endContextThread();
}

void TRendererOpenGL::flush()
{
    glFlush();
}

uint32_t TRendererOpenGL::readBackBufferPixel(int x, int y)
{
    uint8_t pixel[4] = {0, 0, 0, 0};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, mBackFramebuffer);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16 | uint32_t(pixel[3]) << 24;
}

TRendererContext* createRendererContext(os::NativeWindow* window, const TRendererSettings& settings, int width,
                                        int height)
{
    if (settings.graphicsApi != TRendererContext::kApiOpenGL) {
        TLog::printf(LOG_WARNING, "Graphics API %d is not available on this platform", settings.graphicsApi);
        return nullptr;
    }
    return TRendererOpenGL::create(window, width, height);
}
