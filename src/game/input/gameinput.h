// GameInput: raw input turned into the 45 named actions that gameplay, scripts and menus read:
// each action's value (-1..1; the camera actions a per-frame delta), down state and the frame's
// pressed and released edges. Keys and mouse buttons reach an action through its key map entry;
// pads through the platform's input back end for the active layout. The update also decides
// which device was used last, forwards rumble and light colour to the pad, smooths the camera
// deltas and, while the map is open, turns touch gestures into movement and zoom.
//
// The game object owns one and updates it every frame after copying the run's TInput into it;
// script hosts and screens keep copies made by assignment. Main thread only.
//
//   game.input = runInput;                               // TInput part only
//   game.input.frame = {mapOpen, gamepadPointer, w, h};  // what the update reads of the game
//   game.input.update(dt, backend, INPUT_LAYOUT_PLAYER, false);
//   if (game.input.actions[INPUT_ACTION_JUMP].pressed) ...
#pragma once

#include <cstdint>

#include "platform/services/input_backend.h"
#include "game/input/input_settings.h"
#include "game/input/tinput.h"
#include "tlib/base/tvec.h"

class GameInput : public TInput {
public:
    // |value| at or above this counts as down: the single-precision 11/18.
    static constexpr float kThreshold = 0.6111111f;

    struct ActionState {
        float value = 0.0f;
        bool down = false;
        bool pressed = false;
        bool released = false;
        // Went down while the pads switched action sets; held back until it is let go.
        bool suppressed = false;
    };

    // What the update reads of the game object this frame.
    struct FrameContext {
        bool mapOpen = false;         // touch gestures drive the map
        bool gamepadPointer = false;  // the pad drives the pointer: no mouse-button edges
        float screenWidth = 1920.0f;
        float screenHeight = 1080.0f;
        float fixedStep = 1.0f / 60.0f;  // the smoothing's reference step
        bool screenInUse = false;     // the player works a screen: touches in its 1920 x 1080
    };

    GameInput();
    GameInput(const GameInput& other) = default;
    GameInput& operator=(const GameInput& other) = default;
    // Takes the raw input state only (the per-frame refresh from the run's input).
    GameInput& operator=(const TInput& raw)
    {
        TInput::operator=(raw);
        return *this;
    }

    // Copies the settings' profile (and starts the back end's controller input when given),
    // then resets.
    void init(InputBackend* backend);
    // The per-frame step; runCallbacks is true exactly for the menu layout.
    void update(float dt, InputBackend* backend, uint8_t newLayout, bool runCallbacks);
    // One action's step of the update.
    void updateAction(int action, InputBackend* backend, bool switching, bool ready);
    // The raw input, the camera accumulators and every action state to zero.
    void reset() override;
    // The same, but the given action's state survives (the game keeps "pause" this way).
    void resetAllBut(int action);

    // Conveniences over actions[].
    bool isActionDown(int action) const { return valid(action) && actions[action].down; }
    bool wasActionPressed(int action) const { return valid(action) && actions[action].pressed; }
    bool anyActionDown() const;

    ActionState actions[kInputActionCount];
    TVec2 cameraRaw{0.0f, 0.0f};
    TVec2 cameraSmoothed{0.0f, 0.0f};
    TVec2 touchPan{0.0f, 0.0f};
    float touchPinch = 0.0f;
    // 0 none yet, 1 keyboard and mouse, 2 gamepad.
    int32_t lastDevice = 0;
    InputProfile profile;
    HapticFrame hapticOutput;
    // The pad's light colour, written during a frame, sent and cleared by the next update.
    TColor lightColour{0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t layout = INPUT_LAYOUT_NONE;
    FrameContext frame;

private:
    static bool valid(int action) { return action >= 0 && action < kInputActionCount; }
};
