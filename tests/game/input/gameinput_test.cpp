/*
 * Drives a GameInput the way a host would: raw key, button, mouse and touch events go in, one
 * update turns them into the actions array, and the checks read that array. A scripted pad stands
 * in for real hardware and records what the input sends back to it. Raw edges are cleared after
 * each full frame, so events must be fed before the frame that should see them, while action
 * states remain readable afterwards. The last test needs no input object and checks the name,
 * layout and trigger lookups.
 */
#include "game/input/gameinput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// A pad whose answers the test sets.
class ScriptedBackend : public InputBackend {
public:
    bool update(TInput*, uint8_t actionSet, void*, bool) override
    {
        lastSet = actionSet;
        return active;
    }
    // Looking with count first keeps operator[] from inserting an entry, so an action the test
    // never set reads 0 and the map stays as the test left it.
    float getValue(uint8_t action, uint8_t) override { return values.count(action) ? values[action] : 0.0f; }
    bool isControllerReady(uint8_t) override { return ready; }
    bool isActionSetSwitching(uint8_t) override { return switching; }
    bool getToggleState(uint8_t action, uint8_t) override { return toggled && action == INPUT_ACTION_CROUCH; }
    void resetToggleState(uint8_t, uint8_t) override { toggled = false; }
    void setHaptics(uint8_t, const HapticFrame* frame, const TColor* light) override
    {
        lastLeftMotor = frame->leftMotor;
        lastLight = *light;
    }

    bool active = false;
    bool ready = false;
    bool switching = false;
    bool toggled = false;
    std::map<uint8_t, float> values;
    uint8_t lastSet = 0;
    // Starts at -1, a value no test sends, so a later 0 proves that a silent frame really arrived.
    float lastLeftMotor = -1.0f;
    TColor lastLight{-1.0f, -1.0f, -1.0f, -1.0f};
};

class GameInputTest : public ::testing::Test {
protected:
    GameInputTest() { input.init(nullptr); }
    // One frame: the raw state as given, then the update.
    void frame(InputBackend* backend = nullptr, float dt = 1.0f / 60.0f)
    {
        // The update has to come before the clearing, because it reads the raw edges that
        // clearFrameEdges wipes.
        input.update(dt, backend, INPUT_LAYOUT_PLAYER, false);
        input.clearFrameEdges();
    }
    GameInput input;
};

TEST_F(GameInputTest, WithoutAControllerTheKeyMapDrivesTheActions)
{
    input.onKeyDown('w');
    frame();
    EXPECT_EQ(input.lastDevice, 1);
    const GameInput::ActionState& up = input.actions[INPUT_ACTION_UP];
    EXPECT_TRUE(up.down);
    EXPECT_TRUE(up.pressed);
    EXPECT_EQ(up.value, 1.0f);
    // No new event comes in, so the key is merely held: down stays true and pressed lasts one
    // frame only.
    frame();
    EXPECT_TRUE(input.actions[INPUT_ACTION_UP].down);
    EXPECT_FALSE(input.actions[INPUT_ACTION_UP].pressed);
    input.onKeyUp('w');
    frame();
    EXPECT_FALSE(input.actions[INPUT_ACTION_UP].down);
    EXPECT_TRUE(input.actions[INPUT_ACTION_UP].released);
}

TEST_F(GameInputTest, KeyMapNamesReachKeysAndTheThreeMouseButtons)
{
    input.profile.keymap[INPUT_ACTION_JUMP] = "W";             // upper case reads the 'w' key
    input.profile.keymap[INPUT_ACTION_GRAB] = "rmb";
    input.profile.keymap[INPUT_ACTION_FLASHLIGHT] = "mouse_button_x1";  // no source here
    input.onKeyDown('w');
    input.onButtonDown(3);
    input.onButtonDown(4);
    frame();
    EXPECT_TRUE(input.actions[INPUT_ACTION_JUMP].pressed);
    EXPECT_TRUE(input.actions[INPUT_ACTION_GRAB].down);
    EXPECT_FALSE(input.actions[INPUT_ACTION_FLASHLIGHT].down);
    EXPECT_TRUE(input.anyActionDown());
}

TEST_F(GameInputTest, PadValuesCountFromElevenEighteenths)
{
    ScriptedBackend pad;
    pad.ready = true;
    pad.active = true;
    const float threshold = 11.0f / 18.0f;
    const struct {
        // The limit, about 0.611, is itself down; the next float below it is not. The sign is
        // ignored, so -0.611 counts as well.
        float value;
        bool down;
    } cases[] = {{threshold, true}, {std::nextafter(threshold, 0.0f), false}, {-threshold, true}, {1.0f, true}};
    for (const auto& c : cases) {
        // The last case follows one that was already down; without a reset its press would be a
        // mere hold and pressed would be false.
        input.reset();
        pad.values[INPUT_ACTION_USETOOL] = c.value;
        frame(&pad);
        EXPECT_EQ(input.actions[INPUT_ACTION_USETOOL].down, c.down) << c.value;
        EXPECT_EQ(input.actions[INPUT_ACTION_USETOOL].pressed, c.down) << c.value;
    }
    EXPECT_EQ(input.lastDevice, 2);
    EXPECT_EQ(pad.lastSet, INPUT_LAYOUT_PLAYER);
}

// The pads switch action sets while the jump key goes down: jump is held back until the key is
// let go, even after the switch is over.
TEST_F(GameInputTest, AnActionGoingDownDuringASetSwitchIsSuppressed)
{
    ScriptedBackend pad;
    pad.ready = true;
    pad.switching = true;
    input.onKeyDown(' ');
    frame(&pad);
    // A reference into the input's own array, so the checks after each later frame read the
    // current state.
    const GameInput::ActionState& jump = input.actions[INPUT_ACTION_JUMP];
    EXPECT_TRUE(jump.suppressed);
    EXPECT_FALSE(jump.down);
    EXPECT_FALSE(jump.pressed);
    pad.switching = false;
    frame(&pad);
    EXPECT_TRUE(jump.suppressed);
    EXPECT_FALSE(jump.down);
    input.onKeyUp(' ');
    frame(&pad);
    EXPECT_FALSE(jump.suppressed);
    EXPECT_FALSE(jump.released);  // no release of a press nobody saw
    input.onKeyDown(' ');
    frame(&pad);
    EXPECT_TRUE(jump.down);
    EXPECT_TRUE(jump.pressed);
}

TEST_F(GameInputTest, CameraDeltasSmoothAndStayExactOverLongSessions)
{
    input.profile.mouseSensitivity = 0.5f;
    input.onMouseMove(10, -4);
    frame();
    // 10 * 0.5 = 5 and -4 * 0.5 = -2, delivered whole in one frame.
    EXPECT_EQ(input.actions[INPUT_ACTION_CAMERAX].value, 5.0f);
    EXPECT_EQ(input.actions[INPUT_ACTION_CAMERAY].value, -2.0f);
    EXPECT_FALSE(input.actions[INPUT_ACTION_CAMERAX].down);

    // Hours of turning one way: every frame's delta still equals its motion exactly.
    for (int i = 0; i < 100000; i++) {
        // The loop adds up to 100,000,000 counts, or 50,000,000 after sensitivity. Floats of that
        // size lie 4 apart, so a delta taken from a running float total would lose the final 0.5.
        input.onMouseMove(1000, 0);
        frame();
    }
    input.onMouseMove(1, 0);
    frame();
    EXPECT_EQ(input.actions[INPUT_ACTION_CAMERAX].value, 0.5f);

    // With smoothing the motion arrives spread over frames, all of it in the end.
    input.profile.smoothing = 1.0f;
    input.profile.invertY = true;
    // 100 * 0.5 gives 50, and inversion makes it -50. The first frame may deliver only part of
    // that; the 200 frames after it must bring the sum to within 0.001.
    input.onMouseMove(0, 100);
    float total = 0.0f;
    frame();
    const float first = input.actions[INPUT_ACTION_CAMERAY].value;
    total += first;
    for (int i = 0; i < 200; i++) {
        frame();
        total += input.actions[INPUT_ACTION_CAMERAY].value;
    }
    EXPECT_GT(first, -50.0f);
    EXPECT_LT(first, 0.0f);  // inverted
    EXPECT_NEAR(total, -50.0f, 1e-3f);
}

TEST_F(GameInputTest, OneTouchPansTheOpenMap)
{
    input.frame.mapOpen = true;
    input.frame.screenWidth = 1000.0f;
    input.onTouchDown(1, 100, 100);
    frame();
    input.onTouchMove(1, 200, 100);  // a tenth of the width to the right
    frame();
    // The drag is 100 / 1000 = 0.1 of the width and the pan is -1.0, ten times that with the sign
    // turned, so a drag to the right drives the left action.
    EXPECT_FLOAT_EQ(input.touchPan.x, -1.0f);
    EXPECT_EQ(input.actions[INPUT_ACTION_LEFT].value, 1.0f);
    // With no further movement the pan drops to 0 at once, while the left action still reads 1 in
    // this frame.
    frame();
    EXPECT_EQ(input.actions[INPUT_ACTION_LEFT].value, 1.0f);
    EXPECT_EQ(input.touchPan.x, 0.0f);
}

TEST_F(GameInputTest, PadHapticsCrouchToggleScrollAndPointer)
{
    ScriptedBackend pad;
    pad.ready = true;
    pad.active = true;
    pad.toggled = true;
    input.hapticOutput.leftMotor = 0.5f;
    input.lightColour = TColor{1.0f, 0.0f, 0.0f, 1.0f};
    pad.values[INPUT_ACTION_SCROLL_UP] = 1.0f;
    frame(&pad);
    EXPECT_EQ(pad.lastLeftMotor, 0.5f);
    EXPECT_EQ(pad.lastLight.r, 1.0f);
    // The update hands the colour to the pad and then clears it, so a light must be set again for
    // each frame that should show it.
    EXPECT_EQ(input.lightColour.r, 0.0f);
    // The pad has no value for crouch, so this state comes from the toggle alone.
    EXPECT_TRUE(input.actions[INPUT_ACTION_CROUCH].down);

    // Back on the keyboard the pad falls silent and its crouch toggle is cleared.
    input.onKeyDown('e');
    // The pad still reports itself active, so it is the fresh key press that takes control away
    // from it.
    input.update(1.0f / 60.0f, &pad, INPUT_LAYOUT_PLAYER, false);
    EXPECT_EQ(pad.lastLeftMotor, 0.0f);
    EXPECT_FALSE(pad.toggled);

    input.reset();
    input.frame.gamepadPointer = true;
    input.onButtonDown(1);
    input.update(1.0f / 60.0f, nullptr, INPUT_LAYOUT_MENU, true);
    EXPECT_TRUE(input.actions[INPUT_ACTION_LMB].down);
    // With the pad acting as pointer, the button counts as held but its press is not reported.
    EXPECT_FALSE(input.actions[INPUT_ACTION_LMB].pressed);
}

TEST_F(GameInputTest, ResetAllButKeepsOneAction)
{
    input.onKeyDown(TInput::kKeyEscape);
    input.onKeyDown('w');
    frame();
    input.resetAllBut(INPUT_ACTION_PAUSE);
    EXPECT_TRUE(input.actions[INPUT_ACTION_PAUSE].down);
    EXPECT_FALSE(input.actions[INPUT_ACTION_UP].down);
    // The raw key is forgotten too, not just the action it drove.
    EXPECT_FALSE(input.isKeyDown('w'));
}

TEST(InputNamesTest, ActionsLayoutsAndTheirTables)
{
    uint8_t action = 0;
    EXPECT_TRUE(inputActionFromName("vehicleaction", action));
    EXPECT_EQ(action, INPUT_ACTION_VEHICLE_ACTION);
    EXPECT_FALSE(inputActionFromName("Jump", action));
    // A failed lookup leaves the output as it was, so callers must go by the returned bool.
    EXPECT_EQ(action, INPUT_ACTION_VEHICLE_ACTION);
    EXPECT_EQ(inputActionName(INPUT_ACTION_MENU_CANCEL), "menu_cancel");
    EXPECT_EQ(inputActionName(45), "");
    uint8_t layout = 9;
    EXPECT_TRUE(inputLayoutFromName("driving", layout));
    EXPECT_EQ(layout, INPUT_LAYOUT_DRIVING);
    EXPECT_EQ(inputLayoutName(4), "");
    EXPECT_EQ(layoutActionMask(4), nullptr);
    int menu = 0;
    // The mask is a list of action numbers ended by 0, not a bit field, so action 0 can never be
    // listed in it.
    for (const uint8_t* a = layoutActionMask(INPUT_LAYOUT_MENU); *a; a++)
        menu++;
    EXPECT_EQ(menu, 21);
    EXPECT_FALSE(isDigitalAction(INPUT_ACTION_CAMERAY));
    EXPECT_TRUE(isDigitalAction(INPUT_ACTION_ZOOM));
    EXPECT_EQ(triggerOfAction(INPUT_LAYOUT_PLAYER, INPUT_ACTION_USETOOL), 1);
    EXPECT_EQ(triggerOfAction(INPUT_LAYOUT_DRIVING, INPUT_ACTION_DOWN), 0);
    EXPECT_EQ(triggerOfAction(INPUT_LAYOUT_MENU, INPUT_ACTION_JUMP), 2);
    EXPECT_EQ(inputActionRange().end - inputActionRange().first, 45);
}

}  // namespace
