// The machine's displays as the shell sees them: at most four, each with three resolution
// lists indexed by display mode (0 exclusive fullscreen, 1 windowed, 2 borderless). The list
// is built once per process on first use and kept across restarts of the run loop. Also the
// display-mode pieces of the game frame: applying a queued change and the Alt+Enter toggle.
// Main thread only; the list is an unguarded process-wide array.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

namespace os {
struct DisplayOutput;
}
class Device;
class Registry;
struct Window;

enum DisplayMode : int {
    DISPLAY_MODE_EXCLUSIVE = 0,
    DISPLAY_MODE_WINDOWED = 1,
    DISPLAY_MODE_BORDERLESS = 2,
    DISPLAY_MODE_COUNT = 3,
};

// A display mode as an index into the per-mode lists: values outside 0..2 (a hand-edited or
// corrupt options file) are clamped to the nearest mode rather than read past the lists.
int clampDisplayMode(int mode);

struct Resolution {
    int width = 0;
    int height = 0;
    int refreshRate = 0;  // whole hertz; 0 for entries the shell makes up itself
};

struct DisplayInfo {
    TArray<Resolution> resolutions[DISPLAY_MODE_COUNT];
    TString name;        // the monitor's friendly name, empty when none is known
    TString deviceName;  // the system's name of the output
    int width = 0, height = 0, left = 0, top = 0;
    bool primary = false;
    bool hdr = false;              // HDR10 output; never on this platform
    uint64_t adapterLuid = 0;
    bool onRenderAdapter = true;
};

// Builds the list when it does not exist yet: the system's displays with at least 720 lines
// at 59 Hz, at most four; one display of the screen's size when the system reports none.
void enumerateDisplays();
bool areDisplaysEnumerated();
// Replaces the list by these displays (what enumerateDisplays does with the system's).
void installDisplays(const os::DisplayOutput* outputs, int count);

int displayCount();
// Displays flagged as driven by the rendering adapter.
int renderAdapterDisplayCount();
// The record of a display; an index outside the list gives display 0.
const DisplayInfo& displayInfo(int display);

// Width and height of a resolution. The display falls back to 0 when outside the list, the
// mode is clamped, the resolution index is clamped to the list; an empty list gives 0 x 0.
void displayResolution(int display, int mode, int resolutionIndex, int* width, int* height);
int displayResolutionCount(int display, int mode);
// The friendly name; empty outside the list.
TString displayName(int display);
// False outside the list (and on this platform, where no output reports HDR).
bool isDisplayHdr(int display);
// The system output object for exclusive fullscreen of the Direct3D 12 swap chain; this
// platform has none, so always null.
void* displayOutput(Window* window, int display);

// Called before the first window with the renderer settings' adapter index. Only when it is
// the call that builds the list, the displays of that adapter move to the front; when the
// factory knows no such adapter every display stays flagged and in place.
void orderDisplaysByAdapter(Window* window, int adapterIndex);

// ---- Display settings in the options ----------------------------------------------------------

// Reads "options.display.index", "options.display.mode" and "options.display.resolution" into
// the process-wide display settings (the mode clamped to 0..2).
void loadDisplaySettings(Registry& options);
// Writes the three keys from the given values.
void storeDisplaySettings(Registry& options, int display, int mode, int resolutionIndex);

// ---- Display changes in the game frame -------------------------------------------------------

struct DisplayChange {
    int display = 0;
    int mode = 0;
    int resolutionIndex = 0;
    int width = 0;
    int height = 0;
};

// The change the device has queued, with the size of its resolution. The caller resizes the
// renderer's output to it and then calls applyDisplayChange.
DisplayChange queuedDisplayChange(Device& device);
// Moves and re-styles the device's window (unless Direct3D 12 takes exclusive fullscreen
// through its swap chain) and gives it the new size, stores the display keys and writes the
// options file at once (when `options` is given; not without a path), logs the new settings and
// clears the pending flag. The caller resizes the renderer's output first and then rebuilds what
// depends on the output size (Game::applyDisplayChange does both). A window that cannot be
// moved does not stop the change. False, with a WARNING, when the window did not get the
// placement asked for (a refused exclusive mode): `change` then carries the window's own size,
// which the caller gives the renderer's output instead.
bool applyDisplayChange(DisplayChange& change, Device& device, Registry* options, const TString& optionsPath,
                        int graphicsApi);

// The Alt+Enter toggle: exclusive becomes windowed, windowed and borderless become exclusive,
// any other value stays.
int toggledDisplayMode(int mode);
// Reads the mode and display from the options and queues the toggled mode at resolution 0.
void toggleDisplayMode(Registry& options, Device& device);
