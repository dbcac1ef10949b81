/*
 * Drives the game's window through SDL: its creation and failure to open, a change of display
 * mode, keys, touches and the close. Most tests push events on SDL's queue and then call
 * pumpMessages, which carries them to the input state, the installed input devices or the quit and
 * close flags. The flags, the display list and the installed devices outlive a single window, so
 * the fixture sets up what it needs and a test undoes what it installs. The failure test needs a
 * process in which SDL's video system is not yet up.
 */
#include "app/device.h"
#include "app/displays.h"
#include "app/window.h"
#include "game/input/gameinput.h"
#include "game/input/generic_input_backend.h"
#include "game/input/tinput.h"
#include "os/video/os_displays.h"
#include "os/video/os_message_box.h"
#include "os/video/os_window.h"

#include "../os/xvfb_display.h"
#include "../support/machine_required.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// SDL's desktop-bus connection lives for the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// Each box shown is kept as "caption: text"; the test clears the list before it starts.
std::vector<std::string> gBoxes;

// Takes the place of the real message box, which would wait for somebody to dismiss it.
int recordBox(const char* caption, const char* text, os::MessageBoxKind, bool)
{
    gBoxes.push_back(std::string(caption) + ": " + text);
    return 1;
}

// Only queues the event; the input sees nothing until the next pumpMessages. Window id 0 belongs
// to no SDL window.
void pushKey(SDL_Scancode scancode, SDL_Keycode sym, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.windowID = 0;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
}

TEST(WindowCreationTest, FailureEndsTheRunWithAMessage)
{
    // SDL picks its driver when video starts, so changing the variable afterwards would not make
    // creation fail.
    if (SDL_WasInit(SDL_INIT_VIDEO))
        GTEST_SKIP() << "the video system is already up in this process";
    // A video driver that does not exist makes the window system refuse, as a machine
    // without any display would.
    const char* saved = getenv("SDL_VIDEODRIVER");
    // Copied, because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const std::string restore = saved ? saved : "";
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    gBoxes.clear();
    os::setMessageBoxHandler(recordBox);
    quitRequested = false;

    Window window;
    const bool created = createWindow(window, 0, DISPLAY_MODE_WINDOWED, 0, "Skorvale", 101);

    // The handler and the variable are put back before the checks, so a failed assertion that
    // leaves the test early cannot pass them on to later tests.
    os::setMessageBoxHandler(nullptr);
    if (saved)
        setenv("SDL_VIDEODRIVER", restore.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");

    EXPECT_FALSE(created);
    EXPECT_EQ(window.native, nullptr);
    EXPECT_EQ(getWindowState(), nullptr);
    EXPECT_TRUE(quitRequested);
    ASSERT_EQ(gBoxes.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(gBoxes[0].rfind("ERROR: Window Creation Error.", 0), 0u) << gBoxes[0];
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
}

// One window on a private X server (one 1920 x 1080 screen), created as the run loop does.
class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        XvfbDisplay& x = XvfbDisplay::instance();
        if (!x.ok())
            SKIP_UNLESS_UNDER_CI(x.failure());
        quitRequested = false;
        restartRequested = false;
        setDisplaySettings(0, DISPLAY_MODE_WINDOWED, 0);
        // The list is built once per process; other tests may have installed their own.
        std::string error;
        ASSERT_TRUE(os::initVideo(&error)) << error;
        const std::vector<os::DisplayOutput> found = os::enumerateDisplays();
        // Video is up just long enough to list the outputs; createWindow starts it again itself.
        os::shutdownVideo();
        installDisplays(found.data(), int(found.size()));
        ASSERT_TRUE(createWindow(window, 0, DISPLAY_MODE_WINDOWED, 0, "Skorvale", 101));
        pumpMessages(window, &input);
    }
    void TearDown() override { destroyWindow(window); }

    Window window;
    TInput input;
};

TEST_F(WindowTest, CreatesTheWindowOfTheFirstWindowedResolution)
{
    int w = 0, h = 0;
    displayResolution(0, DISPLAY_MODE_WINDOWED, 0, &w, &h);
    // 1080 - 120 = 960 lines, and 960 x 16 / 9 = 1706.67, cut to 1706.
    EXPECT_EQ(w, 1706);  // the 1920 x 1080 desktop less 120 lines at 16:9
    EXPECT_EQ(h, 960);
    EXPECT_EQ(window.clientWidth, w);
    EXPECT_EQ(window.clientHeight, h);
    ASSERT_NE(getWindowState(), nullptr);
    EXPECT_EQ(getWindowState()->nativeWindow, window.native);
    DefaultDevice device(&window);
    EXPECT_EQ(device.getWidth(), w);
    EXPECT_EQ(device.getNativeWindow(), window.native);
    EXPECT_FALSE(quitRequested);
}

TEST_F(WindowTest, KeypadKeysKeepCodesOfTheirOwnInTheInputState)
{
    input.clearFrameEdges();
    pushKey(SDL_SCANCODE_KP_1, SDLK_KP_1, true);
    pushKey(SDL_SCANCODE_KP_0, SDLK_KP_0, true);
    pumpMessages(window, &input);
    EXPECT_FALSE(input.isKeyDown('a'));
    EXPECT_FALSE(input.isKeyDown('`'));
    EXPECT_FALSE(input.isKeyDown(192));  // the back-quote's code
    // Keypad 1 is held under 194 and keypad 0 under 193, apart from the letter, the back-quote
    // character and code 192 checked above.
    EXPECT_TRUE(input.isKeyDown(194));
    EXPECT_TRUE(input.isKeyDown(193));

    pushKey(SDL_SCANCODE_A, SDLK_a, true);
    pushKey(SDL_SCANCODE_F12, SDLK_F12, true);
    pushKey(SDL_SCANCODE_KP_1, SDLK_KP_1, false);
    pumpMessages(window, &input);
    EXPECT_TRUE(input.isKeyDown('a'));
    EXPECT_TRUE(input.wasKeyPressed(285));
    EXPECT_FALSE(input.isKeyDown(194));
    // Only keypad 1 was released, so keypad 0 must still be down.
    EXPECT_TRUE(input.isKeyDown(193));
}

TEST_F(WindowTest, QueuedChangeMovesTheWindowAndSetsItsSize)
{
    DefaultDevice device(&window);
    device.setDisplayMode(0, DISPLAY_MODE_BORDERLESS, 0);
    // setDisplayMode only records the request; the window changes when the queued change is
    // applied, and that also clears the pending state.
    ASSERT_TRUE(device.isDisplayChangePending());
    DisplayChange change = queuedDisplayChange(device);
    applyDisplayChange(change, device, nullptr, TString(), 0);
    pumpMessages(window, &input);
    EXPECT_EQ(window.clientWidth, 1920);
    EXPECT_EQ(window.clientHeight, 1080);
    // Asks the window system itself, as the two sizes above are the game's own record.
    EXPECT_EQ(os::windowPlacement(window.native).client, (os::WindowRect{0, 0, 1920, 1080}));
    EXPECT_FALSE(device.isDisplayChangePending());
}

// With the input back end's devices set, the window's keys, clicks and touches go to them and
// reach the input once, when the back end feeds it: a key and a tap that begin and end within
// one pass still go down and up, and the tap is not also a click.
TEST_F(WindowTest, TheBackEndsDevicesCarryTheWindowsInputOnce)
{
    GenericInputBackend backend(nullptr, new InputDevices());
    setWindowInputDevices(backend.devices());
    const int w = window.clientWidth, h = window.clientHeight;
    input.clearFrameEdges();
    pushKey(SDL_SCANCODE_A, SDLK_a, true);
    pushKey(SDL_SCANCODE_A, SDLK_a, false);
    for (Uint32 type : {Uint32(SDL_FINGERDOWN), Uint32(SDL_FINGERUP)}) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.fingerId = 3;
        e.tfinger.x = 0.5f;
        // SDL gives touch positions as fractions of the window, so 0.5 lands at 853, 480 in the
        // 1706 x 960 client area.
        e.tfinger.y = 0.5f;
        SDL_PushEvent(&e);
    }
    pumpMessages(window, &input);
    EXPECT_EQ(input.getEventCount(), 0) << "nothing reaches the input past the devices";
    GameInput game;
    backend.feedInput(&input, &game);
    // Removed before the checks and before the back end goes out of scope, so that the window does
    // not keep a pointer to its devices.
    setWindowInputDevices(nullptr);
    EXPECT_TRUE(input.wasKeyPressed('a') && input.wasKeyReleased('a'));
    int touches = 0, presses = 0;
    for (int i = 0; i < input.getEventCount(); i++) {
        // Each comparison adds 1 when the kind matches and 0 otherwise.
        touches += input.getEvent(i).kind == TInput::kEventTouchDown;
        presses += input.getEvent(i).kind == TInput::kEventButtonDown;
    }
    EXPECT_EQ(touches, 1);
    EXPECT_EQ(presses, 1) << "the tap presses the left button once";
    EXPECT_EQ(input.getMouseX(), w / 2);
    EXPECT_EQ(input.getMouseY(), h / 2);
}

TEST_F(WindowTest, CloseIsInterceptedUntilReleased)
{
    auto closeWindow = [&] {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        pumpMessages(window, &input);
    };
    // While the close is intercepted, the quit event raises the close request and leaves the quit
    // flag alone; after releaseClose the same event asks to quit.
    interceptClose();
    closeWindow();
    EXPECT_FALSE(isQuitRequested());
    EXPECT_TRUE(isCloseRequested());
    clearCloseRequested();
    EXPECT_FALSE(isCloseRequested());
    releaseClose();
    closeWindow();
    EXPECT_TRUE(isQuitRequested());
}

}  // namespace
