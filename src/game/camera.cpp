#include "game/camera.h"

void Camera::setMode(int32_t newMode, int32_t flag)
{
    (void)flag;
    if (newMode == mode)
        return;
    previousMode = mode;
    mode = newMode;
}

void Camera::update(float dt, const GameInput& input)
{
    (void)input;
    const float target = mode == kModeMap ? 1.0f : 0.0f;
    const float stepped = mapFade + (target > mapFade ? 2.0f * dt : -2.0f * dt);
    mapFade = target > mapFade ? (stepped > target ? target : stepped) : (stepped < target ? target : stepped);
}
