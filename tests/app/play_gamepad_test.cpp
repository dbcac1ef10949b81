// The game played with a gamepad, headless: a virtual DualShock 4 (SDL's virtual controllers)
// moves the menu's focus with its pad and presses Quit with its cross button; the game reads it
// as the last device used, names it, sends it rumble, and the UI's input glyphs show its
// symbols, while names that are neither inputs nor images give nothing to draw.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>

#include "app/game.h"
#include "game/input/gameinput.h"
#include "game/input/generic_input_backend.h"
#include "game_test_support.h"
#include "os/video/os_gamepad.h"
#include "platform/services/input_backend.h"
#include "script/ui/script_ui.h"
#include "tlib/gfx/text/tmarkup.h"
#include "../support/machine_required.h"

namespace {

class PlayGamepadTest : public HeadlessGameTest {
protected:
    void SetUp() override
    {
        HeadlessGameTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The game's back end started the controller subsystem; the pad arrives before the
        // first frame looks for pads.
        pad = osGamepadAttachVirtual(0x054C, 0x05C4, "virtual ds4");
        if (pad < 0)
            SKIP_UNLESS_UNDER_CI("no virtual controllers: " << SDL_GetError());
    }
    void TearDown() override
    {
        if (pad >= 0)
            osGamepadDetachVirtual(pad);
        HeadlessGameTest::TearDown();
    }
    void press(int sdlButton)
    {
        osGamepadSetVirtualButton(pad, sdlButton, true);
        frame();
        osGamepadSetVirtualButton(pad, sdlButton, false);
        frame();
    }
    TTexture* glyph(ScriptUi& ui, const char* name)
    {
        TMarkup markup;
        markup.type = name;
        return ui.iconRenderer.getIconTexture(markup);
    }
    bool isIcon(ScriptUi& ui, const char* name)
    {
        TMarkup markup;
        markup.type = name;
        return ui.iconRenderer.isIcon(markup);
    }

    int32_t pad = -1;
};

TEST_F(PlayGamepadTest, ThePadDrivesTheMenuAndItsGlyphsShowInText)
{
    enterMenu();
    if (HasFatalFailure())
        return;

    InputBackend* backend = game->getInputBackend();
    ASSERT_NE(backend, nullptr);
    InputDeviceInfo devices;
    backend->getDeviceNames(&devices);
    ASSERT_EQ(devices.devices.count(), 3);
    EXPECT_EQ(devices.devices[2], "gamepad_ds4");

    // Down the column to Quit with the pad, and the cross button presses it.
    for (int i = 0; i < 3; i++)
        press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_EQ(game->getGameInput()->lastDevice, 2);
    ScriptUi& ui = *static_cast<ScriptUi*>(game->getMenuScreen()->ui());
    // The glyphs are the pad's: a PlayStation cross for the accept action, in any layout form.
    TTexture* cross = ui.getImage("data/ui/gamepadbuttons/ps_cross.png");
    ASSERT_NE(cross, nullptr);
    EXPECT_TRUE(isIcon(ui, "menu_accept"));
    EXPECT_EQ(glyph(ui, "menu_accept"), cross);
    EXPECT_EQ(glyph(ui, "menu:menu_accept"), cross);
    EXPECT_EQ(glyph(ui, "gamepad_button_a"), cross);
    EXPECT_EQ(glyph(ui, "gamepad_button_b"), ui.getImage("data/ui/gamepadbuttons/ps_circle.png"));
    // An action the pad has no button for is the empty image; names that are neither inputs
    // nor images are no icons and load nothing.
    EXPECT_EQ(glyph(ui, "flashlight"), ui.getImage("empty"));
    for (const char* unknown : {"menu:nosuchaction", "nosuchlayout:jump", "menu:", "ui/nosuch.png"}) {
        EXPECT_FALSE(isIcon(ui, unknown)) << unknown;
        EXPECT_EQ(glyph(ui, unknown), nullptr) << unknown;
    }

    // Rumble reaches the pad, scaled by the user's strength (strong by default).
    HapticFrame rumble;
    rumble.leftMotor = 0.5f;
    rumble.rightMotor = 0.25f;
    const TColor light(0, 0, 1, 1);
    backend->setHaptics(0, &rumble, &light);
    float low = 0.0f, high = 0.0f;
    ASSERT_TRUE(osGamepadVirtualRumble(pad, &low, &high));
    EXPECT_NEAR(low, 0.5f, 1e-3f);
    EXPECT_NEAR(high, 0.25f, 1e-3f);

    osGamepadSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, true);
    frame();
    EXPECT_EQ(game->getPendingState(), GAME_STATE_QUIT);
    osGamepadSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, false);
}

uint32_t gPadTestClockMs = 1000;
uint32_t padTestClock()
{
    return gPadTestClockMs;
}

// In the menu the left stick moves the pointer, at the controller sensitivity's pixels per
// millisecond, clamped to the screen; the pointer stays where the stick left it until the
// mouse itself moves.
TEST_F(PlayGamepadTest, TheLeftStickMovesTheMenuPointer)
{
    enterMenu();
    if (HasFatalFailure())
        return;
    auto* backend = dynamic_cast<GenericInputBackend*>(game->getInputBackend());
    ASSERT_NE(backend, nullptr);
    backend->setClock(padTestClock);
    const auto tick = [this] {
        gPadTestClockMs += 16;
        frame();
    };
    input.onMousePos(100, 90);
    tick();
    const GameInput& gi = *game->getGameInput();
    ASSERT_EQ(gi.getMouseX(), 100);

    osGamepadSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 1.0f);
    tick();
    const float tilt = backend->record(0).selectedController < backend->gamepads().count()
                           ? backend->gamepads()[backend->record(0).selectedController]->leftX
                           : 0.0f;
    ASSERT_GT(tilt, 0.9f);
    for (int i = 0; i < 4; i++)
        tick();
    // Five frames of 16 ms: 80 pixels at full tilt and 100 %, the same height.
    const float sensitivity = float(game->getRegistry()->getInt("options.input.controller_sensitivity_x")) / 100.0f;
    ASSERT_GT(sensitivity, 0.0f);
    EXPECT_NEAR(gi.getMouseX(), std::min(100.0f + 80.0f * tilt * sensitivity, float(kWidth)), 2.0f);
    EXPECT_EQ(gi.getMouseY(), 90);
    EXPECT_GT(gi.getMouseDx(), 0);
    for (int i = 0; i < 20; i++)
        tick();
    EXPECT_EQ(gi.getMouseX(), kWidth);  // clamped to the screen

    // Down and to the left: the stick's up is the screen's up.
    osGamepadSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -1.0f);
    osGamepadSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 1.0f);
    for (int i = 0; i < 3; i++)
        tick();
    EXPECT_LT(gi.getMouseX(), kWidth - 30);
    EXPECT_GT(gi.getMouseY(), 90 + 30);
    const int leftX = gi.getMouseX(), leftY = gi.getMouseY();

    // At rest the pointer stays, though the window still reports the mouse where it was.
    osGamepadSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0.0f);
    osGamepadSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTY, 0.0f);
    for (int i = 0; i < 3; i++)
        tick();
    EXPECT_EQ(gi.getMouseX(), leftX);
    EXPECT_EQ(gi.getMouseY(), leftY);
    // The mouse moves: its own place counts again.
    input.onMousePos(10, 20);
    input.onMouseMove(-5, 0);
    tick();
    EXPECT_EQ(gi.getMouseX(), 10);
    EXPECT_EQ(gi.getMouseY(), 20);
}

}  // namespace
