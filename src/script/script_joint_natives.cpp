// Game natives for joints, ropes and script constraints: reading a joint's type, shapes, limits
// and movement, the joint graph of a body, detaching and driving motors, cutting and measuring
// ropes, and the short-lived constraint rows a script queues for the next physics step. Bad
// handles give the native's default, never an error.
#include <cfloat>
#include <cmath>

#include "script/script_constraint_rows.h"
#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/rope.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"

namespace {

constexpr float kDegrees = 57.29578f;
constexpr float kRadians = 0.01745329f;
constexpr float kFixedStep = 1.0f / 60.0f;

Joint* jointArg(const TLuaStack& args, int32_t i)
{
    return static_cast<Joint*>(scriptEntityOfKind(args.getInt(i), EntityKind::Joint));
}

TVec3 vecArg(const TLuaStack& args, int32_t i)
{
    float v[3];
    args.getFloats(i, v, 3);
    return TVec3(v[0], v[1], v[2]);
}

// A number argument, or `fallback` when the call has fewer arguments (an explicit nil reads 0).
float numberOr(const TLuaStack& args, int32_t i, float fallback)
{
    return args.isPresent(i) ? args.getFloat(i) : fallback;
}

// A bound on a motor's or a row's speed or push, `limit` when left out. The bounds that mean
// none, 3.4028235e38 (the default) and math.huge, are `limit`; any other past it is cut to it and
// a negative one is 0, with the checked reader's WARNING; NaN is refused.
bool boundArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i, float limit, float& out)
{
    const float v = numberOr(args, i, FLT_MAX);
    if (v >= FLT_MAX) {
        out = limit;
        return true;
    }
    return scriptBodyNumber(host, native, v, 0.0f, limit, out);
}

void pushHandleTable(TLuaStack& results, const TArray<int32_t>& handles)
{
    results.pushNewTable();
    for (int32_t i = 0; i < handles.count(); i++)
        results.setIndexInt(i + 1, handles[i]);
}

// ---- Joints ---------------------------------------------------------------------------------

// GetJointType (joint) -> "ball" ... "rope"; "" for a bad handle.
void luaGetJointType(void*, TLuaStack& args, TLuaStack& results)
{
    const Joint* j = jointArg(args, 0);
    results.pushCString(j ? jointTypeName(j->type) : "");
}
// IsJointBroken (joint) -> true unless connected (a bad handle is broken).
void luaIsJointBroken(void*, TLuaStack& args, TLuaStack& results)
{
    const Joint* j = jointArg(args, 0);
    results.pushBool(!j || !j->connected);
}
// GetJointShapes (joint) -> {shape A, shape B}, each key only when that shape exists.
void luaGetJointShapes(void*, TLuaStack& args, TLuaStack& results)
{
    results.pushNewTable();
    if (const Joint* j = jointArg(args, 0)) {
        if (j->shapeA)
            results.setIndexInt(1, j->shapeA->handle);
        if (j->shapeB)
            results.setIndexInt(2, j->shapeB->handle);
    }
}
// GetJointOtherShape (joint, shape) -> B when the shape is A, else A; 0 when missing.
void luaGetJointOtherShape(void*, TLuaStack& args, TLuaStack& results)
{
    const Joint* j = jointArg(args, 0);
    const Shape* s = scriptShape(args.getInt(1));
    const Shape* other = j && s ? (s == j->shapeA ? j->shapeB : j->shapeA) : nullptr;
    results.pushInt(other ? other->handle : 0);
}
// GetShapeJoints (shape) -> the joints on the shape's list, in list order.
void luaGetShapeJoints(void*, TLuaStack& args, TLuaStack& results)
{
    TArray<int32_t> handles;
    if (const Shape* s = scriptShape(args.getInt(0)))
        for (const Joint* j = s->firstJoint; j; j = j->nextOn(s))
            handles.push(j->handle);
    pushHandleTable(results, handles);
}
// GetJointLimits (joint) -> min, max (degrees for a hinge).
void luaGetJointLimits(void*, TLuaStack& args, TLuaStack& results)
{
    const Joint* j = jointArg(args, 0);
    const float scale = j && j->type == Joint::TYPE_HINGE ? kDegrees : 1.0f;
    results.pushFloat(j ? j->limitMin * scale : 0.0f);
    results.pushFloat(j ? j->limitMax * scale : 0.0f);
}
// GetJointMovement (joint) -> a connected slider's offset or a connected hinge's angle in degrees.
void luaGetJointMovement(void*, TLuaStack& args, TLuaStack& results)
{
    const Joint* j = jointArg(args, 0);
    float value = 0.0f;
    if (j && j->connected && j->type == Joint::TYPE_PRISMATIC)
        value = j->getOffset();
    else if (j && j->connected && j->type == Joint::TYPE_HINGE)
        value = j->getAngle() * kDegrees;
    results.pushFloat(value);
}
// GetJointedBodies (body) -> the dynamic bodies it hangs together with (planks and wires not
// followed), itself included; empty for a bad handle or a static body.
void luaGetJointedBodies(void*, TLuaStack& args, TLuaStack& results)
{
    TArray<int32_t> handles;
    Body* body = scriptBody(args.getInt(0));
    Scene* scene = gameScene();
    if (body && body->dynamic && scene) {
        TArray<Body*> bodies;
        scene->physics()->getJointedBodies(body, bodies, false);
        for (const Body* b : bodies)
            handles.push(b->handle);
    }
    pushHandleTable(results, handles);
}
// IsBodyJointedToStatic (body) -> a joint path leads to a static body (or it is static).
void luaIsBodyJointedToStatic(void*, TLuaStack& args, TLuaStack& results)
{
    Body* body = scriptBody(args.getInt(0));
    Scene* scene = gameScene();
    results.pushBool(body && scene && scene->physics()->isJointedToStatic(body));
}
// DetachJointFromShape (joint, shape).
void luaDetachJointFromShape(void*, TLuaStack& args, TLuaStack&)
{
    Joint* j = jointArg(args, 0);
    Shape* s = scriptShape(args.getInt(1));
    if (j && s && (s == j->shapeA || s == j->shapeB))
        j->detach(s);
}
// The fastest a motor may drive its joint: m/s for a slider, rad/s for the rest.
float motorSpeedLimit(const Joint& j)
{
    return j.type == Joint::TYPE_PRISMATIC ? Physics::kMaxBodySpeed : Physics::kMaxBodySpin;
}

// SetJointMotor (joint, velocity, strength = FLT_MAX): a velocity motor, any target cleared.
void luaSetJointMotor(void* owner, TLuaStack& args, TLuaStack&)
{
    Joint* j = jointArg(args, 0);
    Scene* scene = gameScene();
    if (!j || !j->connected || !scene)
        return;
    float velocity = 0.0f, strength = 0.0f;
    // NaN would reach the solver's rows; a motor of NaN is no setting at all. A speed no body
    // can move at is cut to the world's limit.
    if (!scriptBodyRate(hostOf(owner), "SetJointMotor", args.getFloat(1), motorSpeedLimit(*j), velocity) ||
        !boundArg(hostOf(owner), "SetJointMotor", args, 2, FLT_MAX, strength))
        return;
    j->motorVelocity = velocity;
    j->motorStrength = strength;
    j->motorTarget = FLT_MAX;
    j->wakeMotorBodies(*scene->physics());
}
// SetJointMotorTarget (joint, target, max velocity = FLT_MAX, strength = FLT_MAX): degrees
// for a hinge, metres for a slider; the bodies wake only when the joint is away from it. A
// target that is not finite is refused, one past the world's bounds cut to them; the default
// (no bound) and any larger bound on the speed are the world's speed limit.
void luaSetJointMotorTarget(void* owner, TLuaStack& args, TLuaStack&)
{
    Joint* j = jointArg(args, 0);
    Scene* scene = gameScene();
    if (!j || !j->connected || !scene)
        return;
    ScriptCore& host = hostOf(owner);
    const char* native = "SetJointMotorTarget";
    float target = 0.0f, velocity = 0.0f, strength = 0.0f;
    if (!scriptBodyRate(host, native, args.getFloat(1), Physics::kMaxBodyCoordinate, target) ||
        !boundArg(host, native, args, 2, motorSpeedLimit(*j), velocity) ||
        !boundArg(host, native, args, 3, FLT_MAX, strength))
        return;
    bool wake = false;
    if (j->type == Joint::TYPE_PRISMATIC) {
        wake = fabsf(j->getOffset() - target) > 0.1f;
    } else if (j->type == Joint::TYPE_HINGE) {
        target *= kRadians;
        wake = fabsf(j->getAngle() - target) > 0.01f;
    } else {
        target = 0.0f;
    }
    if (wake)
        j->wakeMotorBodies(*scene->physics());
    j->motorTarget = target;
    j->motorVelocity = velocity;
    j->motorStrength = strength;
}

// ---- Ropes ----------------------------------------------------------------------------------

const Rope* ropeOf(const Joint* j)
{
    return j && j->type == Joint::TYPE_ROPE ? j->rope : nullptr;
}
// BreakRope (rope, point).
void luaBreakRope(void*, TLuaStack& args, TLuaStack&)
{
    Joint* j = jointArg(args, 0);
    if (ropeOf(j))
        j->breakRopeAt(vecArg(args, 1));
}
// GetRopeNumberOfPoints (rope) -> count.
void luaGetRopeNumberOfPoints(void*, TLuaStack& args, TLuaStack& results)
{
    const Rope* r = ropeOf(jointArg(args, 0));
    results.pushInt(r ? r->count : 0);
}
// GetRopePointPosition (rope, index from 1) -> vector; nothing outside 1..count.
void luaGetRopePointPosition(void*, TLuaStack& args, TLuaStack& results)
{
    const Rope* r = ropeOf(jointArg(args, 0));
    const int32_t i = scriptIntArg(args, 1, -kScriptIndexLimit, kScriptIndexLimit);
    if (r && i >= 1 && i <= r->count)
        results.pushFloats(&r->points[i - 1].x, 3);
}
// GetRopeBounds (rope) -> min, max; nothing without a rope.
void luaGetRopeBounds(void*, TLuaStack& args, TLuaStack& results)
{
    const Rope* r = ropeOf(jointArg(args, 0));
    if (!r)
        return;
    results.pushFloats(&r->bounds.min.x, 3);
    results.pushFloats(&r->bounds.max.x, 3);
}
// SetRopeSlack (rope, slack): internal only; lays the rope out straight again between its
// ends. A rope with a free end keeps its shape. The slack is held to what a level's rope may
// have (±100 m).
void luaSetRopeSlack(void* owner, TLuaStack& args, TLuaStack&)
{
    static_cast<ScriptCore*>(owner)->requireInternal("SetRopeSlack");
    Joint* j = jointArg(args, 0);
    float slack = 0.0f;
    if (ropeOf(j) && scriptBodyRate(hostOf(owner), "SetRopeSlack", args.getFloat(1), 100.0f, slack))
        j->setRopeSlack(slack);
}

// ---- Script constraints ---------------------------------------------------------------------

// The body of a handle, or the world body for a bad one or another kind.
Body* constraintBody(const TLuaStack& args, int32_t i)
{
    if (Body* b = scriptBody(args.getInt(i)))
        return b;
    Scene* scene = gameScene();
    return scene ? static_cast<Body*>(scene->worldBody) : nullptr;
}

// The calling script's row list, with both bodies woken; null (nothing queued) when neither
// body is dynamic or the caller is no Script entity of the scene (a UI script: no step takes
// its rows, so they are not kept).
TArray<ScriptConstraintRow>* queueFor(void* owner, Body* a, Body* b, int32_t rows)
{
    Script* script = static_cast<ScriptCore*>(owner)->owner();
    if (!script || !a || !b || (!a->dynamic && !b->dynamic))
        return nullptr;
    if (script->constraintRows.count() + rows > Script::kMaxConstraintRows)
        return nullptr;
    a->wake();
    b->wake();
    return &script->constraintRows;
}

bool finite(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The largest push a row may force on its bodies: the one that gives the lightest of them (by
// mass for a linear row, by its least inertia for an angular one) `limit` in one push.
float forcingBound(const ScriptConstraintRow& r, float limit)
{
    float most = 0.0f; // the largest inverse mass or inertia
    for (const Body* b : {r.bodyA, r.bodyB}) {
        if (!b || !b->dynamic)
            continue;
        const TVec3& i = b->invInertia;
        most = fmaxf(most, r.kind == ScriptConstraintRow::kLinear ? b->invMass : fmaxf(i.x, fmaxf(i.y, i.z)));
    }
    return most > 0.0f ? limit / most : FLT_MAX;
}

// A row with a number that is not finite would carry NaN into every body of its island: such a
// row is refused (impulse bounds may be infinite; NaN bounds are not). A target rate past what a
// body can move at is cut to it: the solver would reach it in one step with no bound on the
// impulse, and the body would leave the world.
void pushRow(ScriptCore& host, const char* native, TArray<ScriptConstraintRow>& rows, ScriptConstraintRow r)
{
    if (!finite(r.pointA) || !finite(r.pointB) || !finite(r.axis) || std::isnan(r.minImpulse) ||
        std::isnan(r.maxImpulse)) {
        TVec3 unused;
        scriptBodyVector(host, native, TVec3(NAN, NAN, NAN), 0.0f, unused);
        return;
    }
    const float limit = r.kind == ScriptConstraintRow::kLinear ? Physics::kMaxBodySpeed : Physics::kMaxBodySpin;
    if (!scriptBodyRate(host, native, r.target, limit, r.target))
        return;
    // A bound on the wrong side of 0 pushes however the bodies move: held to the push that
    // gives the lighter body the world's limit in one step.
    const float most = forcingBound(r, limit);
    if (r.minImpulse > most)
        scriptBodyNumber(host, native, r.minImpulse, -FLT_MAX, most, r.minImpulse);
    if (r.maxImpulse < -most)
        scriptBodyNumber(host, native, r.maxImpulse, -most, FLT_MAX, r.maxImpulse);
    rows.push(r);
}

// In double: the length of a huge but finite vector is past the float's range, and its
// direction is still a direction.
TVec3 negatedUnit(const TVec3& d)
{
    const double l = sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    return l > 0.0 && std::isfinite(l) ? TVec3(float(-d.x / l), float(-d.y / l), float(-d.z / l))
                                       : TVec3(0.0f, 0.0f, -1.0f);
}

ScriptConstraintRow linearRow(Body* a, Body* b, const TVec3& pA, const TVec3& pB, const TVec3& axis, float target,
                              float lo, float hi)
{
    ScriptConstraintRow r;
    r.kind = ScriptConstraintRow::kLinear;
    r.bodyA = a;
    r.bodyB = b;
    r.pointA = a->transform.inverseTransformPoint(pA);
    r.pointB = b->transform.inverseTransformPoint(pB);
    r.axis = axis;
    r.target = target;
    r.minImpulse = lo;
    r.maxImpulse = hi;
    return r;
}

ScriptConstraintRow angularRow(Body* a, Body* b, const TVec3& axis, float target, float lo, float hi)
{
    ScriptConstraintRow r;
    r.kind = ScriptConstraintRow::kAngular;
    r.bodyA = a;
    r.bodyB = b;
    r.axis = axis;
    r.target = target;
    r.minImpulse = lo;
    r.maxImpulse = hi;
    return r;
}

// ConstrainVelocity (body A, body B, point, direction, velocity, min = -FLT_MAX, max = FLT_MAX).
void luaConstrainVelocity(void* owner, TLuaStack& args, TLuaStack&)
{
    Body* a = constraintBody(args, 0);
    Body* b = constraintBody(args, 1);
    ScriptCore& host = hostOf(owner);
    TVec3 point, direction;
    if (!scriptBodyPoint(host, "ConstrainVelocity", vecArg(args, 2), point) ||
        !scriptBodyVector(host, "ConstrainVelocity", vecArg(args, 3), FLT_MAX, direction))
        return;
    if (TArray<ScriptConstraintRow>* rows = queueFor(owner, a, b, 1)) {
        pushRow(host, "ConstrainVelocity", *rows,
                linearRow(a, b, point, point, negatedUnit(direction), args.getFloat(4), numberOr(args, 5, -FLT_MAX),
                          numberOr(args, 6, FLT_MAX)));
    }
}
// ConstrainAngularVelocity (body A, body B, direction, velocity, min = -FLT_MAX, max = FLT_MAX).
void luaConstrainAngularVelocity(void* owner, TLuaStack& args, TLuaStack&)
{
    TVec3 direction;
    if (scriptBodyVector(hostOf(owner), "ConstrainAngularVelocity", vecArg(args, 2), FLT_MAX, direction))
        queueScriptAngularVelocityRow(hostOf(owner), scriptBody(args.getInt(0)), scriptBody(args.getInt(1)), direction,
                                      args.getFloat(3), numberOr(args, 4, -FLT_MAX), numberOr(args, 5, FLT_MAX));
}
// ConstrainPosition (body A, body B, point A, point B, max velocity, max impulse): pulls the
// two points together, one row per world axis. Points past the world's bounds are cut to them.
void luaConstrainPosition(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    const char* native = "ConstrainPosition";
    TVec3 pointA, pointB;
    float speed = 0.0f, impulse = 0.0f;
    if (scriptBodyPoint(host, native, vecArg(args, 2), pointA) && scriptBodyPoint(host, native, vecArg(args, 3), pointB) &&
        boundArg(host, native, args, 4, Physics::kMaxBodySpeed, speed) &&
        boundArg(host, native, args, 5, FLT_MAX, impulse))
        queueScriptPositionRows(host, scriptBody(args.getInt(0)), scriptBody(args.getInt(1)), pointA, pointB, speed,
                                impulse);
}
// ConstrainOrientation (body A, body B, rotation A, rotation B, max angular velocity, max
// angular impulse): turns the two rotations toward each other.
void luaConstrainOrientation(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    const char* native = "ConstrainOrientation";
    float qa[4], qb[4];
    args.getFloats(2, qa, 4);
    args.getFloats(3, qb, 4);
    TQuat ra, rb;
    float speed = 0.0f, impulse = 0.0f;
    if (scriptBodyRotation(host, native, TQuat(qa[0], qa[1], qa[2], qa[3]), ra) &&
        scriptBodyRotation(host, native, TQuat(qb[0], qb[1], qb[2], qb[3]), rb) &&
        boundArg(host, native, args, 4, Physics::kMaxBodySpin, speed) &&
        boundArg(host, native, args, 5, FLT_MAX, impulse))
        queueScriptOrientationRows(host, scriptBody(args.getInt(0)), scriptBody(args.getInt(1)), ra, rb, speed,
                                   impulse);
}

} // namespace

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetJointType, "GetJointType",
                "joint -> \"ball\", \"hinge\", \"prismatic\" or \"rope\"");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsJointBroken, "IsJointBroken", "joint -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetJointShapes, "GetJointShapes", "joint -> table");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetJointOtherShape, "GetJointOtherShape", "joint, shape -> handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeJoints, "GetShapeJoints", "shape -> table of joint handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetJointLimits, "GetJointLimits", "joint -> min, max (numbers)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetJointMovement, "GetJointMovement", "joint -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetJointedBodies, "GetJointedBodies", "body -> table of body handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsBodyJointedToStatic, "IsBodyJointedToStatic", "body -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDetachJointFromShape, "DetachJointFromShape", "joint, shape -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetJointMotor, "SetJointMotor",
                "joint, velocity (number), strength (number; 3.4028235e38 when fewer than 3 arguments) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetJointMotorTarget, "SetJointMotorTarget",
                "joint, target (number; degrees for a hinge, metres for a prismatic joint), max velocity (number; "
                "3.4028235e38 when fewer than 3 arguments), strength (number; 3.4028235e38 when fewer than 4 "
                "arguments) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaBreakRope, "BreakRope", "rope joint, point (vector) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetRopeNumberOfPoints, "GetRopeNumberOfPoints", "rope joint -> integer");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetRopePointPosition, "GetRopePointPosition",
                "rope joint, index (integer, 1-based) -> vector");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetRopeBounds, "GetRopeBounds", "rope joint -> min (vector), max (vector)");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaSetRopeSlack, "SetRopeSlack", "rope joint, slack (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaConstrainVelocity, "ConstrainVelocity",
                "body A, body B, point (vector), direction (vector), relative velocity (number), min impulse "
                "(-3.4028235e38 when fewer than 6 arguments), max impulse (3.4028235e38 when fewer than 7 arguments) "
                "-> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaConstrainAngularVelocity, "ConstrainAngularVelocity",
                "body A, body B, direction (vector), relative angular velocity (number), min impulse (-3.4028235e38 "
                "when fewer than 5 arguments), max impulse (3.4028235e38 when fewer than 6 arguments) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaConstrainPosition, "ConstrainPosition",
                "body A, body B, point A (vector), point B (vector), max velocity (3.4028235e38 when fewer than 5 "
                "arguments), max impulse (3.4028235e38 when fewer than 6 arguments) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaConstrainOrientation, "ConstrainOrientation",
                "body A, body B, rotation A (quaternion), rotation B (quaternion), max angular velocity (3.4028235e38 "
                "when fewer than 5 arguments), max angular impulse (3.4028235e38 when fewer than 6 arguments) -> none");

// ---- Rows for other natives -----------------------------------------------------------------------

namespace {

// The body, or the world body for none.
Body* bodyOrWorld(Body* body)
{
    if (body)
        return body;
    Scene* scene = gameScene();
    return scene ? static_cast<Body*>(scene->worldBody) : nullptr;
}

const TVec3 kWorldAxes[3] = {TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(0, 0, 1)};

} // namespace

void queueScriptAngularVelocityRow(ScriptCore& host, Body* a, Body* b, const TVec3& direction, float target,
                                   float minImpulse, float maxImpulse)
{
    a = bodyOrWorld(a);
    b = bodyOrWorld(b);
    if (TArray<ScriptConstraintRow>* rows = queueFor(&host, a, b, 1))
        pushRow(host, "ConstrainAngularVelocity", *rows,
                angularRow(a, b, negatedUnit(direction), target, minImpulse, maxImpulse));
}

void queueScriptPositionRows(ScriptCore& host, Body* a, Body* b, const TVec3& pA, const TVec3& pB, float speed,
                             float impulse)
{
    a = bodyOrWorld(a);
    b = bodyOrWorld(b);
    TArray<ScriptConstraintRow>* rows = queueFor(&host, a, b, 3);
    if (!rows)
        return;
    // Unbounded by default: the world's speed limit bounds the pull of points far apart.
    speed = fminf(speed, Physics::kMaxBodySpeed);
    for (const TVec3& e : kWorldAxes)
        pushRow(host, "ConstrainPosition", *rows,
                linearRow(a, b, pA, pB, e, clampf(-(pB - pA).dot(e) / kFixedStep * 0.5f, -speed, speed), -impulse,
                          impulse));
}

void queueScriptOrientationRows(ScriptCore& host, Body* a, Body* b, const TQuat& ra, const TQuat& rb, float speed,
                                float impulse)
{
    a = bodyOrWorld(a);
    b = bodyOrWorld(b);
    TArray<ScriptConstraintRow>* rows = queueFor(&host, a, b, 3);
    if (!rows)
        return;
    TQuat d = ra.conjugate() * rb;
    if (d.w < 0.0f)
        d = -d;
    TVec3 axis;
    float angle = 0.0f;
    d.toAxisAngle(axis, angle);
    const TVec3 v = axis * angle;
    speed = fminf(speed, Physics::kMaxBodySpin);
    for (const TVec3& e : kWorldAxes)
        pushRow(host, "ConstrainOrientation", *rows,
                angularRow(a, b, e, clampf(-v.dot(e) / kFixedStep * 0.5f, -speed, speed), -impulse, impulse));
}

void linkJointNatives() {}
