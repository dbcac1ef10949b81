// The short-lived constraint rows a script queues for the next physics step, as the Constrain*
// natives make them, for natives that drive bodies with the same rows (robots). A null body
// stands for the world body; nothing is queued when neither body is dynamic or the caller is
// no Script entity of the scene; both bodies wake. Rows with numbers that are not finite are
// dropped. Main thread, inside a script call.
#pragma once

#include "tlib/base/tquat.h"
#include "tlib/base/tvec.h"

class Body;
class ScriptCore;

// Pulls point A of body A and point B of body B (world points) together: one row per world axis.
void queueScriptPositionRows(ScriptCore& host, Body* a, Body* b, const TVec3& pointA, const TVec3& pointB,
                             float maxSpeed, float maxImpulse);
// Turns rotation A of body A and rotation B of body B towards each other: one row per world axis.
void queueScriptOrientationRows(ScriptCore& host, Body* a, Body* b, const TQuat& rotationA, const TQuat& rotationB,
                                float maxSpeed, float maxImpulse);
// Drives the relative angular velocity about the direction towards the target.
void queueScriptAngularVelocityRow(ScriptCore& host, Body* a, Body* b, const TVec3& direction, float target,
                                   float minImpulse, float maxImpulse);
