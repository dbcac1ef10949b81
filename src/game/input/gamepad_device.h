// GamepadDevice: one controller as the generic input back end reads it - the previous and
// current button masks (bit n is input button code n, codes 12 to 28), the sticks (-1 to 1, y
// up) and triggers (0 to 1), whether it is connected, its kind and the glyph names of its
// buttons, and where its rumble goes. GamepadProvider finds the controllers of the machine.
// The platform layer implements both over the system's controller API; tests fake them.
// Owned by the back end; main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

struct HapticFrame;
struct TColor;

// Kinds, as the device names and glyphs know them.
enum GamepadKind : uint8_t {
    GAMEPAD_GENERIC = 0,
    GAMEPAD_XBOX360 = 1,
    GAMEPAD_XBOX = 2,
    GAMEPAD_DS4 = 3,
    GAMEPAD_DS5 = 4,
};

class GamepadDevice {
public:
    virtual ~GamepadDevice() = default;
    virtual uint8_t kind() const = 0;
    // Polls: the current mask becomes the previous one and the device is read again.
    virtual void update() = 0;
    // The motors and triggers of one frame (0 to 1 each after scaling), and the light colour.
    virtual void sendOutput(const HapticFrame& frame, const TColor& light) = 0;

    // The standard glyph name of a button and its menu variant ("" when the kind has none);
    // by the kind's table unless a device knows better.
    virtual void glyphNames(int button, TString& standard, TString& menu) const;

    uint32_t previousButtons = 0;
    uint32_t buttons = 0;
    float leftX = 0.0f, leftY = 0.0f, rightX = 0.0f, rightY = 0.0f;
    float leftTrigger = 0.0f, rightTrigger = 0.0f;
    bool connected = false;
};

class GamepadProvider {
public:
    virtual ~GamepadProvider() = default;
    // Appends a device for every controller attached since the last call; the caller owns them.
    virtual void findNew(TArray<GamepadDevice*>& fresh) = 0;
};

// "keyboard", "mouse" and these for the pads: "gamepad_xbox360", "gamepad_xbox",
// "gamepad_ds4", "gamepad_ds5", "generic_gamepad" for any other kind.
TString gamepadKindName(uint8_t kind);
