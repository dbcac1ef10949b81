// OpenGL 3.3 core contexts: one on the window for the renderer, a second one sharing its
// objects for the scene loading thread, and headless ones (EGL without a surface, on Mesa's
// software rasteriser) for tests and machines without a display. Creating a context loads the
// GL entry points (GLEW) that the OpenGL back end calls.
// A context is current on at most one thread at a time; the back end's lock decides which.
//
//   os::GlContext* main = os::createWindowGlContext(window, &error);   // current here
//   os::GlContext* loader = os::createSharedGlContext(main, &error);   // current nowhere
//   // loading thread: os::makeContextCurrent(loader); ... glFlush(); os::releaseContext(loader);
//   //                 and os::endContextThread() before the thread ends
#pragma once

#include <string>

namespace os {

struct NativeWindow;
struct GlContext;

struct GlContextInfo {
    int major = 0;
    int minor = 0;
    std::string vendor;
    std::string renderer;
    std::string version;
};

// A 3.3 core context on the window, current on the calling thread afterwards. Null, with the
// reason in `error`, when the system offers no such context. The threads the driver started
// for it are brought back into the process's CPU set (osKeepThreadsInProcessCpuSet), as they
// are for a headless context.
GlContext* createWindowGlContext(NativeWindow* window, std::string* error);

// A headless 3.3 core context, current on the calling thread afterwards. It has no default
// framebuffer: draw into framebuffer objects.
GlContext* createHeadlessGlContext(std::string* error);

// A context of the same kind sharing objects (textures, buffers, programs) with `share`.
// It is current nowhere afterwards; whatever was current on the calling thread stays so.
GlContext* createSharedGlContext(GlContext* share, std::string* error);

// A fault for the tests of the callers: while set, createSharedGlContext fails as on a system
// that offers no second context.
void setSharedGlContextFault(bool fail);

// Makes the context current on the calling thread (on its window's surface, or on no surface
// when headless); false when the system refuses, with the system's reason in `error`.
bool makeContextCurrent(GlContext* context, std::string* error = nullptr);
// Leaves the calling thread with no context of that kind current.
void releaseContext(GlContext* context);
// Frees what the window system keeps per thread for its current context; a thread that made
// a context current calls it before it ends (the main thread need not).
void endContextThread();
// Destroys the context; it must not be current on another thread.
void destroyGlContext(GlContext* context);

// The version and the strings of the context current on the calling thread.
bool queryCurrentGlInfo(GlContextInfo* info);

// Shows the window's back buffer, and sets the wait for vertical blanks (0 off, 1 on, -1
// adaptive) of the context current on the calling thread.
void swapWindowBuffers(NativeWindow* window);
bool setSwapInterval(int interval);

}  // namespace os
