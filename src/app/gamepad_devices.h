// The machine's gamepads as the generic input back end reads them: a GamepadProvider over the
// platform layer's controller API that hands out one GamepadDevice per attached controller.
// Made by the game object when it builds its input back end; main thread only.
#pragma once

#include <cstdint>

#include "game/input/gamepad_device.h"

// How long each frame's rumble is sent for. The game sends the motors again every frame, and a
// pad whose game stopped sending (a stall, a crash) must fall quiet on its own, so a rumble lasts
// only until a little after the next frame is due: a few of the last frame intervals. A fixed
// tenth of a second lapsed between frames below ten frames a second and the pad pulsed; a game
// at 60 or 30 frames still sends for the tenth, and a game stalled for longer than kMaxMs goes
// quiet within it.
class RumblePacing {
public:
    static constexpr uint32_t kMinMs = 100;
    static constexpr uint32_t kMaxMs = 1000;
    // Frame intervals one frame's rumble covers: frame times vary, and a late frame must still
    // find the motors running.
    static constexpr uint32_t kIntervalsCovered = 3;

    // `clockMs`: milliseconds of a steady clock (tests drive it); null: the machine's counter.
    explicit RumblePacing(uint64_t (*clockMs)() = nullptr) : mClockMs(clockMs) {}
    // Called once for each frame's output: how long the rumble sent in this frame lasts.
    uint32_t frameDurationMs();

private:
    uint64_t nowMs() const;

    uint64_t (*mClockMs)();
    uint64_t mLastFrameMs = 0;
    bool mHadFrame = false;
};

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
