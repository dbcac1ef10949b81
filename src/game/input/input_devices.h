// InputDevices: the keyboard, the mouse and the touch surface that the generic input back end
// reads itself. The window's event pump writes into them as things happen (the shell forwards
// each window event to the matching call below); once per main-loop pass the back end's feed
// takes everything that came since the last pass into the run's TInput, in the order it came,
// so a key or button pressed and released between two passes still goes down and up, and a
// Ctrl held around a click is held around it in the TInput too. Owned by the back end; main
// thread only.
//
//   devices.keyDown(code);  devices.character(c);  devices.button(1, true);  devices.touch(...)
//   backEnd.feedInput(&runInput, &gameInput);    // takes what the devices hold
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"

class InputDevices {
public:
    // What the devices reported, in arrival order.
    struct Record {
        enum Kind : uint8_t {
            KeyDown, KeyUp, Character,                      // keyboard: a = key code or character
            ButtonDown, ButtonUp, Pointer, Motion, Wheel,   // mouse: a = button; a, b = x, y or dx, dy; a = wheel delta
            TouchDown, TouchMove, TouchUp,                  // touch: a = touch id, b, c = x, y
        };
        Kind kind;
        int32_t a = 0, b = 0, c = 0;
    };

    // ---- Keyboard (engine key codes) ------------------------------------------------------
    void keyDown(int32_t code);
    void keyUp(int32_t code);
    void character(uint32_t c);
    // ---- Mouse: buttons 1 left, 2 middle, 3 right; positions in client pixels -----------
    void button(int32_t button, bool down);
    void pointer(int32_t x, int32_t y);
    void motion(int32_t dx, int32_t dy);
    // Notches of the wheel, kept as the window units of 120 per notch.
    void wheel(int32_t notches);
    // ---- Touch surface: kind 1 down, 2 move, 3 up; a finger keeps its touch id (1 and up,
    // the lowest free) from down to up; x, y in pixels of a surface of the given size ---------
    void touch(int32_t kind, int64_t finger, int32_t x, int32_t y, int32_t surfaceWidth, int32_t surfaceHeight);
    int32_t touchSurfaceWidth() const { return mSurfaceWidth; }
    int32_t touchSurfaceHeight() const { return mSurfaceHeight; }

    // Everything reported since the last call, handed over and forgotten.
    void take(TArray<Record>& out);
    // Forgets what is held and which fingers touch (the window lost the focus).
    void clear();

    // More unread records than this and the oldest are dropped: a pass that never comes
    // (a stalled game) must not grow the list without end.
    static constexpr int32_t kLimit = 4096;

private:
    void add(Record::Kind kind, int32_t a, int32_t b = 0, int32_t c = 0);

    TArray<Record> mRecords;
    // The fingers touching now and their touch ids (index + 1); 0 for a free id.
    TArray<int64_t> mFingers;
    TArray<uint8_t> mFingerUsed;
    int32_t mSurfaceWidth = 0, mSurfaceHeight = 0;
};
