// InputBackend: the platform's controller input as the game input sees it: per-frame polling with
// an action set, action values and toggles, controller presence, glyph images of actions and
// buttons, haptics (rumble, trigger effects, light bar) and the device names for telemetry.
// A base of the platform object, which hands itself out through Platform::getInputBackend; the
// game object caches that pointer. Main thread only. "pad" arguments pick a controller; the
// desktop implementation answers every query from the controller used last.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class GameInput;
class TInput;
struct InputSettings;
struct TColor;

// One adaptive-trigger command, handed to the controller byte for byte: the effect mode
// (0 off, 1 feedback, 2 weapon, 3 vibration), four zero bytes, then the mode's parameter bytes
// with the rest zero. All zero means no effect on that trigger.
struct TriggerEffectCommand {
    int32_t mode = 0;
    uint32_t padding = 0;
    uint8_t parameters[48] = {};
};
static_assert(sizeof(TriggerEffectCommand) == 56, "a trigger command is 56 bytes");

// What the haptic manager asks of the controller in one frame: the two rumble motors and the
// rumble of each trigger (sums over the playing effects, not clamped), then the adaptive-trigger
// command of the left and the right trigger.
struct HapticFrame {
    float leftMotor = 0.0f;
    float rightMotor = 0.0f;
    float leftTrigger = 0.0f;
    float rightTrigger = 0.0f;
    TriggerEffectCommand triggerEffects[2];  // left, then right
};
static_assert(sizeof(HapticFrame) == 128, "the haptic output record is 128 bytes");

// The input devices of the machine, as the hardware telemetry reports them. Owned by the caller.
struct InputDeviceInfo {
    TString platformDevice;   // "steamdeck" on a Steam Deck, else empty
    TArray<TString> devices;  // "mouse", "keyboard", then one name per controller type
};

// Action sets the callers pass: 1 menu, 2 player, 3 driving; any other number means none.
enum InputActionSet : uint8_t {
    INPUT_ACTION_SET_NONE = 0,
    INPUT_ACTION_SET_MENU = 1,
    INPUT_ACTION_SET_PLAYER = 2,
    INPUT_ACTION_SET_DRIVING = 3,
};

class InputBackend {
public:
    // The operations keep their order; implementations rely on it. Each answers as a machine
    // without controllers until an implementation overrides it.
    virtual ~InputBackend() = default;
    virtual void showBindingPanel() {}
    // Starts controller input; false when the platform has none.
    virtual bool start(const InputSettings* settings) { return false; }
    // Polls the controllers; true when one had activity. `state` is not read on the desktop.
    virtual bool update(TInput* input, uint8_t actionSet, void* state, bool runCallbacks) { return false; }
    virtual void resetToggleState(uint8_t action, uint8_t pad) {}
    virtual bool getToggleState(uint8_t action, uint8_t pad) { return false; }
    virtual float getValue(uint8_t action, uint8_t pad) { return 0.0f; }
    virtual bool hasController(uint8_t pad) { return false; }
    virtual bool isActionSetSwitching(uint8_t pad) { return false; }
    virtual bool isControllerReady(uint8_t pad) { return false; }
    // Path of a glyph image; empty when there is none.
    virtual TString getButtonGlyph(uint8_t button) { return TString(); }
    virtual TString getActionGlyph(uint8_t action, uint8_t pad, uint8_t actionSet, GameInput* input)
    {
        return TString();
    }
    virtual bool hasCompleteBindings(uint8_t actionSet, uint8_t pad) { return false; }
    virtual void feedInput(TInput* input, GameInput* gameInput) {}

private:
    // Keeps the later operations in their places; it has no operation.
    virtual void reservedSlot14() {}

public:
    virtual void setHaptics(uint8_t pad, const HapticFrame* frame, const TColor* light) {}

private:
    virtual void reservedSlot16() {}

public:
    virtual void getDeviceNames(InputDeviceInfo* info) {}
};
