// Game natives that ask about the world's volumes rather than its voxels: water (where a ray
// meets a surface, how deep a point lies), ropes a ray passes, the level's boundary, and
// whether a body or shape stands inside a trigger; and QueryRejectVehicle, which fills the
// script's filter with a whole vehicle. None but the last touches the filter, so a filter set
// before them stays for the next voxel query.
#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/entity/trigger.h"
#include "world/entity/vehicle.h"
#include "world/entity/wheel.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

Trigger* triggerArg(void* owner, const char* native, const TLuaStack& args, int32_t i)
{
    return dynamic_cast<Trigger*>(scriptKindArg(hostOf(owner), native, args, i, EntityKind::Trigger));
}

// QueryRejectVehicle (vehicle): every body of the vehicle, then each wheel's own body.
void luaQueryRejectVehicle(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    Vehicle* vehicle = dynamic_cast<Vehicle*>(scriptKindArg(host, "QueryRejectVehicle", args, 0, EntityKind::Vehicle));
    if (!vehicle)
        return;
    for (Body* body : vehicle->bodies)
        host.mFilter.rejectBody(body);
    for (const Wheel* wheel : vehicle->wheels)
        if (wheel->wheelBody)
            host.mFilter.rejectBody(wheel->wheelBody);
}

// QueryRaycastWater (origin, direction, max distance) -> hit, distance, point.
void luaQueryRaycastWater(void*, TLuaStack& args, TLuaStack& results)
{
    const TVec3 origin = scriptVecArg(args, 0);
    const TVec3 direction = scriptVecArg(args, 1);
    const float maxDistance = args.getFloat(2);
    float distance = maxDistance;
    TVec3 point;
    bool hit = false;
    if (const Scene* scene = gameScene(); scene && maxDistance > 0.0f)
        hit = scene->raycastWater(origin, direction, maxDistance, &distance, &point, nullptr);
    if (!hit) {
        distance = maxDistance;
        point = TVec3();
    }
    results.pushBool(hit);
    results.pushFloat(distance);
    pushScriptVec(results, point);
}

// IsPointInWater (point) -> in water, depth. A point exactly on a surface is dry.
void luaIsPointInWater(void*, TLuaStack& args, TLuaStack& results)
{
    float depth = 0.0f;
    if (const Scene* scene = gameScene())
        scene->isPointInWater(scriptVecArg(args, 0), &depth, nullptr);
    const bool wet = depth > 0.0f;
    results.pushBool(wet);
    results.pushFloat(wet ? depth : 0.0f);
}

// IsPointInBoundaries (point) -> inside; a level without a boundary holds every point.
void luaIsPointInBoundaries(void*, TLuaStack& args, TLuaStack& results)
{
    const Scene* scene = gameScene();
    results.pushBool(!scene || scene->boundary.containsPoint(scriptVecArg(args, 0)));
}

// QueryRaycastRope (origin, direction, max distance, radius) -> hit, distance, rope joint.
void luaQueryRaycastRope(void*, TLuaStack& args, TLuaStack& results)
{
    const TVec3 origin = scriptVecArg(args, 0);
    const TVec3 direction = scriptVecArg(args, 1);
    const float maxDistance = args.getFloat(2);
    const float radius = args.getFloat(3);
    float distance = maxDistance;
    Joint* rope = nullptr;
    bool hit = false;
    if (const Scene* scene = gameScene(); scene && maxDistance > 0.0f)
        hit = scene->raycastRopes(radius, origin, direction, maxDistance, &distance, &rope);
    if (!hit) {
        distance = maxDistance;
        rope = nullptr;
    }
    results.pushBool(hit);
    results.pushFloat(distance);
    results.pushInt(rope ? rope->handle : 0);
}

// IsBodyInTrigger (trigger, body) -> whether the body's centre of mass lies inside.
void luaIsBodyInTrigger(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Trigger* trigger = triggerArg(owner, "IsBodyInTrigger", args, 0);
    const Body* body = trigger ? scriptBodyArg(hostOf(owner), "IsBodyInTrigger", args, 1) : nullptr;
    results.pushBool(body && trigger->containsPoint(body->getWorldCenterOfMass()));
}

// IsShapeInTrigger (trigger, shape) -> whether the centre of the shape's world box lies inside.
void luaIsShapeInTrigger(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Trigger* trigger = triggerArg(owner, "IsShapeInTrigger", args, 0);
    const Shape* shape = trigger ? scriptShapeArg(hostOf(owner), "IsShapeInTrigger", args, 1) : nullptr;
    results.pushBool(shape && trigger->containsPoint((shape->worldBounds.min + shape->worldBounds.max) * 0.5f));
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryRejectVehicle, "QueryRejectVehicle", "vehicle (handle) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryRaycastWater, "QueryRaycastWater",
                "origin (vector), direction (vector), max distance (number) -> hit (boolean), distance (number), "
                "point (vector)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsPointInWater, "IsPointInWater",
                "point (vector) -> in water (boolean), depth (number)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsPointInBoundaries, "IsPointInBoundaries", "point (vector) -> inside (boolean)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryRaycastRope, "QueryRaycastRope",
                "origin (vector), direction (vector), max distance (number), radius (number) -> hit (boolean), "
                "distance (number), rope (joint handle)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsBodyInTrigger, "IsBodyInTrigger",
                "trigger handle, body handle -> boolean: the body's centre of mass lies in the trigger; false when a "
                "handle is bad");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsShapeInTrigger, "IsShapeInTrigger",
                "trigger handle, shape handle -> boolean: the centre of the shape's bounds lies in the trigger; false "
                "when a handle is bad");

}  // namespace

void linkVolumeQueryNatives() {}
