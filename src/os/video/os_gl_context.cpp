// OpenGL contexts on SDL windows and on EGL without a surface, and loading the entry points.
#include "os/video/os_gl_context.h"

#include "os/os_thread.h"
#include "os/video/os_window.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace os {

struct GlContext {
    bool headless = false;
    SDL_Window* window = nullptr;  // window contexts
    SDL_GLContext sdl = nullptr;
    EGLContext egl = EGL_NO_CONTEXT;  // headless contexts
};

namespace {

constexpr int kRequiredMajor = 3;
std::atomic<bool> sharedContextFault{false};
constexpr int kRequiredMinor = 3;

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// The leak checker reads what is still reachable at exit, and names the frames of its stacks,
// only in libraries still loaded then. The X11 GL loader unloads its driver (a Mesa DRI module,
// the software rasteriser on the test machines) when the display closes, so the blocks the
// driver keeps in its own globals turn into leaks whose stacks name no library, and no
// suppression can name them. Address-sanitizer builds therefore keep the DRI modules loaded to
// the end: the driver's blocks stay reachable, and every leak of our own is still reported.
void keepDriverLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) -> int {
            const char* name = info->dlpi_name;
            if (name && (strstr(name, "/dri/") || strstr(name, "_dri.so")))
                static_cast<std::vector<std::string>*>(out)->push_back(name);
            return 0;
        },
        &drivers);
    // Outside the walk, which holds the loader's lock. The handles are kept on purpose.
    for (const std::string& name : drivers)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

// Loads the entry points for the context current on this thread and checks its version.
// GLEW as packaged here looks for a GLX display after loading the core entry points, so under
// EGL it answers GLEW_ERROR_NO_GLX_DISPLAY with every entry point loaded: that is success.
bool loadEntryPoints(std::string* error)
{
    glewExperimental = GL_TRUE;
    const GLenum result = glewInit();
    if (result != GLEW_OK && result != GLEW_ERROR_NO_GLX_DISPLAY) {
        setError(error, std::string("loading the OpenGL entry points failed: ") +
                            reinterpret_cast<const char*>(glewGetErrorString(result)));
        return false;
    }
    if (!glGenFramebuffers || !glGetStringi) {
        setError(error, "the OpenGL 3.3 entry points are missing");
        return false;
    }
    // GLEW's extension probe leaves an error behind on core contexts.
    while (glGetError() != GL_NO_ERROR) {
    }
    GlContextInfo info;
    queryCurrentGlInfo(&info);
    if (info.major < kRequiredMajor || (info.major == kRequiredMajor && info.minor < kRequiredMinor)) {
        setError(error, "OpenGL " + std::to_string(info.major) + "." + std::to_string(info.minor) +
                            " is below the required 3.3 (" + info.renderer + ")");
        return false;
    }
    return true;
}

std::string hexCode(unsigned code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    return hex;
}

void setCoreAttributes()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, kRequiredMajor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, kRequiredMinor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
}

// ---------------------------------------------------------------------------------------------
// The EGL display without a surface, shared by all headless contexts of the process.

std::mutex eglLock;
EGLDisplay eglDisplay = EGL_NO_DISPLAY;
int eglUsers = 0;
bool eglConfigless = false;
EGLConfig eglConfig = nullptr;

bool hasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const size_t length = std::strlen(name);
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name)) {
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
            return true;
    }
    return false;
}

// Takes a reference on the display, bringing it up on first use. Caller holds eglLock.
bool acquireEglDisplay(std::string* error)
{
    if (eglUsers > 0) {
        ++eglUsers;
        return true;
    }
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        setError(error, "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)");
        return false;
    }
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        setError(error, "EGL has no eglGetPlatformDisplayEXT");
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        setError(error, "EGL could not initialise the surfaceless display");
        return false;
    }
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!hasExtension(extensions, "EGL_KHR_surfaceless_context") ||
        !hasExtension(extensions, "EGL_KHR_create_context")) {
        eglTerminate(display);
        setError(error, "EGL lacks surfaceless contexts or versioned context creation");
        return false;
    }
    eglConfigless = hasExtension(extensions, "EGL_KHR_no_config_context") ||
                    hasExtension(extensions, "EGL_MESA_configless_context");
    if (!eglConfigless) {
        const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, attributes, &eglConfig, 1, &count) || count < 1) {
            eglTerminate(display);
            setError(error, "EGL has no OpenGL configuration");
            return false;
        }
    }
    eglDisplay = display;
    eglUsers = 1;
    return true;
}

// Caller holds eglLock.
void releaseEglDisplay()
{
    if (eglUsers == 0 || --eglUsers > 0)
        return;
    eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(eglDisplay);
    eglReleaseThread();
    eglDisplay = EGL_NO_DISPLAY;
}

EGLContext createEglContext(EGLContext share, std::string* error)
{
    if (!eglBindAPI(EGL_OPENGL_API)) {
        setError(error, "EGL cannot bind the OpenGL API");
        return EGL_NO_CONTEXT;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, kRequiredMajor,
                                 EGL_CONTEXT_MINOR_VERSION, kRequiredMinor,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context = eglCreateContext(eglDisplay, eglConfigless ? EGL_NO_CONFIG_KHR : eglConfig,
                                          share, attributes);
    if (context == EGL_NO_CONTEXT)
        setError(error, "EGL could not create an OpenGL 3.3 core context (error 0x" + hexCode(eglGetError()) + ")");
    return context;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

GlContext* createWindowGlContext(NativeWindow* window, std::string* error)
{
    auto* sdlWindow = static_cast<SDL_Window*>(nativeWindowHandle(window));
    if (!sdlWindow) {
        setError(error, "no window for the OpenGL context");
        return nullptr;
    }
    setCoreAttributes();
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    SDL_GLContext sdl = SDL_GL_CreateContext(sdlWindow);
    if (!sdl) {
        setError(error, std::string("could not create an OpenGL 3.3 core context: ") + SDL_GetError());
        return nullptr;
    }
    if (!loadEntryPoints(error)) {
        SDL_GL_MakeCurrent(sdlWindow, nullptr);
        SDL_GL_DeleteContext(sdl);
        return nullptr;
    }
    keepDriverLoaded();
    osKeepThreadsInProcessCpuSet();
    auto* context = new GlContext;
    context->window = sdlWindow;
    context->sdl = sdl;
    return context;
}

GlContext* createHeadlessGlContext(std::string* error)
{
    std::lock_guard<std::mutex> lock(eglLock);
    if (!acquireEglDisplay(error))
        return nullptr;
    EGLContext egl = createEglContext(EGL_NO_CONTEXT, error);
    if (egl == EGL_NO_CONTEXT) {
        releaseEglDisplay();
        return nullptr;
    }
    if (!eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, egl)) {
        setError(error, "EGL could not make the headless context current");
        eglDestroyContext(eglDisplay, egl);
        releaseEglDisplay();
        return nullptr;
    }
    if (!loadEntryPoints(error)) {
        eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(eglDisplay, egl);
        releaseEglDisplay();
        return nullptr;
    }
    osKeepThreadsInProcessCpuSet();
    auto* context = new GlContext;
    context->headless = true;
    context->egl = egl;
    return context;
}

void setSharedGlContextFault(bool fail) { sharedContextFault.store(fail); }

GlContext* createSharedGlContext(GlContext* share, std::string* error)
{
    if (!share) {
        setError(error, "no context to share with");
        return nullptr;
    }
    if (sharedContextFault.load()) {
        setError(error, "shared contexts are switched off (a test's fault)");
        return nullptr;
    }
    if (share->headless) {
        std::lock_guard<std::mutex> lock(eglLock);
        if (!acquireEglDisplay(error))
            return nullptr;
        EGLContext egl = createEglContext(share->egl, error);
        if (egl == EGL_NO_CONTEXT) {
            releaseEglDisplay();
            return nullptr;
        }
        auto* context = new GlContext;
        context->headless = true;
        context->egl = egl;
        return context;
    }

    // SDL shares with the context current at creation, and makes the new one current.
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext previous = SDL_GL_GetCurrentContext();
    if (SDL_GL_MakeCurrent(share->window, share->sdl) != 0) {
        setError(error, std::string("could not make the shared context current: ") + SDL_GetError());
        return nullptr;
    }
    setCoreAttributes();
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext sdl = SDL_GL_CreateContext(share->window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!sdl)
        setError(error, std::string("could not create a shared OpenGL context: ") + SDL_GetError());
    SDL_GL_MakeCurrent(previousWindow, previous);
    if (!sdl)
        return nullptr;
    auto* context = new GlContext;
    context->window = share->window;
    context->sdl = sdl;
    return context;
}

bool makeContextCurrent(GlContext* context, std::string* error)
{
    if (!context) {
        setError(error, "no context");
        return false;
    }
    if (context->headless) {
        if (eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, context->egl) == EGL_TRUE)
            return true;
        setError(error, "EGL refused to make the context current (error 0x" + hexCode(eglGetError()) + ")");
        return false;
    }
    if (SDL_GL_MakeCurrent(context->window, context->sdl) == 0)
        return true;
    setError(error, SDL_GetError());
    return false;
}

void releaseContext(GlContext* context)
{
    if (!context)
        return;
    if (context->headless)
        eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    else
        SDL_GL_MakeCurrent(context->window, nullptr);
}

void endContextThread()
{
    // SDL's per-thread block (current window and context, error text) is freed only for
    // threads that SDL started itself; the engine's threads are its own.
    SDL_TLSCleanup();
    eglReleaseThread();
}

void destroyGlContext(GlContext* context)
{
    if (!context)
        return;
    if (context->headless) {
        std::lock_guard<std::mutex> lock(eglLock);
        if (eglGetCurrentContext() == context->egl)
            eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(eglDisplay, context->egl);
        releaseEglDisplay();
    } else {
        if (SDL_GL_GetCurrentContext() == context->sdl)
            SDL_GL_MakeCurrent(context->window, nullptr);
        SDL_GL_DeleteContext(context->sdl);
    }
    delete context;
}

bool queryCurrentGlInfo(GlContextInfo* info)
{
    if (!info)
        return false;
    const auto text = [](GLenum name) {
        const GLubyte* value = glGetString(name);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
    };
    info->version = text(GL_VERSION);
    if (info->version.empty())
        return false;
    info->vendor = text(GL_VENDOR);
    info->renderer = text(GL_RENDERER);
    glGetIntegerv(GL_MAJOR_VERSION, &info->major);
    glGetIntegerv(GL_MINOR_VERSION, &info->minor);
    return true;
}

void swapWindowBuffers(NativeWindow* window)
{
    if (auto* sdlWindow = static_cast<SDL_Window*>(nativeWindowHandle(window)))
        SDL_GL_SwapWindow(sdlWindow);
}

bool setSwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }

}  // namespace os
