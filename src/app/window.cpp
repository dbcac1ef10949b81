/*
 * Keeps the shell's window calls on top of the OS layer, with file-level pointers for the current
 * window, its input target and the state handed to the graphics back end. createWindow brings up
 * video, picks a valid display and size, then makes the native window; destroyWindow undoes this
 * in reverse. Each pump records its window and input, chooses a sink for the events and then
 * rereads the client size. Focus, quit and close calls take no window argument, so they act on
 * whichever window was last created or pumped.
 */
#include "app/window.h"

#include <string>

#include "app/device.h"
#include "app/displays.h"
#include "game/input/input_devices.h"
#include "game/input/tinput.h"
#include "os/video/os_message_box.h"
#include "os/video/os_window.h"
#include "tlib/base/tlog.h"

namespace {

Window* gCurrentWindow = nullptr;
TInput* gCurrentInput = nullptr;
WindowState* gWindowState = nullptr;
int gGraphicsApi = 0;
// True between a successful initVideo and the matching shutdownVideo, so that neither runs twice
// in a row.
bool gVideoUp = false;

// Hands what the OS layer's pump delivers to the input state of the current pass.
class InputForwarder : public os::InputSink {
public:
    void onKeyDown(int code) override { if (gCurrentInput) gCurrentInput->onKeyDown(code); }
    void onKeyUp(int code) override { if (gCurrentInput) gCurrentInput->onKeyUp(code); }
    void onChar(uint32_t c) override { if (gCurrentInput) gCurrentInput->onChar(int(c)); }
    void onButtonDown(int b) override { if (gCurrentInput) gCurrentInput->onButtonDown(b); }
    void onButtonUp(int b) override { if (gCurrentInput) gCurrentInput->onButtonUp(b); }
    void onMousePosition(int x, int y) override { if (gCurrentInput) gCurrentInput->onMousePos(x, y); }
    void onMouseMove(int dx, int dy) override { if (gCurrentInput) gCurrentInput->onMouseMove(dx, dy); }
    void onMouseWheel(int n) override { if (gCurrentInput) gCurrentInput->onMouseWheel(n); }
};
InputForwarder gForwarder;

// Hands the window's events to the input back end's devices, which the back end's feed reads.
InputDevices* gDevices = nullptr;
// Uses gDevices without a null test: pumpMessages selects this sink only while gDevices is set, so
// it must not be passed to the pump on any other path.
class DeviceForwarder : public os::InputSink {
public:
    void onKeyDown(int code) override { gDevices->keyDown(code); }
    void onKeyUp(int code) override { gDevices->keyUp(code); }
    void onChar(uint32_t c) override { gDevices->character(c); }
    void onButtonDown(int b) override { gDevices->button(b, true); }
    void onButtonUp(int b) override { gDevices->button(b, false); }
    void onMousePosition(int x, int y) override { gDevices->pointer(x, y); }
    void onMouseMove(int dx, int dy) override { gDevices->motion(dx, dy); }
    void onMouseWheel(int n) override { gDevices->wheel(n); }
    // Only this sink overrides touch; InputForwarder passes no touches to TInput.
    void onTouch(int kind, int64_t finger, int x, int y, int width, int height) override
    {
        gDevices->touch(kind, finger, x, y, width, height);
    }
};
DeviceForwarder gDeviceForwarder;

// Null before creation, after destroyWindow and after a failed creation; the focus, quit and close
// calls then hand null to the OS layer.
os::NativeWindow* currentNative()
{
    return gCurrentWindow ? gCurrentWindow->native : nullptr;
}

// Needs a non-null native window, which its callers ensure or require.
void syncClientSize(Window& window)
{
    window.clientWidth = os::clientWidth(window.native);
    window.clientHeight = os::clientHeight(window.native);
}

// A run without a window cannot do anything useful: say why and end it.
bool failCreation(const char* what, const std::string& reason)
{
    // Always ends in false, so createWindow can return the result of this call directly. The
    // reason is logged before the message box is shown.
    const TString text = TString::format("%s\n\n%s", what, reason.c_str());
    {
        TLogFlagScope tag(LOG_TAG_WINDOW);
        TLog::printf(LOG_ERROR, "%s %s", what, reason.c_str());
    }
    os::showMessageBox("ERROR", text.c_str(), os::MessageBoxKind::Warning);
    quitRequested = true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window

Window::Window()
{
    gCurrentWindow = nullptr;
}

Window::~Window()
{
    // A record whose run already called destroyWindow has a null native and skips this, so video
    // is not shut down a second time.
    if (native)
        destroyWindow(*this);
    // Still needed when native was null: a failed creation followed by a pump leaves this record
    // current, and the pointer would outlive it.
    if (gCurrentWindow == this)
        gCurrentWindow = nullptr;
}

void Window::setCursorCaptured(bool captured, bool recentre)
{
    os::setCursorCaptured(native, captured, recentre);
}

const WindowState* getWindowState()
{
    return gWindowState;
}

// ---------------------------------------------------------------------------------------------
// Creation and placement

bool createWindow(Window& window, int display, int mode, int resolutionIndex, const char* title,
                  int iconResource)
{
    (void)iconResource;  // the executable carries its icon; the window system has no resource
    // Set before anything can fail. The failure path after video start-up clears it again through
    // destroyWindow.
    gCurrentWindow = &window;
    std::string error;
    if (!gVideoUp) {
        if (!os::initVideo(&error))
            return failCreation("Window Creation Error.", "No display could be opened: " + error);
        gVideoUp = true;
    }
    // Comes after video start-up and before the range check, because displayCount and
    // displayResolution work on the display list.
    enumerateDisplays();
    if (display < 0 || display >= displayCount())
        display = 0;
    // The clamped mode is used for both the resolution lookup and the window description, so the
    // two cannot disagree.
    mode = clampDisplayMode(mode);
    int width = 0, height = 0;
    displayResolution(display, mode, resolutionIndex, &width, &height);

    window.displayIndex = display;
    os::WindowDesc desc;
    desc.title = title ? title : "";
    desc.display = display;
    desc.mode = mode;
    desc.width = width;
    desc.height = height;
    window.native = os::createWindow(desc, &error);
    if (!window.native) {
        // There is no native window to destroy here, but this call also shuts video down and
        // clears the current window, so a later createWindow starts afresh. The error text is our
        // own string and survives it.
        destroyWindow(window);
        return failCreation("Window Creation Error.", error);
    }
    // Owned by this file and freed in destroyWindow; pointers from getWindowState are invalid
    // after that.
    gWindowState = new WindowState{window.native, display};
    syncClientSize(window);
    return true;
}

// Releases in reverse order of creation: the native window goes before the video system it belongs
// to. Calling it again on the same record is harmless, since every released item is nulled or
// flagged.
void destroyWindow(Window& window)
{
    if (window.native) {
        os::destroyWindow(window.native);
        window.native = nullptr;
    }
    delete gWindowState;
    gWindowState = nullptr;
    gCurrentWindow = nullptr;
    if (gVideoUp) {
        os::shutdownVideo();
        gVideoUp = false;
    }
}

// Needs a created window. An index outside the list, such as 2 with two displays, becomes 0, as in
// createWindow.
bool applyDisplayMode(Window& window, int display, int mode, int resolutionIndex)
{
    if (display < 0 || display >= displayCount())
        display = 0;
    mode = clampDisplayMode(mode);
    window.displayIndex = display;
    int width = 0, height = 0;
    displayResolution(display, mode, resolutionIndex, &width, &height);
    const bool placed = os::applyDisplayMode(window.native, display, mode, width, height);
    if (gWindowState)
        gWindowState->displayIndex = display;
    // Done even when placement failed, because the fallback may have changed the size too.
    syncClientSize(window);
    return placed;
}

// ---------------------------------------------------------------------------------------------
// Pump, focus and close

void pumpMessages(Window& window, TInput* input)
{
    // Recorded before the early return, so the current window and input are updated even without a
    // native window.
    gCurrentWindow = &window;
    gCurrentInput = input;
    if (!window.native)
        return;  // creation failed; the run is ending on quitRequested
    // Stays null without an input, even if devices are set, so neither sink receives events on
    // such a pass.
    os::InputSink* sink = nullptr;
    if (input)
        sink = gDevices ? static_cast<os::InputSink*>(&gDeviceForwarder) : &gForwarder;
    os::pumpEvents(window.native, sink);
    // Events just handled may have resized the window; callers see the new size in the same pass.
    syncClientSize(window);
}

// The pointer is borrowed, never deleted here. Pass null before the devices are destroyed, or the
// next pump with an input would write to them. A change takes effect at the next pump.
void setWindowInputDevices(InputDevices* devices)
{
    gDevices = devices;
}

InputDevices* windowInputDevices()
{
    return gDevices;
}

bool isWindowActive()
{
    return os::isWindowActive(currentNative());
}

void minimizeWindow(Window& window, bool minimize)
{
    os::minimizeWindow(window.native, minimize);
}

bool isQuitRequested()
{
    return os::isQuitRequested(currentNative());
}

void interceptClose()
{
    os::interceptClose(currentNative());
}

void releaseClose()
{
    os::releaseClose(currentNative());
}

bool isCloseRequested()
{
    return os::isCloseRequested(currentNative());
}

void clearCloseRequested()
{
    os::clearCloseRequested(currentNative());
}

float getDisplayDpiScale(Window& window)
{
    return window.native ? os::displayDpiScale(window.native) : 1.0f;
}

// Kept for the process, not per window: destroyWindow leaves the value as it is.
void setWindowGraphicsApi(Window& window, int kind)
{
    (void)window;
    gGraphicsApi = kind;
}

int windowGraphicsApi()
{
    return gGraphicsApi;
}

bool isSuspended()
{
    return false;
}

void waitWhileSuspended() {}
