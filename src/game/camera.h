// Camera: the game's camera controller - its mode (first person, vehicle, map view, script
// override), the transform it settles on and the field-of-view adjustments that scripts and
// tools make. The game object owns one and updates it once per PLAY frame. Main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tquat.h"

class GameInput;

class Camera {
public:
    enum Mode : int32_t {
        kModeScripted = 2,
        kModeFirstPerson = 3,
        kModeVehicleNear = 4,
        kModeVehicle = 5,
        kModeMap = 6,
        kModeNotInteractive = 7,
    };

    Camera() = default;

    void setMode(int32_t newMode, int32_t flag);
    void setTransform(const TTransform& t) { transform = t; }
    // The map transition moves towards 1 in map view and back to 0 otherwise, 2 per second.
    void update(float dt, const GameInput& input);

    int32_t mode = kModeFirstPerson;
    int32_t previousMode = kModeFirstPerson;
    TTransform transform;
    float mapFade = 0.0f;
    float fovOffset = 0.0f;
    float scriptFov = 0.0f;
    float fov = 0.0f;
};
