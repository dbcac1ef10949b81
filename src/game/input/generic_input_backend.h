// GenericInputBackend: the input back end for gamepads that the program reads itself (through
// the platform layer's controller API) instead of through a store platform's controller
// service. Each frame it polls the pads, passes sticks and triggers through the profile's dead
// zones and curves, picks the active pad, sends its button edges to the TInput, and maps buttons
// and button chords to the 45 actions through the layout's bindings with toggle and turbo. It
// scales rumble by the user's strengths, names the connected devices and finds the glyph image
// of a button or of the button bound to an action. In the menu layout the first pad's left
// stick moves the mouse pointer. The window's keyboard, mouse and touch surface come through
// its InputDevices, which the window's event pump fills: the feed takes them into the run's
// input before the pads. The game object owns one; main thread only.
//
//   GenericInputBackend pads(new OsGamepadProvider(), new InputDevices());  // owns both
//   gameInput.init(&pads);
//   each main-loop pass: pump into pads.devices(); pads.feedInput(&runInput, &gameInput);
//   each frame: gameInput = runInput;  gameInput.update(...)
#pragma once

#include <cstdint>

#include "game/input/gamepad_device.h"
#include "game/input/input_devices.h"
#include "game/input/input_settings.h"
#include "platform/services/input_backend.h"
#include "tlib/base/tarray.h"

class GenericInputBackend : public InputBackend {
public:
    static constexpr uint8_t kAnyController = 254;
    static constexpr uint8_t kNoController = 255;

    struct BindingState {
        float value = 0.0f;
        uint32_t pressTime = 0;  // milliseconds; 0 while not held
    };
    struct ActionValue {
        float value = 0.0f;
        uint32_t sourceButton = 0;  // the button whose value won; 0 for a chord
    };
    struct PadRecord {
        ActionValue actions[kInputActionCount];
        BindingState buttons[45];
        TArray<BindingState> chords;
        uint8_t layout = INPUT_LAYOUT_NONE;
        uint8_t selectedController = kNoController;
        int32_t switchCounter = 0;
        bool runCallbacks = false;
    };

    // Takes the provider (null: no pads are ever found) and the window's devices (null: the
    // keyboard, mouse and touches reach the input some other way).
    explicit GenericInputBackend(GamepadProvider* provider, InputDevices* devices = nullptr);
    ~GenericInputBackend() override;
    GenericInputBackend(const GenericInputBackend&) = delete;
    GenericInputBackend& operator=(const GenericInputBackend&) = delete;

    // ---- InputBackend ------------------------------------------------------------------------
    bool start(const InputSettings* settings) override;
    // `state` is the caller's InputProfile (GameInput passes its own).
    bool update(TInput* input, uint8_t actionSet, void* state, bool runCallbacks) override;
    void resetToggleState(uint8_t action, uint8_t pad) override;
    bool getToggleState(uint8_t action, uint8_t pad) override;
    float getValue(uint8_t action, uint8_t pad) override;
    bool hasController(uint8_t pad) override;
    bool isActionSetSwitching(uint8_t pad) override;
    bool isControllerReady(uint8_t pad) override;
    // The glyph of a button on pad 0's gamepad, the menu variant in the menu layout.
    TString getButtonGlyph(uint8_t button) override;
    // The glyph image of a button on the pad's selected gamepad (without one, the first of
    // controllers 0 to 7): "data/ui/gamepadbuttons/<name>.png", the menu variant of the name
    // when asked for and the gamepad has one; "" when the gamepad names no glyph.
    TString getButtonGlyph(uint8_t button, uint8_t pad, bool preferMenuVariant);
    TString getActionGlyph(uint8_t action, uint8_t pad, uint8_t actionSet, GameInput* input) override;
    bool hasCompleteBindings(uint8_t actionSet, uint8_t pad) override { return true; }
    // Once per main-loop pass, after the window's events: for pad 0 what the window's devices
    // reported, in order; then polls the pads and sends the active pad's button edges to
    // `input`. The profile's dead zones and curves, the screen size and whether a screen is
    // in use come from gameInput (the defaults without one).
    void feedInput(TInput* input, GameInput* gameInput) override;
    void setHaptics(uint8_t pad, const HapticFrame* frame, const TColor* light) override;
    void getDeviceNames(InputDeviceInfo* info) override;

    // ---- For the game and tests ----------------------------------------------------------------
    // The raw value of an input button on a pad, with a button mask of the caller's choice.
    static float rawButtonValue(const GamepadDevice& pad, uint32_t mask, int button);
    // Whether the pad is in use: connected, a button held or changed, a stick off rest or a
    // trigger pressed.
    static bool isActive(const GamepadDevice& pad);
    // The clock in milliseconds that toggles and turbo read (tests hand in their own; null puts
    // the real one back).
    void setClock(uint32_t (*nowMs)()) { mClock = nowMs; }
    const TArray<GamepadDevice*>& gamepads() const { return mGamepads; }
    // The window's keyboard, mouse and touch surface; null without them.
    InputDevices* devices() const { return mDevices; }
    PadRecord& record(uint8_t pad);

private:
    GamepadDevice* selected(uint8_t pad);
    void enumerate();
    void filter(GamepadDevice& pad, const InputProfile& profile);
    static void runBinding(BindingState& state, float x, bool toggleable, uint16_t turbo, uint32_t now);
    void moveVirtualPointer(const GamepadDevice& pad, TInput& input, const GameInput* gameInput, uint32_t now);
    void feedDevices(TInput& input, const GameInput* gameInput);

    GamepadProvider* mProvider = nullptr;
    InputDevices* mDevices = nullptr;
    TArray<InputDevices::Record> mDeviceRecords;  // scratch of the feed
    TArray<GamepadDevice*> mGamepads;
    TArray<PadRecord> mRecords;
    uint32_t (*mClock)() = nullptr;
    uint32_t mLastFeedMs = 0;
    uint32_t mLastEnumerationMs = 0;
    int32_t mEnumerationInterval = 1000;
    uint8_t mVibration = HAPTIC_STRONG;
    uint8_t mTriggerEffects = HAPTIC_STRONG;
    bool mStarted = false;
    bool mEnumerated = false;
    // The menu's pointer driven by the left stick, in pixels. Owned while the stick moved it
    // last: the window's input then still holds the real mouse's place, so the pointer is put
    // back each frame until the mouse itself moves.
    float mPointerX = 0.0f, mPointerY = 0.0f;
    bool mPointerOwned = false;
};
