// InputSettings: the process-wide record of input defaults - the key text of every action,
// mouse and gamepad sensitivities, stick and trigger dead zones, the device enumeration
// interval and the response curves. It is built with its defaults before the entry function
// runs and lives until exit; the input code reads it through inputSettings(). Main thread.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

// The named actions of the game input; the values index every per-action table.
enum InputAction : int32_t {
    INPUT_ACTION_NONE = 0,
    INPUT_ACTION_MAP = 15,
    INPUT_ACTION_PAUSE = 16,
    INPUT_ACTION_MENU_CANCEL = 44,
};
inline constexpr int kInputActionCount = 45;

// What one gamepad control does: the action it drives and two numbers that qualify it.
struct GamepadBinding {
    uint8_t action = 0;
    uint8_t first = 0;
    uint16_t second = 0;
};

// The settings of one stick or trigger.
struct GamepadAxisSettings {
    TInlineArray<TVec2, 4> entries;  // points of the axis' own shaping, if any
    float innerDeadzone = 0.12f;     // fraction of travel ignored around rest
    float outerDeadzone = 0.0f;      // fraction of travel that already counts as full
    int32_t curveIndex = 0;          // into InputSettings::curves
    bool flag = false;
};

struct GamepadSettings {
    float scale[3] = {1.0f, 1.0f, 1.0f};
    uint32_t actionWords[kInputActionCount][4] = {};
    TInlineArray<GamepadBinding, 8> map;
    GamepadAxisSettings sticks[2];    // left, right
    GamepadAxisSettings triggers[2];  // left, right
    bool flags[2] = {true, true};
};

// A named response curve: input travel to output, as points.
struct InputResponseCurve {
    TString name;
    TArray<TVec2> points;
};

struct InputSettings {
    TString keyTexts[kInputActionCount];  // empty until the settings file names them
    float mouseSensitivity = 1.0f;
    float mouseZoomSensitivity = 1.0f;
    GamepadSettings gamepad;
    int32_t deviceEnumerationIntervalMs = 1000;
    float virtualMouseSensitivity = 1.0f;
    TArray<InputResponseCurve> curves;
};

// The process-wide record.
InputSettings& inputSettings();
