// The program's one native window on SDL: creation and placement per display mode, the event
// pump that turns window-system events into calls on an InputSink, focus, close handling,
// cursor capture and the display's DPI scale. The shell's Window/Device code owns the
// NativeWindow it creates and destroys it; everything here runs on the main thread.
//
//   os::initVideo(&error);
//   os::NativeWindow* window = os::createWindow({"Skorvale", 0, os::kModeWindowed, 1280, 720}, &error);
//   while (!os::isQuitRequested(window)) { os::pumpEvents(window, &input); ... }
//   os::destroyWindow(window);
//   os::shutdownVideo();
#pragma once

#include <cstdint>
#include <string>

namespace os {

// What the pump delivers; the shell forwards it to its input state. Key codes are those of
// os_keys.h, mouse buttons 1 left, 2 middle, 3 right, positions in client pixels. Touches come
// only as touches: the mouse events the system makes up from them are dropped.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void onKeyDown(int code) = 0;
    virtual void onKeyUp(int code) = 0;
    virtual void onChar(uint32_t character) = 0;
    virtual void onButtonDown(int button) = 0;
    virtual void onButtonUp(int button) = 0;
    virtual void onMousePosition(int x, int y) = 0;
    virtual void onMouseMove(int dx, int dy) = 0;
    virtual void onMouseWheel(int notches) = 0;
    // A finger on a touch screen: kind 1 down, 2 move, 3 up; the finger's number for as long as
    // it touches; its place in client pixels on a surface of the given size (the client area).
    virtual void onTouch(int kind, int64_t finger, int x, int y, int surfaceWidth, int surfaceHeight)
    {
        (void)kind, (void)finger, (void)x, (void)y, (void)surfaceWidth, (void)surfaceHeight;
    }
};

struct WindowRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const WindowRect&) const = default;
};

// Where a window goes: its client rectangle in desktop coordinates and its decoration.
struct WindowPlacement {
    WindowRect client;
    bool bordered = true;    // windowed: a title bar, but never resizable or maximisable
    bool exclusive = false;  // exclusive fullscreen: the display's video mode is changed
    bool operator==(const WindowPlacement&) const = default;
};

// The placement of a window of `mode` with client size width x height on a display whose
// desktop rectangle is `display`: windowed centred, borderless and exclusive at the display's
// corner, any other mode a 1280 x 720 window at 50, 50 from the corner. Pure.
WindowPlacement computeWindowPlacement(const WindowRect& display, int mode, int width, int height);
// Where an exclusive-fullscreen window goes when the display refuses the mode: windowed,
// 200 pixels smaller than the display each way, 100 in from its corner; the whole display when
// that would be smaller than kMinWindowWidth x kMinWindowHeight. Pure.
WindowPlacement exclusiveFallbackPlacement(const WindowRect& display);

// Brings up SDL's video system (counted: each successful call needs one shutdownVideo()).
// False, with the reason in `error`, when there is no display to talk to.
bool initVideo(std::string* error);
void shutdownVideo();

struct WindowDesc {
    const char* title = "";
    int display = 0;  // an index outside the displays becomes 0
    int mode = 1;     // display mode (os_displays.h)
    int width = 1280;
    int height = 720;
};

struct NativeWindow;

// Creates, places and shows the window, with an OpenGL-capable surface. The cursor starts
// visible and free. Null, with the reason in `error`, on failure.
NativeWindow* createWindow(const WindowDesc& desc, std::string* error);
void destroyWindow(NativeWindow* window);

// Moves and re-styles the window for a display mode. An exclusive mode that the display does
// not list exactly, or that the system refuses, falls back to exclusiveFallbackPlacement.
// Returns whether the window now has the placement asked for (false after a fallback).
bool applyDisplayMode(NativeWindow* window, int display, int mode, int width, int height);

// Pumps all pending window-system events: input goes to `input` (dropped when null), size,
// focus and close events update the window's state.
void pumpEvents(NativeWindow* window, InputSink* input);

int clientWidth(const NativeWindow* window);
int clientHeight(const NativeWindow* window);
int windowDisplayIndex(const NativeWindow* window);
WindowPlacement windowPlacement(const NativeWindow* window);  // the last one applied
bool isExclusiveFullscreen(const NativeWindow* window);

// Focused and not minimised.
bool isWindowActive(const NativeWindow* window);
void minimizeWindow(NativeWindow* window, bool minimize);

// A close of the window (or a quit from the system) ends the run unless closing is
// intercepted; then it only raises the close request that the editor polls.
bool isQuitRequested(const NativeWindow* window);
void interceptClose(NativeWindow* window);
void releaseClose(NativeWindow* window);
bool isCloseRequested(const NativeWindow* window);
void clearCloseRequested(NativeWindow* window);

// Captured: the cursor is hidden and kept in the window. With recentre as well, motion comes
// as raw relative movement (relative mouse mode), or, where the system has none, from the
// cursor kept at the centre of the client area. Repeating the current state does nothing.
void setCursorCaptured(NativeWindow* window, bool captured, bool recentre);
bool isCursorCaptured(const NativeWindow* window);
// Whether captured motion arrives as raw relative movement.
bool isRawMouse(const NativeWindow* window);

// The vertical DPI of the window's display divided by 96; 1.0 when the system does not say.
float displayDpiScale(const NativeWindow* window);

// The SDL_Window behind the window, for the graphics context code.
void* nativeWindowHandle(const NativeWindow* window);

}  // namespace os
