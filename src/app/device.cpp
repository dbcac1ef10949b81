/*
 * Forwards the game's questions to whoever knows the answer: size, cursor and focus to the Window,
 * display lists to the functions of displays.h, and the chosen settings to one process-wide
 * record. A display change passes through here in steps: setDisplayMode stores the values and
 * raises a flag, isDisplayChangePending reports it, placeWindow moves the window, and
 * clearDisplayChangePending ends it. The window may be null, and each method that uses it then has
 * a fallback.
 */
#include "app/device.h"

#include "app/displays.h"
#include "app/window.h"

bool quitRequested = false;
bool restartRequested = false;

namespace {
DisplaySettings gDisplaySettings;
bool gChangePending = false;
bool gWasRestarted = false;
}  // namespace

const DisplaySettings& displaySettings()
{
    return gDisplaySettings;
}

void setDisplaySettings(int displayIndex, int displayMode, int resolutionIndex)
{
    gDisplaySettings.displayIndex = displayIndex;
    gDisplaySettings.displayMode = clampDisplayMode(displayMode);
    gDisplaySettings.resolutionIndex = resolutionIndex;
}

void DefaultDevice::quit()
{
    quitRequested = true;
}

void DefaultDevice::restart()
{
    restartRequested = true;
    // Nothing lowers this flag again, so wasRestarted stays true for every later run in the
    // process.
    gWasRestarted = true;
}

void DefaultDevice::setCursorCaptured(bool captured, bool recentre)
{
    if (m_window)
        m_window->setCursorCaptured(captured, recentre);
}

int DefaultDevice::getWidth()
{
    return m_window ? m_window->clientWidth : 0;
}

int DefaultDevice::getHeight()
{
    return m_window ? m_window->clientHeight : 0;
}

int DefaultDevice::getResolutionCount(int display, int mode)
{
    return displayResolutionCount(display, mode);
}

int DefaultDevice::getDisplayCount(bool all)
{
    // Both counts below read the list as it stands, so it has to be built first.
    enumerateDisplays();
    if (windowGraphicsApi() == 1 && !all)
        return renderAdapterDisplayCount();
    return displayCount();
}

TString DefaultDevice::getDisplayName(int display)
{
    return displayName(display);
}

void DefaultDevice::getResolution(int display, int mode, int resolutionIndex, int* width, int* height)
{
    displayResolution(display, mode, resolutionIndex, width, height);
}

void DefaultDevice::setDisplayMode(int display, int mode, int resolutionIndex)
{
    setDisplaySettings(display, mode, resolutionIndex);
    gChangePending = true;
}

bool DefaultDevice::wasRestarted()
{
    return gWasRestarted;
}

void* DefaultDevice::getNativeWindow()
{
    return m_window ? m_window->getNativeWindow() : nullptr;
}

bool DefaultDevice::isDisplayChangePending()
{
    return gChangePending && !restartRequested;
}

void DefaultDevice::clearDisplayChangePending()
{
    gChangePending = false;
}

int DefaultDevice::getDisplayMode()
{
    return gDisplaySettings.displayMode;
}

int DefaultDevice::getDisplayIndex()
{
    return gDisplaySettings.displayIndex;
}

int DefaultDevice::getResolutionIndex()
{
    return gDisplaySettings.resolutionIndex;
}

bool DefaultDevice::placeWindow(int display, int mode, int resolutionIndex, int width, int height)
{
    if (!m_window)
        return false;
    const bool placed = applyDisplayMode(*m_window, display, mode, resolutionIndex);
    // A window that did not get the placement asked for (a refused exclusive mode) keeps the
    // size it has, which applyDisplayMode read back.
    if (placed) {
        // The size is stored at once, so that getWidth and getHeight report the new values to the
        // caller's next step.
        m_window->clientWidth = width;
        m_window->clientHeight = height;
    }
    return placed;
}

void DefaultDevice::minimizeWindow(bool minimize)
{
    // The leading :: selects the free function; the bare name would find this member instead.
    if (m_window)
        ::minimizeWindow(*m_window, minimize);
}

bool DefaultDevice::isWindowActive()
{
    // Without a window the device counts as active, so a run without one does not look as if it
    // had lost the focus.
    return m_window ? ::isWindowActive() : true;
}
