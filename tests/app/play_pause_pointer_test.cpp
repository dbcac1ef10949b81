// The pause menu at a slow frame rate, played through the real window on the tests' private X
// server: in the demo level the player presses Escape, and while the next frame is still being
// drawn (at two seconds a frame, as on a software driver at the default settings) he moves the
// pointer onto "Main menu" and clicks. The pointer stays where he put it as the game lets it go,
// and the click opens the main menu (the pointer was put back at the view's middle, on
// "Controls", which the click opened instead).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>

#include "app/game.h"
#include "app/window.h"
#include "game_test_support.h"
#include "game_window_support.h"
#include "os/video/os_window.h"
#include "script/scriptcore.h"

namespace {

// The game's device over the real window: the game captures and lets go of the pointer there,
// as the run's device does.
class WindowDevice : public TestDevice {
public:
    explicit WindowDevice(Window& window) : mWindow(window) {}
    int getWidth() override { return kWidth; }
    int getHeight() override { return kHeight; }
    void setCursorCaptured(bool captured, bool recentre) override { mWindow.setCursorCaptured(captured, recentre); }

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;

private:
    Window& mWindow;
};

class PlayPausePointerTest : public HeadlessGameTestAt<WindowDevice::kWidth, WindowDevice::kHeight> {
protected:
    void SetUp() override
    {
        openGameWindowForTest(window, input, windowMade);
        if (!windowMade)
            return;
        HeadlessGameTestAt::SetUp();
        if (!game)
            return;
        // The window at the game's size, and the game on a device that reaches it.
        SDL_Window* sdl = static_cast<SDL_Window*>(os::nativeWindowHandle(window.native));
        SDL_SetWindowSize(sdl, WindowDevice::kWidth, WindowDevice::kHeight);
        for (int i = 0; i < 50 && os::clientWidth(window.native) != WindowDevice::kWidth; i++) {
            SDL_Delay(10);
            pumpMessages(window, nullptr);
        }
        ASSERT_EQ(os::clientWidth(window.native), WindowDevice::kWidth);
        ASSERT_EQ(os::clientHeight(window.native), WindowDevice::kHeight);
        game.reset();
        gl = createHeadlessOpenGL(WindowDevice::kWidth, WindowDevice::kHeight);
        ASSERT_NE(gl, nullptr);
        windowDevice = std::make_unique<WindowDevice>(window);
        game = std::make_unique<Game>(windowDevice.get(), TRendererSettings(), gl);
        game->setFrameClock(&clock);
    }
    void TearDown() override
    {
        HeadlessGameTestAt::TearDown();
        windowDevice.reset();
        if (windowMade)
            destroyWindow(window);
    }

    // One pass of the run's main loop: the frame, then the window's messages.
    void pass()
    {
        game->frame(input);
        input.clearFrameEdges();
        pumpMessages(window, &input);
        game->feedInput(input);
    }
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
    void pushButton(Uint32 type)
    {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = SDL_GetWindowID(sdl());
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        SDL_GetMouseState(&e.button.x, &e.button.y);
        push(e);
    }
    SDL_Window* sdl() const { return static_cast<SDL_Window*>(os::nativeWindowHandle(window.native)); }

    Window window;
    bool windowMade = false;
    std::unique_ptr<WindowDevice> windowDevice;
};

TEST_F(PlayPausePointerTest, AtTwoSecondsAFrameMainMenuIsWhereThePlayerClicks)
{
    enterDemoLevelFromMenu();
    ASSERT_FALSE(HasFatalFailure());
    settleFade();
    // Playing: the pointer is the view's, in relative mode.
    clock.next = 2.0;
    for (int i = 0; i < 3; i++)
        pass();
    ASSERT_TRUE(os::isRawMouse(window.native));

    pushKey(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    pass();
    pushKey(SDL_KEYUP, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    pass();
    ASSERT_TRUE(game->isPaused());
    // The pause menu is drawn; he moves the pointer onto "Main menu", the third button, while
    // the next frame is on its way.
    ScriptCore* hud = game->getHudScreen();
    const float unit = float(WindowDevice::kHeight) / 1080.0f;
    const int x = WindowDevice::kWidth / 2 + 40;
    const int y = int(std::lround((hud->mLua.getGlobalFloat("PAUSE_BUTTONS_Y") + 2.0f * hud->mLua.getGlobalFloat("PAUSE_BUTTON_STEP")) * unit));
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(sdl(), &wx, &wy);
    SDL_WarpMouseGlobal(wx + x, wy + y);
    pass();
    pass();
    ASSERT_FALSE(os::isRawMouse(window.native)) << "the pause menu has the pointer";
    int px = 0, py = 0;
    SDL_GetGlobalMouseState(&px, &py);
    EXPECT_EQ(px - wx, x) << "the pointer stays where he put it";
    EXPECT_EQ(py - wy, y);

    pushButton(SDL_MOUSEBUTTONDOWN);
    pass();
    pushButton(SDL_MOUSEBUTTONUP);
    pass();
    EXPECT_NE(hud->mLua.getGlobalString("pausePage"), "controls") << "the click opened Controls";
    clock.next = 2.0 * Game::kFixedStep;
    for (int i = 0; i < 60 && game->getState() != GAME_STATE_MENU; i++)
        pass();
    EXPECT_EQ(game->getState(), GAME_STATE_MENU) << "Main menu opened the main menu";
}

}  // namespace
