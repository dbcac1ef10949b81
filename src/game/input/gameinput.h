// GameInput: the window's input state mapped to the game's 45 named actions, with the key name
// bound to each action and the current layout. The game object owns one and refreshes it from
// the run loop's TInput every frame; the player, the editor and the scripts read copies of it.
// Main thread only.
#pragma once

#include <cstdint>

#include "game/input/input_settings.h"
#include "game/input/tinput.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"

enum InputLayout : int32_t { INPUT_LAYOUT_NONE = 0, INPUT_LAYOUT_MENU = 1, INPUT_LAYOUT_PLAYER = 2, INPUT_LAYOUT_DRIVING = 3 };

class GameInput : public TInput {
public:
    struct ActionState {
        bool down = false;
        bool pressed = false;  // went down this frame
    };
    static constexpr int32_t kActionInteract = 6;

    GameInput() = default;
    GameInput& operator=(const GameInput& other) = default;
    GameInput(const GameInput& other) = default;
    // Copies only the raw input state (the per-frame refresh from the window's input).
    GameInput& operator=(const TInput& raw)
    {
        TInput::operator=(raw);
        return *this;
    }

    // The per-frame action update: every action's state from the key bound to it. A key name
    // is a single character or one of the named keys of the window layer.
    void update(float frameDt, int32_t layout, bool cursor);

    bool isActionDown(int32_t action) const { return valid(action) && mActions[action].down; }
    bool wasActionPressed(int32_t action) const { return valid(action) && mActions[action].pressed; }
    bool anyActionDown() const;
    // Sets an action's state directly (the platform's controller input, tests of the frame).
    void setAction(int32_t action, bool down, bool pressed);
    void clearPressed(int32_t action)
    {
        if (valid(action))
            mActions[action].pressed = false;
    }
    // Resets the input and every action record but that one.
    void clearAllBut(int32_t action);

    TString keyNames[kInputActionCount];
    int32_t layout = INPUT_LAYOUT_NONE;
    TColor lightColor{0.0f, 0.0f, 0.0f, 1.0f};

    // The key code a key name stands for; -1 when it names none.
    static int keyCodeOfName(const TString& name);

private:
    static bool valid(int32_t action) { return action >= 0 && action < kInputActionCount; }
    ActionState mActions[kInputActionCount];
};
