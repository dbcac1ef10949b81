// Game natives that read and drive the scene's rigid bodies: transforms, velocities, impulses,
// mass, activity, bounds and closest points, and the body's shapes. A bad handle (or one of
// another kind, which is also logged) gives each native's default answer.
#include <cfloat>
#include <cmath>

#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/script.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"

namespace {

Body* bodyArg(void* owner, const char* native, const TLuaStack& args, int32_t i = 0)
{
    return scriptBodyArg(hostOf(owner), native, args, i);
}

// GetBodyTransform (handle) -> transform; identity for a bad handle.
void luaGetBodyTransform(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Body* body = bodyArg(owner, "GetBodyTransform", args);
    pushScriptTransform(results, body ? body->transform : TTransform());
}

// SetBodyTransform (handle, transform): the player lets go of it first, and a sleeping dynamic
// body wakes where it lands. A place that is not finite is refused, one past the world's
// bounds clamped to them (scriptBodyPlacementArg).
void luaSetBodyTransform(void* owner, TLuaStack& args, TLuaStack&)
{
    TTransform t;
    if (Body* body = bodyArg(owner, "SetBodyTransform", args))
        if (scriptBodyPlacementArg(hostOf(owner), "SetBodyTransform", args, 1, t))
            setScriptBodyTransform(body, t);
}

void luaGetBodyVelocity(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Body* body = bodyArg(owner, "GetBodyVelocity", args);
    pushScriptVec(results, body ? body->velocity : TVec3());
}

// SetBodyVelocity (handle, vector): a speed past the world's limit is cut to it, one that is
// not finite refused.
void luaSetBodyVelocity(void* owner, TLuaStack& args, TLuaStack&)
{
    TVec3 v;
    if (Body* body = bodyArg(owner, "SetBodyVelocity", args)) {
        if (scriptBodyVector(hostOf(owner), "SetBodyVelocity", scriptVecArg(args, 1), Physics::kMaxBodySpeed, v)) {
            body->setVelocity(v);
            body->wake();
        }
    }
}

void luaGetBodyAngularVelocity(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Body* body = bodyArg(owner, "GetBodyAngularVelocity", args);
    pushScriptVec(results, body ? body->angularVelocity : TVec3());
}

void luaSetBodyAngularVelocity(void* owner, TLuaStack& args, TLuaStack&)
{
    TVec3 w;
    if (Body* body = bodyArg(owner, "SetBodyAngularVelocity", args)) {
        if (scriptBodyVector(hostOf(owner), "SetBodyAngularVelocity", scriptVecArg(args, 1), Physics::kMaxBodySpin,
                             w)) {
            body->setAngularVelocity(w);
            body->wake();
        }
    }
}

// GetBodyVelocityAtPos (handle, world point) -> vector.
void luaGetBodyVelocityAtPos(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Body* body = bodyArg(owner, "GetBodyVelocityAtPos", args);
    pushScriptVec(results, body ? body->getVelocityAtPoint(scriptVecArg(args, 1)) : TVec3());
}

// ApplyBodyImpulse (handle, world point, impulse): dynamic bodies only. A point or impulse
// that is not finite is refused; a point past the world's bounds is cut to them, and an impulse
// that alone would give the body more than the world's speed limit is cut to one that gives it
// that limit.
void luaApplyBodyImpulse(void* owner, TLuaStack& args, TLuaStack&)
{
    Body* body = bodyArg(owner, "ApplyBodyImpulse", args);
    if (!body || !body->dynamic || !(body->invMass > 0.0f))
        return;
    ScriptCore& host = hostOf(owner);
    const char* native = "ApplyBodyImpulse";
    const float mostImpulse = Physics::kMaxBodySpeed / body->invMass;
    TVec3 point, impulse;
    if (scriptBodyPoint(host, native, scriptVecArg(args, 1), point) &&
        scriptBodyVector(host, native, scriptVecArg(args, 2), std::isfinite(mostImpulse) ? mostImpulse : FLT_MAX,
                         impulse))
        body->applyImpulse(point, impulse, Physics::kMaxBodySpeed, true);
}

float massOf(const Body* body)
{
    return body && body->dynamic && body->invMass > 0.0f ? 1.0f / body->invMass : 0.0f;
}

void luaGetBodyMass(void* owner, TLuaStack& args, TLuaStack& results)
{
    results.pushFloat(massOf(bodyArg(owner, "GetBodyMass", args)));
}

void luaGetBodyCenterOfMass(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Body* body = bodyArg(owner, "GetBodyCenterOfMass", args);
    pushScriptVec(results, body ? body->localCenterOfMass : TVec3());
}

void luaIsBodyDynamic(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Body* body = bodyArg(owner, "IsBodyDynamic", args);
    results.pushBool(body && body->dynamic);
}

// SetBodyDynamic (handle, dynamic): a change recomputes the mass and wakes the body; the same
// value changes nothing (and wakes nothing).
void luaSetBodyDynamic(void* owner, TLuaStack& args, TLuaStack&)
{
    Body* body = bodyArg(owner, "SetBodyDynamic", args);
    const bool dynamic = args.getBool(1);
    if (!body || body->dynamic == dynamic)
        return;
    body->dynamic = dynamic;
    body->updateMass();
    if (body->dynamic)
        body->wake();
}

void luaIsBodyActive(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Body* body = bodyArg(owner, "IsBodyActive", args);
    results.pushBool(body && body->isAwake());
}

// SetBodyActive (handle, active): sleep, or wake with everything that touches it.
void luaSetBodyActive(void* owner, TLuaStack& args, TLuaStack&)
{
    Body* body = bodyArg(owner, "SetBodyActive", args);
    if (!body || !body->dynamic)
        return;
    if (!args.getBool(1)) {
        body->setInactive();
        return;
    }
    body->wake();
    if (Physics* physics = gameScene()->physics())
        physics->wakeTouchingBodies(body, true);
}

// GetBodyBounds (handle) -> min, max; the inverted empty box for a body without shapes.
void luaGetBodyBounds(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Body* body = bodyArg(owner, "GetBodyBounds", args);
    const TAabb box = body ? body->getWorldBounds() : TAabb();
    pushScriptVec(results, box.min);
    pushScriptVec(results, box.max);
}

// GetBodyClosestPoint (handle, point) -> hit, point, normal, shape; nothing for a bad handle.
void luaGetBodyClosestPoint(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Body* body = bodyArg(owner, "GetBodyClosestPoint", args);
    if (!body)
        return;
    TVec3 point, normal;
    Shape* shape = nullptr;
    const bool hit = body->getClosestPoint(scriptVecArg(args, 1), 1000.0f, &point, &normal, &shape);
    results.pushBool(hit);
    pushScriptVec(results, point);
    pushScriptVec(results, normal);
    results.pushInt(shape ? shape->handle : 0);
}

void luaGetBodyShapes(void* owner, TLuaStack& args, TLuaStack& results)
{
    TArray<Shape*> shapes;
    if (const Body* body = bodyArg(owner, "GetBodyShapes", args))
        body->getShapes(shapes);
    results.pushNewTable();
    for (int32_t i = 0; i < shapes.count(); i++)
        results.setIndexInt(i + 1, shapes[i]->handle);
}

void luaGetWorldBody(void*, TLuaStack&, TLuaStack& results)
{
    const Scene* scene = gameScene();
    results.pushInt(scene && scene->worldBody ? scene->worldBody->handle : 0);
}

void luaIsBodyBroken(void* owner, TLuaStack& args, TLuaStack& results)
{
    bool broken = false;
    if (const Body* body = bodyArg(owner, "IsBodyBroken", args)) {
        TArray<Shape*> shapes;
        body->getShapes(shapes);
        for (const Shape* shape : shapes)
            broken = broken || shape->broken;
    }
    results.pushBool(broken);
}

// IsBodyVisible (handle, max distance = 0, reject transparent = false) -> whether the camera
// sees any shape of the body nearer than the distance.
void luaIsBodyVisible(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Body* body = bodyArg(owner, "IsBodyVisible", args);
    const float maxDistance = args.getFloat(1);
    if (!body || !scriptHasCamera() || !(maxDistance > 0.0f)) {
        results.pushBool(false);
        return;
    }
    const TTransform camera = scriptCameraTransform();
    const TVec3 view = -camera.rotateVector(TVec3(0.0f, 0.0f, 1.0f));
    if (!((body->getWorldCenterOfMass() - camera.pos).length() < maxDistance)) {
        results.pushBool(false);
        return;
    }
    Filter filter;
    filter.mRejectTransparent = args.getBool(2) ? 1 : 0;
    TArray<Shape*> shapes;
    body->getShapes(shapes);
    float distance = 0.0f;
    for (const Shape* shape : shapes)
        if (shape->isVisibleFrom(camera.pos, view, maxDistance, &distance, filter)) {
            results.pushBool(true);
            return;
        }
    results.pushBool(false);
}

// ---- Hits -----------------------------------------------------------------------------------------
// The game's own scripts watch bodies for one physics step at a time and read the contacts it
// recorded: each record is the other body, the strength, the point, the normal and the two
// bodies' velocities.

// WatchBodyHit (body): the next physics step records the body's new contacts.
void luaWatchBodyHit(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    host.requireInternal("WatchBodyHit");
    Script* script = host.owner();
    Body* body = bodyArg(owner, "WatchBodyHit", args);
    if (!script || !body)
        return;
    if (script->watchedBodies.count() >= Script::kMaxWatchedBodies) {
        host.warnOnce("WatchBodyHit: more than 1024 bodies watched in one step; the rest are left out");
        return;
    }
    script->watchedBodies.push(body->handle);
}

void luaIsBodyHitted(void* owner, TLuaStack& args, TLuaStack& results)
{
    hostOf(owner).requireInternal("IsBodyHitted");
    const Body* body = bodyArg(owner, "IsBodyHitted", args);
    results.pushBool(body && body->solverCache.count() > 0);
}

void luaGetBodyHitsCount(void* owner, TLuaStack& args, TLuaStack& results)
{
    hostOf(owner).requireInternal("GetBodyHitsCount");
    const Body* body = bodyArg(owner, "GetBodyHitsCount", args);
    results.pushInt(body ? body->solverCache.count() : 0);
}

// GetBodyHit (body, index from 0) -> other body, strength, point, normal, own velocity, other
// velocity; nothing for an index outside the records.
void luaGetBodyHit(void* owner, TLuaStack& args, TLuaStack& results)
{
    hostOf(owner).requireInternal("GetBodyHit");
    const Body* body = bodyArg(owner, "GetBodyHit", args);
    if (!body)
        return;
    const int32_t index = scriptIntArg(args, 1, -1, kScriptIndexLimit);
    if (index < 0 || index >= body->solverCache.count())
        return;
    const BodyHit& hit = body->solverCache[index];
    results.pushInt(hit.otherHandle);
    results.pushFloat(hit.strength);
    pushScriptVec(results, hit.point);
    pushScriptVec(results, hit.normal);
    pushScriptVec(results, hit.ownVelocity);
    pushScriptVec(results, hit.otherVelocity);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetBodyTransform, "GetBodyTransform",
                "handle -> transform; identity for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetBodyTransform, "SetBodyTransform", "handle, transform -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetBodyVelocity, "GetBodyVelocity", "handle -> vector; zero for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetBodyVelocity, "SetBodyVelocity", "handle, vector -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetBodyAngularVelocity, "GetBodyAngularVelocity",
                "handle -> vector; zero for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetBodyAngularVelocity, "SetBodyAngularVelocity", "handle, vector -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetBodyVelocityAtPos, "GetBodyVelocityAtPos", "handle, world point -> vector");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaApplyBodyImpulse, "ApplyBodyImpulse",
                "handle, world point, impulse vector -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetBodyMass, "GetBodyMass",
                "handle -> mass (number); 0 for a static body or a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetBodyCenterOfMass, "GetBodyCenterOfMass",
                "handle -> the centre of mass in body space; zero for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsBodyDynamic, "IsBodyDynamic",
                "handle -> the dynamic flag; false for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetBodyDynamic, "SetBodyDynamic", "handle, boolean -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsBodyActive, "IsBodyActive",
                "handle -> the active flag of a dynamic body; false for a static body or a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetBodyActive, "SetBodyActive", "handle, boolean -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetBodyBounds, "GetBodyBounds",
                "handle -> two vectors, min and max: the union of the world bounds of the body's shapes; two zero "
                "vectors for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetBodyClosestPoint, "GetBodyClosestPoint",
                "handle, world point -> hit (boolean), point (vector), normal (vector), shape handle (0 when none); "
                "nothing for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetBodyShapes, "GetBodyShapes",
                "handle -> table of the handles of the body's child shapes, in child-list order; empty table for a "
                "bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetWorldBody, "GetWorldBody",
                "none -> handle of the scene's world body, 0 when there is none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsBodyBroken, "IsBodyBroken",
                "handle -> true when any child shape of the body has its broken flag set; false for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsBodyVisible, "IsBodyVisible",
                "handle, maximum distance (0), reject transparent (false) -> boolean; false for a bad handle");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaWatchBodyHit, "WatchBodyHit", "handle -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaIsBodyHitted, "IsBodyHitted",
                "handle -> true when the body's hit list is not empty; false for a bad handle");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaGetBodyHitsCount, "GetBodyHitsCount",
                "handle -> number of hit records; 0 for a bad handle");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaGetBodyHit, "GetBodyHit",
                "handle, hit index (0-based) -> the record's second body handle, its number, then its four vectors; "
                "no results for a bad handle or an index outside 0 ... count - 1");

}  // namespace

void linkBodyNatives() {}
