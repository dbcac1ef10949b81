// The window layer of the shell: the one native window of a run, its creation and placement
// per display mode, the message pump that feeds the input state, focus, close handling and
// cursor capture, over the OS layer's window. The run loop creates a Window record per run,
// then createWindow, pumps once per pass and ends with destroyWindow. Main thread only.
//
//   Window window;  TInput input;  DefaultDevice device(&window);
//   if (!createWindow(window, s.displayIndex, s.displayMode, s.resolutionIndex, "Skorvale", 101))
//       return;                                   // already reported; quitRequested is set
//   while (!isQuitRequested()) { input.clearFrameEdges(); pumpMessages(window, &input); ... }
//   destroyWindow(window);
#pragma once

namespace os {
struct NativeWindow;
}
class InputDevices;
class TInput;

struct Window {
    // Size 0 x 0 on display 0; no current window until createWindow.
    Window();
    // Destroys the native window if the run did not.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    int clientWidth = 0;
    int clientHeight = 0;
    int displayIndex = 0;  // the display the window was last placed on
    os::NativeWindow* native = nullptr;

    void setCursorCaptured(bool captured, bool recentre);
    // The OS window behind it (null before creation); the graphics context is made on it.
    os::NativeWindow* getNativeWindow() const { return native; }
};

// What the OpenGL back end needs of the window; exists between createWindow and destroyWindow.
struct WindowState {
    os::NativeWindow* nativeWindow = nullptr;
    int displayIndex = 0;
};
const WindowState* getWindowState();

// Creates, places and shows the window; a display outside the list becomes 0. On failure it
// shows and logs why, sets quitRequested so that the run ends instead of going on without a
// window, and returns false. `iconResource` is kept for the executable's icon (unused here).
bool createWindow(Window& window, int display, int mode, int resolutionIndex, const char* title,
                  int iconResource);
void destroyWindow(Window& window);
// Moves and re-styles the window; false when the placement could not be had as asked (an
// exclusive mode the display refused falls back to a smaller window).
bool applyDisplayMode(Window& window, int display, int mode, int resolutionIndex);

// Pumps all pending events into `input` (dropped when null) and refreshes the client size.
// While input devices are set, the keyboard, mouse and touch events go to them instead, and
// the input back end that owns them feeds them into the input (Game::feedInput).
void pumpMessages(Window& window, TInput* input);
void setWindowInputDevices(InputDevices* devices);
InputDevices* windowInputDevices();

// These act on the current window (the one last created or pumped).
bool isWindowActive();
void minimizeWindow(Window& window, bool minimize);
bool isQuitRequested();
void interceptClose();
void releaseClose();
bool isCloseRequested();
void clearCloseRequested();

// The vertical DPI of the window's display / 96; 1.0 when unknown.
float getDisplayDpiScale(Window& window);
// The graphics API of the running renderer: 0 OpenGL, 1 Direct3D 12.
void setWindowGraphicsApi(Window& window, int kind);
int windowGraphicsApi();

// Application suspension does not happen on this platform.
bool isSuspended();
void waitWhileSuspended();
