// Game natives of the built-in robot scripts. A robot is a set of bodies held together by joints
// and steered by constraint rows rather than animation; these natives do its precise or heavy
// steps: sampling the ground and obstacles with rays and sphere casts that see past the robot's
// own bodies, placing feet, holding the body upright or getting it up, aiming the head, reading
// body parameters, and wearing out and removing the robot's own joints. All are internal only.
//
// Numbers, vectors and transforms are checked (wrong types and NaN are script errors); bad body
// handles give each native's default. The query natives reset the script's filter after their
// casts, so a filter set up before the call does not carry over.
#include <cfloat>
#include <cmath>

#include "script/script_arg_checks.h"
#include "script/script_constraint_rows.h"
#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/base/trandom.h"
#include "tlib/script/tluastack.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"

namespace {

// A tag value that wears past this gives the joint way.
constexpr float kJointWearLimit = 10.0f;

// q / √(|q|² + 2⁻²³): a unit rotation, and the identity's neighbourhood for a zero one.
TQuat normalised(const TQuat& q)
{
    const float s = 1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w + 1.0f / 8388608.0f);
    return TQuat(q.x * s, q.y * s, q.z * s, q.w * s);
}

// A transform {pos, rot} of finite numbers, its rotation normalised; identity when left out.
TTransform transformArg(const ScriptArgs& a, int32_t i)
{
    if (!a.given(i))
        return TTransform();
    if (!a.args.isTable(i))
        a.fail(i, "a transform");
    TTransform t;
    a.args.getFieldFloats(i, "pos", &t.pos.x, 3);
    a.args.getFieldFloats(i, "rot", &t.rot.x, 4);
    const float values[7] = {t.pos.x, t.pos.y, t.pos.z, t.rot.x, t.rot.y, t.rot.z, t.rot.w};
    for (float v : values)
        if (!std::isfinite(v))
            a.fail(i, "a transform of finite numbers");
    t.rot = normalised(t.rot);
    return t;
}

Body* bodyArg(const ScriptArgs& a, int32_t i)
{
    return scriptBody(a.handle(i));
}

TVec3 unitOr(const TVec3& v, const TVec3& fallback)
{
    const float l = v.length();
    return l > 0.0f && std::isfinite(l) ? v / l : fallback;
}

// The filter of the robot's casts: physical and large shapes, through transparent voxels, never
// the robot itself.
void robotCastFilter(ScriptCore& host)
{
    rejectOwnBodies(host);
    host.mFilter.mRequire = SHAPE_QUERY_PHYSICAL | SHAPE_QUERY_LARGE;
    host.mFilter.mRejectTransparent = 0;
}

void resetFilter(ScriptCore& host)
{
    host.mFilter = Filter();
}

float massOf(const Body* body)
{
    return body->invMass > 0.0f ? 1.0f / body->invMass : 3.4028235e38f;
}

// ---- Bodies ---------------------------------------------------------------------------------------

// RobotRejectAllBodiesCPP (): the script's next query sees past every body the robot owns.
void luaRobotRejectAllBodies(void* owner, TLuaStack&, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotRejectAllBodiesCPP");
    rejectOwnBodies(host);
}

// RobotGetTransformAndAxesCPP (body) -> transform, x axis, y axis, z axis.
void luaRobotGetTransformAndAxes(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotGetTransformAndAxesCPP");
    const Body* body = bodyArg(ScriptArgs{host, args, "RobotGetTransformAndAxesCPP"}, 0);
    const TTransform t = body ? body->transform : TTransform();
    pushScriptTransform(results, t);
    pushScriptVec(results, t.rotateVector(kAxisX));
    pushScriptVec(results, t.rotateVector(kAxisY));
    pushScriptVec(results, t.rotateVector(kAxisZ));
}

// RobotGetBodyParametersCPP (body, foot distance) -> the robot's mass, the body's centre of mass,
// the point the foot distance below the body.
void luaRobotGetBodyParameters(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotGetBodyParametersCPP");
    const ScriptArgs a{host, args, "RobotGetBodyParametersCPP"};
    const Body* body = bodyArg(a, 0);
    const float foot = a.number(1, 0.0f);
    float mass = 0.0f;
    for (int32_t handle : host.mEntities)
        if (const Body* b = scriptBody(handle); b && b->dynamic && b->invMass > 0.0f)
            mass += 1.0f / b->invMass;
    results.pushFloat(mass);
    pushScriptVec(results, body ? body->transform.transformPoint(body->localCenterOfMass) : TVec3());
    pushScriptVec(results, body ? body->transform.transformPoint(TVec3(0.0f, -foot, 0.0f)) : TVec3());
}

// RobotSetBodyCollisionFilterCPP (tag, layer, mask): every shape of the robot's bodies that carry
// the tag gets the collision layer and mask (low 8 bits each).
void luaRobotSetBodyCollisionFilter(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotSetBodyCollisionFilterCPP");
    const ScriptArgs a{host, args, "RobotSetBodyCollisionFilterCPP"};
    const TString tag = a.textOr(0, TString());
    const uint8_t layer = uint8_t(uint32_t(scriptInt(a.number(1, 0.0f), INT32_MIN, INT32_MAX)) & 0xff);
    const uint8_t mask = uint8_t(uint32_t(scriptInt(a.number(2, 0.0f), INT32_MIN, INT32_MAX)) & 0xff);
    TArray<Shape*> shapes;
    for (int32_t handle : host.mEntities) {
        const Body* body = scriptBody(handle);
        if (!body || !body->hasTag(tag))
            continue;
        shapes.clear();
        body->getShapes(shapes);
        for (Shape* shape : shapes) {
            shape->collisionLayer = layer;
            shape->collisionMask = mask;
        }
    }
}

// RobotRemoveTaggedJointsCPP (increment, tag, ...): the tags work as wear counters on the joints
// of the robot's shapes; each named tag a joint carries grows by the increment, and past 10 the
// joint gives way (a rope lets go of the shape, any other joint is removed).
void luaRobotRemoveTaggedJoints(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotRemoveTaggedJointsCPP");
    const ScriptArgs a{host, args, "RobotRemoveTaggedJointsCPP"};
    const float increment = a.number(0, 0.0f);
    TArray<TString> tags;
    for (int32_t i = 1; i < args.count; i++)
        tags.push(a.text(i));
    Scene* scene = gameScene();
    if (!scene || tags.count() == 0)
        return;
    TArray<Joint*> joints;
    TString value;
    for (int32_t handle : host.mEntities) {
        Shape* shape = scriptShape(handle);
        if (!shape)
            continue;
        joints.clear();
        scene->physics()->getShapeJoints(shape, joints);
        for (Joint* joint : joints) {
            for (const TString& tag : tags) {
                if (!joint->hasTag(tag))
                    continue;
                joint->getTagValue(value, tag);
                const float worn = value.toFloat();
                const float h = (std::isfinite(worn) ? worn : 0.0f) + increment;
                if (h > kJointWearLimit) {
                    if (joint->type == Joint::TYPE_ROPE)
                        joint->detach(shape);
                    else
                        deleteEntityForScript(joint);
                    break;
                }
                joint->setTag(tag, TString::fromFloat(h, 5));
            }
        }
    }
}

// ---- Sensing --------------------------------------------------------------------------------------

// RobotSensorGetBlockedCPP (sensor transform, range) -> three blockages 0..1 ahead-left,
// ahead and ahead-right, each from a slightly jittered ray; a ray that meets nothing reads 0.
void luaRobotSensorGetBlocked(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotSensorGetBlockedCPP");
    const ScriptArgs a{host, args, "RobotSensorGetBlockedCPP"};
    const TTransform t = transformArg(a, 0);
    const float range = a.number(1, 0.0f);
    const TVec3 origin = t.transformPoint(TVec3(0.0f, 0.8f, 0.0f));
    robotCastFilter(host);
    const Scene* scene = gameScene();
    const float sideways[3] = {0.0f, -0.5f, 0.5f};
    for (float side : sideways) {
        const float rx = randomFloat(-100.0f, 100.0f);
        const float ry = randomFloat(-100.0f, 100.0f);
        const float rz = randomFloat(-100.0f, 100.0f);
        const TVec3 r = unitOr(TVec3(rx, ry, rz), kAxisZ);
        const TVec3 direction = unitOr(TVec3(0.3f * r.x + side, 0.3f * r.y, 0.3f * r.z - 1.0f), -kAxisZ);
        float distance = 0.0f;
        const bool hit = scene && range > 0.0f &&
                         scene->raycast(origin, direction, range, host.mFilter, &distance, nullptr, nullptr, nullptr,
                                        nullptr);
        results.pushFloat(hit ? 1.0f - distance / range : 0.0f);
    }
    resetFilter(host);
}

// RobotProcessSamplesCPP (transform, spread, distance 1, distance 2, direction) -> hit, shape,
// normal sum, distance sum, sample distance: four sphere casts from around the transform.
void luaRobotProcessSamples(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotProcessSamplesCPP");
    const ScriptArgs a{host, args, "RobotProcessSamplesCPP"};
    const TTransform t = transformArg(a, 0);
    const float spread = a.number(1, 0.0f);
    const float v = a.number(2, 0.0f) + a.number(3, 0.0f);
    const TVec3 direction = unitOr(a.vector(4, TVec3()), -kAxisY);
    robotCastFilter(host);
    const Scene* scene = gameScene();
    const TVec3 samples[4] = {TVec3(-spread, 0, 0), TVec3(spread, 0, 0), TVec3(0, 0, spread), TVec3(0, 0, -spread)};
    bool anyHit = false;
    Shape* chosen = nullptr;
    TVec3 normalSum;
    float distanceSum = 0.0f;
    for (const TVec3& sample : samples) {
        float t0 = 0.0f;
        TVec3 normal;
        Shape* shape = nullptr;
        const bool hit = scene && v > 0.0f &&
                         scene->sphereCast(0.1f, t.transformPoint(sample), direction, v, host.mFilter, &t0, nullptr,
                                           &normal, &shape, nullptr, nullptr);
        if (!hit) {
            distanceSum += v;
            continue;
        }
        anyHit = true;
        distanceSum += t0 + 0.1f;
        normalSum += t0 == 0.0f ? kAxisY : normal;
        const Body* body = shape ? shape->getBody() : nullptr;
        const Body* chosenBody = chosen ? chosen->getBody() : nullptr;
        const bool dynamic = body && body->dynamic;
        if (!chosen || dynamic)
            chosen = shape;
        else if (body && chosenBody && chosenBody->dynamic && massOf(body) > massOf(chosenBody))
            chosen = shape;
    }
    resetFilter(host);
    results.pushBool(anyHit);
    results.pushInt(chosen ? chosen->handle : 0);
    pushScriptVec(results, normalSum);
    results.pushFloat(distanceSum);
    results.pushFloat(v);
}

// RobotFootStepCPP (body transform, velocity, lead, ray offset, ray direction, ray length, rest
// transform, stride, offset) -> foot transform: where the next step lands, on the ground the
// ray finds ahead, else at the rest place.
void luaRobotFootStep(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotFootStepCPP");
    const ScriptArgs a{host, args, "RobotFootStepCPP"};
    const TTransform t = transformArg(a, 0);
    const TVec3 velocity = a.vector(1, TVec3());
    const float lead = a.number(2, 0.0f);
    const TVec3 rayOffset = a.vector(3, TVec3());
    const TVec3 rayDirection = a.vector(4, TVec3());
    const float length = a.number(5, 0.0f);
    const TTransform rest = transformArg(a, 6);
    const float stride = a.number(7, 0.0f);
    const TVec3 offset = a.vector(8, TVec3());

    const TVec3 q = t.pos + (velocity * (0.5f * lead) + offset * 0.5f) * (1.5f * stride);
    const TVec3 origin = q + t.rotateVector(rayOffset);
    const TVec3 direction = unitOr(t.rotateVector(rayDirection), -kAxisY);
    robotCastFilter(host);
    TTransform foot(t.transformPoint(rest.pos), t.rot * rest.rot);
    float distance = 0.0f;
    if (const Scene* scene = gameScene(); scene && length > 0.0f &&
        scene->raycast(origin, direction, length, host.mFilter, &distance, nullptr, nullptr, nullptr, nullptr))
        foot.pos = origin + direction * distance;
    resetFilter(host);
    pushScriptTransform(results, foot);
}

// ---- Steering -------------------------------------------------------------------------------------

// RobotSetFootConstraintsCPP (foot, other, target, max impulse, max angular impulse): pulls the
// foot body to the target place and turn (a bad other body is the world).
void luaRobotSetFootConstraints(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotSetFootConstraintsCPP");
    const ScriptArgs a{host, args, "RobotSetFootConstraintsCPP"};
    Body* foot = bodyArg(a, 0);
    Body* other = bodyArg(a, 1);
    const TTransform target = transformArg(a, 2);
    const float impulse = a.number(3, 0.0f);
    const float angularImpulse = a.number(4, 0.0f);
    TVec3 place;
    if (!foot || !scriptBodyPoint(host, "RobotSetFootConstraintsCPP", target.pos, place))
        return;
    queueScriptPositionRows(host, foot, other, foot->transform.pos, place, 8.0f, impulse);
    queueScriptOrientationRows(host, foot, other, foot->transform.rot, target.rot, 16.0f, angularImpulse);
}

// RobotAimUpdateCPP (head, base, target, distance, check): turns the head to the target when it
// is close or already roughly faced, else brings it back in line with the base.
void luaRobotAimUpdate(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotAimUpdateCPP");
    const ScriptArgs a{host, args, "RobotAimUpdateCPP"};
    Body* head = bodyArg(a, 0);
    Body* base = bodyArg(a, 1);
    const TVec3 target = a.vector(2, TVec3());
    const float distance = a.number(3, 0.0f);
    const bool check = a.boolean(4, false);
    if (!head || !base)
        return;
    const TVec3 dir = unitOr(target - base->transform.pos, kAxisZ);
    const TVec3 forward = head->transform.rotateVector(-kAxisZ);
    if ((check && forward.dot(dir) > 0.5f) || distance < 4.0f) {
        TTransform look(base->transform.pos, TQuat());
        look.lookAt(target);
        queueScriptOrientationRows(host, base, head, base->transform.rot, look.rot, 2.0f, 20.0f);
        return;
    }
    const float alpha = std::acos(clampf(base->transform.rotateVector(-kAxisZ).dot(forward), -1.0f, 1.0f));
    queueScriptOrientationRows(host, head, base, head->transform.rot, base->transform.rot, 2.0f,
                               3.0f + 10.0f * std::fmin(alpha, 1.0f));
}

// One angular velocity row per world axis (x, z, then y) turning `up` towards the world's up,
// at most 2 rad/s, each within ±limit(|s|).
template <typename Limit>
void uprightRows(ScriptCore& host, Body* a, Body* b, const TVec3& up, Limit limit)
{
    const TVec3 w(-up.z, 0.0f, up.x);
    const TVec3 axes[3] = {kAxisX, kAxisZ, kAxisY};
    for (const TVec3& axis : axes) {
        const float s = w.dot(axis);
        const float m = limit(std::fabs(s));
        queueScriptAngularVelocityRow(host, a, b, axis, clampf(15.0f * s, -2.0f, 2.0f), -m, m);
    }
}

// RobotHoverUprightCPP (body A, body B, a, b, c, d, e, up): holds a hovering robot upright.
void luaRobotHoverUpright(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotHoverUprightCPP");
    const ScriptArgs x{host, args, "RobotHoverUprightCPP"};
    Body* bodyA = bodyArg(x, 0);
    Body* bodyB = bodyArg(x, 1);
    const float a = x.number(2, 0.0f), b = x.number(3, 0.0f), c = x.number(4, 0.0f), d = x.number(5, 0.0f),
                e = x.number(6, 0.0f);
    const TVec3 up = x.vector(7, TVec3());
    uprightRows(host, bodyA, bodyB, up, [&](float s) { return (clampf(s * c, -d, d) + e * d) * a * b; });
}

// RobotHoverGetUpCPP (body A, body B, a, b, c, d, up): turns a fallen robot back up.
void luaRobotHoverGetUp(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("RobotHoverGetUpCPP");
    const ScriptArgs x{host, args, "RobotHoverGetUpCPP"};
    Body* bodyA = bodyArg(x, 0);
    Body* bodyB = bodyArg(x, 1);
    const float a = x.number(2, 0.0f), b = x.number(3, 0.0f), c = x.number(4, 0.0f), d = x.number(5, 0.0f);
    const TVec3 up = x.vector(6, TVec3());
    uprightRows(host, bodyA, bodyB, up, [&](float s) { return (clampf(s * b, -c, c) + d * c) * a; });
}

SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotRejectAllBodies, "RobotRejectAllBodiesCPP", "none -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotGetTransformAndAxes, "RobotGetTransformAndAxesCPP",
                "body -> transform, x axis, y axis, z axis (vectors)");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotGetBodyParameters, "RobotGetBodyParametersCPP",
                "body, foot distance (number) -> mass (number), centre of mass (vector), foot point (vector)");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotSetBodyCollisionFilter, "RobotSetBodyCollisionFilterCPP",
                "tag (text), layer (integer), mask (integer) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotRemoveTaggedJoints, "RobotRemoveTaggedJointsCPP",
                "increment (number), tag 1, tag 2, ... (texts) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotSensorGetBlocked, "RobotSensorGetBlockedCPP",
                "sensor transform, range (number) -> three numbers");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotProcessSamples, "RobotProcessSamplesCPP",
                "transform, spread, distance 1, distance 2 (numbers), direction (vector) -> hit (boolean), shape "
                "(handle), normal sum (vector), distance sum (number), sample distance (number)");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotFootStep, "RobotFootStepCPP",
                "body transform T, velocity V, lead k, ray offset a, ray direction d, ray length L, rest transform F, "
                "stride B, offset W -> foot transform");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotSetFootConstraints, "RobotSetFootConstraintsCPP",
                "foot body, other body, target transform, max impulse, max angular impulse -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotAimUpdate, "RobotAimUpdateCPP",
                "head body, base body, target (vector), distance (number), check (boolean) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotHoverUpright, "RobotHoverUprightCPP",
                "body A, body B, a, b, c, d, e (numbers), up (vector) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaRobotHoverGetUp, "RobotHoverGetUpCPP",
                "body A, body B, a, b, c, d (numbers), up (vector) -> none");

}  // namespace

void linkRobotNatives() {}
