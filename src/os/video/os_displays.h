// The machine's displays and their video modes, as the window system reports them, and the
// per-display-mode resolution lists built from them. The shell keeps its own display list
// built from enumerateDisplays(); the pure helpers here can be fed any figures.
// Main thread only for the queries (they need the video system up); the helpers are pure.
#pragma once

#include <string>
#include <vector>

namespace os {

// Display modes of a window, numbered as the shell numbers them.
enum : int { kModeExclusiveFullscreen = 0, kModeWindowed = 1, kModeBorderless = 2, kModeCount = 3 };

// A video mode as the system lists it: the refresh rate is a fraction of whole numbers.
struct RawDisplayMode {
    int width = 0;
    int height = 0;
    unsigned refreshNumerator = 0;
    unsigned refreshDenominator = 0;
};

// One resolution; the refresh rate in whole hertz, 0 when unknown or for made-up entries.
struct Resolution {
    int width = 0;
    int height = 0;
    int refreshRate = 0;
    bool operator==(const Resolution&) const = default;
};

struct DisplayModeFilter {
    int minWidth = 0;
    int minHeight = 0;
    int minRefreshRate = 0;
    bool uniqueSizes = false;  // keep only the first listed mode of each size
};

// What the shell asks for: modes of at least 720 lines at 59 Hz or more, one per size.
inline constexpr DisplayModeFilter kDefaultDisplayModeFilter{0, 720, 59, true};
// The shell never uses more displays than this.
inline constexpr int kMaxDisplays = 4;

// One display: its desktop rectangle and its modes after the filter.
struct DisplayOutput {
    std::string name;        // the monitor's friendly name, empty when unknown
    std::string deviceName;  // the system's name for the output; identifies it across calls
    int left = 0, top = 0, width = 0, height = 0;
    bool primary = false;
    std::vector<Resolution> modes;
};

// Whole hertz of a refresh fraction (unsigned division). A denominator of 0 means the rate is
// unknown and gives 0; it is never divided by.
unsigned refreshRateHz(unsigned numerator, unsigned denominator);

// The modes that pass the filter, in the order listed. A mode of unknown refresh rate is kept
// (with rate 0): the filter drops only modes known to be too slow, since some drivers report
// no rate at all and would otherwise leave a display without a single mode.
std::vector<Resolution> filterDisplayModes(const std::vector<RawDisplayMode>& modes,
                                           const DisplayModeFilter& filter);

// Asks the window system for its displays and their modes. Needs initVideo(). Empty when
// the system knows no displays.
std::vector<DisplayOutput> queryDisplayOutputs(const DisplayModeFilter& filter);

// The display list the shell uses: at most kMaxDisplays of `found`; when nothing was found,
// one primary display of the given screen size at 0, 0; and when the first display has no
// mode, the screen size (its own desktop size when it has one) at refresh 0.
std::vector<DisplayOutput> limitDisplays(std::vector<DisplayOutput> found, int screenWidth,
                                         int screenHeight);

// queryDisplayOutputs with kDefaultDisplayModeFilter, passed through limitDisplays. Never
// empty.
std::vector<DisplayOutput> enumerateDisplays();

// True when a is taller than b, or as tall with a higher refresh rate.
bool compareResolutions(const Resolution& a, const Resolution& b);

// The smallest window the windowed list offers (unless the desktop itself is smaller).
constexpr int kMinWindowWidth = 640;
constexpr int kMinWindowHeight = 360;

// The three resolution lists of a display of desktop size width x height, indexed by display
// mode: exclusive fullscreen from the display's modes of the desktop's aspect (one per height,
// the closest aspect winning; tallest first), windowed sizes below the desktop down to
// kMinWindowWidth x kMinWindowHeight (the desktop's own size when less 120 lines it would be
// smaller than that), and the desktop size for borderless.
struct ResolutionLists {
    std::vector<Resolution> byMode[kModeCount];
};
ResolutionLists buildResolutionLists(int width, int height, const std::vector<Resolution>& modes);

}  // namespace os
