// GetProperty and SetProperty: an entity's settings by the names that level files and the
// editor use, looked up in the property names of the entity's kind (exact, with case). Every
// kind but Script has its own table here; every kind serves "desc"; a name a kind does not serve
// is the script error "Unavailable property <name>", and a Script entity has no properties at
// all. A bad handle gives nothing and changes nothing.
#include <cfloat>

#include "script/script_natives.h"
#include "script/script_support.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/light.h"
#include "world/entity/location.h"
#include "world/entity/rope.h"
#include "world/entity/screen.h"
#include "world/entity/shape.h"
#include "world/entity/trigger.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
#include "world/entity/water.h"
#include "world/entity/wheel.h"
#include "world/physics/physics.h"
#include "world/propertynames/propertynames.h"
#include "world/scene/scene.h"

namespace {

// ---- Numbers given to bodies, shapes, joints and vehicles ----------------------------------------
// Argument 2 of SetProperty through the one checked reader (script_body_numbers.h): refused when
// not finite, else held to [lo, hi]; false (out untouched) when refused.
bool checkedNumber(ScriptCore& host, const TLuaStack& args, float lo, float hi, float& out)
{
    // Stack index 2 is the value, after the handle at 0 and the name at 1. The property's name
    // plays no part in the check, so the range has to come from the caller.
    return scriptBodyNumber(host, "SetProperty", args.getFloat(2), lo, hi, out);
}

// Friction and restitution take any finite amount at or above 0 (the solver reads a negative one
// as 0): a huge one is what its author asked for, and the step still holds every body to the
// world's speed limit. A wheel's shares of steering and engine power take any finite amount. A
// wheel's travel places the wheel's body, so each end is held within the world's bound.
constexpr float kMaxWheelTravel = Physics::kMaxBodyCoordinate;
// The limit is in the script's unit and is applied before the conversion to metres per second, so
// the largest speed stored is 2000 / 3.6, about 555.6.
constexpr float kMaxTopSpeedKmh = 2000.0f;

// The position in this table is the number stored in a body's frictionMode and restitutionMode.
// Both functions below rely on it, so reordering the names would change the meaning of modes
// already stored.
const char* const kCombineModes[4] = {"average", "minimum", "multiply", "maximum"};

// Turns a mode's name into its index in the table. A name that is not there raises no error:
// "sum", for instance, matches none of the four and selects averaging.
uint8_t combineModeFromName(const TString& name)
{
    for (uint8_t i = 0; i < 4; i++)
        if (name == kCombineModes[i])
            return i;
    // Reached when no entry matched, so a misspelt mode replaces the body's earlier mode instead
    // of leaving it alone.
    return COMBINE_AVERAGE;
}

const char* combineModeName(uint8_t mode)
{
    // The index is checked before the table is read, so a stored mode of 4 or more answers
    // "average" rather than reading past the end.
    return kCombineModes[mode < 4 ? mode : 0];
}

// ---- Bodies -------------------------------------------------------------------------------------

bool getBodyProperty(Body* body, const TString& name, TLuaStack& results)
{
    // p has no value until the lookup succeeds, so it must not be read before this test. The same
    // pattern opens the other getters and setters.
    BodyProperty p;
    if (!bodyPropertyFromString(name, p))
        return false;
    // True tells luaGetProperty that the name was dealt with, even if nothing was pushed. False,
    // from a failed lookup or the default case, sends the name on to getBaseEntityProperty.
    switch (p) {
    case BodyProperty::dynamic: results.pushBool(body->dynamic); return true;
    // The body keeps the inverse of its mass, so the mass is worked out here: an invMass of 0.004
    // answers 250. A body that is not dynamic, or whose inverse is 0, answers 0, which also keeps
    // the division away from zero.
    case BodyProperty::mass:
        results.pushFloat(body->dynamic && body->invMass > 0.0f ? 1.0f / body->invMass : 0.0f);
        return true;
    case BodyProperty::transform: pushScriptTransform(results, body->transform); return true;
    case BodyProperty::velocity: pushScriptVec(results, body->velocity); return true;
    case BodyProperty::angVelocity: pushScriptVec(results, body->angularVelocity); return true;
    // A body counts as active while its countdown has not run out; any value but 0 reads as true.
    case BodyProperty::active: results.pushBool(body->activeCountdown != 0); return true;
    case BodyProperty::friction: results.pushFloat(body->friction); return true;
    case BodyProperty::frictionMode: results.pushCString(combineModeName(body->frictionMode)); return true;
    case BodyProperty::restitution: results.pushFloat(body->restitution); return true;
    case BodyProperty::restitutionMode: results.pushCString(combineModeName(body->restitutionMode)); return true;
    default: return false;
    }
}

// True means that the name is settable here, not that the value was taken: a refused number or
// transform also returns true. The mass has no case, so setting it returns false and goes on to
// setBaseEntityProperty like an unknown name.
bool setBodyProperty(ScriptCore& host, Body* body, const TString& name, const TLuaStack& args)
{
    BodyProperty p;
    if (!bodyPropertyFromString(name, p))
        return false;
    switch (p) {
    case BodyProperty::dynamic: body->dynamic = args.getBool(2); return true;
    // The transform is read into a local first, so a refused argument leaves the body where it
    // was. An accepted one goes through setScriptBodyTransform rather than being assigned to the
    // field.
    case BodyProperty::transform: {
        TTransform t;
        if (scriptBodyPlacementArg(host, "SetProperty", args, 2, t))
            setScriptBodyTransform(body, t);
        return true;
    }
    // The limit is the world's greatest body speed. The wake comes after the new velocity and
    // inside the test, so a refused vector neither changes the motion nor wakes a resting body.
    case BodyProperty::velocity: {
        TVec3 v;
        if (scriptBodyVector(host, "SetProperty", scriptVecArg(args, 2), Physics::kMaxBodySpeed, v)) {
            body->setVelocity(v);
            body->wake();
        }
        return true;
    }
    // Handled like the velocity, but held to the limit for spin, which is a separate constant.
    case BodyProperty::angVelocity: {
        TVec3 w;
        if (scriptBodyVector(host, "SetProperty", scriptVecArg(args, 2), Physics::kMaxBodySpin, w)) {
            body->setAngularVelocity(w);
            body->wake();
        }
        return true;
    }
    // True starts the full wake countdown and false ends it at once. This is the same field the
    // getter compares with 0, so a read straight after the write gives back what was set.
    case BodyProperty::active: body->activeCountdown = args.getBool(2) ? Body::kWakeCountdown : 0; return true;
    // The result of checkedNumber can be ignored because it writes straight into the field and
    // leaves it untouched on refusal. A value of -1 is stored as 0, while a NaN keeps the old
    // friction.
    case BodyProperty::friction: checkedNumber(host, args, 0.0f, FLT_MAX, body->friction); return true;
    // No check is needed for the argument, since combineModeFromName yields a valid mode for
    // whatever text it is given.
    case BodyProperty::frictionMode: body->frictionMode = combineModeFromName(args.getString(2)); return true;
    case BodyProperty::restitution: checkedNumber(host, args, 0.0f, FLT_MAX, body->restitution); return true;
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
    // Gives four results: the three grid dimensions as integers, then the edge length of a voxel
    // as a float. A shape without a grid gives no results, yet the name counts as served and no
    // error follows.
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
    // Computed by the shape at the time of the call, unlike localTransform, which is read from its
    // field. It has no counterpart in the setter.
    case ShapeProperty::worldTransform: pushScriptTransform(results, shape->getWorldTransform()); return true;
    default: return false;
    }
}

// The size and the world transform can be read but have no case here, so setting them ends in
// setBaseEntityProperty. A shape is moved through its localTransform.
bool setShapeProperty(ScriptCore& host, Shape* shape, const TString& name, const TLuaStack& args)
{
    ShapeProperty p;
    if (!shapePropertyFromString(name, p))
        return false;
    switch (p) {
    // The body's mass follows at its next recomputation, as before.
    case ShapeProperty::density: scriptShapeDensity(host, "SetProperty", args.getFloat(2), shape->density); return true;
    // Held between 0 and the shape's own maximum; a number that is not finite leaves the old
    // strength in place.
    case ShapeProperty::strength: checkedNumber(host, args, 0.0f, Shape::kMaxStrength, shape->strength); return true;
    case ShapeProperty::emissiveScale: shape->emissiveScale = args.getFloat(2); return true;
    // The same placement check as for a body's transform. The shape is changed through
    // setScriptShapeLocalTransform, and only once the argument has been accepted.
    case ShapeProperty::localTransform: {
        TTransform t;
        if (scriptBodyPlacementArg(host, "SetProperty", args, 2, t))
            setScriptShapeLocalTransform(shape, t);
        return true;
    }
    default: return false;
    }
}

// ---- Locations ----------------------------------------------------------------------------------

bool getLocationProperty(Location* location, const TString& name, TLuaStack& results)
{
    LocationProperty p;
    // The transform is the one name handled for a location. The second half of the test turns away
    // other names the lookup may know, so that they reach the base handler.
    if (!locationPropertyFromString(name, p) || p != LocationProperty::transform)
        return false;
    pushScriptTransform(results, location->transform);
    return true;
}

bool setLocationProperty(Location* location, const TString& name, const TLuaStack& args)
{
    LocationProperty p;
    // The same filter as in the getter, which keeps the readable and the writable names of a
    // location alike.
    if (!locationPropertyFromString(name, p) || p != LocationProperty::transform)
        return false;
    location->transform = scriptPlacementArg(args, 2);
    return true;
}

// ---- Values shared by the kinds below --------------------------------------------------------------

void pushColour(TLuaStack& results, const TColor& c)
{
    // The components are gathered into an array because pushFloats takes a pointer and a count.
    // Scripts receive three numbers; the alpha is not among them.
    const float rgb[3] = {c.r, c.g, c.b};
    results.pushFloats(rgb, 3);
}

// The red, green and blue of a colour argument; the alpha is left as it was.
void readColour(const TLuaStack& args, int32_t i, TColor& c)
{
    // Zeroed first, so that a component getFloats does not write would come out as 0 rather than
    // as an indeterminate value.
    float rgb[3] = {0.0f, 0.0f, 0.0f};
    args.getFloats(i, rgb, 3);
    c.r = rgb[0];
    c.g = rgb[1];
    c.b = rgb[2];
}

// ---- Lights -------------------------------------------------------------------------------------

const char* lightTypeName(int32_t type)
{
    // Indexed by the light's stored type, so the order must follow that numbering. Type 2 answers
    // "Capsule"; a type outside 0 to 5 answers an empty string instead of reading outside the
    // table.
    static const char* const kNames[6] = {"Volatile", "Sphere", "Capsule", "Cone", "Area", "AreaScreen"};
    return type >= 0 && type < 6 ? kNames[type] : "";
}

// Every case pushes exactly what the light holds now, apart from the type, which is turned into a
// name, and the active state, which is worked out from three fields.
bool getLightProperty(Light* light, const TString& name, TLuaStack& results)
{
    LightProperty p;
    if (!lightPropertyFromString(name, p))
        return false;
    switch (p) {
    case LightProperty::enabled: results.pushBool(light->enabled); return true;
    case LightProperty::color: pushColour(results, light->color); return true;
    case LightProperty::intensity: results.pushFloat(light->intensity); return true;
    case LightProperty::transform: pushScriptTransform(results, light->transform); return true;
    // The same answer as IsLightActive.
    case LightProperty::active:
        // Brightness and intensity are multiplied, so a zero in either makes the light inactive:
        // an enabled light with brightness 1 and intensity 0 answers false.
        results.pushBool(light->enabled && light->brightness * light->intensity > 0.0f);
        return true;
    case LightProperty::type: results.pushCString(lightTypeName(light->type)); return true;
    case LightProperty::size: results.pushFloat(light->size); return true;
    case LightProperty::reach: results.pushFloat(light->reach); return true;
    case LightProperty::unshadowed: results.pushFloat(light->unshadowed); return true;
    case LightProperty::fogscale: results.pushFloat(light->fogScale); return true;
    case LightProperty::fogiter: results.pushFloat(light->fogIter); return true;
    case LightProperty::glare: results.pushFloat(light->glare); return true;
    default: return false;
    }
}

// The type and the active state have no case and cannot be set here. To switch a light, a script
// sets "enabled" or changes the intensity, and "active" follows from those.
bool setLightProperty(Light* light, const TString& name, const TLuaStack& args)
{
    LightProperty p;
    if (!lightPropertyFromString(name, p))
        return false;
    switch (p) {
    case LightProperty::enabled: light->enabled = args.getBool(2); return true;
    case LightProperty::color: readColour(args, 2, light->color); return true;
    case LightProperty::intensity: light->intensity = args.getFloat(2); return true;
    case LightProperty::transform: light->transform = scriptPlacementArg(args, 2); return true;
    // The volume is built from the sizes, so it follows them at once. A size the loaders would
    // refuse (negative, huge, not finite) is refused here too rather than built.
    case LightProperty::size:
    // The two sizes share one path because both need the same range check and the same rebuild; p
    // picks the field to write.
    case LightProperty::reach: {
        const float value = args.getFloat(2);
        // The test is written as a negated range so that NaN is refused too: NaN fails both
        // comparisons, whereas asking for value < 0 or value > the maximum would let it through.
        // Refusal returns true, so the old size stays and no error about the name is raised.
        if (!(value >= 0.0f && value <= Light::kMaxLightSize))
            return true;
        (p == LightProperty::size ? light->size : light->reach) = value;
        // Must come after the assignment, because the volume is built from the stored sizes.
        light->rebuildVolume();
        return true;
    }
    case LightProperty::unshadowed: light->unshadowed = args.getFloat(2); return true;
    case LightProperty::fogscale: light->fogScale = args.getFloat(2); return true;
    case LightProperty::fogiter: light->fogIter = args.getFloat(2); return true;
    case LightProperty::glare: light->glare = args.getFloat(2); return true;
    default: return false;
    }
}

// ---- Water --------------------------------------------------------------------------------------

float* waterAmount(Water* water, WaterProperty p)
{
    // Gives the address of the field behind a name, so that the getter and the setter share one
    // table. A null result means that the name is not a plain number, and the callers then try the
    // colour. A field added here becomes both readable and writable.
    switch (p) {
    case WaterProperty::depth: return &water->depth;
    case WaterProperty::wave: return &water->wave;
    case WaterProperty::ripple: return &water->ripple;
    case WaterProperty::motion: return &water->motion;
    case WaterProperty::foam: return &water->foam;
    default: return nullptr;
    }
}

bool getWaterProperty(Water* water, const TString& name, TLuaStack& results)
{
    WaterProperty p;
    if (!waterPropertyFromString(name, p))
        return false;
    if (const float* amount = waterAmount(water, p)) {
        results.pushFloat(*amount);
        return true;
    }
    // After the plain numbers the colour is all that is left; other names go to the base handler.
    if (p != WaterProperty::color)
        return false;
    pushColour(results, water->color);
    return true;
}

bool setWaterProperty(Water* water, const TString& name, const TLuaStack& args)
{
    WaterProperty p;
    if (!waterPropertyFromString(name, p))
        return false;
    // The address points into the water itself, so writing through it changes the entity directly.
    if (float* amount = waterAmount(water, p)) {
        *amount = args.getFloat(2);
        // The volume's box and mesh hang on the depth.
        if (p == WaterProperty::depth)
            water->rebuildMesh();
        return true;
    }
    if (p != WaterProperty::color)
        return false;
    readColour(args, 2, water->color);
    // readColour does not touch the alpha, so it is set to opaque here. The colours of lights and
    // ropes keep whatever alpha they had.
    water->color.a = 1.0f;
    return true;
}

// ---- Joints -------------------------------------------------------------------------------------

const char* jointTypeName(int32_t type)
{
    // The names scripts see for the joint types. An unlisted type gives an empty string, which the
    // getter still pushes, so a script receives one result whatever the type.
    switch (type) {
    case Joint::TYPE_BALL: return "ball";
    case Joint::TYPE_HINGE: return "hinge";
    case Joint::TYPE_PRISMATIC: return "prismatic";
    case Joint::TYPE_ROPE: return "rope";
    default: return "";
    }
}

bool isRopeProperty(JointProperty p)
{
    // This list must match the cases below that use the rope pointer. A new case that reads the
    // rope but is left out here would dereference null on a hinge or a ball joint.
    return p == JointProperty::slack || p == JointProperty::strength || p == JointProperty::maxstretch ||
           p == JointProperty::color;
}

// The rope-only names answer nothing (and change nothing) on other joints, without an error.
bool getJointProperty(Joint* joint, const TString& name, TLuaStack& results)
{
    JointProperty p;
    if (!jointPropertyFromString(name, p))
        return false;
    // The pointer is used only if the type says rope as well. A rope joint that has no Rope
    // attached is therefore treated like any other joint.
    const Rope* rope = joint->type == Joint::TYPE_ROPE ? joint->rope : nullptr;
    // Leaving here with true does two things: the cases below may use the rope without testing it,
    // and "slack" on a hinge answers nothing instead of raising an error.
    if (isRopeProperty(p) && !rope)
        return true;
    switch (p) {
    case JointProperty::type: results.pushCString(jointTypeName(joint->type)); return true;
    case JointProperty::rotstrength: results.pushFloat(joint->rotStrength); return true;
    case JointProperty::rotspring: results.pushFloat(joint->rotSpring); return true;
    case JointProperty::slack: results.pushFloat(rope->slack); return true;
    case JointProperty::strength: results.pushFloat(rope->strength); return true;
    case JointProperty::maxstretch: results.pushFloat(rope->maxStretch); return true;
    case JointProperty::color: pushColour(results, rope->color); return true;
    default: return false;
    }
}

// The type of a joint has no case, so it cannot be changed from a script. The numbers go through
// checkedNumber and keep their old value when refused.
bool setJointProperty(ScriptCore& host, Joint* joint, const TString& name, const TLuaStack& args)
{
    JointProperty p;
    if (!jointPropertyFromString(name, p))
        return false;
    // The same rule as in the getter, but with a pointer through which the rope can be changed.
    Rope* rope = joint->type == Joint::TYPE_ROPE ? joint->rope : nullptr;
    if (isRopeProperty(p) && !rope)
        return true;
    switch (p) {
    // The ranges a level's joint and rope elements may hold (level_loader_joints.cpp).
    case JointProperty::rotstrength: checkedNumber(host, args, 0.0f, 1.0e6f, joint->rotStrength); return true;
    // Held between 0 and 1, so 1.5 is stored as 1.
    case JointProperty::rotspring: checkedNumber(host, args, 0.0f, 1.0f, joint->rotSpring); return true;
    // Laid out again between where its ends are now, as SetRopeSlack does.
    case JointProperty::slack: {
        // The number goes into a local and not into rope->slack, because the joint has to do the
        // change itself. A script's 150 reaches setRopeSlack as 100; a refused number means it is
        // not called at all.
        float slack = 0.0f;
        if (checkedNumber(host, args, -100.0f, 100.0f, slack))
            joint->setRopeSlack(slack);
        return true;
    }
    // Strength and stretch are written directly into the rope, since unlike the slack they ask for
    // no new layout here.
    case JointProperty::strength: checkedNumber(host, args, 0.0f, 1.0e6f, rope->strength); return true;
    case JointProperty::maxstretch: checkedNumber(host, args, 0.0f, 100.0f, rope->maxStretch); return true;
    case JointProperty::color: readColour(args, 2, rope->color); return true;
    default: return false;
    }
}

// ---- Vehicles and wheels ------------------------------------------------------------------------

// Kilometres per hour in scripts, metres per second in the vehicle.
constexpr float kKmhPerMs = 3.6f;

// The table of engine settings shared by the getter and the setter. The top speed is left out
// because it needs its unit converted, and the transform because it is not a number; null sends
// both on to the switch in the caller. A field added here also needs a fitting limit in
// vehicleAmountBound.
float* vehicleAmount(Vehicle* v, VehicleProperty p)
{
    switch (p) {
    case VehicleProperty::spring: return &v->spring;
    case VehicleProperty::damping: return &v->damping;
    case VehicleProperty::acceleration: return &v->acceleration;
    case VehicleProperty::strength: return &v->strength;
    case VehicleProperty::antispin: return &v->antispin;
    case VehicleProperty::antiroll: return &v->antiroll;
    case VehicleProperty::difflock: return &v->difflock;
    case VehicleProperty::steerassist: return &v->steerAssist;
    case VehicleProperty::friction: return &v->friction;
    case VehicleProperty::smokeintensity: return &v->smokeScale;
    case VehicleProperty::brokenthreshold: return &v->brokenThreshold;
    default: return nullptr;
    }
}

// The largest of each engine setting: those of a level's vehicle element (level_loader_vehicles.cpp);
// the shares 0 to 1; smoke and the breaking threshold as large as anyone may want.
float vehicleAmountBound(VehicleProperty p)
{
    // Gives the upper limit only; the setter supplies 0 as the lower one. An antispin of 3 is held
    // to 1 and a spring of 5000 to 1000. A new setting falls under 1000 unless it is given a case.
    switch (p) {
    case VehicleProperty::antispin:
    case VehicleProperty::antiroll:
    case VehicleProperty::difflock: return 1.0f;
    case VehicleProperty::smokeintensity:
    case VehicleProperty::brokenthreshold: return 1.0e6f;
    default: return 1000.0f;
    }
}

bool getVehicleProperty(Vehicle* vehicle, const TString& name, TLuaStack& results)
{
    VehicleProperty p;
    if (!vehiclePropertyFromString(name, p))
        return false;
    if (const float* amount = vehicleAmount(vehicle, p)) {
        results.pushFloat(*amount);
        return true;
    }
    switch (p) {
    // The inverse of the conversion in the setter: a stored 10 metres per second answers 36.
    case VehicleProperty::topspeed: results.pushFloat(vehicle->topSpeed * kKmhPerMs); return true;
    case VehicleProperty::transform: pushScriptTransform(results, vehicle->transform); return true;
    default: return false;
    }
}

bool setVehicleProperty(ScriptCore& host, Vehicle* vehicle, const TString& name, const TLuaStack& args)
{
    VehicleProperty p;
    if (!vehiclePropertyFromString(name, p))
        return false;
    if (float* amount = vehicleAmount(vehicle, p)) {
        // The limit depends on the setting, and the number is written in place, so a refused one
        // leaves the engine as it was.
        checkedNumber(host, args, 0.0f, vehicleAmountBound(p), *amount);
        return true;
    }
    switch (p) {
    // The range check works on kilometres per hour and the division comes after it. A value of 90
    // is stored as 25; 2500 is first held to 2000 and stored as about 555.6.
    case VehicleProperty::topspeed: {
        float kmh = 0.0f;
        if (checkedNumber(host, args, 0.0f, kMaxTopSpeedKmh, kmh))
            vehicle->topSpeed = kmh / kKmhPerMs;
        return true;
    }
    // The vehicle follows its body after the next physics step.
    case VehicleProperty::transform: {
        // The body is what gets moved, not vehicle->transform, so reading the property back before
        // the next physics step still gives the old place. Without a body the argument is not even
        // examined and nothing changes, but the name counts as served.
        TTransform t;
        if (vehicle->body && scriptBodyPlacementArg(host, "SetProperty", args, 2, t))
            setScriptBodyTransform(vehicle->body, t);
        return true;
    }
    default: return false;
    }
}

bool getWheelProperty(Wheel* wheel, const TString& name, TLuaStack& results)
{
    WheelProperty p;
    if (!wheelPropertyFromString(name, p))
        return false;
    switch (p) {
    case WheelProperty::drive: results.pushFloat(wheel->drive); return true;
    case WheelProperty::steer: results.pushFloat(wheel->steer); return true;
    // Gives two results, read through the address of x, which relies on y lying directly after it
    // in the vector.
    case WheelProperty::travel: results.pushFloats(&wheel->travel.x, 2); return true;
    default: return false;
    }
}

bool setWheelProperty(ScriptCore& host, Wheel* wheel, const TString& name, const TLuaStack& args)
{
    WheelProperty p;
    if (!wheelPropertyFromString(name, p))
        return false;
    switch (p) {
    // The range is the whole span of finite floats, so the check here only turns away infinities
    // and NaN. Negative shares pass unchanged.
    case WheelProperty::drive: checkedNumber(host, args, -FLT_MAX, FLT_MAX, wheel->drive); return true;
    case WheelProperty::steer: checkedNumber(host, args, -FLT_MAX, FLT_MAX, wheel->steer); return true;
    case WheelProperty::travel: {
        // Two numbers, each held within the world's bound.
        float travel[2] = {0.0f, 0.0f};
        args.getFloats(2, travel, 2);
        float lo = 0.0f, hi = 0.0f;
        // Both ends must be accepted before the pair is stored, so a bad second number cannot
        // leave the wheel with one new end and one old. If the first is refused, the second is not
        // checked at all.
        if (scriptBodyNumber(host, "SetProperty", travel[0], -kMaxWheelTravel, kMaxWheelTravel, lo) &&
            scriptBodyNumber(host, "SetProperty", travel[1], -kMaxWheelTravel, kMaxWheelTravel, hi))
            wheel->travel = TVec2(lo, hi);
        return true;
    }
    default: return false;
    }
}

// ---- Screens ------------------------------------------------------------------------------------

float* screenAmount(Screen* screen, ScreenProperty p)
{
    // The numbers a script may both read and write. The bulge is a plain number too but is kept
    // out of this table, because adding it would make it writable through the setter.
    switch (p) {
    case ScreenProperty::emissive: return &screen->emissive;
    case ScreenProperty::fxraster: return &screen->fxraster;
    case ScreenProperty::fxca: return &screen->fxca;
    case ScreenProperty::fxnoise: return &screen->fxnoise;
    case ScreenProperty::fxglitch: return &screen->fxglitch;
    default: return nullptr;
    }
}

bool getScreenProperty(Screen* screen, const TString& name, TLuaStack& results)
{
    ScreenProperty p;
    if (!screenPropertyFromString(name, p))
        return false;
    if (const float* amount = screenAmount(screen, p)) {
        results.pushFloat(*amount);
        return true;
    }
    switch (p) {
    case ScreenProperty::enabled: results.pushBool(screen->enabled); return true;
    case ScreenProperty::interactive: results.pushBool(screen->interactive); return true;
    case ScreenProperty::bulge: results.pushFloat(screen->bulge); return true;
    // Two integer results, first element 0 and then element 1 of the resolution, converted to the
    // signed type that pushInt takes.
    case ScreenProperty::resolution:
        results.pushInt(int32_t(screen->resolution[0]));
        results.pushInt(int32_t(screen->resolution[1]));
        return true;
    case ScreenProperty::script: results.pushString(screen->script); return true;
    // Two floats from consecutive members, pushed the same way as a wheel's travel.
    case ScreenProperty::size: results.pushFloats(&screen->size.x, 2); return true;
    default: return false;
    }
}

// Bulge, resolution, script and size have no case here and are not in screenAmount, so for scripts
// they are read-only and setting them goes on to the base handler.
bool setScreenProperty(Screen* screen, const TString& name, const TLuaStack& args)
{
    ScreenProperty p;
    if (!screenPropertyFromString(name, p))
        return false;
    if (float* amount = screenAmount(screen, p)) {
        *amount = args.getFloat(2);
        return true;
    }
    switch (p) {
    // Switching goes through the screen, so that its sounds stop and the switch is heard.
    case ScreenProperty::enabled: screen->setEnabled(args.getBool(2)); return true;
    case ScreenProperty::interactive: screen->interactive = args.getBool(2); return true;
    default: return false;
    }
}

// ---- Triggers -----------------------------------------------------------------------------------

const char* triggerTypeName(int32_t type)
{
    // An unknown type gives null and not an empty string, so the caller must test the result
    // before pushing it.
    switch (type) {
    case Trigger::kSphere: return "sphere";
    case Trigger::kBox: return "box";
    case Trigger::kPolygon: return "polygon";
    default: return nullptr;
    }
}

bool getTriggerProperty(Trigger* trigger, const TString& name, TLuaStack& results)
{
    TriggerProperty p;
    if (!triggerPropertyFromString(name, p))
        return false;
    switch (p) {
    case TriggerProperty::transform: pushScriptTransform(results, trigger->transform); return true;
    // With an unknown type no result is pushed, yet the name counts as served.
    case TriggerProperty::type:
        if (const char* type = triggerTypeName(trigger->type))
            results.pushCString(type);
        return true;
    case TriggerProperty::size:
        // What is pushed depends on the trigger's type: the radius of a sphere, the full extents
        // of a box, or the height of a polygon. A box stores halves, so half extents of 1, 2, 3
        // answer 2, 4, 6. Any other type gives nothing.
        if (trigger->type == Trigger::kSphere)
            results.pushFloat(trigger->radius);
        else if (trigger->type == Trigger::kBox)
            pushScriptVec(results, trigger->halfExtents * 2.0f);
        else if (trigger->type == Trigger::kPolygon)
            results.pushFloat(trigger->height);
        return true;
    default: return false;
    }
}

// The type has no case, so a trigger keeps its type, and "size" is read according to it.
bool setTriggerProperty(Trigger* trigger, const TString& name, const TLuaStack& args)
{
    TriggerProperty p;
    if (!triggerPropertyFromString(name, p))
        return false;
    switch (p) {
    case TriggerProperty::transform: trigger->transform = scriptPlacementArg(args, 2); return true;
    case TriggerProperty::size:
        // Mirrors the getter so that a value read can be written back: a box given 2, 4, 6 stores
        // half extents of 1, 2, 3. For an unknown type nothing changes and no error follows.
        if (trigger->type == Trigger::kSphere)
            trigger->radius = args.getFloat(2);
        else if (trigger->type == Trigger::kBox)
            trigger->halfExtents = scriptVecArg(args, 2) * 0.5f;
        else if (trigger->type == Trigger::kPolygon)
            trigger->height = args.getFloat(2);
        return true;
    default: return false;
    }
}

// The entity of argument 1; a Script entity raises "Unavailable entity type Script".
Entity* propertyEntity(ScriptCore& host, const TLuaStack& args)
{
    // The handle is at stack index 0. The result may be null, so it is tested before the kind is
    // read, and both natives return at once when they get null.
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
    // The kind is compared before the cast, so dynamic_cast runs for the matching class alone.
    // Once a branch is taken the others are skipped, even if its handler returns false; served
    // then stays false and the base handler has its turn.
    if (auto* body = e->kind == EntityKind::Body ? dynamic_cast<Body*>(e) : nullptr)
        served = getBodyProperty(body, name, results);
    else if (auto* shape = e->kind == EntityKind::Shape ? dynamic_cast<Shape*>(e) : nullptr)
        served = getShapeProperty(shape, name, results);
    else if (auto* location = e->kind == EntityKind::Location ? dynamic_cast<Location*>(e) : nullptr)
        served = getLocationProperty(location, name, results);
    else if (auto* light = e->kind == EntityKind::Light ? dynamic_cast<Light*>(e) : nullptr)
        served = getLightProperty(light, name, results);
    else if (auto* water = e->kind == EntityKind::Water ? dynamic_cast<Water*>(e) : nullptr)
        served = getWaterProperty(water, name, results);
    else if (auto* joint = e->kind == EntityKind::Joint ? dynamic_cast<Joint*>(e) : nullptr)
        served = getJointProperty(joint, name, results);
    else if (auto* vehicle = e->kind == EntityKind::Vehicle ? dynamic_cast<Vehicle*>(e) : nullptr)
        served = getVehicleProperty(vehicle, name, results);
    else if (auto* wheel = e->kind == EntityKind::Wheel ? dynamic_cast<Wheel*>(e) : nullptr)
        served = getWheelProperty(wheel, name, results);
    else if (auto* screen = e->kind == EntityKind::Screen ? dynamic_cast<Screen*>(e) : nullptr)
        served = getScreenProperty(screen, name, results);
    else if (auto* trigger = e->kind == EntityKind::Trigger ? dynamic_cast<Trigger*>(e) : nullptr)
        served = getTriggerProperty(trigger, name, results);
    // Reached by names the kind's getter did not deal with. A getter that returned true without
    // pushing anything, such as a rope name on a hinge, does not come here, which is why it stays
    // silent.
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
    // The same chain as in luaGetProperty; a new kind needs a branch in both. The setters that
    // take the host use it for the checked readers, which are given "SetProperty" as the name of
    // the calling function.
    if (auto* body = e->kind == EntityKind::Body ? dynamic_cast<Body*>(e) : nullptr)
        served = setBodyProperty(host, body, name, args);
    else if (auto* shape = e->kind == EntityKind::Shape ? dynamic_cast<Shape*>(e) : nullptr)
        served = setShapeProperty(host, shape, name, args);
    else if (auto* location = e->kind == EntityKind::Location ? dynamic_cast<Location*>(e) : nullptr)
        served = setLocationProperty(location, name, args);
    else if (auto* light = e->kind == EntityKind::Light ? dynamic_cast<Light*>(e) : nullptr)
        served = setLightProperty(light, name, args);
    else if (auto* water = e->kind == EntityKind::Water ? dynamic_cast<Water*>(e) : nullptr)
        served = setWaterProperty(water, name, args);
    else if (auto* joint = e->kind == EntityKind::Joint ? dynamic_cast<Joint*>(e) : nullptr)
        served = setJointProperty(host, joint, name, args);
    else if (auto* vehicle = e->kind == EntityKind::Vehicle ? dynamic_cast<Vehicle*>(e) : nullptr)
        served = setVehicleProperty(host, vehicle, name, args);
    else if (auto* wheel = e->kind == EntityKind::Wheel ? dynamic_cast<Wheel*>(e) : nullptr)
        served = setWheelProperty(host, wheel, name, args);
    else if (auto* screen = e->kind == EntityKind::Screen ? dynamic_cast<Screen*>(e) : nullptr)
        served = setScreenProperty(screen, name, args);
    else if (auto* trigger = e->kind == EntityKind::Trigger ? dynamic_cast<Trigger*>(e) : nullptr)
        served = setTriggerProperty(trigger, name, args);
    // Names that can be read but not set end here as well, for example "mass" on a body or "bulge"
    // on a screen. A value refused by a setter does not, because the setter returned true.
    if (!served)
        setBaseEntityProperty(name, e, host, args);
}

// The natives have internal linkage, so scripts reach them through these entries and the quoted
// names, not through a C++ declaration.
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetProperty, "GetProperty",
                "handle, name -> the property's value; no result for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetProperty, "SetProperty", "handle, name, value -> none");

}  // namespace

// Everything above sits in an unnamed namespace, so this empty function is the symbol other code
// can refer to. A call to it makes a linker take this object out of a static library, and the
// registrations come along with it.
void linkPropertyNatives() {}
