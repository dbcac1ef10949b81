// BodyHit: one new contact of a watched body in the last step, as the solver hands it to the
// body (Body::solverCache). A plain record; written by the step's thread after the solve.
#pragma once

#include <cstdint>

#include "tlib/base/tvec.h"

struct BodyHit {
    int32_t ownHandle;   // the body's handle (its solver index while the solver holds it)
    int32_t otherHandle; // the other body's handle (likewise)
    TVec3 point;         // contact point, world
    TVec3 normal;        // into the watched body, in its principal frame at the start of the step
    TVec3 ownVelocity;   // world, at the start of the step
    TVec3 otherVelocity; // world, at the start of the step
    float strength;      // minus the pair's combined friction times the normal impulse
};
