// ScreenKeyboard: on-screen text input for players without a keyboard. The script UI's text field
// reads the state and text directly: in state 2 (idle) it may call show, and in state 3 (closed
// this frame) it takes the text. Created and owned by the platform object; the platform update
// steps it once per frame. Main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"

class ScreenKeyboard {
public:
    enum State : int32_t {
        STATE_OFF = 0,
        STATE_OPEN = 1,
        STATE_IDLE = 2,
        STATE_CLOSED = 3,
    };

    // The operations keep their order; implementations rely on it.
    virtual ~ScreenKeyboard() = default;
    // Opens the text input with the prompt; false when it cannot open now.
    virtual bool show(const TString& prompt) = 0;
    virtual void init() = 0;
    virtual void shutdown() = 0;
    virtual void update() = 0;

    int32_t state = STATE_OFF;
    TString text;  // the last entered text
    // Set by update while the keyboard is on screen and in the frame after it closed: the game
    // input stays in gamepad mode meanwhile.
    bool holdsGamepadMode = false;
};

// The keyboard of a platform without an on-screen keyboard of its own: it stays off and never
// opens, so text fields keep working with the physical keyboard.
class ScreenKeyboardClosed : public ScreenKeyboard {
public:
    bool show(const TString& prompt) override
    {
        (void)prompt;
        return false;
    }
    void init() override {}
    void shutdown() override { state = STATE_OFF; }
    void update() override {}
};
