/*
 * Feeds key, button, mouse, touch and analog events into a TInput and checks the state a frame
 * would read from it. Feeding a key, for example, updates its held state, marks a pressed or
 * released edge and queues an event. Edges, queued events, typed keys and the wheel last until
 * clearFrameEdges, which ends a frame, while held keys carry over. Other tests cover name lookups,
 * key repeat driven by a replaceable clock, replaying one input's queue into another, and the
 * inline storage that keeps a busy frame off the heap.
 */
#include "game/input/tinput.h"

#include <gtest/gtest.h>

#include <malloc.h>

namespace {

TEST(TInputTest, KeysFoldLettersAndKeepEdgesForOneFrame)
{
    TInput input;
    input.onKeyDown('W');
    EXPECT_TRUE(input.isKeyDown('w'));
    // 87 is the code of 'W'. Queries fold letters just as feeding does, so either case finds the
    // same key.
    EXPECT_TRUE(input.isKeyDown(87));
    EXPECT_TRUE(input.wasKeyPressed(TInput::kKeyAny));
    EXPECT_TRUE(input.isKeyDown(TInput::kKeyAny));
    input.onKeyDown('w');  // the system's own repeat: an event, no second edge or typed key
    ASSERT_EQ(input.getEventCount(), 2);
    EXPECT_EQ(input.getEvent(0).kind, TInput::kEventKeyDown);
    EXPECT_EQ(input.getEvent(0).a, 'w');
    ASSERT_EQ(input.getTypedKeys().count(), 1);
    EXPECT_EQ(input.getTypedKeys()[0], 'w');
    EXPECT_TRUE(input.keyboardOrMouseUsed);

    input.clearFrameEdges();
    EXPECT_TRUE(input.isKeyDown('w'));
    EXPECT_FALSE(input.wasKeyPressed(TInput::kKeyAny));
    EXPECT_EQ(input.getEventCount(), 0);
    EXPECT_TRUE(input.getTypedKeys().isEmpty());
    EXPECT_FALSE(input.keyboardOrMouseUsed);

    // A key that was never down still gives its released edge and its event.
    input.onKeyUp('q');
    // The edge does not depend on the held state, so code that reads releases must not assume a
    // press came before.
    EXPECT_TRUE(input.wasKeyReleased('q'));
    EXPECT_EQ(input.getEventCount(), 1);

    // Codes without a slot change nothing.
    for (int code : {0, -1, TInput::kKeyAny, TInput::kKeyCount, 100000})
        input.onKeyDown(code);
    for (int code : {-1, TInput::kButtonCount})
        input.onButtonDown(code);
    // The count is still the one from the release of 'q': a rejected code does not even queue an
    // event.
    EXPECT_EQ(input.getEventCount(), 1);
    EXPECT_FALSE(input.isButtonDown(45));
}

TEST(TInputTest, ShiftSetsTheCommonShiftToo)
{
    TInput input;
    input.onKeyDown(TInput::kKeyLeftShift);
    EXPECT_TRUE(input.isKeyDown(TInput::kKeyShift));
    // Repeat follows the key that was fed, not the common shift set along with it.
    EXPECT_EQ(input.repeatKey, TInput::kKeyLeftShift);
    input.onKeyUp(TInput::kKeyLeftShift);
    EXPECT_TRUE(input.wasKeyReleased(TInput::kKeyLeftShift));
    EXPECT_TRUE(input.wasKeyReleased(TInput::kKeyShift));
    EXPECT_FALSE(input.isKeyDown(TInput::kKeyShift));
}

TEST(TInputTest, MouseWheelButtonsAndTheDeviceFlag)
{
    TInput input;
    input.onMouseWheel(2);
    input.onMouseWheel(-1);
    EXPECT_EQ(input.getMouseWheel(), -1);  // replaced, not summed
    input.clearFrameEdges();
    EXPECT_EQ(input.getMouseWheel(), 0);

    input.onButtonDown(14);  // a gamepad code clears the flag
    EXPECT_FALSE(input.keyboardOrMouseUsed);
    input.onButtonDown(3);
    EXPECT_TRUE(input.keyboardOrMouseUsed);
    // Clears the flag again, so that the mouse motion below would show if it set it.
    input.onButtonDown(20);
    input.onMouseMove(3, -4);
    input.onMouseMove(2, 1);
    input.onMousePos(10, 20);
    EXPECT_FALSE(input.keyboardOrMouseUsed);  // motion and position leave it alone
    // Motion adds up within the frame, 3 + 2 = 5 and -4 + 1 = -3, unlike the wheel.
    EXPECT_EQ(input.getMouseDx(), 5);
    EXPECT_EQ(input.getMouseDy(), -3);
    EXPECT_EQ(input.getMouseX(), 10);
    EXPECT_TRUE(input.wasButtonPressed(3));
    // Buttons 14, 3 and 20 all went down this frame, in that order. The lowest code is returned,
    // not the earliest press.
    EXPECT_EQ(firstPressedButton(input), 3);
    // 0 stands for no key, which works because code 0 has no slot.
    EXPECT_EQ(firstPressedKey(input), 0);
}

TEST(TInputTest, TouchesFillSlotsAndMeasureGestures)
{
    TInput input;
    input.onTouchDown(0, 5, 5);  // id 0 leaves the slot free, though it marks it
    EXPECT_EQ(input.getTouchCount(), 0);
    EXPECT_TRUE(input.hasTouchBegun(0));
    for (int id = 1; id <= 33; id++)
        input.onTouchDown(id, id * 10, 0);
    EXPECT_EQ(input.getTouchCount(), 32);
    // One event for id 0 and 33 for the loop.
    EXPECT_EQ(input.getEventCount(), 34);  // the 33rd is queued only
    // The argument counts through the active touches and is not a touch id: 31 is the last of the
    // 32, and 32 is past the end.
    EXPECT_EQ(input.getTouchSlot(31), 31);
    EXPECT_EQ(input.getTouchSlot(32), -1);

    TInput pinch;
    pinch.onTouchDown(7, 0, 0);
    pinch.onTouchDown(8, 100, 0);
    // Starts a new frame, so the 100 to 200 move is measured from the positions the touches have
    // now.
    pinch.clearFrameEdges();
    pinch.onTouchMove(8, 200, 0);
    // Pinch is the relative change of the distance between two touches: from 100 to 200 is (200 -
    // 100) / 100 = 1.
    EXPECT_FLOAT_EQ(pinch.getTouchPinch(0, 1), 1.0f);
    EXPECT_EQ(pinch.getTouchFrameDeltaX(1), 100);
    EXPECT_EQ(pinch.getTouchDragDeltaX(1), 100);
    int slot = -1;
    // The search uses the current position: 195 is 5 away from 200, within the radius of 10.
    EXPECT_TRUE(pinch.findTouch({195.0f, 0.0f}, 10.0f, &slot));
    EXPECT_EQ(slot, 1);
    EXPECT_FALSE(pinch.findNewTouch({195.0f, 0.0f}, 10.0f, nullptr));  // began last frame
    pinch.onTouchUp(7);
    EXPECT_TRUE(pinch.hasTouchEnded(0));
    EXPECT_EQ(pinch.getTouchCount(), 1);
    // An index beyond the slots answers 0, the id that marks a free slot.
    EXPECT_EQ(pinch.getTouchId(40), 0);
}

TEST(TInputTest, NamesOfKeysAndButtons)
{
    // Single letters give their own character code without folding, so "W" is 87 and "w" is not.
    // Longer names are case-sensitive. The wheel is a valid keymap entry but not a key.
    const struct {
        const char* name;
        bool found;
        int code;
    } keys[] = {{"W", true, 87}, {"w", true, 'w'}, {"space", true, 32}, {"any", true, 287}, {"f12", true, 285},
                {"F12", false, 0},  {"", false, 0},   {"wheel", false, 0}};
    for (const auto& k : keys) {
        // No key has code -5, so it shows that a failed lookup leaves the output untouched.
        int code = -5;
        EXPECT_EQ(keyCodeFromName(k.name, code), k.found) << k.name;
        EXPECT_EQ(code, k.found ? k.code : -5) << k.name;
    }
    // Both letter codes give the upper-case name, so a code read back from the name may differ
    // from the one put in.
    EXPECT_EQ(keyNameFromCode('w'), "W");
    EXPECT_EQ(keyNameFromCode('W'), "W");
    EXPECT_EQ(keyNameFromCode('7'), "7");
    EXPECT_EQ(keyNameFromCode(259), "esc");
    EXPECT_EQ(keyNameFromCode(261), "");
    int button = -1;
    EXPECT_TRUE(buttonCodeFromName("gamepad_dpad_updown", button));
    EXPECT_EQ(button, 44);
    EXPECT_FALSE(buttonCodeFromName("LMB", button));
    EXPECT_EQ(inputButtonName(3), "rmb");
    EXPECT_EQ(inputButtonName(45), "");
}

// At namespace scope, so the clock lambda can read it without a capture.
double gNow = 0.0;

TEST(TInputTest, KeyRepeatFollowsDelayAndInterval)
{
    // The clock is shared by all inputs, so the test has to restore it with nullptr before it
    // ends.
    TInput::setRepeatClock([] { return gNow; });
    gNow = 100.0;
    TInput input;
    input.onKeyDown('x');
    gNow = 101.0;
    input.updateKeyRepeat();  // repeat times 0: off
    EXPECT_EQ(input.getTypedKeys().count(), 1);

    input.repeatDelay = 0.4f;
    input.repeatInterval = 0.1f;
    input.clearFrameEdges();
    // Releasing and pressing again starts the delay afresh at 200.0 with the new repeat times.
    input.onKeyUp('x');
    gNow = 200.0;
    input.onKeyDown('x');
    input.clearFrameEdges();
    const struct {
        double at;
        int typed;
    } steps[] = {{200.3, 0}, {200.41, 1}, {200.45, 1}, {200.52, 2}, {200.6, 2}, {200.63, 3}};
    // Edges are not cleared inside the loop, so the count adds up. The first repeat is due at
    // 200.4 and comes at 200.41. 200.52 is 0.11 s later and repeats, 200.6 is only 0.08 s after
    // that and does not, and 200.63 does.
    int typed = 0;
    for (const auto& s : steps) {
        gNow = s.at;
        input.updateKeyRepeat();
        typed = input.getTypedKeys().count();
        EXPECT_EQ(typed, s.typed) << s.at;
    }
    // The real release and press were cleared before the loop, so these edges come from the
    // repeats: a repeat looks like a release and a new press.
    EXPECT_TRUE(input.wasKeyReleased('x'));
    EXPECT_TRUE(input.wasKeyPressed('x'));
    TInput::setRepeatClock(nullptr);
}

TEST(TInputTest, ReplayedEventsActLikeTheirFeedingAndAnalogIsNotReplayed)
{
    TInput source;
    source.onKeyDown('a');
    source.onButtonDown(1);
    source.onMousePos(4, 5);
    source.onTouchDown(3, 1, 2);
    source.setAnalog(1, 0.75f);
    TInput copy;
    for (int i = 0; i < source.getEventCount(); i++)
        copy.applyEvent(source.getEvent(i));
    EXPECT_TRUE(copy.isKeyDown('a'));
    EXPECT_TRUE(copy.isButtonDown(1));
    EXPECT_EQ(copy.getMouseY(), 5);
    EXPECT_EQ(copy.getTouchCount(), 1);
    EXPECT_EQ(copy.getAnalog(1), 0.0f);
    // The analog change is queued in the source, but applying it neither sets the value nor queues
    // it again.
    EXPECT_EQ(copy.getEventCount(), source.getEventCount() - 1);
    EXPECT_EQ(source.getAnalog(1), 0.75f);
    EXPECT_EQ(source.getAnalog(7), 0.0f);

    source.reset();
    EXPECT_FALSE(source.isKeyDown('a'));
    EXPECT_EQ(source.getTouchCount(), 0);
    EXPECT_EQ(source.getMouseY(), 5);  // the position stays
}

// A frame of 16 events and 32 typed keys lives in the input's own storage.
TEST(TInputTest, ABusyFrameWithinTheInlineStorageAllocatesNothing)
{
    TInput input;
    // Bytes the C library's allocator has handed out, so a heap allocation left in place by the
    // input raises it.
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 16; i++)
        input.onKeyDown('a' + i);
    // Pushed directly, because more key presses would also queue events and overflow the 16 inline
    // ones.
    for (int i = 0; i < 16; i++)
        input.typedKeys.push('0' + i);  // the rest of the 32 typed keys
    // Read before the checks, so that nothing the test framework allocates is counted.
    const size_t after = mallinfo2().uordblks;
    EXPECT_TRUE(input.events.isInline());
    EXPECT_TRUE(input.typedKeys.isInline());
    EXPECT_EQ(input.getTypedKeys().count(), 32);
    EXPECT_EQ(after, before);
    // One more event moves the queue to the heap.
    input.onKeyDown('z');
    EXPECT_FALSE(input.events.isInline());
}

}  // namespace
