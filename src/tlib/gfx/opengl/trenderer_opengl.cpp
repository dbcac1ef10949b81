// The OpenGL back end: the context and its pool for other threads, initialisation and release,
// the frame protocol, presenting, timestamps and debug output. Resources are in
// trenderer_opengl_resources.cpp, pipelines, binding and draws in trenderer_opengl_pipelines.cpp.
#include "tlib/gfx/opengl/trenderer_opengl.h"

#include <GL/glew.h>

#include <cstring>
#include <string>

#include "os/video/os_gl_context.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tsampler.h"
#include "tlib/gfx/opengl/topengl_check.h"
#include "tlib/gfx/trenderer_settings.h"

namespace {

// Whether the context lists an extension. GLEW's flags are not enough: with its experimental
// loading they are set for every extension whose entry points the library exports, whatever
// the driver behind the context supports (Mesa's software driver lists no bindless textures,
// yet GLEW reports them under GLX).
bool contextHasExtension(const char* name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; i++) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (e && strcmp(e, name) == 0)
            return true;
    }
    return false;
}

void GLAPIENTRY openGLDebugCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                    const GLchar* message, const void* user)
{
    (void)source, (void)id, (void)severity, (void)length, (void)user;
    if (type == GL_DEBUG_TYPE_ERROR || type == GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR || type == GL_DEBUG_TYPE_PORTABILITY)
        TLog::printf(LOG_ERROR, "GL ERROR: %s", message);
}

bool setWindowSwapInterval(int interval)
{
    return os::setSwapInterval(interval);
}

} // namespace

void TSwapIntervalControl::apply(int32_t syncInterval, bool (*set)(int))
{
    if (syncInterval == requested)
        return;
    requested = syncInterval;
    // Adaptive synchronisation exists only where the driver offers late swaps (swap-control
    // tear); where it refuses, plain synchronisation is the nearest.
    if (!set(syncInterval) && syncInterval == -1)
        set(1);
}

TQueryHeapOpenGL::~TQueryHeapOpenGL()
{
    for (uint32_t* block : mBlocks) {
        if (glDeleteQueries)
            glDeleteQueries(GLsizei(3 * mBlockSize), block);
        delete[] block;
    }
}

// ---- Construction and initialisation --------------------------------------------------------

TRendererOpenGL::TRendererOpenGL(const TRendererWindow& window) : TRendererContext(window)
{
    mD3DConventions = 0;
    mCaps.vendor = GPU_VENDOR_UNKNOWN;
    // Projections map depth to -1..1 under OpenGL.
    setClipDepthMinusOneToOne(true);
    mRenderThreadId = currentThreadId();
    mRecordedViews.reserve(10000);
    mBoundIndexView.indexType = TIndexBufferView::kNone;
    mDeleters = new TFrameDeleters(new TGPUResourceDeleterOpenGL, new TGPUResourceDeleterOpenGL,
                                   new TGPUResourceDeleterOpenGL);
}

TRendererOpenGL::~TRendererOpenGL()
{
    release();
    // Releases after this point have no back end to free them: the deleters, and with them the
    // process-wide current pointer, go now.
    delete mDeleters;
    mDeleters = nullptr;
}

bool TRendererOpenGL::createOpenGLContext(bool debug)
{
    mContext = new TOpenGLContext;
    std::string error;
    os::GlContext* main = mWindow.native ? os::createWindowGlContext(mWindow.native, &error)
                                         : os::createHeadlessGlContext(&error);
    if (!main) {
        TLog::printf(LOG_ERROR, "Can't Create A GL Rendering Context. (%s)", error.c_str());
        return false;
    }
    mContext->mMainContext = main;
    // One more context that shares objects with the main one, for a loading thread. Without it
    // only this thread creates GPU resources, which is all a caller that loads here needs.
    if (os::GlContext* spare = os::createSharedGlContext(main, &error))
        mContext->mSpareContexts.push(spare);
    else
        TLog::printf(LOG_WARNING, "No shared OpenGL context for another thread (%s): only the render thread creates GPU resources",
                     error.c_str());
    if (mWindow.native)
        mSwapInterval.apply(1, setWindowSwapInterval);
    if (debug) {
        glEnable(GL_DEBUG_OUTPUT);
        glDebugMessageCallback(openGLDebugCallback, nullptr);
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    return true;
}

void TRendererOpenGL::destroyOpenGLContext()
{
    if (!mContext)
        return;
    {
        TScopedLock lock(mContext->mLock);
        for (auto& borrowed : mContext->mThreadContexts)
            mContext->mSpareContexts.push(borrowed.second);
        mContext->mThreadContexts.clear();
    }
    if (mContext->mMainContext) {
        os::releaseContext(mContext->mMainContext);
        for (os::GlContext* spare : mContext->mSpareContexts)
            os::destroyGlContext(spare);
        os::destroyGlContext(mContext->mMainContext);
    }
    delete mContext;
    mContext = nullptr;
}

bool TRendererOpenGL::checkRequiredFeatures()
{
    // Beyond 3.3 the back end needs these (OpenGL 4.3 to 4.5); name the first one missing.
    struct Feature {
        bool present;
        const char* name;
    };
    const Feature features[] = {
        {glBufferStorage != nullptr && glMapBufferRange != nullptr, "persistent buffer storage (glBufferStorage)"},
        {GLEW_ARB_shader_storage_buffer_object || GLEW_VERSION_4_3, "shader storage buffers"},
        {glBlitNamedFramebuffer != nullptr, "direct-state frame buffer blits (glBlitNamedFramebuffer)"},
        {glObjectLabel != nullptr && glPushDebugGroup != nullptr && glPopDebugGroup != nullptr &&
             glDebugMessageCallback != nullptr,
         "debug output (KHR_debug)"},
        {glTexStorage2D != nullptr && glTexStorage3D != nullptr, "immutable texture storage"},
    };
    for (const Feature& f : features) {
        if (!f.present) {
            TLog::printf(LOG_ERROR, "OpenGL driver lacks %s, which the renderer needs", f.name);
            return false;
        }
    }
    return true;
}

bool TRendererOpenGL::init(const TRendererSettings* settings)
{
    (void)settings;  // the factory copied the device type already
    if (!createOpenGLContext(mDeviceType == 1) || !checkRequiredFeatures()) {
        release();
        return false;
    }

    GLint value = 0;
    mCaps.vendor = GPU_VENDOR_UNKNOWN;
    mCaps.indirectArgumentKinds = 0;
    mCaps.bindlessSupported = GLEW_ARB_bindless_texture && GLEW_NV_vertex_attrib_integer_64bit &&
                              contextHasExtension("GL_ARB_bindless_texture") &&
                              contextHasExtension("GL_NV_vertex_attrib_integer_64bit");
    mCaps.conservativeDepthSupported = GLEW_ARB_conservative_depth != 0;
    mCaps.computeSupported = false;
    mCaps.waveOperationsSupported = false;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &value);
    mCaps.constantBufferAlignment = uint32_t(value > 0 ? value : 256);
    mCaps.frameMemoryAllocMaxSize = kTransientPageSize;
    mCaps.waveSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    mCaps.maxTextureSize1D = mCaps.maxTextureSize2D = uint32_t(value);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &value);
    mCaps.maxTextureSize3D = uint32_t(value);
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &value);
    mCaps.maxCubemapSize = uint32_t(value);
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &value);
    mCaps.maxArrayLayers = uint32_t(value);
    while (glGetError() != GL_NO_ERROR) {
    }

    if (mCaps.bindlessSupported) {
        const TDescriptorSetLayout bindless{TDescriptorSetLayout::SRV_TEX3D, BINDLESS_BASE_REGISTER,
                                            BINDLESS_ARRAY_SIZE};
        mBindlessTableLayout = registerDescriptorTable(&bindless, &bindless + 1);
    }
    createSamplers();

    GLenum err = GL_NO_ERROR;
    GL_CHECKED(err, glGenVertexArrays(1, &mVertexArray));
    GL_CHECKED(err, glBindVertexArray(mVertexArray));
    GL_CHECKED(err, glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS));
    for (FrameContext& frame : mFrameContexts)
        GL_CHECKED(err, glGenQueries(1, &frame.mEndQuery));
    GL_CHECKED(err, glGenFramebuffers(1, &partialFbo));
    GL_CHECKED(err, glBindFramebuffer(GL_FRAMEBUFFER, partialFbo));
    GL_CHECKED(err, glObjectLabel(GL_FRAMEBUFFER, partialFbo, -1, "TRendererOpenGL::partialFbo"));
    GL_CHECKED(err, glGenFramebuffers(1, &clearFbo));
    GL_CHECKED(err, glBindFramebuffer(GL_FRAMEBUFFER, clearFbo));
    GL_CHECKED(err, glObjectLabel(GL_FRAMEBUFFER, clearFbo, -1, "TRendererOpenGL::clearFbo"));
    if (err == GL_NO_ERROR && !mWindow.native && !makeOffscreenBackBuffer(int(mOutputWidth), int(mOutputHeight)))
        err = GL_INVALID_OPERATION;
    if (err == GL_NO_ERROR)
        glBindFramebuffer(GL_FRAMEBUFFER, mBackFramebuffer);
    logOpenGLInfo();
    if (err != GL_NO_ERROR)
        TLog::printf(LOG_ERROR, "OpenGL initialisation failed with error 0x%x", err);
    return err == GL_NO_ERROR;
}

void TRendererOpenGL::logOpenGLInfo()
{
    const auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? reinterpret_cast<const char*>(s) : "";
    };
    TString report = TString("Vendor: ") + text(GL_VENDOR) + "\nRenderer: " + text(GL_RENDERER) +
                     "\nVersion: " + text(GL_VERSION) + "\n";
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    const bool countRead = glGetError() == GL_NO_ERROR;
    GLint total = 0, available = 0;
    for (GLint i = 0; countRead && i < count; i++) {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        if (!name)
            continue;
        const std::string n(name);
        if (n == "GL_NVX_gpu_memory_info" || n == "NVX_gpu_memory_info") {
            glGetIntegerv(GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX, &total);
            glGetIntegerv(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, &available);
            break;
        }
        if (n == "GL_ATI_meminfo" || n == "ATI_meminfo") {
            GLint values[4] = {0, 0, 0, 0};
            glGetIntegerv(GL_TEXTURE_FREE_MEMORY_ATI, values);
            available = values[0];
            break;
        }
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    report += TString::format("Total VRAM: %d Mb\nAvailable VRAM: %d Mb\n", total / 1024, available / 1024);
    TLog::print(LOG_INFO, report);
}

bool TRendererOpenGL::makeOffscreenBackBuffer(int width, int height)
{
    freeOffscreenBackBuffer();
    if (width <= 0 || height <= 0)
        width = height = 1;
    glGenFramebuffers(1, &mBackFramebuffer);
    glGenRenderbuffers(1, &mBackColour);
    glGenRenderbuffers(1, &mBackDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, mBackColour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, mBackDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, mBackFramebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, mBackColour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, mBackDepth);
    glObjectLabel(GL_FRAMEBUFFER, mBackFramebuffer, -1, "TRendererOpenGL::backBuffer");
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, boundFramebufferName());
    if (!complete)
        TLog::printf(LOG_ERROR, "OpenGL: the offscreen back buffer of %dx%d is incomplete", width, height);
    return complete && glGetError() == GL_NO_ERROR;
}

void TRendererOpenGL::freeOffscreenBackBuffer()
{
    if (mBackFramebuffer)
        glDeleteFramebuffers(1, &mBackFramebuffer);
    if (mBackColour)
        glDeleteRenderbuffers(1, &mBackColour);
    if (mBackDepth)
        glDeleteRenderbuffers(1, &mBackDepth);
    mBackFramebuffer = mBackColour = mBackDepth = 0;
}

// ---- Release ------------------------------------------------------------------------------

void TRendererOpenGL::release()
{
    if (mReleased)
        return;
    mReleased = true;
    if (!mContext || !mContext->mMainContext) {
        destroyOpenGLContext();
        return;
    }
    GLenum err = GL_NO_ERROR;
    GL_CHECKED(err, glFinish());
    if (err == GL_NO_ERROR && currentThreadId() == mRenderThreadId) {
        for (int k = 0; k < 2; k++)
            waitFrameQuery(mFrameContexts[k]);
        mDeleters->releaseAll();
    }
    GL_CHECKED(err, glDeleteVertexArrays(1, &mVertexArray));
    for (FrameContext& frame : mFrameContexts) {
        GL_CHECKED(err, glDeleteQueries(1, &frame.mEndQuery));
        for (TBufferOpenGL* page : frame.mTransientPages) {
            glDeleteBuffers(1, &page->name);
            delete page;
        }
        frame.mTransientPages.clear();
    }
    delete mTimestampHeap;
    mTimestampHeap = nullptr;
    deleteSamplers();
    GL_CHECKED(err, glDeleteFramebuffers(1, &partialFbo));
    GL_CHECKED(err, glDeleteFramebuffers(1, &clearFbo));
    freeOffscreenBackBuffer();
    while (glGetError() != GL_NO_ERROR) {
    }
    destroyOpenGLContext();
}

// ---- Frames -------------------------------------------------------------------------------

void TRendererOpenGL::waitFrameQuery(FrameContext& frame)
{
    if (!frame.mEndQueryPending)
        return;
    // A query that raises an error never becomes available: stop waiting on it.
    GLint available = 0;
    while (!available) {
        glGetQueryObjectiv(frame.mEndQuery, GL_QUERY_RESULT_AVAILABLE, &available);
        if (glGetError() != GL_NO_ERROR)
            break;
    }
    frame.mEndQueryPending = false;
}

void TRendererOpenGL::beginRender()
{
    mInFrame = true;
    FrameContext& frame = mFrameContexts[mFrameIndex];
    waitFrameQuery(frame);
    if (mCaps.bindlessSupported) {
        TScopedLock lock(mPendingResidentLock);
        for (TTexture* texture : mPendingResident)
            glMakeTextureHandleResidentARB(texture->bindless);
        mPendingResident.clear();
    }
    mDeleters->beginFrame(mFrameIndex);
    frame.mTransientOffset = 0;
}

int TRendererOpenGL::endRender()
{
    FrameContext& frame = mFrameContexts[mFrameIndex];
    glQueryCounter(frame.mEndQuery, GL_TIMESTAMP);
    frame.mEndQueryPending = glGetError() == GL_NO_ERROR;
    mDeleters->endFrame(mFrameIndex);
    mStencilRef = 0;
    mFrameIndex = 1 - mFrameIndex;
    mInFrame = false;
    return mFrameIndex;
}

bool TRendererOpenGL::waitForGpu()
{
    glFinish();
    if (glGetError() != GL_NO_ERROR)
        return false;
    if (currentThreadId() != mRenderThreadId)
        return true;
    for (int k = 0; k < 2; k++) {
        waitFrameQuery(mFrameContexts[k]);
        mDeleters->releaseSlot(k);
    }
    mDeleters->releaseCurrent();
    return true;
}

bool TRendererOpenGL::present(int syncInterval, uint32_t reserved, uint32_t flags)
{
    (void)reserved, (void)flags;
    if (mWindow.native) {
        mSwapInterval.apply(syncInterval, setWindowSwapInterval);
        os::swapWindowBuffers(mWindow.native);
    } else {
        glFlush();
    }
    return true;
}

void TRendererOpenGL::resizeOutput(int width, int height, bool fullscreen, int displayIndex)
{
    (void)fullscreen, (void)displayIndex;
    mOutputWidth = uint32_t(width > 0 ? width : 0);
    mOutputHeight = uint32_t(height > 0 ? height : 0);
    // Headless, the offscreen back buffer stands for the window's surface and follows its size.
    if (!mWindow.native && mBackFramebuffer)
        makeOffscreenBackBuffer(width, height);
}

void TRendererOpenGL::pushDebugGroup(const char* name, uint32_t id)
{
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, id, -1, name);
    glGetError();
}

void TRendererOpenGL::popDebugGroup()
{
    glPopDebugGroup();
    glGetError();
}

int TRendererOpenGL::readPixels(int x, int y, int w, int h, void* out)
{
    GLenum err = GL_NO_ERROR;
    GL_CHECKED(err, glPixelStorei(GL_PACK_ALIGNMENT, 1));
    GL_CHECKED(err, glReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, out));
    return int(err);
}

void TRendererOpenGL::setLineWidth(float width)
{
    glLineWidth(width);
    glGetError();
}

// ---- Timestamps ---------------------------------------------------------------------------

TQueryHeap* TRendererOpenGL::createTimestampQueryHeap(uint32_t count)
{
    if (count == 0)
        return nullptr;
    auto* heap = new TQueryHeapOpenGL;
    uint32_t* block = new uint32_t[3 * count]();
    glGenQueries(GLsizei(3 * count), block);
    glGetError();
    heap->mBlocks.push(block);
    heap->mCapacity = heap->mBlockSize = count;
    delete mTimestampHeap;
    mTimestampHeap = heap;
    return heap;
}

uint32_t TRendererOpenGL::writeTimestamp()
{
    auto* heap = static_cast<TQueryHeapOpenGL*>(mTimestampHeap);
    if (!heap)
        return 0;
    if (heap->mNextIndex == heap->mCapacity) {
        uint32_t* block = new uint32_t[3 * heap->mBlockSize]();
        glGenQueries(GLsizei(3 * heap->mBlockSize), block);
        heap->mBlocks.push(block);
        heap->mCapacity += heap->mBlockSize;
        if (glGetError() != GL_NO_ERROR)
            return 0;
    }
    const uint32_t i = heap->mNextIndex++;
    const uint32_t name = heap->mBlocks[int32_t(i / heap->mBlockSize)][i % heap->mBlockSize + heap->mBlockSize * heap->mFrameSet];
    glQueryCounter(name, GL_TIMESTAMP);
    glGetError();
    return i;
}

uint64_t TRendererOpenGL::readTimestamp(int index, uint64_t* out)
{
    auto* heap = static_cast<TQueryHeapOpenGL*>(mTimestampHeap);
    uint64_t value = 0;
    if (heap && index >= 0 && uint32_t(index) < heap->mNextIndex) {
        const uint32_t i = uint32_t(index);
        const uint32_t name = heap->mBlocks[int32_t(i / heap->mBlockSize)][i % heap->mBlockSize + heap->mBlockSize * heap->mFrameSet];
        GLint available = 0;
        glGetQueryObjectiv(name, GL_QUERY_RESULT_AVAILABLE, &available);
        if (glGetError() == GL_NO_ERROR) {
            GLuint64 result = 0;
            glGetQueryObjectui64v(name, GL_QUERY_RESULT, &result);
            if (glGetError() == GL_NO_ERROR)
                value = result;
        }
    }
    if (out)
        *out = value;
    return value;
}

// ---- Contexts for other threads -------------------------------------------------------------

bool TRendererOpenGL::acquireContext()
{
    if (!mContext)
        return false;
    TScopedLock lock(mContext->mLock);
    const uint64_t thread = currentThreadId();
    if (os::GlContext** held = mContext->mThreadContexts.findValue(thread))
        return os::makeContextCurrent(*held);
    if (mContext->mSpareContexts.isEmpty()) {
        TLog::print(LOG_ERROR, "No spare OpenGL context is free for this thread; it cannot create GPU resources");
        return false;
    }
    os::GlContext* context = mContext->mSpareContexts.last();
    std::string error;
    if (!os::makeContextCurrent(context, &error)) {
        TLog::printf(LOG_ERROR, "Failed to make the shared OpenGL context current: %s", error.c_str());
        return false;
    }
    mContext->mSpareContexts.pop();
    mContext->mThreadContexts.insert(thread, context);
    return true;
}

void TRendererOpenGL::releaseContext()
{
    if (!mContext)
        return;
    TScopedLock lock(mContext->mLock);
    const uint64_t thread = currentThreadId();
    os::GlContext** held = mContext->mThreadContexts.findValue(thread);
    if (!held)
        return;
    os::GlContext* context = *held;
    os::releaseContext(context);
    os::endContextThread();
    mContext->mSpareContexts.push(context);
    mContext->mThreadContexts.remove(thread);
}

void TRendererOpenGL::flush()
{
    glFlush();
}
