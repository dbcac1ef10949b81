// The game's real window on the tests' private X server, opened as the run opens it: windowed,
// on the first display. The run's main loop pumps it, and the window's close and SIGTERM (which
// the window system turns into its quit event) arrive there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../os/xvfb_display.h"
#include "app/device.h"
#include "app/displays.h"
#include "app/window.h"
#include "os/video/os_displays.h"
#include "os/video/os_window.h"
#include "../support/machine_required.h"

// True with the window open and its first messages pumped; false with the reason in `failure`
// (`skip` set when the machine has no display to offer, which is no fault of the game).
inline bool openGameWindow(Window& window, TInput& input, std::string& failure, bool& skip)
{
    skip = false;
    XvfbDisplay& x = XvfbDisplay::instance();
    if (!x.ok()) {
        failure = x.failure();
        skip = true;
        return false;
    }
    quitRequested = false;
    setDisplaySettings(0, DISPLAY_MODE_WINDOWED, 0);
    if (!os::initVideo(&failure))
        return false;
    const std::vector<os::DisplayOutput> found = os::enumerateDisplays();
    os::shutdownVideo();
    installDisplays(found.data(), int(found.size()));
    if (!createWindow(window, 0, DISPLAY_MODE_WINDOWED, 0, "Skorvale", 101)) {
        failure = "the window could not be made";
        return false;
    }
    pumpMessages(window, &input);
    return true;
}

// openGameWindow for a fixture's SetUp: `opened` says whether the window is open; where it is
// not, the test is skipped (no display on this machine) or has failed (the window could not be
// made), and SetUp returns.
inline void openGameWindowForTest(Window& window, TInput& input, bool& opened)
{
    std::string failure;
    bool skip = false;
    opened = openGameWindow(window, input, failure, skip);
    if (opened)
        return;
    if (skip)
        SKIP_UNLESS_UNDER_CI(failure);
    FAIL() << failure;
}
