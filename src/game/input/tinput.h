// TInput: the keyboard, mouse and button state of one frame, with pressed and released edges
// and the frame's queued input events. The run loop owns one that the window's event pump
// fills; the game copies it into its GameInput each frame. Main thread only.
//
//   input.clearFrameEdges();            // start of a pass
//   pumpMessages(window, &input);       // onKeyDown, onChar, onMouseMove ...
//   input.updateKeyRepeat();
//   if (input.wasKeyPressed('e')) ...
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"

class TInput {
public:
    // Key codes: printable characters, named keys from 256 (the window layer's codes).
    static constexpr int kKeyCount = 288;
    static constexpr int kKeyEitherShift = 260;  // follows 261 and 262
    static constexpr int kKeyShift = 261;
    static constexpr int kKeyRightShift = 262;
    static constexpr int kKeyAny = 287;          // "is any key down"
    // Buttons: below 12 the mouse (1 left, 2 middle, 3 right), from 12 the gamepad.
    static constexpr int kButtonCount = 45;
    static constexpr int kFirstGamepadButton = 12;

    // The frame's events, in arrival order.
    enum EventKind : int32_t {
        kEventKeyDown = 0,
        kEventKeyUp = 1,
        kEventButtonDown = 2,
        kEventButtonUp = 3,
        kEventMousePosition = 4,
        kEventMouseMove = 5,
        kEventMouseWheel = 6,
        kEventChar = 11,
    };
    struct Event {
        int32_t kind;
        int32_t values[2];
    };

    // The device that produced the latest input.
    enum UsedDevice : int32_t { kDeviceNone = 0, kDeviceMouseKeyboard = 1, kDeviceGamepad = 2 };

    // Key repeat: the first repeat after this delay, then one per interval (seconds).
    static constexpr double kRepeatDelay = 0.5;
    static constexpr double kRepeatInterval = 0.05;

    TInput();
    // Copies the whole state member by member; nothing is reset.
    TInput& operator=(const TInput& other);
    TInput(const TInput& other);

    // ---- Fed by the window layer ----------------------------------------------------------
    // Codes outside 0..286 are ignored: they have no slot, and 287 is reserved for "any".
    void onKeyDown(int code);
    void onKeyUp(int code);
    void onChar(uint32_t character);
    // Codes outside 0..44 are ignored.
    void onButtonDown(int code);
    void onButtonUp(int code);
    void onMousePosition(int x, int y);
    void onMouseMove(int dx, int dy);
    void onMouseWheel(int notches);

    // ---- Frame control --------------------------------------------------------------------
    // Clears everything: held keys and buttons too (while the window is inactive).
    void reset();
    // Clears this frame's edges, motion, wheel, text, events and the used-device flag.
    void clearFrameEdges();
    // Re-posts the press (and its character) of the last held key once the repeat is due.
    void updateKeyRepeat();
    // The same with the time given, in seconds on any steady clock.
    void updateKeyRepeatAt(double now);

    // ---- Queries --------------------------------------------------------------------------
    // Letters A to Z read as a to z; 287 asks whether any key is down (or was pressed).
    bool isKeyDown(int code) const;
    bool wasKeyPressed(int code) const;
    bool wasKeyReleased(int code) const;
    bool isButtonDown(int code) const;
    bool wasButtonPressed(int code) const;
    bool wasButtonReleased(int code) const;

    int getMouseX() const { return m_mouseX; }
    int getMouseY() const { return m_mouseY; }
    int getMouseDx() const { return m_mouseDx; }
    int getMouseDy() const { return m_mouseDy; }
    int getMouseWheel() const { return m_wheel; }
    int getEventCount() const { return m_events.count(); }
    const Event& getEvent(int index) const { return m_events[index]; }
    // The characters typed this frame (32-bit code points).
    const TArray<uint32_t>& getText() const { return m_text; }
    int getLastDevice() const { return m_lastDevice; }
    bool wasDeviceUsedThisFrame() const { return m_deviceUsed; }

private:
    static int foldKey(int code);
    void setKey(int code, bool down);
    void pushEvent(int32_t kind, int32_t a, int32_t b = 0);
    void markDevice(int device);

    int m_mouseX = 0, m_mouseY = 0;
    int m_mouseDx = 0, m_mouseDy = 0;
    int m_wheel = 0;
    bool m_keyDown[kKeyCount];
    bool m_keyPressed[kKeyCount];
    bool m_keyReleased[kKeyCount];
    bool m_buttonDown[kButtonCount];
    bool m_buttonPressed[kButtonCount];
    bool m_buttonReleased[kButtonCount];
    TArray<Event> m_events;
    TArray<uint32_t> m_text;
    int m_lastDevice = kDeviceNone;
    bool m_deviceUsed = false;

    // Key repeat: the last key pressed, the character it typed, and when it next repeats
    // (negative: not yet timed, the next update starts the delay).
    int m_repeatKey = 0;
    uint32_t m_repeatChar = 0;
    double m_repeatDue = -1.0;
};
