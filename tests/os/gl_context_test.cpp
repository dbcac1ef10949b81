/*
 * Creates OpenGL contexts with no surface and on a real window, and proves each usable by drawing
 * and reading back. Both tests pass through the same helpers: version and profile, a cleared
 * pixel, then a buffer filled on a second thread through a shared context. The helpers act on
 * whatever context is current on the calling thread, so the tests rely on creation leaving the new
 * context current. Shared contexts are destroyed before the one they share with, and a window
 * outlives its context.
 */
#include "os/video/os_gl_context.h"
#include "os/video/os_window.h"

#include "xvfb_display.h"
#include "../support/machine_required.h"

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

void expectCore33(const char* what)
{
    os::GlContextInfo info;
    ASSERT_TRUE(os::queryCurrentGlInfo(&info)) << what;
    // The minor version counts only for major 3: 4.0 passes by the first half, 3.2 fails both.
    EXPECT_TRUE(info.major > 3 || (info.major == 3 && info.minor >= 3))
        << what << ": " << info.version << " on " << info.renderer;
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT) << what;
}

// Clears the bound framebuffer to a colour and reads one pixel back.
void expectClearReadsBack(const char* what)
{
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    // Pixel (1, 1) lies inside both the 4 x 4 renderbuffer and the 320 x 240 window.
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << what;
    // Eight bits per channel: 0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255 = 153, with one step
    // allowed for rounding.
    EXPECT_NEAR(pixel[0], 51, 1) << what;
    EXPECT_NEAR(pixel[1], 102, 1) << what;
    EXPECT_NEAR(pixel[2], 153, 1) << what;
    EXPECT_EQ(pixel[3], 255) << what;
}

// A loading thread's context writes a buffer; the main context sees its contents.
void expectSharedContextWorksOnAnotherThread(os::GlContext* main)
{
    std::string error;
    os::GlContext* loader = os::createSharedGlContext(main, &error);
    ASSERT_NE(loader, nullptr) << error;
    GLuint buffer = 0;
    bool loaded = false;
    std::thread thread([&] {
        if (!os::makeContextCurrent(loader))
            return;
        const float data[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
        // Waits until the upload is complete; without it the other context could read the buffer
        // before the data is there.
        glFinish();
        // A context can be current on one thread at a time, so it is let go here before the main
        // thread destroys it.
        os::releaseContext(loader);
        os::endContextThread();
        loaded = true;
    });
    // The join also makes the plain variables written by the thread readable here without a lock.
    thread.join();
    ASSERT_TRUE(loaded);
    float back[4] = {};
    // Binding after the other context's change is what guarantees that this one sees the new
    // contents.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof back, back);
    EXPECT_EQ(back[3], 4.0f);
    glDeleteBuffers(1, &buffer);
    os::destroyGlContext(loader);
}

TEST(HeadlessGlTest, CoreContextClearsAFramebufferAndSharesWithALoadingThread)
{
    std::string error;
    os::GlContext* context = os::createHeadlessGlContext(&error);
    ASSERT_NE(context, nullptr) << error;
    expectCore33("headless");

    // No default framebuffer without a surface: render into an object of our own.
    GLuint fbo = 0, colour = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    expectClearReadsBack("headless");
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &colour);

    expectSharedContextWorksOnAnotherThread(context);
    os::destroyGlContext(context);

    // The display goes away with the last context and comes back for the next one.
    context = os::createHeadlessGlContext(&error);
    ASSERT_NE(context, nullptr) << error;
    os::destroyGlContext(context);
}

TEST(WindowGlTest, CoreContextOnTheWindowAndASharedLoadingContext)
{
    XvfbDisplay& x = XvfbDisplay::instance();
    if (!x.ok())
        SKIP_UNLESS_UNDER_CI(x.failure());
    std::string error;
    ASSERT_TRUE(os::initVideo(&error)) << error;
    os::NativeWindow* window = os::createWindow({"gl", 0, 1, 320, 240}, &error);
    ASSERT_NE(window, nullptr) << error;
    os::GlContext* context = os::createWindowGlContext(window, &error);
    ASSERT_NE(context, nullptr) << error;
    expectCore33("window");
    // The back buffer has to be read before the swap, which leaves its contents undefined.
    glReadBuffer(GL_BACK);
    expectClearReadsBack("window back buffer");
    os::swapWindowBuffers(window);
    expectSharedContextWorksOnAnotherThread(context);

    // The fault the callers' tests use: no shared context while it is set, with the reason.
    os::setSharedGlContextFault(true);
    EXPECT_EQ(os::createSharedGlContext(context, &error), nullptr);
    EXPECT_NE(error.find("switched off"), std::string::npos) << error;
    os::setSharedGlContextFault(false);
    // Emptied so that the text checked below can only come from the refused call.
    error.clear();
    EXPECT_FALSE(os::makeContextCurrent(nullptr, &error));
    EXPECT_FALSE(error.empty()) << "a refusal says why";
    os::destroyGlContext(context);
    os::destroyWindow(window);
    os::shutdownVideo();
}

}  // namespace

