// The one reader of every number a script gives a body, a shape, a joint or the world: places,
// rotations, speeds, impulses, densities, gravity, motor targets and joint settings. Scripts
// compute these, and 0/0, math.huge or 1e300 come out of ordinary arithmetic (a zero vector
// normalised, a division by a distance of 0). Such a number would reach the solver and carry NaN
// into every body it touches, or place a body where no float can say where it is.
//
// The rule, the same for every native: a number that is not finite is refused and what it was
// for keeps its state; a finite one past the world's bounds (Physics::kMaxBodyCoordinate from the
// origin, kMaxBodySpeed, kMaxBodySpin, the density range of a shape, kScriptMaxGravity) is cut to
// them. Either logs one WARNING per native and host naming the native; later ones are only
// counted (scriptNumbersRefused). Each reader returns false when it refused the number.
// Main thread only, inside a script call.
#pragma once

#include <cstdint>

#include "tlib/base/tquat.h"
#include "tlib/base/tvec.h"

class ScriptCore;
class TLuaStack;

// The largest gravity a script may set on any axis, m/s² (a hundred times the earth's).
inline constexpr float kScriptMaxGravity = 1000.0f;

// The transform of argument i as a body or shape placement: its position held within the
// world's bounds, its rotation normalised (a zero one is the identity).
bool scriptBodyPlacementArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i, TTransform& out);
// A point in the world (where an impulse strikes, what a constraint pulls toward): each
// coordinate held within the world's bounds.
bool scriptBodyPoint(ScriptCore& host, const char* native, const TVec3& v, TVec3& out);
// A rotation: normalised; a zero one is the identity.
bool scriptBodyRotation(ScriptCore& host, const char* native, const TQuat& q, TQuat& out);
// A velocity, impulse or axis: its length held to `limit`.
bool scriptBodyVector(ScriptCore& host, const char* native, const TVec3& v, float limit, TVec3& out);
// A number held to [lo, hi].
bool scriptBodyNumber(ScriptCore& host, const char* native, float v, float lo, float hi, float& out);
// A rate held to [-limit, limit].
inline bool scriptBodyRate(ScriptCore& host, const char* native, float v, float limit, float& out)
{
    return scriptBodyNumber(host, native, v, -limit, limit, out);
}
// A shape's density: a negative one is refused like one that is not finite; 0 (a weightless
// shape) is kept; the rest is held to [Shape::kMinDensity, Shape::kMaxDensity].
bool scriptShapeDensity(ScriptCore& host, const char* native, float v, float& out);
// A gravity vector: each axis held to [-kScriptMaxGravity, kScriptMaxGravity].
bool scriptGravity(ScriptCore& host, const char* native, const TVec3& v, TVec3& out);

// How many numbers the natives refused or cut since the program began.
int64_t scriptNumbersRefused();
