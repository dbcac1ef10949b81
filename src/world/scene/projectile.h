// Projectile: one shot in flight, a record of the scene's projectile list. Every fixed step
// moves it, tests it against the player and the shapes, and on a hit makes its hole (bullets)
// or its explosion (rockets). The list is the scene's; main thread only.
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"

enum ProjectileType : int32_t {
    PROJECTILE_GUN = 0,    // the player's gun and the script "gun"
    PROJECTILE_ROCKET = 2, // explodes where it hits and trails smoke
    PROJECTILE_BULLET = 5, // like the gun, and it can hit the player
};

struct Projectile {
    TVec3 position;
    TVec3 velocity;          // m/s
    float travelled = 0.0f;  // distance flown so far
    float range = 0.0f;      // dropped once travelled exceeds it
    int32_t type = PROJECTILE_GUN;
    float strength = 1.0f;   // damage factor, 1 for the ordinary tools
};

// The push of an explosion on one body; a speed limit of 0 means no push.
struct ExplosionImpulse {
    TVec3 point;
    TVec3 impulse;
    float speedLimit = 0.0f;
};
