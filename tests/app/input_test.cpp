/*
 * Feeds key, button and mouse calls straight into a TInput, with no window or device behind it,
 * and reads the result back. One call can change several things at once: held state, the edges of
 * the current frame and the event queue. clearFrameEdges() ends a frame: edges, events and text
 * go, while held keys stay held. updateKeyRepeatAt() takes the time as an argument, so the repeat
 * test steps its own clock and never waits.
 */
#include "game/input/tinput.h"

#include <gtest/gtest.h>

namespace {

TEST(TInputTest, KeysRecordEdgesAndEventsAndFoldLetters)
{
    TInput input;
    input.onKeyDown('A');  // an upper-case producer still matches the lower-case binding
    input.onChar('A');
    EXPECT_TRUE(input.isKeyDown('a'));
    EXPECT_TRUE(input.isKeyDown('A'));
    EXPECT_TRUE(input.wasKeyPressed('a'));
    EXPECT_TRUE(input.isKeyDown(TInput::kKeyAny));
    ASSERT_EQ(input.getEventCount(), 2);
    EXPECT_EQ(input.getEvent(0).kind, TInput::kEventKeyDown);
    EXPECT_EQ(input.getEvent(0).values[0], 'a');
    EXPECT_EQ(input.getEvent(1).kind, TInput::kEventChar);
    EXPECT_EQ(input.getLastDevice(), TInput::kDeviceMouseKeyboard);

    input.clearFrameEdges();
    EXPECT_TRUE(input.isKeyDown('a'));
    EXPECT_FALSE(input.wasKeyPressed('a'));
    EXPECT_FALSE(input.wasKeyPressed(TInput::kKeyAny));
    EXPECT_EQ(input.getEventCount(), 0);
    EXPECT_TRUE(input.getText().isEmpty());

    input.onKeyUp('a');
    EXPECT_FALSE(input.isKeyDown('a'));
    EXPECT_TRUE(input.wasKeyReleased('a'));
    EXPECT_FALSE(input.isKeyDown(TInput::kKeyAny));

    // Keypad codes stay apart from the back-quote and the letters.
    input.onKeyDown(194);
    EXPECT_TRUE(input.isKeyDown(194));
    EXPECT_FALSE(input.isKeyDown('a'));
    EXPECT_FALSE(input.isKeyDown(192));
}

TEST(TInputTest, CodesWithoutASlotAreIgnored)
{
    TInput input;
    // kKeyAny can be asked about but not pressed, and kKeyCount is the first code past the valid
    // ones.
    for (int code : {-1, TInput::kKeyAny, TInput::kKeyCount, 100000})
        input.onKeyDown(code);
    for (int code : {-1, TInput::kButtonCount, 1 << 20})
        input.onButtonDown(code);
    EXPECT_EQ(input.getEventCount(), 0);
    EXPECT_FALSE(input.isKeyDown(TInput::kKeyAny));
    EXPECT_FALSE(input.isKeyDown(-1));
    EXPECT_FALSE(input.isButtonDown(45));
}

TEST(TInputTest, EitherShiftFollowsBothShiftKeys)
{
    TInput input;
    input.onKeyDown(TInput::kKeyShift);
    input.onKeyDown(TInput::kKeyRightShift);
    EXPECT_TRUE(input.isKeyDown(TInput::kKeyEitherShift));
    input.onKeyUp(TInput::kKeyShift);
    EXPECT_TRUE(input.isKeyDown(TInput::kKeyEitherShift));  // the right one is still held
    input.onKeyUp(TInput::kKeyRightShift);
    EXPECT_FALSE(input.isKeyDown(TInput::kKeyEitherShift));
    // The combined code has its own release edge, still set here because no clearFrameEdges() ran.
    EXPECT_TRUE(input.wasKeyReleased(TInput::kKeyEitherShift));
}

TEST(TInputTest, MouseButtonsMotionAndDevices)
{
    TInput input;
    input.onButtonDown(14);  // a gamepad button
    EXPECT_EQ(input.getLastDevice(), TInput::kDeviceGamepad);
    input.onButtonDown(1);
    EXPECT_EQ(input.getLastDevice(), TInput::kDeviceMouseKeyboard);
    input.onMousePosition(10, 20);
    input.onMouseMove(3, -4);
    input.onMouseMove(2, 1);
    input.onMouseWheel(-1);
    EXPECT_TRUE(input.isButtonDown(1));
    EXPECT_TRUE(input.wasButtonPressed(14));
    EXPECT_EQ(input.getMouseX(), 10);
    EXPECT_EQ(input.getMouseY(), 20);
    // Motion adds up over the frame, 3 + 2 = 5 and -4 + 1 = -3, and leaves the absolute position
    // at 10, 20.
    EXPECT_EQ(input.getMouseDx(), 5);
    EXPECT_EQ(input.getMouseDy(), -3);
    EXPECT_EQ(input.getMouseWheel(), -1);
    // Two buttons, one position, two moves and one wheel step: the moves stay separate events
    // although their deltas are summed.
    EXPECT_EQ(input.getEventCount(), 6);

    TInput copy;
    copy = input;
    EXPECT_EQ(copy.getEventCount(), 6);
    EXPECT_TRUE(copy.isButtonDown(14));
    EXPECT_EQ(copy.getMouseDx(), 5);

    input.reset();
    EXPECT_FALSE(input.isButtonDown(1));
    EXPECT_EQ(input.getMouseDx(), 0);
    EXPECT_EQ(input.getLastDevice(), TInput::kDeviceNone);
    EXPECT_TRUE(copy.isButtonDown(1));  // a copy, not a view
}

TEST(TInputTest, HeldKeyRepeatsItsPressAndCharacterAfterTheDelay)
{
    TInput input;
    input.onKeyDown('x');
    input.onChar('x');
    // Drops the original press and its character, so that whatever shows up below can only come
    // from the repeat.
    input.clearFrameEdges();

    double t = 100.0;
    input.updateKeyRepeatAt(t);  // starts the delay
    input.updateKeyRepeatAt(t + TInput::kRepeatDelay * 0.5);
    EXPECT_FALSE(input.wasKeyPressed('x'));

    // Exactly one full delay after the first call, which is already enough for the repeat to fire.
    t += TInput::kRepeatDelay;
    input.updateKeyRepeatAt(t);
    EXPECT_TRUE(input.wasKeyPressed('x'));
    ASSERT_EQ(input.getText().count(), 1);
    EXPECT_EQ(input.getText()[0], uint32_t('x'));

    // A long frame repeats once, not once per missed interval.
    input.clearFrameEdges();
    input.updateKeyRepeatAt(t + 10.0);
    // One key press and one character, although ten seconds have passed.
    EXPECT_EQ(input.getEventCount(), 2);

    input.clearFrameEdges();
    input.onKeyUp('x');
    input.updateKeyRepeatAt(t + 20.0);
    EXPECT_FALSE(input.wasKeyPressed('x'));
}

}  // namespace
