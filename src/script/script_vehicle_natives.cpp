// Game natives for vehicles: their transform, bodies and tagged points, health and driving
// parameters, changing them, and driving a vehicle the player is not in (the request lasts one
// frame, so a script drives by calling DriveVehicle in every update). Bad handles give the
// native's default, never an error.
#include <cmath>

#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/trigger.h"
#include "world/entity/vehicle.h"

namespace {

Vehicle* vehicleArg(const TLuaStack& args, int32_t i)
{
    return static_cast<Vehicle*>(scriptEntityOfKind(args.getInt(i), EntityKind::Vehicle));
}

// The ten driving parameters by their level names; "topspeed" reads and writes km/h.
struct VehicleParam {
    const char* name;
    float Vehicle::*field;
    float scale;  // stored = given / scale
};
const VehicleParam kParams[10] = {
    {"spring", &Vehicle::spring, 1.0f},         {"damping", &Vehicle::damping, 1.0f},
    {"topspeed", &Vehicle::topSpeed, 3.6f},     {"acceleration", &Vehicle::acceleration, 1.0f},
    {"strength", &Vehicle::strength, 1.0f},     {"antispin", &Vehicle::antispin, 1.0f},
    {"antiroll", &Vehicle::antiroll, 1.0f},     {"difflock", &Vehicle::difflock, 1.0f},
    {"steerassist", &Vehicle::steerAssist, 1.0f}, {"friction", &Vehicle::friction, 1.0f},
};

void pushTransformAt(TLuaStack& results, int32_t index, const TTransform& t)
{
    results.beginSubtable(index);
    results.setFieldFloats("pos", &t.pos.x, 3);
    results.setFieldFloats("rot", &t.rot.x, 4);
    results.endSubtable();
}

// GetVehicleTransform (vehicle) -> transform; identity for a bad handle.
void luaGetVehicleTransform(void*, TLuaStack& args, TLuaStack& results)
{
    const Vehicle* v = vehicleArg(args, 0);
    pushScriptTransform(results, v ? v->transform : TTransform());
}
// GetVehicleBody (vehicle) -> the main body; 0 for a bad handle.
void luaGetVehicleBody(void*, TLuaStack& args, TLuaStack& results)
{
    const Vehicle* v = vehicleArg(args, 0);
    results.pushInt(v && v->body ? v->body->handle : 0);
}
// GetVehicleBodies (vehicle) -> {bodies}; nothing for a bad handle.
void luaGetVehicleBodies(void*, TLuaStack& args, TLuaStack& results)
{
    const Vehicle* v = vehicleArg(args, 0);
    if (!v)
        return;
    results.pushNewTable(v->bodies.count(), 0);
    for (int32_t i = 0; i < v->bodies.count(); i++)
        results.setIndexInt(i + 1, v->bodies[i]->handle);
}
// GetBodyVehicle (body) -> the vehicle the body belongs to; 0 for none.
void luaGetBodyVehicle(void*, TLuaStack& args, TLuaStack& results)
{
    const Entity* b = scriptEntityOfKind(args.getInt(0), EntityKind::Body);
    const Entity* v = b ? b->findAncestorOfKind(EntityKind::Vehicle) : nullptr;
    results.pushInt(v ? v->handle : 0);
}
// GetVehicleDriverPos (vehicle) -> the driver's seat in the vehicle's frame.
void luaGetVehicleDriverPos(void*, TLuaStack& args, TLuaStack& results)
{
    const Vehicle* v = vehicleArg(args, 0);
    pushScriptVec(results, v ? v->driverPos : TVec3());
}
// GetVehicleExhaustTransforms (vehicle) -> {transforms in the vehicle's frame}.
void luaGetVehicleExhaustTransforms(void*, TLuaStack& args, TLuaStack& results)
{
    const Vehicle* v = vehicleArg(args, 0);
    if (!v)
        return;
    results.pushNewTable(v->exhausts.count(), 0);
    for (int32_t i = 0; i < v->exhausts.count(); i++)
        pushTransformAt(results, i + 1, v->exhausts[i].local);
}
// GetVehicleVitalTransforms (vehicle) -> {vital points in the vehicle's frame, no rotation}.
void luaGetVehicleVitalTransforms(void*, TLuaStack& args, TLuaStack& results)
{
    const Vehicle* v = vehicleArg(args, 0);
    if (!v)
        return;
    results.pushNewTable(v->vitals.count(), 0);
    for (int32_t i = 0; i < v->vitals.count(); i++)
        pushTransformAt(results, i + 1, TTransform(v->bodyOffset.transformPoint(v->vitals[i].point), TQuat()));
}
// GetVehicleHealth (vehicle) -> health, measured now; 0 for a bad handle.
void luaGetVehicleHealth(void*, TLuaStack& args, TLuaStack& results)
{
    Vehicle* v = vehicleArg(args, 0);
    if (v)
        v->updateHealth();
    results.pushFloat(v ? v->health : 0.0f);
}
// GetVehicleParams (vehicle) -> {name = value} of the ten driving parameters.
void luaGetVehicleParams(void*, TLuaStack& args, TLuaStack& results)
{
    Vehicle* v = vehicleArg(args, 0);
    if (!v)
        return;
    v->updateHealth();
    results.pushNewTable(0, 10);
    for (const VehicleParam& p : kParams)
        results.setFieldFloat(p.name, v->*p.field * p.scale);
}
// SetVehicleParam (vehicle, name, value): an exact parameter name; any other changes nothing.
void luaSetVehicleParam(void*, TLuaStack& args, TLuaStack&)
{
    Vehicle* v = vehicleArg(args, 0);
    const TString name = args.getString(1);
    const float value = args.getFloat(2);
    if (!v || !std::isfinite(value))
        return;
    for (const VehicleParam& p : kParams)
        if (name == p.name)
            v->*p.field = value / p.scale;
}
// SetVehicleHealth (vehicle, health): only a vehicle tagged "customhealth" takes it.
void luaSetVehicleHealth(void*, TLuaStack& args, TLuaStack&)
{
    Vehicle* v = vehicleArg(args, 0);
    const float h = args.getFloat(1);
    if (v && v->hasTag("customhealth") && std::isfinite(h))
        v->health = clampf(h, 0.0f, 1.0f);
}
// SetVehicleEngineHealth (vehicle, health): internal scripts only; unclamped.
void luaSetVehicleEngineHealth(void* owner, TLuaStack& args, TLuaStack&)
{
    static_cast<ScriptCore*>(owner)->requireInternal("SetVehicleEngineHealth");
    Vehicle* v = vehicleArg(args, 0);
    const float h = args.getFloat(1);
    if (v && std::isfinite(h))
        v->engineCondition = h;
}
// DriveVehicle (vehicle, drive, steering, handbrake): one frame of a script's driving.
void luaDriveVehicle(void*, TLuaStack& args, TLuaStack&)
{
    Vehicle* v = vehicleArg(args, 0);
    if (!v)
        return;
    const float drive = args.getFloat(1), steer = args.getFloat(2);
    v->remoteControl = true;
    v->remoteDrive = std::isfinite(drive) ? clampf(drive, -1.0f, 1.0f) : 0.0f;
    v->remoteSteer = std::isfinite(steer) ? clampf(steer, -1.0f, 1.0f) : 0.0f;
    v->remoteHandbrake = args.getBool(3);
}
// IsVehicleInTrigger (trigger, vehicle) -> the vehicle's position lies in the trigger.
void luaIsVehicleInTrigger(void*, TLuaStack& args, TLuaStack& results)
{
    const Trigger* t = static_cast<const Trigger*>(scriptEntityOfKind(args.getInt(0), EntityKind::Trigger));
    const Vehicle* v = vehicleArg(args, 1);
    results.pushBool(t && v && t->containsPoint(v->transform.pos));
}

} // namespace

void linkVehicleNatives() {}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetVehicleTransform, "GetVehicleTransform", "vehicle -> transform {pos, rot}");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetVehicleBody, "GetVehicleBody", "vehicle -> handle of the main body");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetVehicleBodies, "GetVehicleBodies",
                "vehicle -> table of the handles of the vehicle's bodies, in body-list order");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetBodyVehicle, "GetBodyVehicle",
                "body -> handle of the nearest ancestor of kind Vehicle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetVehicleDriverPos, "GetVehicleDriverPos",
                "vehicle -> the driver position (vector, vehicle space)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetVehicleExhaustTransforms, "GetVehicleExhaustTransforms",
                "vehicle -> table of transforms {pos, rot}, one per exhaust in setup order, in vehicle space");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetVehicleVitalTransforms, "GetVehicleVitalTransforms",
                "vehicle -> table of transforms, one per vital part, in the vehicle's space");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetVehicleHealth, "GetVehicleHealth", "vehicle -> health (number)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetVehicleParams, "GetVehicleParams",
                "vehicle -> a table with the ten parameter names as keys and their values");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetVehicleParam, "SetVehicleParam",
                "vehicle, name (string), value (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetVehicleHealth, "SetVehicleHealth", "vehicle, health (number) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaSetVehicleEngineHealth, "SetVehicleEngineHealth",
                "vehicle, health (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDriveVehicle, "DriveVehicle",
                "vehicle, drive (number), steering (number), handbrake (boolean) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsVehicleInTrigger, "IsVehicleInTrigger", "trigger, vehicle -> boolean");
