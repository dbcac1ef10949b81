// Device: the game object's door to the window and the displays - quit, restart, cursor
// capture, the client size, display and resolution queries and the queued display-mode
// change. One DefaultDevice per run, created by the run loop over its Window and handed to
// the game. Also the process-wide display settings and run flags, which outlive a run.
// Main thread only.
#pragma once

#include "tlib/base/tstring.h"

struct Window;

// The display settings in force or queued: set by the start-up check of the options and by
// Device::setDisplayMode; they survive restarts of the run loop.
struct DisplaySettings {
    int displayIndex = 0;
    int displayMode = 2;  // 0 exclusive fullscreen, 1 windowed, 2 borderless
    int resolutionIndex = 0;
};
const DisplaySettings& displaySettings();
// Stores the three values; the mode is clamped to 0..2 so that it can always index the
// per-mode resolution lists.
void setDisplaySettings(int displayIndex, int displayMode, int resolutionIndex);

// Set by Device::quit and Device::restart; the run loop polls them each pass and clears
// restartRequested before each run.
extern bool quitRequested;
extern bool restartRequested;

class Device {
public:
    virtual ~Device() = default;
    virtual void quit() = 0;
    virtual void restart() = 0;
    virtual void setCursorCaptured(bool captured, bool recentre) {}
    virtual int getWidth() { return 0; }
    virtual int getHeight() { return 0; }
    virtual int getResolutionCount(int display, int mode) { return 0; }
    virtual int getDisplayCount(bool all) { return 0; }
    virtual TString getDisplayName(int display) { return TString(); }
    // Leaves the outputs untouched when there is nothing to report.
    virtual void getResolution(int display, int mode, int resolutionIndex, int* width, int* height) {}
    virtual void setDisplayMode(int display, int mode, int resolutionIndex) {}
    virtual bool wasRestarted() { return false; }
    virtual void* getNativeWindow() { return nullptr; }
    virtual bool isDisplayChangePending() { return false; }
    virtual void clearDisplayChangePending() {}
    virtual int getDisplayMode() { return 3; }  // no mode
    virtual int getDisplayIndex() { return 0; }
    virtual int getResolutionIndex() { return 0; }
    // The window's part of a display change: moved and re-styled for the mode on the display,
    // with width x height as its client size. False when it could not be moved (the change
    // stands all the same). Nothing without a window.
    virtual bool placeWindow(int display, int mode, int resolutionIndex, int width, int height) { return false; }
    // Minimises (true) or restores (false) the window: the focus pause of exclusive fullscreen.
    virtual void minimizeWindow(bool minimize) {}
    virtual bool isWindowActive() { return true; }
};

class DefaultDevice : public Device {
public:
    // The window is not owned: the run loop destroys it after the device.
    explicit DefaultDevice(Window* window) : m_window(window) {}

    void quit() override;
    void restart() override;
    void setCursorCaptured(bool captured, bool recentre) override;
    int getWidth() override;
    int getHeight() override;
    int getResolutionCount(int display, int mode) override;
    // With Direct3D 12 and not `all`, only the displays on the rendering adapter.
    int getDisplayCount(bool all) override;
    TString getDisplayName(int display) override;
    void getResolution(int display, int mode, int resolutionIndex, int* width, int* height) override;
    // Queues the change; the game frame applies it.
    void setDisplayMode(int display, int mode, int resolutionIndex) override;
    bool wasRestarted() override;
    void* getNativeWindow() override;
    // Not while a restart is requested: the next run starts from the queued values anyway.
    bool isDisplayChangePending() override;
    void clearDisplayChangePending() override;
    int getDisplayMode() override;
    int getDisplayIndex() override;
    int getResolutionIndex() override;
    bool placeWindow(int display, int mode, int resolutionIndex, int width, int height) override;
    void minimizeWindow(bool minimize) override;
    bool isWindowActive() override;

private:
    Window* m_window;
};
