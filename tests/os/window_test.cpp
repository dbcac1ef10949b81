#include "os/video/os_displays.h"
#include "os/video/os_keys.h"
#include "os/video/os_message_box.h"
#include "os/video/os_window.h"

#include "xvfb_display.h"
#include "../support/machine_required.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// A leak that belongs to a system library under the video layer, not to it: the desktop-bus
// connection that SDL opens on start and keeps for the process. LeakSanitizer reads this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

TEST(WindowPlacementTest, EachDisplayModeAndTheExclusiveFallback)
{
    const os::WindowRect display{0, 0, 2560, 1440};
    const os::WindowRect second{2560, 0, 1920, 1080};
    struct Case {
        os::WindowRect display;
        int mode, width, height;
        os::WindowPlacement expected;
    } cases[] = {
        {display, os::kModeWindowed, 1920, 1080, {{320, 180, 1920, 1080}, true, false}},
        {second, os::kModeWindowed, 1600, 900, {{2720, 90, 1600, 900}, true, false}},
        {second, os::kModeBorderless, 1920, 1080, {{2560, 0, 1920, 1080}, false, false}},
        {second, os::kModeExclusiveFullscreen, 1280, 720, {{2560, 0, 1280, 720}, false, true}},
        {second, 7, 1920, 1080, {{2610, 50, 1280, 720}, true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::computeWindowPlacement(c.display, c.mode, c.width, c.height), c.expected)
            << "mode " << c.mode << " at x " << c.display.x;
    EXPECT_EQ(os::exclusiveFallbackPlacement(second),
              (os::WindowPlacement{{2660, 100, 1720, 880}, true, false}));
    // A small display (a virtual one of 640 x 360) would leave 440 x 160: the whole display.
    EXPECT_EQ(os::exclusiveFallbackPlacement(os::WindowRect{0, 0, 640, 360}),
              (os::WindowPlacement{{0, 0, 640, 360}, true, false}));
}

// What the pump delivered, as one readable line per call.
struct RecordingSink : os::InputSink {
    std::vector<std::string> calls;
    void add(const char* what, long a, long b = 0, bool two = false)
    {
        calls.push_back(std::string(what) + " " + std::to_string(a) + (two ? " " + std::to_string(b) : ""));
    }
    void onKeyDown(int code) override { add("down", code); }
    void onKeyUp(int code) override { add("up", code); }
    void onChar(uint32_t c) override { add("char", long(c)); }
    void onButtonDown(int b) override { add("press", b); }
    void onButtonUp(int b) override { add("release", b); }
    void onMousePosition(int x, int y) override { add("pos", x, y, true); }
    void onMouseMove(int dx, int dy) override { add("move", dx, dy, true); }
    void onMouseWheel(int n) override { add("wheel", n); }
    void onTouch(int kind, int64_t finger, int x, int y, int width, int height) override
    {
        calls.push_back("touch " + std::to_string(kind) + " " + std::to_string(finger) + " " + std::to_string(x) + " " +
                        std::to_string(y) + " on " + std::to_string(width) + "x" + std::to_string(height));
    }
};

// One window on a private X server, windowed 1280 x 720 on its 1920 x 1080 screen.
class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        XvfbDisplay& x = XvfbDisplay::instance();
        if (!x.ok())
            SKIP_UNLESS_UNDER_CI(x.failure());
        std::string error;
        ASSERT_TRUE(os::initVideo(&error)) << error;
        window = os::createWindow({"test", 0, os::kModeWindowed, 1280, 720}, &error);
        ASSERT_NE(window, nullptr) << error;
        os::pumpEvents(window, nullptr);
    }
    void TearDown() override
    {
        if (window)
            os::destroyWindow(window);
        if (SDL_WasInit(SDL_INIT_VIDEO))
            os::shutdownVideo();
    }
    SDL_Window* sdl() const { return static_cast<SDL_Window*>(os::nativeWindowHandle(window)); }
    void push(SDL_Event event)
    {
        event.common.timestamp = SDL_GetTicks();
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    void pushKey(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym)
    {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = SDL_GetWindowID(sdl());
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = sym;
        push(e);
    }
    void pushWindowEvent(Uint8 what, int data1 = 0, int data2 = 0)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(sdl());
        e.window.event = what;
        e.window.data1 = data1;
        e.window.data2 = data2;
        push(e);
    }

    os::NativeWindow* window = nullptr;
};

TEST_F(WindowTest, PlacementFollowsTheDisplayMode)
{
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(sdl(), &x, &y);
    SDL_GetWindowSize(sdl(), &w, &h);
    EXPECT_EQ((os::WindowRect{x, y, w, h}), (os::WindowRect{320, 180, 1280, 720}));
    EXPECT_FALSE(SDL_GetWindowFlags(sdl()) & SDL_WINDOW_BORDERLESS);
    EXPECT_TRUE(os::isWindowActive(window));

    // A display index that does not exist means the first display.
    EXPECT_TRUE(os::applyDisplayMode(window, 9, os::kModeBorderless, 1920, 1080));
    EXPECT_EQ(os::windowDisplayIndex(window), 0);
    EXPECT_TRUE(SDL_GetWindowFlags(sdl()) & SDL_WINDOW_BORDERLESS);
    SDL_GetWindowPosition(sdl(), &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    // The virtual screen lists only 1920 x 1080: 1600 x 900 is refused and the window falls
    // back to windowed, 200 pixels smaller than the display, 100 in.
    EXPECT_FALSE(os::applyDisplayMode(window, 0, os::kModeExclusiveFullscreen, 1600, 900));
    EXPECT_FALSE(os::isExclusiveFullscreen(window));
    EXPECT_FALSE(SDL_GetWindowFlags(sdl()) & SDL_WINDOW_FULLSCREEN);
    EXPECT_EQ(os::windowPlacement(window).client, (os::WindowRect{100, 100, 1720, 880}));
    EXPECT_EQ(os::clientWidth(window), 1720);

    EXPECT_TRUE(os::applyDisplayMode(window, 0, os::kModeExclusiveFullscreen, 1920, 1080));
    EXPECT_TRUE(os::isExclusiveFullscreen(window));
    EXPECT_TRUE(SDL_GetWindowFlags(sdl()) & SDL_WINDOW_FULLSCREEN);

    EXPECT_TRUE(os::applyDisplayMode(window, 0, os::kModeWindowed, 1280, 720));
    EXPECT_FALSE(SDL_GetWindowFlags(sdl()) & SDL_WINDOW_FULLSCREEN);
}

TEST_F(WindowTest, InputEventsReachTheSinkAsEngineCodes)
{
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = SDL_GetWindowID(sdl());
    std::strcpy(text.text.text, "a\xC3\xA9");  // "a" then U+00E9
    push(text);
    pushKey(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a);
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_KP_1, SDLK_KP_1);
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_F12, SDLK_F12);
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_LALT, SDLK_LALT);
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_F4, SDLK_F4);
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    pushKey(SDL_KEYDOWN, SDL_SCANCODE_APP1, SDLK_APP1);  // no engine code: dropped

    for (Uint8 button : {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT, SDL_BUTTON_X1}) {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.windowID = SDL_GetWindowID(sdl());
        e.button.button = button;
        e.button.state = SDL_PRESSED;
        push(e);
    }
    for (int y : {1, -1, 0}) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = SDL_GetWindowID(sdl());
        e.wheel.y = y;
        push(e);
    }
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(sdl());
    motion.motion.x = 40;
    motion.motion.y = 30;
    motion.motion.xrel = 5;
    motion.motion.yrel = -2;
    push(motion);

    RecordingSink sink;
    os::pumpEvents(window, &sink);
    const std::vector<std::string> expected = {
        "down 97", "char 97", "char 233", "up 97",
        "down 194",  // keypad 1: its own code, not the letter b (98) or a (97)
        "down 285", "down 286", "down 277",
        "down 257", "char 8",
        "press 1", "press 2", "press 3",
        "wheel 1", "wheel -1",
        "pos 40 30", "move 5 -2",
    };
    EXPECT_EQ(sink.calls, expected);
}

// A finger on the window comes as a touch at its place in client pixels; the mouse events the
// system makes up from touches are dropped, so a tap is not also a click.
TEST_F(WindowTest, TouchesComeAsTouchesOnly)
{
    const Uint32 id = SDL_GetWindowID(sdl());
    const struct {
        Uint32 type;
        float x, y;
    } fingers[] = {{SDL_FINGERDOWN, 0.5f, 0.25f}, {SDL_FINGERMOTION, 0.75f, 0.5f}, {SDL_FINGERUP, 0.75f, 0.5f}};
    for (const auto& f : fingers) {
        SDL_Event e{};
        e.type = f.type;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = 42;
        e.tfinger.x = f.x;
        e.tfinger.y = f.y;
        e.tfinger.windowID = id;
        push(e);
        SDL_Event made{};
        made.type = f.type == SDL_FINGERMOTION ? SDL_MOUSEMOTION : (f.type == SDL_FINGERDOWN ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP);
        if (made.type == SDL_MOUSEMOTION) {
            made.motion.windowID = id;
            made.motion.which = SDL_TOUCH_MOUSEID;
            made.motion.x = 960;
            made.motion.y = 360;
            made.motion.xrel = 320;
        } else {
            made.button.windowID = id;
            made.button.which = SDL_TOUCH_MOUSEID;
            made.button.button = SDL_BUTTON_LEFT;
        }
        push(made);
    }
    RecordingSink sink;
    os::pumpEvents(window, &sink);
    const std::vector<std::string> expected = {
        "touch 1 42 640 180 on 1280x720", "touch 2 42 960 360 on 1280x720", "touch 3 42 960 360 on 1280x720"};
    EXPECT_EQ(sink.calls, expected);
}

TEST_F(WindowTest, CloseEndsTheRunUnlessIntercepted)
{
    os::interceptClose(window);
    pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    os::pumpEvents(window, nullptr);
    EXPECT_TRUE(os::isCloseRequested(window));
    EXPECT_FALSE(os::isQuitRequested(window));
    os::clearCloseRequested(window);
    EXPECT_FALSE(os::isCloseRequested(window));

    os::releaseClose(window);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    os::pumpEvents(window, nullptr);
    EXPECT_TRUE(os::isQuitRequested(window));
    EXPECT_FALSE(os::isCloseRequested(window));
}

TEST_F(WindowTest, FocusMinimiseAndSize)
{
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    os::pumpEvents(window, nullptr);
    EXPECT_FALSE(os::isWindowActive(window));
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    pushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 1000, 600);
    os::pumpEvents(window, nullptr);
    EXPECT_TRUE(os::isWindowActive(window));
    EXPECT_EQ(os::clientWidth(window), 1000);
    EXPECT_EQ(os::clientHeight(window), 600);
    pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
    os::pumpEvents(window, nullptr);
    EXPECT_FALSE(os::isWindowActive(window));
    EXPECT_EQ(os::clientWidth(window), 0);
}

TEST_F(WindowTest, CapturedCursorIsHiddenAndGivesRelativeMotion)
{
    os::setCursorCaptured(window, true, true);
    EXPECT_TRUE(os::isCursorCaptured(window));
    EXPECT_TRUE(os::isRawMouse(window));
    EXPECT_TRUE(SDL_GetRelativeMouseMode());
    // Capturing again changes nothing.
    os::setCursorCaptured(window, true, true);
    EXPECT_TRUE(SDL_GetRelativeMouseMode());

    os::setCursorCaptured(window, false, false);
    EXPECT_FALSE(os::isCursorCaptured(window));
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    // Captured without recentring: hidden and confined, motion as the cursor moves.
    os::setCursorCaptured(window, true, false);
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    os::setCursorCaptured(window, false, false);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// Play leaves relative mode while the player may already be moving the pointer: at a few frames
// a second he moves it onto the pause menu's button before the frame that lets it go has ended.
// Let go, the pointer stays where he put it (SDL put it back where it last knew it, a frame old).
TEST_F(WindowTest, LettingTheCursorGoLeavesThePointerWhereThePlayerMovedIt)
{
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(sdl(), &wx, &wy);
    const struct {
        int x, y;
    } moves[] = {{120, 90}, {1150, 640}, {640, 470}, {3, 700}};
    for (const auto& move : moves) {
        SCOPED_TRACE(testing::Message() << move.x << " " << move.y);
        os::setCursorCaptured(window, true, true);
        ASSERT_TRUE(os::isRawMouse(window));
        os::pumpEvents(window, nullptr);
        // His move, while the frame still runs: the system's pointer is there, the window has
        // not pumped since.
        SDL_WarpMouseGlobal(wx + move.x, wy + move.y);
        os::setCursorCaptured(window, false, false);
        os::pumpEvents(window, nullptr);
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        EXPECT_EQ(x - wx, move.x);
        EXPECT_EQ(y - wy, move.y);
    }
}

using DisplayQueryTest = WindowTest;

TEST_F(DisplayQueryTest, TheVirtualScreenIsOneDisplayWithItsMode)
{
    // The virtual screen reports no refresh rate; its one mode is still kept.
    const std::vector<os::DisplayOutput> displays = os::enumerateDisplays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_TRUE(displays[0].primary);
    EXPECT_EQ(displays[0].width, 1920);
    EXPECT_EQ(displays[0].height, 1080);
    EXPECT_EQ(displays[0].modes, (std::vector<os::Resolution>{{1920, 1080, 0}}));
    EXPECT_GT(os::displayDpiScale(window), 0.0f);
}

TEST(MessageBoxTest, GoesToTheHandlerOrNowhereWithoutADisplay)
{
    static std::vector<std::string> shown;
    shown.clear();  // the handler cannot capture, so the list outlives a single run of the test
    os::setMessageBoxHandler([](const char* caption, const char* text, os::MessageBoxKind, bool yesNo) {
        shown.push_back(std::string(caption) + ": " + text);
        return yesNo ? 0 : 1;
    });
    EXPECT_TRUE(os::showMessageBox("ERROR", "Window Creation Error.", os::MessageBoxKind::Warning));
    EXPECT_FALSE(os::askYesNo("Fullscreen", "Use windowed mode instead?", os::MessageBoxKind::Warning, true));
    EXPECT_EQ(shown, (std::vector<std::string>{"ERROR: Window Creation Error.", "Fullscreen: Use windowed mode instead?"}));
    os::setMessageBoxHandler(nullptr);

    // Without a display server no box is attempted (it would block or fail) and the default
    // answer stands; the caller has logged the text.
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(os::showMessageBox("ERROR", "text", os::MessageBoxKind::Error));
    EXPECT_TRUE(os::askYesNo("Question", "text", os::MessageBoxKind::Warning, true));
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
