/*
 * Keeps the process-wide display list and carries display changes from the options to the window.
 * enumerateDisplays asks the os layer for the outputs, and installDisplays copies them into the
 * list. The resolution queries build the list on demand, whereas the counts, names and displayInfo
 * read only what is already there. A change starts in the device's settings, gets its size from
 * queuedDisplayChange and is carried out, stored and logged by applyDisplayChange.
 */
#include "app/displays.h"

#include <algorithm>
#include <vector>

#include "app/device.h"
#include "app/window.h"
#include "os/video/os_displays.h"
#include "os/video/os_window.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/tgpu_adapter.h"

namespace {

TArray<DisplayInfo> gDisplays;
// Separate from the list being empty: an enumeration that found nothing also counts as done and is
// not repeated.
bool gEnumerated = false;

// Every query answers something even before the list exists or when it is empty.
const DisplayInfo& emptyDisplay()
{
    // Static, so that the returned reference stays valid; its resolution lists are empty, which
    // callers see as a count of 0 and a size of 0 x 0.
    static const DisplayInfo empty;
    return empty;
}

// The reference points into the display list, so it must not be kept across a call to
// installDisplays.
const TArray<Resolution>& resolutionList(int display, int mode)
{
    enumerateDisplays();
    return displayInfo(display).resolutions[clampDisplayMode(mode)];
}

}  // namespace

int clampDisplayMode(int mode)
{
    // For example, 7 becomes 2 and -1 becomes 0.
    return std::clamp(mode, int(DISPLAY_MODE_EXCLUSIVE), int(DISPLAY_MODE_BORDERLESS));
}

// ---------------------------------------------------------------------------------------------
// The list

void installDisplays(const os::DisplayOutput* outputs, int count)
{
    // Set here, not in enumerateDisplays, so that a list installed directly is not replaced by the
    // first query.
    gEnumerated = true;
    gDisplays.clear();
    // Outputs beyond the limit are dropped from the end of the system's order.
    count = std::min(count, os::kMaxDisplays);
    for (int i = 0; i < count; i++) {
        const os::DisplayOutput& out = outputs[i];
        // The reference is used only within this pass, because the next emplace may move the
        // array's entries.
        DisplayInfo& info = gDisplays.emplace();
        info.name = TString(out.name.c_str());
        info.deviceName = TString(out.deviceName.c_str());
        info.width = out.width;
        info.height = out.height;
        info.left = out.left;
        info.top = out.top;
        info.primary = out.primary;
        const os::ResolutionLists lists = os::buildResolutionLists(out.width, out.height, out.modes);
        for (int mode = 0; mode < DISPLAY_MODE_COUNT; mode++)
            for (const os::Resolution& r : lists.byMode[mode])
                info.resolutions[mode].push(Resolution{r.width, r.height, r.refreshRate});
    }
}

void enumerateDisplays()
{
    if (gEnumerated)
        return;
    // The video system may not be up yet (the start-up check asks before any window exists).
    std::string error;
    // Shut down again below only if this call succeeded. The outputs are asked for in either case,
    // and they are held in a vector of their own, so they outlast the shutdown.
    const bool videoUp = os::initVideo(&error);
    std::vector<os::DisplayOutput> found = os::enumerateDisplays();
    if (videoUp)
        os::shutdownVideo();
    else
        TLog::printf(LOG_WARNING, "Displays: no video system (%s), assuming one screen", error.c_str());
    installDisplays(found.data(), int(found.size()));
}

bool areDisplaysEnumerated()
{
    return gEnumerated;
}

int displayCount()
{
    return gDisplays.count();
}

int renderAdapterDisplayCount()
{
    int n = 0;
    // The flag starts out true, so until orderDisplaysByAdapter has matched the adapters this
    // equals displayCount.
    for (const DisplayInfo& d : gDisplays)
        n += d.onRenderAdapter ? 1 : 0;
    return n;
}

const DisplayInfo& displayInfo(int display)
{
    // Must come before the index check, whose fallback to display 0 needs at least one entry.
    if (gDisplays.isEmpty())
        return emptyDisplay();
    if (display < 0 || display >= gDisplays.count())
        display = 0;
    return gDisplays[display];
}

void displayResolution(int display, int mode, int resolutionIndex, int* width, int* height)
{
    const TArray<Resolution>& list = resolutionList(display, mode);
    int w = 0, h = 0;
    // An empty list would give the clamp an upper bound of -1, below its lower one. With five
    // entries, index 9 gives entry 4.
    if (!list.isEmpty()) {
        const Resolution& r = list[std::clamp(resolutionIndex, 0, list.count() - 1)];
        w = r.width;
        h = r.height;
    }
    // Either output may be null when the caller wants just one of the two.
    if (width)
        *width = w;
    if (height)
        *height = h;
}

int displayResolutionCount(int display, int mode)
{
    return resolutionList(display, mode).count();
}

TString displayName(int display)
{
    if (display < 0 || display >= gDisplays.count())
        return TString();
    return gDisplays[display].name;
}

bool isDisplayHdr(int display)
{
    if (display < 0 || display >= gDisplays.count())
        return false;
    return gDisplays[display].hdr;
}

void* displayOutput(Window* window, int display)
{
    (void)window;
    (void)display;
    return nullptr;
}

void orderDisplaysByAdapter(Window* window, int adapterIndex)
{
    (void)window;
    if (gEnumerated)
        return;
    enumerateDisplays();
    uint64_t luid = 0;
    if (!getGpuAdapterInfo(adapterIndex, &luid))
        return;
    for (DisplayInfo& d : gDisplays)
        d.onRenderAdapter = d.adapterLuid == luid;
    // Flagged displays to the front: swap the first unflagged with the last flagged.
    int front = 0, back = gDisplays.count() - 1;
    // Works inwards from both ends. With displays A, B, C, D, of which B and D are flagged, A and
    // D swap first, giving D, B, C, A, and then the ends meet at C. The order within each group is
    // not kept. An empty list starts with back at -1 and leaves at once.
    while (true) {
        while (front < back && gDisplays[front].onRenderAdapter)
            front++;
        while (front < back && !gDisplays[back].onRenderAdapter)
            back--;
        if (front >= back)
            break;
        std::swap(gDisplays[front], gDisplays[back]);
    }
}

// ---------------------------------------------------------------------------------------------
// Options

void loadDisplaySettings(Registry& options)
{
    const int display = options.getIntOr("options.display.index", 0);
    const int mode = options.getInt("options.display.mode");
    const int resolution = options.getInt("options.display.resolution");
    // Stores the values without raising the pending flag, so reading the options does not queue a
    // change.
    setDisplaySettings(display, mode, resolution);
}

void storeDisplaySettings(Registry& options, int display, int mode, int resolutionIndex)
{
    options.setInt("options.display.index", display);
    options.setInt("options.display.mode", mode);
    options.setInt("options.display.resolution", resolutionIndex);
}

// ---------------------------------------------------------------------------------------------
// Changes

DisplayChange queuedDisplayChange(Device& device)
{
    // The size starts at 0 x 0 and stays so if the device reports nothing for this resolution.
    DisplayChange change;
    change.display = device.getDisplayIndex();
    change.resolutionIndex = device.getResolutionIndex();
    change.mode = device.getDisplayMode();
    device.getResolution(change.display, change.mode, change.resolutionIndex, &change.width, &change.height);
    return change;
}

bool applyDisplayChange(DisplayChange& change, Device& device, Registry* options, const TString& optionsPath,
                        int graphicsApi)
{
    // Direct3D 12 enters exclusive fullscreen through its swap chain and leaves the window be.
    bool placed = true;
    // With graphicsApi 0 the window is placed in every mode; otherwise exclusive mode skips this
    // and placed stays true.
    if (change.mode != DISPLAY_MODE_EXCLUSIVE || graphicsApi == 0)
        placed = device.placeWindow(change.display, change.mode, change.resolutionIndex, change.width, change.height);
    if (!placed && device.getWidth() > 0 && device.getHeight() > 0) {
        // The window fell back to a placement of the system's choosing: the picture follows the
        // window it got. The options keep what the player picked, to be tried again next time.
        // (A device without a window has nothing to place and nothing to follow.)
        TLogFlagScope tag(LOG_TAG_WINDOW);
        TLog::printf(LOG_WARNING,
                     "Display mode %i at %i x %i was refused on display %i; the window is %i x %i instead",
                     change.mode, change.width, change.height, change.display, device.getWidth(),
                     device.getHeight());
        change.width = device.getWidth();
        change.height = device.getHeight();
    } else {
        // Turns the false of a device without a window back into success, so the caller does not
        // treat it as a refusal.
        placed = true;
    }
    if (options) {
        // Writes the resolution's index, not its size. If 1920 x 1080 was refused and the window
        // is 1280 x 720, the change now carries 1280 x 720 while the options still name the entry
        // picked.
        storeDisplaySettings(*options, change.display, change.mode, change.resolutionIndex);
        if (!optionsPath.isEmpty())
            options->saveXml("options", optionsPath);
    }
    {
        TLogFlagScope tag(LOG_TAG_WINDOW);
        TLog::printf(LOG_INFO,
                     "New display settings: display index = %i, window mode = %i, window width = %i, "
                     "window height = %i",
                     change.display, change.mode, change.width, change.height);
    }
    // Cleared after a refusal too; otherwise the same change would still be pending in the next
    // frame.
    device.clearDisplayChangePending();
    return placed;
}

// Not its own inverse: borderless goes to exclusive, and a second toggle then leads to windowed.
int toggledDisplayMode(int mode)
{
    if (mode == DISPLAY_MODE_EXCLUSIVE)
        return DISPLAY_MODE_WINDOWED;
    if (mode == DISPLAY_MODE_WINDOWED || mode == DISPLAY_MODE_BORDERLESS)
        return DISPLAY_MODE_EXCLUSIVE;
    return mode;
}

void toggleDisplayMode(Registry& options, Device& device)
{
    const int mode = options.getInt("options.display.mode");
    const int display = options.getInt("options.display.index");
    // Only queues the change; the option keys keep their old values until applyDisplayChange
    // stores the new ones.
    device.setDisplayMode(display, toggledDisplayMode(mode), 0);
}
