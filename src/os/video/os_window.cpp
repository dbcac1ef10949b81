// The native window on SDL: placement, the event pump, focus, close and cursor handling.
#include "os/video/os_window.h"

#include "os/video/os_displays.h"
#include "os/video/os_keys.h"
#include "os/os_clipboard.h"

#include <SDL.h>

namespace os {

struct NativeWindow {
    SDL_Window* sdl = nullptr;
    uint32_t id = 0;
    int width = 0;   // client size in pixels; 0 x 0 while minimised
    int height = 0;
    int display = 0;
    WindowPlacement placement;
    bool focused = true;  // a new window counts as active until the system says otherwise
    bool minimized = false;
    bool quitRequested = false;
    bool closeIntercepted = false;
    bool closeRequested = false;
    bool cursorCaptured = false;
    bool cursorRecentre = false;
    bool rawMouse = false;  // relative mouse mode is on
    int lastMouseX = 0;     // the centre the cursor was last moved to (no relative mode)
    int lastMouseY = 0;
};

// ---------------------------------------------------------------------------------------------
// Placement

WindowPlacement computeWindowPlacement(const WindowRect& display, int mode, int width, int height)
{
    WindowPlacement placement;
    switch (mode) {
    case kModeWindowed:
        placement.client = {display.x + (display.width - width) / 2,
                            display.y + (display.height - height) / 2, width, height};
        break;
    case kModeBorderless:
        placement.client = {display.x, display.y, width, height};
        placement.bordered = false;
        break;
    case kModeExclusiveFullscreen:
        placement.client = {display.x, display.y, width, height};
        placement.bordered = false;
        placement.exclusive = true;
        break;
    default:
        placement.client = {display.x + 50, display.y + 50, 1280, 720};
        break;
    }
    return placement;
}

WindowPlacement exclusiveFallbackPlacement(const WindowRect& display)
{
    WindowPlacement placement;
    placement.client = {display.x + 100, display.y + 100, display.width - 200, display.height - 200};
    // On a small display 200 pixels less leaves a sliver (440 x 160 of 640 x 360): the window
    // takes the whole display instead.
    if (placement.client.width < kMinWindowWidth || placement.client.height < kMinWindowHeight)
        placement.client = display;
    return placement;
}

namespace {

WindowRect displayRect(int display)
{
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(display, &bounds) != 0)
        return {};
    return {bounds.x, bounds.y, bounds.w, bounds.h};
}

// The display's mode of exactly that size with the highest refresh rate. SDL would otherwise
// pick the nearest larger mode, which is not the resolution the player chose.
bool findExactMode(int display, int width, int height, SDL_DisplayMode* found)
{
    bool have = false;
    const int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) != 0 || mode.w != width || mode.h != height)
            continue;
        if (!have || mode.refresh_rate > found->refresh_rate)
            *found = mode;
        have = true;
    }
    return have;
}

bool enterExclusive(NativeWindow* window, int display, const WindowPlacement& placement)
{
    SDL_DisplayMode mode;
    if (!findExactMode(display, placement.client.width, placement.client.height, &mode))
        return false;
    SDL_Window* sdl = window->sdl;
    if (SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN)
        SDL_SetWindowFullscreen(sdl, 0);
    // SDL takes the fullscreen display from the window's position.
    SDL_SetWindowBordered(sdl, SDL_FALSE);
    SDL_SetWindowPosition(sdl, placement.client.x, placement.client.y);
    SDL_SetWindowSize(sdl, placement.client.width, placement.client.height);
    if (SDL_SetWindowDisplayMode(sdl, &mode) != 0)
        return false;
    return SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN) == 0;
}

}  // namespace

bool applyDisplayMode(NativeWindow* window, int display, int mode, int width, int height)
{
    if (!window)
        return false;
    if (display < 0 || display >= SDL_GetNumVideoDisplays())
        display = 0;
    window->display = display;
    const WindowRect desktop = displayRect(display);
    WindowPlacement placement = computeWindowPlacement(desktop, mode, width, height);
    bool asked = true;
    if (placement.exclusive) {
        if (enterExclusive(window, display, placement)) {
            // The mode change may move the display in the desktop.
            const WindowRect changed = displayRect(display);
            placement.client.x = changed.x;
            placement.client.y = changed.y;
        } else {
            placement = exclusiveFallbackPlacement(desktop);
            asked = false;
        }
    }
    SDL_Window* sdl = window->sdl;
    if (!placement.exclusive) {
        if (SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN)
            SDL_SetWindowFullscreen(sdl, 0);
        SDL_SetWindowBordered(sdl, placement.bordered ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowResizable(sdl, SDL_FALSE);
        SDL_SetWindowSize(sdl, placement.client.width, placement.client.height);
        SDL_SetWindowPosition(sdl, placement.client.x, placement.client.y);
    }
    SDL_ShowWindow(sdl);
    window->placement = placement;
    window->width = placement.client.width;
    window->height = placement.client.height;
    return asked;
}

// ---------------------------------------------------------------------------------------------
// Video system and window lifetime

namespace {
int videoUsers = 0;
}

static bool sdlClipboardSet(const char* text)
{
    return SDL_SetClipboardText(text) == 0;
}

static bool sdlClipboardGet(std::string& text)
{
    if (!SDL_HasClipboardText())
        return false;
    char* held = SDL_GetClipboardText();
    if (!held)
        return false;
    text = held;
    SDL_free(held);
    return true;
}

bool initVideo(std::string* error)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error)
            *error = SDL_GetError();
        return false;
    }
    ++videoUsers;
    osClipboardSetBackend(sdlClipboardSet, sdlClipboardGet);
    return true;
}

void shutdownVideo()
{
    if (videoUsers == 0)
        return;
    --videoUsers;
    if (videoUsers == 0)
        osClipboardSetBackend(nullptr, nullptr);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

NativeWindow* createWindow(const WindowDesc& desc, std::string* error)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (error)
            *error = "the video system is not initialised";
        return nullptr;
    }
    // The surface's pixel format is fixed when the window is made: the renderer wants a
    // double-buffered RGBA8 back buffer with depth and stencil.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    const int width = desc.width > 0 ? desc.width : 1280;
    const int height = desc.height > 0 ? desc.height : 720;
    SDL_Window* sdl = SDL_CreateWindow(desc.title ? desc.title : "", SDL_WINDOWPOS_UNDEFINED,
                                       SDL_WINDOWPOS_UNDEFINED, width, height,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!sdl) {
        if (error)
            *error = SDL_GetError();
        return nullptr;
    }
    auto* window = new NativeWindow;
    window->sdl = sdl;
    window->id = SDL_GetWindowID(sdl);
    applyDisplayMode(window, desc.display, desc.mode, width, height);
    SDL_RaiseWindow(sdl);
    SDL_ShowCursor(SDL_ENABLE);
    return window;
}

void destroyWindow(NativeWindow* window)
{
    if (!window)
        return;
    if (window->rawMouse)
        SDL_SetRelativeMouseMode(SDL_FALSE);
    if (window->cursorCaptured)
        SDL_ShowCursor(SDL_ENABLE);
    // Leaving fullscreen gives the display its desktop mode back.
    if (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_FULLSCREEN)
        SDL_SetWindowFullscreen(window->sdl, 0);
    SDL_DestroyWindow(window->sdl);
    delete window;
}

// ---------------------------------------------------------------------------------------------
// Event pump

namespace {

// Delivers each character of a UTF-8 text; malformed bytes are skipped.
void deliverText(const char* text, InputSink* input)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t c = *p;
        int extra = 0;
        if (c < 0x80)
            extra = 0;
        else if ((c & 0xE0) == 0xC0)
            c &= 0x1F, extra = 1;
        else if ((c & 0xF0) == 0xE0)
            c &= 0x0F, extra = 2;
        else if ((c & 0xF8) == 0xF0)
            c &= 0x07, extra = 3;
        else {
            ++p;
            continue;
        }
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
        }
        if (ok)
            input->onChar(c);
    }
}

// The control characters that the system's own character messages carry for these keys;
// SDL's text events leave them out, and text fields rely on them.
uint32_t controlCharacter(int code)
{
    switch (code) {
    case kKeyEnter: return '\r';
    case kKeyBackspace: return '\b';
    case kKeyTab: return '\t';
    case kKeyEscape: return 27;
    default: return 0;
    }
}

void quitMessage(NativeWindow* window)
{
    if (!window)
        return;
    if (window->closeIntercepted)
        window->closeRequested = true;
    else
        window->quitRequested = true;
}

void windowEvent(NativeWindow* window, const SDL_WindowEvent& event)
{
    if (!window || event.windowID != window->id)
        return;
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        quitMessage(window);
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        window->width = event.data1;
        window->height = event.data2;
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        window->minimized = true;
        window->width = 0;
        window->height = 0;
        break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
        window->minimized = false;
        SDL_GetWindowSizeInPixels(window->sdl, &window->width, &window->height);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        window->focused = true;
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        window->focused = false;
        break;
    default:
        break;
    }
}

void mouseMotion(NativeWindow* window, InputSink* input, const SDL_MouseMotionEvent& event)
{
    input->onMousePosition(event.x, event.y);
    int dx = event.xrel;
    int dy = event.yrel;
    if (window && window->cursorCaptured && window->cursorRecentre && !window->rawMouse) {
        // Without relative mode the cursor is put back at the centre after every pump, so
        // motion is measured from there.
        dx = event.x - window->lastMouseX;
        dy = event.y - window->lastMouseY;
        window->lastMouseX = event.x;
        window->lastMouseY = event.y;
    }
    if (dx != 0 || dy != 0)
        input->onMouseMove(dx, dy);
}

// A finger on the window: the system gives its place as a fraction of the window.
void touchEvent(NativeWindow* window, InputSink* input, uint32_t type, const SDL_TouchFingerEvent& event)
{
    if (!window || (event.windowID != 0 && event.windowID != window->id))
        return;
    const int kind = type == SDL_FINGERDOWN ? 1 : (type == SDL_FINGERMOTION ? 2 : 3);
    const int x = int(event.x * float(window->width));
    const int y = int(event.y * float(window->height));
    input->onTouch(kind, int64_t(event.fingerId), x, y, window->width, window->height);
}

void handleEvent(NativeWindow* window, InputSink* input, const SDL_Event& event)
{
    switch (event.type) {
    case SDL_QUIT:
        quitMessage(window);
        return;
    case SDL_WINDOWEVENT:
        windowEvent(window, event.window);
        return;
    default:
        break;
    }
    if (!input)
        return;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const int code = translateKey(event.key.keysym.scancode, event.key.keysym.sym);
        if (code == kKeyNone)
            return;
        if (event.type == SDL_KEYUP) {
            input->onKeyUp(code);
            return;
        }
        input->onKeyDown(code);
        if (uint32_t c = controlCharacter(code))
            input->onChar(c);
        return;
    }
    case SDL_TEXTINPUT:
        deliverText(event.text.text, input);
        return;
    case SDL_MOUSEMOTION:
        if (event.motion.which == SDL_TOUCH_MOUSEID)
            return;
        mouseMotion(window, input, event.motion);
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (event.button.which == SDL_TOUCH_MOUSEID)
            return;
        // SDL numbers left, middle and right as the engine does; SDL itself keeps the mouse
        // captured while a button is held, so releases outside the window still arrive.
        const int button = event.button.button;
        if (button < SDL_BUTTON_LEFT || button > SDL_BUTTON_RIGHT)
            return;
        if (event.type == SDL_MOUSEBUTTONDOWN)
            input->onButtonDown(button);
        else
            input->onButtonUp(button);
        return;
    }
    case SDL_MOUSEWHEEL: {
        if (event.wheel.which == SDL_TOUCH_MOUSEID)
            return;
        int notches = event.wheel.y;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            notches = -notches;
        if (notches != 0)
            input->onMouseWheel(notches);
        return;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
        touchEvent(window, input, event.type, event.tfinger);
        return;
    default:
        return;
    }
}

void recentreCursor(NativeWindow* window)
{
    window->lastMouseX = window->width / 2;
    window->lastMouseY = window->height / 2;
    SDL_WarpMouseInWindow(window->sdl, window->lastMouseX, window->lastMouseY);
}

}  // namespace

void pumpEvents(NativeWindow* window, InputSink* input)
{
    SDL_Event event;
    while (SDL_PollEvent(&event))
        handleEvent(window, input, event);
    if (window && window->cursorCaptured && window->cursorRecentre && !window->rawMouse)
        recentreCursor(window);
}

// ---------------------------------------------------------------------------------------------
// State queries and small operations

int clientWidth(const NativeWindow* window) { return window ? window->width : 0; }
int clientHeight(const NativeWindow* window) { return window ? window->height : 0; }
int windowDisplayIndex(const NativeWindow* window) { return window ? window->display : 0; }
WindowPlacement windowPlacement(const NativeWindow* window)
{
    return window ? window->placement : WindowPlacement{};
}
bool isExclusiveFullscreen(const NativeWindow* window)
{
    return window && window->placement.exclusive;
}

bool isWindowActive(const NativeWindow* window)
{
    return window && window->focused && !window->minimized;
}

void minimizeWindow(NativeWindow* window, bool minimize)
{
    if (!window)
        return;
    if (minimize)
        SDL_MinimizeWindow(window->sdl);
    else
        SDL_RestoreWindow(window->sdl);
}

bool isQuitRequested(const NativeWindow* window) { return window && window->quitRequested; }

void interceptClose(NativeWindow* window)
{
    if (!window)
        return;
    window->closeIntercepted = true;
    window->closeRequested = false;
}

void releaseClose(NativeWindow* window)
{
    if (!window)
        return;
    window->closeIntercepted = false;
    window->closeRequested = false;
}

bool isCloseRequested(const NativeWindow* window) { return window && window->closeRequested; }

void clearCloseRequested(NativeWindow* window)
{
    if (window)
        window->closeRequested = false;
}

void setCursorCaptured(NativeWindow* window, bool captured, bool recentre)
{
    if (!window)
        return;
    const bool changed =
        captured != window->cursorCaptured || (captured && recentre != window->cursorRecentre);
    window->cursorRecentre = recentre;
    if (!changed)
        return;
    window->cursorCaptured = captured;
    if (window->rawMouse) {
        // Leaving relative mode, SDL puts the pointer back at the place it last knew, which can
        // be a frame or more old: at a few frames a second the player has moved it since (onto
        // a button of the menu that has just opened), and that move would be undone. The
        // pointer stays where the system has it now. The pump lets SDL see that it moved (it
        // keeps the system's pointer place until motion arrives); the events stay queued for
        // the window's own pump.
        SDL_PumpEvents();
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_WarpMouseGlobal(x, y);
        window->rawMouse = false;
    }
    if (!captured) {
        SDL_SetWindowGrab(window->sdl, SDL_FALSE);
        SDL_ShowCursor(SDL_ENABLE);
        return;
    }
    // Relative mode hides the cursor, confines it and reports unaccelerated motion.
    if (recentre && SDL_SetRelativeMouseMode(SDL_TRUE) == 0) {
        window->rawMouse = true;
        return;
    }
    SDL_SetWindowGrab(window->sdl, SDL_TRUE);
    SDL_ShowCursor(SDL_DISABLE);
    if (recentre)
        recentreCursor(window);
}

bool isCursorCaptured(const NativeWindow* window) { return window && window->cursorCaptured; }
bool isRawMouse(const NativeWindow* window) { return window && window->rawMouse; }

float displayDpiScale(const NativeWindow* window)
{
    if (!window)
        return 1.0f;
    int display = SDL_GetWindowDisplayIndex(window->sdl);
    if (display < 0)
        display = window->display;
    float vertical = 0.0f;
    if (SDL_GetDisplayDPI(display, nullptr, nullptr, &vertical) != 0 || !(vertical > 0.0f))
        return 1.0f;
    return vertical / 96.0f;
}

void* nativeWindowHandle(const NativeWindow* window) { return window ? window->sdl : nullptr; }

}  // namespace os
