// Player: the player of the level in play - health, the eye transform the camera follows,
// zoom, what it holds and whether it takes input. The game object owns one for the run and
// drives it from the PLAY frame and the fixed steps. Main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tquat.h"

class GameInput;
class Entity;

class Player {
public:
    static constexpr float kSpawnHealth = 1.0f;

    Player() = default;

    // Spawn health, the per-life state cleared; the eye goes to the spawn transform.
    void respawn(const TTransform& spawn);
    // Per-level state and the tool keys.
    void resetTools() { toolsReset++; }

    void handleInput(float dt, const GameInput& input);
    // Timers and zoom: the zoom moves towards its target at 1 per second within 0..1.
    void updateFrame(float dt);
    void drawToolView(float dt) { (void)dt; }
    void updateTools(float step) { (void)step; }
    void update(float step) { (void)step; updates++; }
    void releaseGrab()
    {
        grabbedBody = nullptr;
        grabbing = false;
    }

    float health = kSpawnHealth;
    TTransform eye;
    TVec3 lookTarget;
    bool hasLookTarget = false;
    Entity* grabbedBody = nullptr;
    bool grabbing = false;
    bool toolEnabled = true;
    bool spawnState = false;
    // Set each frame by the scene's water test: the camera is below a water surface.
    bool cameraUnderWater = false;
    float zoom = 0.0f;
    bool zoomWanted = false;
    float toolZoom = 0.0f;
    // Counters a level start and the fixed steps advance; the frame reads nothing else yet.
    int32_t respawns = 0;
    int32_t toolsReset = 0;
    int32_t updates = 0;
};
