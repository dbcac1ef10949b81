// The machine's gamepads as the generic input back end reads them: a GamepadProvider over the
// platform layer's controller API that hands out one GamepadDevice per attached controller.
// Made by the game object when it builds its input back end; main thread only.
#pragma once

#include "game/input/gamepad_device.h"

class OsGamepadProvider : public GamepadProvider {
public:
    // Starts the controller subsystem; without it no pads are found.
    OsGamepadProvider();
    ~OsGamepadProvider() override;
    void findNew(TArray<GamepadDevice*>& fresh) override;

private:
    bool mStarted = false;
    TArray<int32_t> mKnown;
};
