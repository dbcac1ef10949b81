/*
 * Collects keyboard, mouse, gamepad and touch events into state that the game can poll during a
 * frame. The handlers record an event in a list and then update two kinds of table: held state,
 * which lasts until the release, and edges such as pressed and released, which last one frame.
 * Queries read these tables without changing them. clearFrameEdges wipes the edges and has to run
 * between frames, before new events are fed; updateKeyRepeat belongs after it, as it adds releases
 * and presses for a held key. Name tables translate keys and buttons to codes and back.
 */
#include "game/input/tinput.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "tlib/base/thashmap.h"
#include "tlib/base/tthread.h"

namespace {

// Seconds. Both counters are converted before the division, so the fraction survives.
double realClock()
{
    return double(getPerformanceCounter()) / double(getPerformanceFrequency());
}

// Shared by all TInput objects. repeatStart holds a time from whichever clock was set when it was
// taken, so switching clocks while a key is held compares times with different origins.
double (*gRepeatClock)() = realClock;

struct NamedCode {
    int code;
    const char* name;
};

// Keys named by a single character need no row, because keyCodeFromName turns the character itself
// into the code. Apart from space, the codes here start at 256, above what one byte can hold, so
// the two kinds cannot collide.
const NamedCode kNamedKeys[] = {
    {32, "space"},      {256, "return"},    {257, "backspace"}, {258, "delete"},      {259, "esc"},
    {260, "shift"},     {263, "uparrow"},   {264, "downarrow"}, {265, "leftarrow"},   {266, "rightarrow"},
    {267, "ctrl"},      {268, "home"},      {269, "end"},       {270, "pgup"},        {271, "pgdown"},
    {272, "insert"},    {273, "tab"},       {274, "f1"},        {275, "f2"},          {276, "f3"},
    {277, "f4"},        {278, "f5"},        {279, "f6"},        {280, "f7"},          {281, "f8"},
    {282, "f9"},        {283, "f10"},       {284, "f11"},       {285, "f12"},         {286, "alt"},
    {287, "any"},
};

// The position is the button code, and the gamepad bindings in the settings are indexed by it, so
// the order must stay and new names belong at the end. Names from gamepad_left_stick_left on have
// codes of 32 and above, which the settings reader does not accept in chords.
const char* const kButtonNames[TInput::kButtonCount] = {
    "none",
    "lmb",
    "mmb",
    "rmb",
    "mouse_button_x1",
    "mouse_button_x2",
    "mouse_wheel",
    "mouse_wheel_up",
    "mouse_wheel_down",
    "mouse_tilt",
    "mouse_tilt_left",
    "mouse_tilt_right",
    "gamepad_dpad_left",
    "gamepad_dpad_right",
    "gamepad_dpad_up",
    "gamepad_dpad_down",
    "gamepad_button_b",
    "gamepad_button_a",
    "gamepad_button_y",
    "gamepad_button_x",
    "gamepad_button_l1",
    "gamepad_button_l2",
    "gamepad_button_l3",
    "gamepad_button_r1",
    "gamepad_button_r2",
    "gamepad_button_r3",
    "gamepad_button_back",
    "gamepad_button_menu",
    "gamepad_button_share",
    "gamepad_left_stick",
    "gamepad_left_stick_x",
    "gamepad_left_stick_y",
    "gamepad_left_stick_left",
    "gamepad_left_stick_right",
    "gamepad_left_stick_up",
    "gamepad_left_stick_down",
    "gamepad_right_stick",
    "gamepad_right_stick_x",
    "gamepad_right_stick_y",
    "gamepad_right_stick_left",
    "gamepad_right_stick_right",
    "gamepad_right_stick_up",
    "gamepad_right_stick_down",
    "gamepad_dpad_leftright",
    "gamepad_dpad_updown",
};

// The name maps, built once on first use and kept for the process.
struct NameMaps {
    THashMap<TString, int> keyCodes;
    THashMap<int, TString> keyNames;
    THashMap<TString, int> buttonCodes;
    NameMaps()
    {
        for (const NamedCode& key : kNamedKeys) {
            keyCodes.set(key.name, key.code);
            keyNames.set(key.code, key.name);
        }
        // Buttons need one map only, since the way back is an index into kButtonNames.
        for (int i = 0; i < TInput::kButtonCount; i++)
            buttonCodes.set(kButtonNames[i], i);
    }
};

const NameMaps& nameMaps()
{
    static const NameMaps maps;
    return maps;
}

bool validKey(int code)
{
    // Leaving out 0 frees it to mean "no key" in repeatKey and firstPressedKey. kKeyAny is left
    // out as well: it can be asked about but not pressed.
    return code > 0 && code < TInput::kKeyAny;
}

bool validButton(int code)
{
    // Unlike for keys, code 0 is accepted: it is the slot named "none".
    return code >= 0 && code < TInput::kButtonCount;
}

}  // namespace

// ---- Names --------------------------------------------------------------------------------------

bool keyCodeFromName(const TString& name, int& code)
{
    // A one-character name is its own code with its case kept: "a" gives 97 and "A" gives 65. The
    // cast keeps bytes above 127 positive, so 0xE9 gives 233 and not -23 where char is signed.
    const int64_t length = name.length();
    if (length == 1) {
        code = int(uint8_t(name.c_str()[0]));
        return true;
    }
    if (length == 0)
        return false;
    if (const int* found = nameMaps().keyCodes.findValue(name)) {
        code = *found;
        return true;
    }
    return false;
}

TString keyNameFromCode(int code)
{
    // Named keys are tried first, so 32 gives "space". Letters come back in upper case: 97 becomes
    // 97 - 32 = 65, "A". This is not a full inverse of keyCodeFromName: ";" has the code 59, but
    // 59 gives an empty string here.
    if (const TString* name = nameMaps().keyNames.findValue(code))
        return *name;
    if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'))
        return TString(char(code >= 'a' ? code - 32 : code));
    if (code >= '0' && code <= '9')
        return TString(char(code));
    return TString();
}

bool buttonCodeFromName(const TString& name, int& code)
{
    // "none" is found as well and gives code 0, so success alone does not mean a real button.
    if (const int* found = nameMaps().buttonCodes.findValue(name)) {
        code = *found;
        return true;
    }
    return false;
}

TString inputButtonName(int code)
{
    return validButton(code) ? TString(kButtonNames[code]) : TString();
}

int firstPressedKey(const TInput& input)
{
    // Finds the lowest code pressed this frame, which need not be the first in time; typedKeys
    // keeps the order of presses.
    for (int code = 0; code < TInput::kKeyCount; code++)
        if (input.keyPressed[code])
            return code;
    return 0;
}

int firstPressedButton(const TInput& input)
{
    for (int code = 0; code < TInput::kButtonCount; code++)
        if (input.buttonPressed[code])
            return code;
    return 0;
}

// ---- Construction -------------------------------------------------------------------------------

void TInput::setRepeatClock(double (*now)())
{
    // Null brings back the real clock.
    gRepeatClock = now ? now : realClock;
}

TInput::TInput()
{
    // Cleared here because reset leaves the touch points alone, and getTouchPinch reads them
    // without asking whether a slot is in use.
    memset(touchStart, 0, sizeof(touchStart));
    memset(touchPrevious, 0, sizeof(touchPrevious));
    memset(touchCurrent, 0, sizeof(touchCurrent));
    repeatStart = gRepeatClock();
    TInput::reset();
}

void TInput::reset()
{
    // Unlike clearFrameEdges this drops held state too, so a key that is still physically held
    // counts as up until its next down event. The mouse position, touch points, event list and
    // repeat state are not touched.
    keyboardOrMouseUsed = false;
    memset(keyDown, 0, sizeof(keyDown));
    memset(keyPressed, 0, sizeof(keyPressed));
    memset(keyReleased, 0, sizeof(keyReleased));
    memset(keyPressChords, 0, sizeof(keyPressChords));
    memset(buttonPressed, 0, sizeof(buttonPressed));
    memset(buttonReleased, 0, sizeof(buttonReleased));
    memset(buttonDown, 0, sizeof(buttonDown));
    memset(touchId, 0, sizeof(touchId));
    memset(touchBegan, 0, sizeof(touchBegan));
    memset(touchEnded, 0, sizeof(touchEnded));
    for (float& a : analog)
        a = 0.0f;
    mouseDx = mouseDy = 0;
    wheel = 0;
    typedKeys.clear();
}

// ---- Feeding ------------------------------------------------------------------------------------

bool TInput::wasKeyPressedWith(int code, bool ctrl, bool shift) const
{
    // keyPressChords notes the Ctrl and Shift state at the moment of each press, so the answer
    // does not depend on what is held when the query runs. If Ctrl+S is pressed and Ctrl let go
    // within one frame, ctrl = true still matches.
    code = fold(code);
    if (!validKey(code) || !keyPressed[code])
        return false;
    if (keyPressChords[code] != 0)
        return (keyPressChords[code] & chordBit(ctrl, shift)) != 0;
    // With no chord noted, the modifiers held now decide, and both must match exactly.
    return (keyDown[kKeyCtrl] != 0) == ctrl && (keyDown[kKeyShift] != 0) == shift;
}

void TInput::keyDownStep(int code)
{
    // Expects a code that is already folded and checked, since it indexes the tables directly;
    // onKeyDown does both.
    push(kEventKeyDown, code);
    // A down event for a key already held is recorded but makes no new press, so a system's own
    // auto-repeat neither looks like fresh typing nor restarts the repeat timer.
    if (!keyDown[code]) {
        keyPressed[code] = 1;
        // Taken before keyDown is set below, so pressing Ctrl by itself is noted as a press
        // without Ctrl. The bits are added with |= because a key can go down more than once in a
        // frame, with different modifiers.
        keyPressChords[code] |= chordBit(keyDown[kKeyCtrl] != 0, keyDown[kKeyShift] != 0);
        typedKeys.push(code);
        repeatStart = gRepeatClock();
    }
    keyDown[code] = 1;
    // Either shift key also drives the common kKeyShift entry, which is the one the chord checks
    // read. The recursion goes one level deep.
    if (code == kKeyLeftShift || code == kKeyRightShift)
        keyDownStep(kKeyShift);
}

void TInput::onKeyDown(int code)
{
    code = fold(code);
    if (!validKey(code))
        return;
    keyboardOrMouseUsed = true;
    keyDownStep(code);
    // Only the latest key repeats: pressing B while A is held moves the repeat to B.
    repeatKey = code;
}

void TInput::keyUpStep(int code)
{
    push(kEventKeyUp, code);
    keyDown[code] = 0;
    keyReleased[code] = 1;
    if (code == kKeyLeftShift || code == kKeyRightShift)
        keyUpStep(kKeyShift);
}

void TInput::onKeyUp(int code)
{
    code = fold(code);
    if (!validKey(code))
        return;
    keyboardOrMouseUsed = true;
    keyUpStep(code);
    // Releasing any key ends the repeat, even when a different key is the one repeating.
    repeatKey = 0;
    repeating = false;
}

void TInput::onButtonDown(int code)
{
    if (!validButton(code))
        return;
    push(kEventButtonDown, code);
    buttonDown[code] = 1;
    // Set on each down event without asking whether the button is already held, unlike
    // keyDownStep.
    buttonPressed[code] = 1;
    // Assigned from the code, so the latest button decides: a gamepad button clears the flag even
    // after a key press in the same frame.
    keyboardOrMouseUsed = code < kFirstGamepadButton;
}

void TInput::onButtonUp(int code)
{
    if (!validButton(code))
        return;
    push(kEventButtonUp, code);
    buttonDown[code] = 0;
    buttonReleased[code] = 1;
    keyboardOrMouseUsed = code < kFirstGamepadButton;
}

void TInput::onMousePos(int x, int y)
{
    // Changes the absolute position only. The deltas come from onMouseMove, which adds them up so
    // that several events in a frame give one total.
    push(kEventMousePos, 0, x, y);
    mouseX = x;
    mouseY = y;
}

void TInput::onMouseMove(int dx, int dy)
{
    push(kEventMouseMove, 0, dx, dy);
    mouseDx += dx;
    mouseDy += dy;
}

void TInput::onMouseWheel(int value)
{
    // The value travels in the last number, which applyEvent reads back as e.c. wheel is
    // overwritten and not summed, so the last event of a frame counts.
    push(kEventWheel, 0, 0, value);
    wheel = value;
    keyboardOrMouseUsed = true;
}

void TInput::onChar(int character)
{
    // Characters are kept in the event list alone; typedKeys holds key codes.
    push(kEventChar, character);
    keyboardOrMouseUsed = true;
}

void TInput::setAnalog(int channel, float value)
{
    if (channel < 0 || channel >= kAnalogCount)
        return;
    // The event carries the value truncated toward zero; out-of-range values saturate.
    const float clamped = std::isnan(value) ? 0.0f : value < -2147483520.0f ? -2147483520.0f
                                                  : value > 2147483520.0f ? 2147483520.0f : value;
    // analog keeps the value as given, while the event keeps a whole number: 0.75 is stored as
    // 0.75 but recorded as 0. The clamp is needed because converting a float outside the int32_t
    // range is undefined; 2147483520 is the largest float below 2 to the power 31.
    push(kEventAnalog, channel, int32_t(clamped));
    analog[channel] = value;
    keyboardOrMouseUsed = true;
}

void TInput::onTouchDown(int id, int x, int y)
{
    push(kEventTouchDown, id, x, y);
    // An id of 0 marks a free slot. When none is free the event is recorded but the touch is not
    // tracked, and its later moves and release find no slot. Start, previous and current begin at
    // the same point, so a new touch shows no movement.
    for (int slot = 0; slot < kTouchCount; slot++) {
        if (touchId[slot] != 0)
            continue;
        touchId[slot] = id;
        touchBegan[slot] = 1;
        touchStart[slot] = touchPrevious[slot] = touchCurrent[slot] = TouchPoint{x, y};
        return;
    }
}

void TInput::onTouchUp(int id)
{
    push(kEventTouchUp, id);
    for (int slot = 0; slot < kTouchCount; slot++) {
        if (touchId[slot] == id) {
            // The slot is free at once, so getTouchCount drops within this frame. A new touch may
            // take the slot before the frame ends, which leaves both touchEnded and touchBegan
            // set.
            touchId[slot] = 0;
            touchEnded[slot] = 1;
            return;
        }
    }
}

void TInput::onTouchMove(int id, int x, int y)
{
    push(kEventTouchMove, id, x, y);
    for (int slot = 0; slot < kTouchCount; slot++) {
        if (touchId[slot] == id) {
            // touchPrevious waits for clearFrameEdges, so several moves in one frame add up to a
            // single delta.
            touchCurrent[slot] = TouchPoint{x, y};
            return;
        }
    }
}

void TInput::applyEvent(const InputEvent& e)
{
    // Replays through the handlers, so edges and chords arise as they do live and each event is
    // recorded again here; do not walk this object's own list while applying it. A left shift
    // records two down events, and on replay the second finds kKeyShift already held and makes no
    // second press.
    switch (e.kind) {
    case kEventKeyDown:
        onKeyDown(e.a);
        break;
    case kEventKeyUp:
        onKeyUp(e.a);
        break;
    case kEventButtonDown:
        onButtonDown(e.a);
        break;
    case kEventButtonUp:
        onButtonUp(e.a);
        break;
    case kEventMousePos:
        onMousePos(e.b, e.c);
        break;
    case kEventMouseMove:
        onMouseMove(e.b, e.c);
        break;
    case kEventWheel:
        onMouseWheel(e.c);
        break;
    case kEventTouchDown:
        onTouchDown(e.a, e.b, e.c);
        break;
    case kEventTouchUp:
        onTouchUp(e.a);
        break;
    case kEventTouchMove:
        onTouchMove(e.a, e.b, e.c);
        break;
    case kEventChar:
        onChar(e.a);
        break;
    default:
        break;  // analog events carry a truncated value; they are not replayed
    }
}

// ---- Queries ------------------------------------------------------------------------------------

bool TInput::anyKey(const uint8_t* table) const
{
    for (int code = 0; code < kKeyCount; code++)
        if (table[code])
            return true;
    return false;
}

bool TInput::isKeyDown(int code) const
{
    // kKeyAny is tested before the table is read, as it asks for a scan over all keys and not for
    // one entry. Other codes outside the table give false.
    code = fold(code);
    if (code == kKeyAny)
        return anyKey(keyDown);
    return code >= 0 && code < kKeyCount && keyDown[code];
}

bool TInput::wasKeyPressed(int code) const
{
    code = fold(code);
    if (code == kKeyAny)
        return anyKey(keyPressed);
    return code >= 0 && code < kKeyCount && keyPressed[code];
}

bool TInput::wasKeyReleased(int code) const
{
    code = fold(code);
    if (code == kKeyAny)
        return anyKey(keyReleased);
    return code >= 0 && code < kKeyCount && keyReleased[code];
}

bool TInput::isButtonDown(int code) const
{
    return validButton(code) && buttonDown[code];
}

bool TInput::wasButtonPressed(int code) const
{
    return validButton(code) && buttonPressed[code];
}

bool TInput::wasButtonReleased(int code) const
{
    return validButton(code) && buttonReleased[code];
}

int TInput::getTouchCount() const
{
    int n = 0;
    for (int32_t id : touchId)
        n += id != 0;
    return n;
}

int TInput::getTouchSlot(int n) const
{
    // The short-circuit makes n-- run for occupied slots only, so n counts touches and not slots.
    // With ids {0, 7, 0, 9} and n = 1, slot 1 lowers n to 0 and slot 3 is returned. A negative n
    // gives -1.
    for (int slot = 0; slot < kTouchCount; slot++)
        if (touchId[slot] != 0 && n-- == 0)
            return slot;
    return -1;
}

TVec2 TInput::getTouchPos(int slot) const
{
    return {float(getTouchX(slot)), float(getTouchY(slot))};
}

TVec2 TInput::getTouchFrameDelta(int slot) const
{
    return {float(getTouchFrameDeltaX(slot)), float(getTouchFrameDeltaY(slot))};
}

TVec2 TInput::getTouchDragDelta(int slot) const
{
    return {float(getTouchDragDeltaX(slot)), float(getTouchDragDeltaY(slot))};
}

float TInput::getTouchPinch(int slotA, int slotB) const
{
    // The relative change in distance between two touches since the last frame: going from 100 to
    // 110 gives sqrt(12100 / 10000) - 1 = 0.1, and fingers moving together give a negative value.
    if (!validSlot(slotA) || !validSlot(slotB))
        return 0.0f;
    const auto distanceSquared = [](const TouchPoint& a, const TouchPoint& b) {
        const float dx = float(a.x - b.x), dy = float(a.y - b.y);
        return dx * dx + dy * dy;
    };
    // The smallest normal float stands in for a zero distance, so two touches on one point in both
    // frames give 1 - 1 = 0 and not 0 / 0.
    const float m = std::numeric_limits<float>::min();
    const float now = distanceSquared(touchCurrent[slotA], touchCurrent[slotB]);
    const float before = distanceSquared(touchPrevious[slotA], touchPrevious[slotB]);
    return std::sqrt((now > m ? now : m) / (before > m ? before : m)) - 1.0f;
}

bool TInput::findTouch(const TVec2& point, float radius, int* slot) const
{
    // Returns the lowest slot within the radius, not the nearest touch. The comparison is strict,
    // so a radius of 0 finds nothing. slot may be null, and is left alone on a miss.
    for (int s = 0; s < kTouchCount; s++) {
        if (touchId[s] == 0)
            continue;
        const float dx = float(touchCurrent[s].x) - point.x, dy = float(touchCurrent[s].y) - point.y;
        if (dx * dx + dy * dy < radius * radius) {
            if (slot)
                *slot = s;
            return true;
        }
    }
    return false;
}

bool TInput::findNewTouch(const TVec2& point, float radius, int* slot) const
{
    for (int s = 0; s < kTouchCount; s++) {
        // touchBegan alone is not enough: a touch that began and ended within the frame still has
        // the flag, but its id is 0 and it is not reported. The distance uses the current point,
        // which may have moved since the touch began.
        if (touchId[s] == 0 || !touchBegan[s])
            continue;
        const float dx = float(touchCurrent[s].x) - point.x, dy = float(touchCurrent[s].y) - point.y;
        if (dx * dx + dy * dy < radius * radius) {
            if (slot)
                *slot = s;
            return true;
        }
    }
    return false;
}

// ---- Frame management ---------------------------------------------------------------------------

void TInput::clearFrameEdges()
{
    // Run once per frame, after the game has read the input: sooner and presses are lost, later
    // and they are seen twice. Held keys and buttons, active touches, analog values and the mouse
    // position carry over.
    keyboardOrMouseUsed = false;
    events.clear();
    memset(keyPressed, 0, sizeof(keyPressed));
    memset(keyReleased, 0, sizeof(keyReleased));
    memset(keyPressChords, 0, sizeof(keyPressChords));
    memset(buttonPressed, 0, sizeof(buttonPressed));
    memset(buttonReleased, 0, sizeof(buttonReleased));
    memset(touchBegan, 0, sizeof(touchBegan));
    memset(touchEnded, 0, sizeof(touchEnded));
    mouseDx = mouseDy = 0;
    // Makes the present points the baseline for the coming frame's pinch.
    memcpy(touchPrevious, touchCurrent, sizeof(touchPrevious));
    wheel = 0;
    typedKeys.clear();
}

void TInput::updateKeyRepeat()
{
    // Written as a negated comparison, so a NaN delay turns the repeat off just as 0 or a negative
    // one does.
    if (!(repeatDelay > 0.0f) || repeatKey == 0)
        return;
    // There are two stages. With a delay of 0.5 and an interval of 0.05, the first repeat comes on
    // the first call after 0.5 s, and from then on a call more than 0.05 s after the last repeat
    // makes another. One call makes one repeat at most, however much time has passed.
    const double elapsed = gRepeatClock() - repeatStart;
    if (elapsed > double(repeatDelay))
        repeating = true;
    if (repeating && elapsed > double(repeatInterval)) {
        // The copy is needed because onKeyUp sets repeatKey to 0. The release also clears keyDown,
        // which lets the onKeyDown after it count as a new press with its own typedKeys entry.
        const int key = repeatKey;
        onKeyUp(key);
        onKeyDown(key);
        // onKeyUp has cleared the flag; without this the next repeat would wait for the full delay
        // instead of the interval.
        repeating = true;
        repeatStart = gRepeatClock();
    }
}
