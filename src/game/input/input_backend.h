// InputBackend: the platform's controller input as the game input uses it: it polls the pads,
// serves the actions of the active layout (its action set), reports a value per action, and
// takes rumble, trigger effects and the light colour. The platform facade implements it and
// hands it out; tests use a scripted one. Until a platform back end is given, only the keyboard
// and mouse count. Main thread.
//
// The slots follow the platform's interface; "pad" names a controller chosen by the game input.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

class TInput;
struct InputSettings;

// One adaptive-trigger command: a mode and the parameters of that mode.
struct InputTriggerEffect {
    int32_t mode = 0;
    uint8_t parameters[12] = {};
};

// What the haptic manager asks of the pad this frame.
struct InputHapticFrame {
    float leftMotor = 0.0f;      // 0..1
    float rightMotor = 0.0f;     // 0..1
    float triggerRumble = 0.0f;  // 0..1
    InputTriggerEffect triggerEffects[2];  // left, right
};

class InputBackend {
public:
    virtual ~InputBackend() = default;
    virtual void showBindingPanel() {}
    // Starts controller input once; the settings' enumeration interval and virtual mouse
    // sensitivity go with it.
    virtual bool start(const InputSettings* settings) { return false; }
    // Polls the pads and reads the action set of the layout (1 menu, 2 player, 3 driving);
    // true when pad input arrived this frame.
    virtual bool update(TInput* input, uint8_t actionSet, const void* profile, bool runCallbacks) { return false; }
    virtual void resetToggleState(uint8_t action, uint8_t pad) {}
    // The latched pressed (toggled) flag of an action.
    virtual bool getToggleState(uint8_t action, uint8_t pad) { return false; }
    // The action's value on the active set: 0 or 1, axes -1..1, camera axes as deltas.
    virtual float getValue(uint8_t action, uint8_t pad) { return 0.0f; }
    virtual bool hasController(uint8_t pad) { return false; }
    // True during the updates right after the active set changed.
    virtual bool isActionSetSwitching(uint8_t pad) { return false; }
    // Started, mapped and a controller connected.
    virtual bool isControllerReady(uint8_t pad) { return false; }
    virtual TString getButtonGlyph(uint8_t button) { return TString(); }
    virtual TString getActionGlyph(uint8_t action, uint8_t pad, uint8_t actionSet, const void* input)
    {
        return TString();
    }
    virtual bool hasCompleteBindings(uint8_t actionSet, uint8_t pad) { return false; }
    // Once per main-loop pass after the window messages.
    virtual void feedInput(TInput* input, const void* profile) {}
    virtual void setHaptics(uint8_t pad, const InputHapticFrame* frame, const TColor* light) {}
};
