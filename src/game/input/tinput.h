// TInput: the raw input of one consumer for one frame: which keys and input buttons are down,
// which went down or up since the frame began, the mouse, up to 32 touches, three analog
// channels, the keys typed this frame and every input event in arrival order. It knows nothing
// of actions (GameInput derives from it and maps it to them). The run keeps one that the window
// layer feeds; the game copies it into its GameInput every frame, and scripts, the UI and the
// editor keep copies of their own. A value object; main thread only.
//
//   input.clearFrameEdges();            // start of a main-loop pass
//   pumpMessages(window, &input);       // onKeyDown, onChar, onMouseMove ...
//   input.updateKeyRepeat();
//   if (input.wasKeyPressed('e')) ...
//
// This file also holds the vocabulary of key codes and input buttons: the names with which
// settings files, registry keys and scripts name them.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

// One queued input event: {kind, a, b, c}; fields a kind does not use are 0.
struct InputEvent {
    int32_t kind;
    int32_t a;
    int32_t b;
    int32_t c;
};

class TInput {
public:
    // Key codes: printable keys are their character (letters lower case), named keys from 256.
    static constexpr int kKeyCount = 288;
    static constexpr int kKeyReturn = 256;
    static constexpr int kKeyBackspace = 257;
    static constexpr int kKeyDelete = 258;
    static constexpr int kKeyEscape = 259;
    static constexpr int kKeyShift = 260;       // follows both shift keys
    static constexpr int kKeyLeftShift = 261;   // what the window sends for shift
    static constexpr int kKeyRightShift = 262;  // behaves like 261
    static constexpr int kKeyCtrl = 267;
    static constexpr int kKeyTab = 273;
    static constexpr int kKeyF1 = 274;
    static constexpr int kKeyAlt = 286;
    static constexpr int kKeyAny = 287;         // never stored: a query about every key
    // Input buttons: below 12 the mouse (1 left, 2 middle, 3 right), from 12 the gamepad.
    static constexpr int kButtonCount = 45;
    static constexpr int kFirstGamepadButton = 12;
    static constexpr int kTouchCount = 32;
    static constexpr int kAnalogCount = 3;

    enum EventKind : int32_t {
        kEventKeyDown = 0,
        kEventKeyUp = 1,
        kEventButtonDown = 2,
        kEventButtonUp = 3,
        kEventMousePos = 4,
        kEventMouseMove = 5,
        kEventWheel = 6,
        kEventTouchDown = 7,
        kEventTouchUp = 8,
        kEventTouchMove = 9,
        kEventAnalog = 10,
        kEventChar = 11,
    };

    struct TouchPoint {
        int32_t x;
        int32_t y;
    };

    TInput();
    virtual ~TInput() = default;
    TInput(const TInput& other) = default;
    TInput& operator=(const TInput& other) = default;

    // ---- Feeding (each appends its event; codes outside their tables are ignored) ---------
    void onKeyDown(int code);
    void onKeyUp(int code);
    void onButtonDown(int code);
    void onButtonUp(int code);
    void onMousePos(int x, int y);
    void onMouseMove(int dx, int dy);
    // Notches; replaces the frame's value.
    void onMouseWheel(int value);
    void onChar(int character);
    void setAnalog(int channel, float value);
    void onTouchDown(int id, int x, int y);
    void onTouchUp(int id);
    void onTouchMove(int id, int x, int y);
    // Replays an event as its feeding operation would (kinds 0 to 9 and 11).
    void applyEvent(const InputEvent& event);

    // ---- Queries ---------------------------------------------------------------------------
    // 'A' to 'Z' read as 'a' to 'z'; kKeyAny asks about all keys.
    bool isKeyDown(int code) const;
    bool wasKeyPressed(int code) const;
    bool wasKeyReleased(int code) const;
    // Whether the key went down this frame while Ctrl and Shift were held exactly as asked, as
    // they were at the moment of the press: a chord pressed and let go within one frame (a slow
    // frame) still counts as the chord, and not as the plain key. Only a press counts: the
    // system's repeats of a held key and its release never do, so the Z of Ctrl+Shift+Z still
    // held after Ctrl and Shift go up is not Shift+Z or Z. Without a recorded press (a state set
    // directly) the held modifiers at frame time decide.
    bool wasKeyPressedWith(int code, bool ctrl, bool shift) const;
    bool isButtonDown(int code) const;
    bool wasButtonPressed(int code) const;
    bool wasButtonReleased(int code) const;

    int getMouseX() const { return mouseX; }
    int getMouseY() const { return mouseY; }
    int getMouseDx() const { return mouseDx; }
    int getMouseDy() const { return mouseDy; }
    int getMouseWheel() const { return wheel; }
    TVec2 getMousePos() const { return {float(mouseX), float(mouseY)}; }
    TVec2 getMouseDelta() const { return {float(mouseDx), float(mouseDy)}; }
    int getEventCount() const { return events.count(); }
    const InputEvent& getEvent(int i) const { return events[i]; }
    const TArray<int32_t>& getTypedKeys() const { return typedKeys; }
    float getAnalog(int channel) const { return channel >= 0 && channel < kAnalogCount ? analog[channel] : 0.0f; }

    // Touches by slot (0 to 31; other slots give 0, false or zeros).
    int getTouchCount() const;
    int getTouchSlot(int n) const;
    int getTouchId(int slot) const { return validSlot(slot) ? touchId[slot] : 0; }
    bool isTouchActive(int slot) const { return getTouchId(slot) != 0; }
    TVec2 getTouchPos(int slot) const;
    int getTouchX(int slot) const { return validSlot(slot) ? touchCurrent[slot].x : 0; }
    int getTouchY(int slot) const { return validSlot(slot) ? touchCurrent[slot].y : 0; }
    TVec2 getTouchFrameDelta(int slot) const;
    int getTouchFrameDeltaX(int slot) const { return validSlot(slot) ? touchCurrent[slot].x - touchPrevious[slot].x : 0; }
    int getTouchFrameDeltaY(int slot) const { return validSlot(slot) ? touchCurrent[slot].y - touchPrevious[slot].y : 0; }
    TVec2 getTouchDragDelta(int slot) const;
    int getTouchDragDeltaX(int slot) const { return validSlot(slot) ? touchCurrent[slot].x - touchStart[slot].x : 0; }
    int getTouchDragDeltaY(int slot) const { return validSlot(slot) ? touchCurrent[slot].y - touchStart[slot].y : 0; }
    bool hasTouchBegun(int slot) const { return validSlot(slot) && touchBegan[slot]; }
    bool hasTouchEnded(int slot) const { return validSlot(slot) && touchEnded[slot]; }
    // sqrt(max(dNow², m) / max(dPrev², m)) - 1, m the smallest normal float.
    float getTouchPinch(int slotA, int slotB) const;
    // The first occupied slot whose position lies strictly inside the circle.
    bool findTouch(const TVec2& point, float radius, int* slot) const;
    // The same among the touches that began this frame.
    bool findNewTouch(const TVec2& point, float radius, int* slot) const;

    // ---- Frame management ------------------------------------------------------------------
    // Once per main-loop pass: edges, motion, wheel, events and typed keys cleared.
    void clearFrameEdges();
    // Clears keys, buttons, touches, analog channels and motion (the window lost focus).
    virtual void reset();
    // Re-sends the held key (a release and a press) once the delay and then each interval pass;
    // off while repeatDelay is 0.
    void updateKeyRepeat();

    // The clock key repeat reads, in seconds; tests hand in their own (null: the real one).
    static void setRepeatClock(double (*now)());

    // ---- State (plain fields, copied whole) ------------------------------------------------
    int32_t mouseX = 0, mouseY = 0;
    int32_t mouseDx = 0, mouseDy = 0;
    int32_t wheel = 0;
    uint8_t pad = 0;                   // the pad the back ends report this input's actions under
    uint8_t controllerSelector = 254;  // which gamepad feeds this input (254: any)
    uint8_t keyDown[kKeyCount];
    uint8_t keyPressed[kKeyCount];
    uint8_t keyReleased[kKeyCount];
    // Per key, the modifiers held at each of this frame's presses: bit (Ctrl + 2 * Shift).
    uint8_t keyPressChords[kKeyCount];
    uint8_t buttonPressed[kButtonCount];
    uint8_t buttonReleased[kButtonCount];
    uint8_t buttonDown[kButtonCount];
    int32_t touchId[kTouchCount];
    TouchPoint touchStart[kTouchCount];
    TouchPoint touchPrevious[kTouchCount];
    TouchPoint touchCurrent[kTouchCount];
    uint8_t touchBegan[kTouchCount];
    uint8_t touchEnded[kTouchCount];
    float analog[kAnalogCount];
    TInlineArray<InputEvent, 16> events;
    TInlineArray<int32_t, 32> typedKeys;
    float repeatInterval = 0.0f;  // seconds; both 0 turns key repeat off
    float repeatDelay = 0.0f;
    double repeatStart = 0.0;     // when the repeat timer last started
    int32_t repeatKey = 0;
    bool repeating = false;
    // The last input of the frame that touched this flag came from the keyboard or mouse.
    bool keyboardOrMouseUsed = false;

private:
    static bool validSlot(int slot) { return slot >= 0 && slot < kTouchCount; }
    static int fold(int code) { return code >= 'A' && code <= 'Z' ? code + 32 : code; }
    static uint8_t chordBit(bool ctrl, bool shift) { return uint8_t(1u << ((ctrl ? 1 : 0) + (shift ? 2 : 0))); }
    void push(int32_t kind, int32_t a, int32_t b = 0, int32_t c = 0) { events.push(InputEvent{kind, a, b, c}); }
    void keyDownStep(int code);
    void keyUpStep(int code);
    bool anyKey(const uint8_t* table) const;
};

// ---- Names ----------------------------------------------------------------------------------

// A one-character name gives that character's code (case kept: "A" is 65, which the queries
// fold); longer names are the named keys ("space", "esc", "f1", "any" ...). False and `code`
// untouched for anything else.
bool keyCodeFromName(const TString& name, int& code);
// "A" for 65 and 97, "5" for '5', the named keys' names; "" otherwise (261 and 262 too).
TString keyNameFromCode(int code);
bool buttonCodeFromName(const TString& name, int& code);
// "lmb" ... "gamepad_dpad_updown" for 0 to 44; "" above.
TString inputButtonName(int code);
// The lowest key (button) code pressed this frame; 0 when none.
int firstPressedKey(const TInput& input);
int firstPressedButton(const TInput& input);
