// GetProperty and SetProperty: an entity's settings by the names that level files and the
// editor use, looked up in the property names of the entity's kind (exact, with case). Bodies,
// shapes and locations are served here; every kind serves "desc"; a name a kind does not serve
// is the script error "Unavailable property <name>", and a Script entity has no properties at
// all. A bad handle gives nothing and changes nothing.
#include "script/script_natives.h"
#include "script/script_support.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/location.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/scene.h"

namespace {

const char* const kCombineModes[4] = {"average", "minimum", "multiply", "maximum"};

uint8_t combineModeFromName(const TString& name)
{
    for (uint8_t i = 0; i < 4; i++)
        if (name == kCombineModes[i])
            return i;
    return COMBINE_AVERAGE;
}

const char* combineModeName(uint8_t mode)
{
    return kCombineModes[mode < 4 ? mode : 0];
}

// ---- Bodies -------------------------------------------------------------------------------------

bool getBodyProperty(Body* body, const TString& name, TLuaStack& results)
{
    BodyProperty p;
    if (!bodyPropertyFromString(name, p))
        return false;
    switch (p) {
    case BodyProperty::dynamic: results.pushBool(body->dynamic); return true;
    case BodyProperty::mass:
        results.pushFloat(body->dynamic && body->invMass > 0.0f ? 1.0f / body->invMass : 0.0f);
        return true;
    case BodyProperty::transform: pushScriptTransform(results, body->transform); return true;
    case BodyProperty::velocity: pushScriptVec(results, body->velocity); return true;
    case BodyProperty::angVelocity: pushScriptVec(results, body->angularVelocity); return true;
    case BodyProperty::active: results.pushBool(body->activeCountdown != 0); return true;
    case BodyProperty::friction: results.pushFloat(body->friction); return true;
    case BodyProperty::frictionMode: results.pushCString(combineModeName(body->frictionMode)); return true;
    case BodyProperty::restitution: results.pushFloat(body->restitution); return true;
    case BodyProperty::restitutionMode: results.pushCString(combineModeName(body->restitutionMode)); return true;
    default: return false;
    }
}

bool setBodyProperty(Body* body, const TString& name, const TLuaStack& args)
{
    BodyProperty p;
    if (!bodyPropertyFromString(name, p))
        return false;
    switch (p) {
    case BodyProperty::dynamic: body->dynamic = args.getBool(2); return true;
    case BodyProperty::transform: setScriptBodyTransform(body, scriptPlacementArg(args, 2)); return true;
    case BodyProperty::velocity:
        body->setVelocity(scriptVecArg(args, 2));
        body->wake();
        return true;
    case BodyProperty::angVelocity:
        body->setAngularVelocity(scriptVecArg(args, 2));
        body->wake();
        return true;
    case BodyProperty::active: body->activeCountdown = args.getBool(2) ? Body::kWakeCountdown : 0; return true;
    case BodyProperty::friction: body->friction = args.getFloat(2); return true;
    case BodyProperty::frictionMode: body->frictionMode = combineModeFromName(args.getString(2)); return true;
    case BodyProperty::restitution: body->restitution = args.getFloat(2); return true;
    case BodyProperty::restitutionMode: body->restitutionMode = combineModeFromName(args.getString(2)); return true;
    default: return false;
    }
}

// ---- Shapes -------------------------------------------------------------------------------------

bool getShapeProperty(Shape* shape, const TString& name, TLuaStack& results)
{
    ShapeProperty p;
    if (!shapePropertyFromString(name, p))
        return false;
    switch (p) {
    case ShapeProperty::density: results.pushFloat(shape->density); return true;
    case ShapeProperty::strength: results.pushFloat(shape->strength); return true;
    case ShapeProperty::size:
        if (const VoxelObject* grid = shape->grid) {
            results.pushInt(grid->sizeX);
            results.pushInt(grid->sizeY);
            results.pushInt(grid->sizeZ);
            results.pushFloat(grid->voxelSize);
        }
        return true;
    case ShapeProperty::emissiveScale: results.pushFloat(shape->emissiveScale); return true;
    case ShapeProperty::localTransform: pushScriptTransform(results, shape->localTransform); return true;
    case ShapeProperty::worldTransform: pushScriptTransform(results, shape->getWorldTransform()); return true;
    default: return false;
    }
}

bool setShapeProperty(Shape* shape, const TString& name, const TLuaStack& args)
{
    ShapeProperty p;
    if (!shapePropertyFromString(name, p))
        return false;
    switch (p) {
    case ShapeProperty::density: shape->density = args.getFloat(2); return true;
    case ShapeProperty::strength: shape->strength = args.getFloat(2); return true;
    case ShapeProperty::emissiveScale: shape->emissiveScale = args.getFloat(2); return true;
    case ShapeProperty::localTransform: setScriptShapeLocalTransform(shape, scriptPlacementArg(args, 2)); return true;
    default: return false;
    }
}

// ---- Locations ----------------------------------------------------------------------------------

bool getLocationProperty(Location* location, const TString& name, TLuaStack& results)
{
    LocationProperty p;
    if (!locationPropertyFromString(name, p) || p != LocationProperty::transform)
        return false;
    pushScriptTransform(results, location->transform);
    return true;
}

bool setLocationProperty(Location* location, const TString& name, const TLuaStack& args)
{
    LocationProperty p;
    if (!locationPropertyFromString(name, p) || p != LocationProperty::transform)
        return false;
    location->transform = scriptPlacementArg(args, 2);
    return true;
}

// The entity of argument 1; a Script entity raises "Unavailable entity type Script".
Entity* propertyEntity(ScriptCore& host, const TLuaStack& args)
{
    Entity* e = scriptEntity(args.getInt(0));
    if (e && e->kind == EntityKind::Script)
        host.raiseError("Unavailable entity type Script");
    return e;
}

// GetProperty (handle, name) -> the value (several for some names); nothing for a bad handle.
void luaGetProperty(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    Entity* e = propertyEntity(host, args);
    if (!e)
        return;
    const TString name = args.getString(1);
    bool served = false;
    if (auto* body = e->kind == EntityKind::Body ? dynamic_cast<Body*>(e) : nullptr)
        served = getBodyProperty(body, name, results);
    else if (auto* shape = e->kind == EntityKind::Shape ? dynamic_cast<Shape*>(e) : nullptr)
        served = getShapeProperty(shape, name, results);
    else if (auto* location = e->kind == EntityKind::Location ? dynamic_cast<Location*>(e) : nullptr)
        served = getLocationProperty(location, name, results);
    if (!served)
        getBaseEntityProperty(name, e, host, results);
}

// SetProperty (handle, name, value).
void luaSetProperty(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    Entity* e = propertyEntity(host, args);
    if (!e)
        return;
    const TString name = args.getString(1);
    bool served = false;
    if (auto* body = e->kind == EntityKind::Body ? dynamic_cast<Body*>(e) : nullptr)
        served = setBodyProperty(body, name, args);
    else if (auto* shape = e->kind == EntityKind::Shape ? dynamic_cast<Shape*>(e) : nullptr)
        served = setShapeProperty(shape, name, args);
    else if (auto* location = e->kind == EntityKind::Location ? dynamic_cast<Location*>(e) : nullptr)
        served = setLocationProperty(location, name, args);
    if (!served)
        setBaseEntityProperty(name, e, host, args);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetProperty, "GetProperty");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetProperty, "SetProperty");

}  // namespace

void linkPropertyNatives() {}
