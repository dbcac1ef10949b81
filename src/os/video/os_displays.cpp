// Displays and video modes from SDL, and the resolution lists per display mode.
#include "os/video/os_displays.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace os {

namespace {

// The screen assumed when the system reports no display at all.
constexpr int kFallbackScreenWidth = 1920;
constexpr int kFallbackScreenHeight = 1080;

}  // namespace

unsigned refreshRateHz(unsigned numerator, unsigned denominator)
{
    return denominator == 0 ? 0u : numerator / denominator;
}

std::vector<Resolution> filterDisplayModes(const std::vector<RawDisplayMode>& modes,
                                           const DisplayModeFilter& filter)
{
    std::vector<Resolution> kept;
    for (const RawDisplayMode& mode : modes) {
        if (mode.width < filter.minWidth || mode.height < filter.minHeight)
            continue;
        const bool rateKnown = mode.refreshDenominator != 0 && mode.refreshNumerator != 0;
        const unsigned rate = refreshRateHz(mode.refreshNumerator, mode.refreshDenominator);
        if (rateKnown && filter.minRefreshRate > 0 && rate < unsigned(filter.minRefreshRate))
            continue;
        if (filter.uniqueSizes) {
            const bool seen = std::any_of(kept.begin(), kept.end(), [&](const Resolution& r) {
                return r.width == mode.width && r.height == mode.height;
            });
            if (seen)
                continue;
        }
        kept.push_back({mode.width, mode.height, int(rate)});
    }
    return kept;
}

std::vector<DisplayOutput> queryDisplayOutputs(const DisplayModeFilter& filter)
{
    std::vector<DisplayOutput> displays;
    const int count = SDL_GetNumVideoDisplays();
    for (int index = 0; index < count; ++index) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(index, &bounds) != 0)
            continue;
        DisplayOutput display;
        if (const char* name = SDL_GetDisplayName(index))
            display.name = name;
        display.deviceName = "display-" + std::to_string(index);
        display.left = bounds.x;
        display.top = bounds.y;
        display.width = bounds.w;
        display.height = bounds.h;
        // SDL lists the primary output first.
        display.primary = index == 0;

        std::vector<RawDisplayMode> raw;
        const int modeCount = SDL_GetNumDisplayModes(index);
        for (int m = 0; m < modeCount; ++m) {
            SDL_DisplayMode mode;
            if (SDL_GetDisplayMode(index, m, &mode) != 0)
                continue;
            // SDL gives whole hertz, or 0 when the driver does not say.
            const unsigned rate = mode.refresh_rate > 0 ? unsigned(mode.refresh_rate) : 0u;
            raw.push_back({mode.w, mode.h, rate, rate ? 1u : 0u});
        }
        display.modes = filterDisplayModes(raw, filter);
        displays.push_back(std::move(display));
    }
    return displays;
}

std::vector<DisplayOutput> limitDisplays(std::vector<DisplayOutput> found, int screenWidth,
                                         int screenHeight)
{
    if (found.size() > size_t(kMaxDisplays))
        found.resize(kMaxDisplays);
    if (found.empty()) {
        DisplayOutput display;
        display.width = screenWidth;
        display.height = screenHeight;
        display.primary = true;
        found.push_back(std::move(display));
    }
    DisplayOutput& first = found.front();
    if (first.modes.empty())
        first.modes.push_back({screenWidth, screenHeight, 0});
    return found;
}

std::vector<DisplayOutput> enumerateDisplays()
{
    std::vector<DisplayOutput> found = queryDisplayOutputs(kDefaultDisplayModeFilter);
    int screenWidth = kFallbackScreenWidth;
    int screenHeight = kFallbackScreenHeight;
    if (!found.empty()) {
        screenWidth = found.front().width;
        screenHeight = found.front().height;
    }
    return limitDisplays(std::move(found), screenWidth, screenHeight);
}

bool compareResolutions(const Resolution& a, const Resolution& b)
{
    if (a.height != b.height)
        return a.height > b.height;
    return unsigned(a.refreshRate) > unsigned(b.refreshRate);
}

ResolutionLists buildResolutionLists(int width, int height, const std::vector<Resolution>& modes)
{
    ResolutionLists lists;
    if (width <= 0 || height <= 0)
        return lists;
    const float aspect = float(width) / float(height);

    // Exclusive fullscreen: modes of the desktop's aspect, one per height.
    std::vector<Resolution>& exclusive = lists.byMode[kModeExclusiveFullscreen];
    for (const Resolution& mode : modes) {
        if (mode.height <= 0)
            continue;
        const float modeAspect = float(mode.width) / float(mode.height);
        const float distance = std::fabs(modeAspect - aspect);
        if (distance >= 0.01f)
            continue;
        auto same = std::find_if(exclusive.begin(), exclusive.end(),
                                 [&](const Resolution& r) { return r.height == mode.height; });
        if (same == exclusive.end()) {
            exclusive.push_back(mode);
        } else {
            const float oldDistance = std::fabs(float(same->width) / float(same->height) - aspect);
            if (distance < oldDistance)
                *same = mode;
        }
    }
    // Tallest first; among equal heights (none after the step above) the higher rate first.
    std::sort(exclusive.begin(), exclusive.end(), compareResolutions);
    // A display whose modes all have another aspect still needs one entry to clamp to.
    if (exclusive.empty())
        exclusive.push_back({width, height, 0});

    // Windowed: the desktop less 120 lines at the same aspect, then the usual widths below it,
    // down to the small windows a slow machine (a software driver) can fill at a playable rate.
    // No window is smaller than the smallest the game lays its screens out for: on a small
    // desktop (a virtual display of 640 x 360 would give 426 x 240) the window is the desktop's
    // own size instead.
    std::vector<Resolution>& windowed = lists.byMode[kModeWindowed];
    const Resolution shrunk{int(float(width) - aspect * 120.0f), height - 120, 0};
    const bool roomy = shrunk.width >= kMinWindowWidth && shrunk.height >= kMinWindowHeight;
    windowed.push_back(roomy ? shrunk : Resolution{width, height, 0});
    const bool wide169 = std::fabs(aspect - 16.0f / 9.0f) <= 0.05f;
    const auto add = [&](int w, int h) {
        if (h < height && h >= kMinWindowHeight)
            windowed.push_back({w, h, 0});
    };
    for (int w : {3200, 2560, 1920, 1600, 1280, 960, 640}) {
        if (w >= windowed.front().width || w >= width)
            continue;
        if (!wide169)
            add(w, int(float(w) / aspect));
        add(w, w * 9 / 16);
    }

    lists.byMode[kModeBorderless].push_back({width, height, 0});
    return lists;
}

}  // namespace os
