// The settings of the action layer: the 45 named actions and four layouts, which key, mouse
// button or gamepad button drives which action in which layout, button chords, the camera and
// mouse factors, rumble and trigger-effect strengths, and the dead zones and response curves of
// the sticks and triggers. The defaults come from "data/input_settings.xml", read once per
// process into the global InputSettings (the built-in defaults when the file is missing); every
// GameInput holds a copy of the user-adjustable part, its InputProfile. Main thread.
//
//   const InputSettings& s = inputSettings();        // loads on first use
//   TVec2 stick = s.profile.gamepad.leftStick.applyStick(x, y);
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

// ---- Actions and layouts --------------------------------------------------------------------------

enum InputAction : uint8_t {
    INPUT_ACTION_NONE = 0,
    INPUT_ACTION_LEFT = 1,
    INPUT_ACTION_RIGHT = 2,
    INPUT_ACTION_UP = 3,
    INPUT_ACTION_DOWN = 4,
    INPUT_ACTION_FLASHLIGHT = 5,
    INPUT_ACTION_INTERACT = 6,
    INPUT_ACTION_JUMP = 7,
    INPUT_ACTION_CROUCH = 8,
    INPUT_ACTION_USETOOL = 9,
    INPUT_ACTION_GRAB = 10,
    INPUT_ACTION_VEHICLE_ACTION = 11,
    INPUT_ACTION_VEHICLE_RAISE = 12,
    INPUT_ACTION_VEHICLE_LOWER = 13,
    INPUT_ACTION_HANDBRAKE = 14,
    INPUT_ACTION_MAP = 15,
    INPUT_ACTION_PAUSE = 16,
    INPUT_ACTION_SCROLL_UP = 17,
    INPUT_ACTION_SCROLL_DOWN = 18,
    INPUT_ACTION_TOOL_GROUP_PREV = 19,
    INPUT_ACTION_TOOL_GROUP_NEXT = 20,
    INPUT_ACTION_LMB = 21,
    INPUT_ACTION_MMB = 22,
    INPUT_ACTION_RMB = 23,
    INPUT_ACTION_CAMERAX = 24,
    INPUT_ACTION_CAMERAY = 25,
    INPUT_ACTION_MOUSEX = 26,
    INPUT_ACTION_MOUSEY = 27,
    INPUT_ACTION_EXTRA0 = 28,
    INPUT_ACTION_PHOTOMODE = 35,
    INPUT_ACTION_ZOOM = 36,
    INPUT_ACTION_MENU_LEFT = 37,
    INPUT_ACTION_MENU_RIGHT = 38,
    INPUT_ACTION_MENU_UP = 39,
    INPUT_ACTION_MENU_DOWN = 40,
    INPUT_ACTION_MENU_NEXT = 41,
    INPUT_ACTION_MENU_PREV = 42,
    INPUT_ACTION_MENU_ACCEPT = 43,
    INPUT_ACTION_MENU_CANCEL = 44,
};
inline constexpr int kInputActionCount = 45;

enum InputLayout : uint8_t {
    INPUT_LAYOUT_NONE = 0,
    INPUT_LAYOUT_MENU = 1,
    INPUT_LAYOUT_PLAYER = 2,
    INPUT_LAYOUT_DRIVING = 3,
};
inline constexpr int kInputLayoutCount = 4;

// A walk over a name table: {code, name} entries from first to end.
struct InputName {
    uint8_t code;
    const char* name;
};
struct InputNameRange {
    const InputName* first;
    const InputName* end;
    const InputName* begin() const { return first; }
};

// Name lookups are exact; a failed one returns false and leaves the out value alone; a name
// function gives "" past its table.
TString inputActionName(int action);
// The 45 names and the aliases "vehicleaction", "vehicleraise", "vehiclelower".
bool inputActionFromName(const TString& name, uint8_t& action);
TString inputLayoutName(int layout);
bool inputLayoutFromName(const TString& name, uint8_t& layout);
InputNameRange inputActionRange();
InputNameRange inputLayoutRange();
// The zero-terminated action list of a layout; null above 3.
const uint8_t* layoutActionMask(int layout);
// False for the axis actions left, right, up, down, camerax, cameray, mousex, mousey.
bool isDigitalAction(int action);
// Which trigger carries an action for trigger effects: 1 right, 0 left, 2 neither.
uint8_t triggerOfAction(int layout, int action);

// ---- Haptic strengths and stick modes ---------------------------------------------------------------

enum HapticStrength : uint8_t { HAPTIC_OFF = 0, HAPTIC_STRONG = 1, HAPTIC_MEDIUM = 2, HAPTIC_WEAK = 3 };
enum StickDeadzoneMode : uint8_t { STICK_RADIAL = 0, STICK_PER_AXIS = 1 };

TString hapticStrengthName(int value);
bool hapticStrengthFromName(const TString& name, uint8_t& value);
TString stickModeName(int value);
bool stickModeFromName(const TString& name, uint8_t& value);
InputNameRange hapticStrengthRange();
InputNameRange stickModeRange();

// ---- Curves and dead zones --------------------------------------------------------------------------

// On x0 <= |x| < x1: t = (|x| - x0) / (x1 - x0) maps to a * t^b + c.
struct CurveSegment {
    float x0 = 0.0f;
    float x1 = 0.0f;
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
};

struct ResponseCurve {
    TString name;
    TInlineArray<CurveSegment, 4> segments;
};

// The dead zones and curve of one stick or trigger.
struct StickCurveState {
    TInlineArray<CurveSegment, 4> segments;  // the chosen curve's points
    float innerDeadzone = 0.12f;
    float outerDeadzone = 0.0f;  // the band below full deflection that counts as full
    int32_t curveIndex = 0;
    uint8_t function = STICK_RADIAL;  // the sticks only

    // The curve; identity within -1..1 without points. Always finite, within -1..1.
    float evaluate(float x) const;
    // One axis through the dead zones, then the curve (triggers; sticks in per-axis mode).
    float applyAxis(float x) const;
    // Both axes, radially or per axis.
    TVec2 applyStick(float x, float y) const;
};

// ---- Bindings -------------------------------------------------------------------------------------

struct GamepadBinding {
    uint8_t action = 0;
    bool toggleable = false;
    uint16_t turbo = 0;  // milliseconds; 0 for none
};

// A chord of up to four buttons.
struct GamepadShortcut {
    uint8_t action = 0;
    bool toggleable = false;
    uint16_t turbo = 0;
    uint32_t buttonMask = 0;  // bit n for button code n (codes of 32 and above cannot be chords)
    uint8_t layout = 0;
};

struct GamepadSettings {
    float sensitivityX = 1.0f;
    float sensitivityY = 1.0f;
    float zoomFactor = 1.0f;
    GamepadBinding bindings[kInputLayoutCount][45];  // by layout, then input button code
    TInlineArray<GamepadShortcut, 8> shortcuts;
    StickCurveState leftStick;
    StickCurveState rightStick;
    StickCurveState leftTrigger;
    StickCurveState rightTrigger;
    uint8_t vibration = HAPTIC_STRONG;
    uint8_t triggerEffects = HAPTIC_STRONG;

    // The four by index: left stick, right stick, left trigger, right trigger.
    StickCurveState& stick(int i);
    const StickCurveState& stick(int i) const;
};

// What every GameInput copies.
struct InputProfile {
    float smoothing = 0.0f;  // camera smoothing, 0 to 1
    bool invertY = false;
    TString keymap[kInputActionCount];  // a key or mouse button name per action, "" for none
    float mouseSensitivity = 1.0f;
    float mouseZoomFactor = 1.0f;
    GamepadSettings gamepad;
};

struct InputSettings {
    InputProfile profile;
    int32_t deviceEnumerationInterval = 1000;  // ms; handed to the input back end's start
    float virtualMouseSensitivity = 1.0f;
    TArray<ResponseCurve> curves;
    bool loaded = false;

    // The built-in defaults: one curve "linear" without points, the default bindings and key map.
    void setDefaults();
    // Reads "data/input_settings.xml", or the defaults when the file is missing or has no root.
    void load();
    // Reads a settings file at path; false (and nothing read) when it does not parse.
    bool loadFile(const TString& path);
};

// The process-wide settings, loaded on the first call.
InputSettings& inputSettings();

// The four names of the sticks and triggers in the option keys: "stick.left", "stick.right",
// "trigger.left", "trigger.right".
const char* inputStickOptionName(int i);
