/*
 * Screens the numbers scripts hand to bodies, shapes and the world before they are used. Each
 * reader tests for finite values first and returns false without writing its output, so the caller
 * can leave the old state alone. Finite values are copied out and then cut per axis, by length or
 * to a range, and a cut still returns true. Refusals and cuts both go through warnNumber, which
 * feeds one process-wide count and the host's own.
 */
#include "script/script_body_numbers.h"

#include <atomic>
#include <cmath>

#include "script/script_world.h"
#include "script/scriptcore.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"

namespace {

// Relaxed order is enough because this is only a tally; no other data is published through it.
std::atomic<int64_t> gNumbersRefused{0};

bool finite3(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool finite4(const TQuat& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// One text a native, so the host logs one WARNING for it and the rest are only counted.
void warnNumber(ScriptCore& host, const char* native)
{
    // Counted before warnOnce, so repeats that log nothing still show. A vector with three bad
    // axes adds one, not three.
    gNumbersRefused.fetch_add(1, std::memory_order_relaxed);
    host.countRefusedNumber();
    host.warnOnce(TString::format("%s: a number no body can hold is refused when it is not finite, or cut to the "
                                  "world's limits (%g m from the origin, %g m/s, %g rad/s, densities %g to %g, "
                                  "gravity %g m/s2); the body keeps its last finite state",
                                  native, Physics::kMaxBodyCoordinate, Physics::kMaxBodySpeed, Physics::kMaxBodySpin,
                                  Shape::kMinDensity, Shape::kMaxDensity, kScriptMaxGravity));
}

// Each coordinate within ±bound; true when one was cut.
bool clampEachAxis(TVec3& v, float bound)
{
    bool cut = false;
    for (int k = 0; k < 3; k++) {
        // Axes are cut independently, so the direction may change: with bound 10, (20, 5, 0)
        // becomes (10, 5, 0).
        if (fabsf(v[k]) > bound) {
            v[k] = clampf(v[k], -bound, bound);
            cut = true;
        }
    }
    return cut;
}

} // namespace

int64_t scriptNumbersRefused()
{
    return gNumbersRefused.load(std::memory_order_relaxed);
}

bool scriptBodyPlacementArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i, TTransform& out)
{
    const TTransform raw = scriptTransformArg(args, i);
    // Tested on the raw transform, before out is assigned, so a refusal leaves out untouched.
    if (!finite3(raw.pos) || !finite4(raw.rot)) {
        warnNumber(host, native);
        return false;
    }
    out = scriptPlacementArg(args, i);
    if (clampEachAxis(out.pos, Physics::kMaxBodyCoordinate))
        warnNumber(host, native);
    return true;
}

bool scriptBodyPoint(ScriptCore& host, const char* native, const TVec3& v, TVec3& out)
{
    if (!finite3(v)) {
        warnNumber(host, native);
        return false;
    }
    out = v;
    if (clampEachAxis(out, Physics::kMaxBodyCoordinate))
        warnNumber(host, native);
    return true;
}

bool scriptBodyRotation(ScriptCore& host, const char* native, const TQuat& q, TQuat& out)
{
    if (!finite4(q)) {
        warnNumber(host, native);
        return false;
    }
    // In double: the squares of finite floats may be past the float's range.
    const double length = sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
    // Too short to give a direction, so it becomes the identity, with no warning and no count.
    // Longer ones are scaled: (0, 0, 0, 2) gives s = 0.5 and (0, 0, 0, 1).
    if (!(length > 1e-6)) {
        out = TQuat();
        return true;
    }
    const float s = float(1.0 / length);
    out = TQuat(q.x * s, q.y * s, q.z * s, q.w * s);
    return true;
}

bool scriptBodyVector(ScriptCore& host, const char* native, const TVec3& v, float limit, TVec3& out)
{
    if (!finite3(v)) {
        warnNumber(host, native);
        return false;
    }
    out = v;
    // In double: the square of a finite float may be past the float's range.
    const double length = sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    // Scaling the whole vector keeps its direction: (30, 40, 0) with limit 10 has length 50 and
    // becomes (6, 8, 0).
    if (length > double(limit)) {
        out = v * float(double(limit) / length);
        warnNumber(host, native);
    }
    return true;
}

bool scriptBodyNumber(ScriptCore& host, const char* native, float v, float lo, float hi, float& out)
{
    if (!std::isfinite(v)) {
        warnNumber(host, native);
        return false;
    }
    out = v;
    if (v < lo || v > hi) {
        out = clampf(v, lo, hi);
        warnNumber(host, native);
    }
    return true;
}

bool scriptShapeDensity(ScriptCore& host, const char* native, float v, float& out)
{
    // Positive infinity passes this test and is refused by scriptBodyNumber below.
    if (!(v >= 0.0f)) { // NaN too
        warnNumber(host, native);
        return false;
    }
    // Zero returns before the range is applied, so it is not held to kMinDensity.
    if (v == 0.0f) {
        out = 0.0f;
        return true;
    }
    return scriptBodyNumber(host, native, v, Shape::kMinDensity, Shape::kMaxDensity, out);
}

bool scriptGravity(ScriptCore& host, const char* native, const TVec3& v, TVec3& out)
{
    if (!finite3(v)) {
        warnNumber(host, native);
        return false;
    }
    out = v;
    if (clampEachAxis(out, kScriptMaxGravity))
        warnNumber(host, native);
    return true;
}
