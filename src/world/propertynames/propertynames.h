// The property-name enums: one enum per editor entity type, each value standing for one
// attribute name of the level XML ("dynamic", "pos", "skybox" ...). They are the one vocabulary
// that the editor's schemas, the level loader and the property script functions share: the
// editor declares its properties by the to-string texts, the loader reads attributes by them and
// scripts name properties with them. Constant tables; every function is safe on any thread.
//
//   TString name = bodyPropertyToString(BodyProperty::dynamic);      // "dynamic"
//   LightProperty p;
//   if (lightPropertyFromString("color", p)) ...                      // LightProperty::color
//
// Names are case-sensitive. Several enums share texts ("desc", "transform", "size", "color",
// "sound"), and JointProperty holds "size" twice: `size` (1) is the joint's attachment radius,
// `ropeSize` (12) the rope's; from-string gives 12 for "size".
#pragma once

#include <cstdint>

#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"

// One row of a name table: the value and its text; the value equals the row index.
struct PropertyNameRow {
    // The number ties a row to its place in the table. A property put in the middle shifts every
    // later value and row together, while one appended just before Count moves nothing but Count.
    int32_t value;
    const char* name;
};

// The numbering is local to each enum: `transform` is 3 here and in LightProperty, 0 in
// LocationProperty and TriggerProperty, and 11 in VehicleProperty. A value must not be cast from
// one enum to another; go through the name text instead.
enum class BodyProperty : int32_t {
    dynamic = 0,
    desc = 1,
    mass = 2,
    transform = 3,
    velocity = 4,
    angVelocity = 5,
    active = 6,
    friction = 7,
    frictionMode = 8,
    restitution = 9,
    restitutionMode = 10,
    // One past the last real value: restitutionMode is 10, so Count is 11. It stands for no
    // attribute and has to rise with each value added.
    Count = 11,
};
TString bodyPropertyToString(BodyProperty value);
bool bodyPropertyFromString(TStringView name, BodyProperty& out);

// The margins are kept in Boundary::pad as two corners with left and top negated, so a padleft of
// 5 becomes x = -5 in pad[0], while a padright of 5 stays +5 in pad[1].
enum class BoundaryProperty : int32_t {
    padleft = 0,
    padright = 1,
    padtop = 2,
    padbottom = 3,
    // A height in metres where 0 or below means no ceiling, so a negative number is a valid
    // setting.
    maxheight = 4,
    Count = 5,
};
TString boundaryPropertyToString(BoundaryProperty value);
bool boundaryPropertyFromString(TStringView name, BoundaryProperty& out);

enum class CommentProperty : int32_t {
    text = 0,
    Count = 1,
};
TString commentPropertyToString(CommentProperty value);
bool commentPropertyFromString(TStringView name, CommentProperty& out);

enum class CompoundProperty : int32_t {
    tilesize = 0,
    Count = 1,
};
TString compoundPropertyToString(CompoundProperty value);
bool compoundPropertyFromString(TStringView name, CompoundProperty& out);

enum class EntityProperty : int32_t {
    name = 0,
    desc = 1,
    // The underscore is needed because `template` is a C++ keyword. The attribute text comes from
    // the name table, not from the identifier.
    template_ = 2,
    tags = 3,
    pos = 4,
    rot = 5,
    Count = 6,
};
TString entityPropertyToString(EntityProperty value);
bool entityPropertyFromString(TStringView name, EntityProperty& out);

// Environment::readXml() looks up each of these values except Count, and leaves the member as it
// was when the level lacks the attribute.
enum class EnvironmentProperty : int32_t {
    skybox = 0,
    skyboxtint = 1,
    skyboxbrightness = 2,
    // Degrees in the level, radians in Environment::skyboxRotation.
    skyboxrot = 3,
    constant = 4,
    ambient = 5,
    ambientexponent = 6,
    fogColor = 7,
    // Four numbers. The first two are start and end in the level, but the member keeps start and
    // range: 10 and 100 are stored as 10 and 90.
    fogParams = 8,
    sunBrightness = 9,
    sunColorTint = 10,
    // Either the word "auto", which takes the direction from the sky image, or three numbers.
    sunDir = 11,
    sunSpread = 12,
    sunLength = 13,
    sunFogScale = 14,
    sunGlare = 15,
    exposure = 16,
    // Fills exposureScale; the sky's own brightness is skyboxbrightness (2).
    brightness = 17,
    wetness = 18,
    puddleamount = 19,
    // The member holds the inverse, a frequency of 0.01 / size, so a larger size gives a smaller
    // stored number.
    puddlesize = 20,
    rain = 21,
    nightlight = 22,
    // A sound path, optionally followed by a volume; without one the volume is 1.
    ambience = 23,
    fogscale = 24,
    slippery = 25,
    waterhurt = 26,
    // Four numbers: the first three are a direction, normalised on reading, and the fourth is the
    // spread.
    snowdir = 27,
    // Two numbers, amount and speed. A speed of 0 takes the amount as the speed.
    snowamount = 28,
    snowonground = 29,
    wind = 30,
    Count = 31,
};
TString environmentPropertyToString(EnvironmentProperty value);
bool environmentPropertyFromString(TStringView name, EnvironmentProperty& out);

enum class GroupProperty : int32_t {
    layer = 0,
    // The four prop values are consecutive, so slot n has value n + 1: prop2 is 3. Arithmetic on
    // them holds only while nothing is put between them.
    prop0 = 1,
    prop1 = 2,
    prop2 = 3,
    prop3 = 4,
    Count = 5,
};
TString groupPropertyToString(GroupProperty value);
bool groupPropertyFromString(TStringView name, GroupProperty& out);

enum class InstanceProperty : int32_t {
    file = 0,
    Count = 1,
};
TString instancePropertyToString(InstanceProperty value);
bool instancePropertyFromString(TStringView name, InstanceProperty& out);

enum class JointProperty : int32_t {
    type = 0,
    // A lookup by name does not return this value, because its text is shared with ropeSize. Code
    // that handles a looked-up "size" gets 12 for either meaning, and a trip from 1 to text and
    // back ends at 12.
    size = 1,
    rotstrength = 2,
    rotspring = 3,
    collide = 4,
    limits = 5,
    sound = 6,
    autodisable = 7,
    slack = 8,
    strength = 9,
    maxstretch = 10,
    color = 11,
    ropeSize = 12,
    Count = 13,
};
TString jointPropertyToString(JointProperty value);
bool jointPropertyFromString(TStringView name, JointProperty& out);

enum class LightProperty : int32_t {
    enabled = 0,
    color = 1,
    intensity = 2,
    transform = 3,
    active = 4,
    type = 5,
    size = 6,
    reach = 7,
    unshadowed = 8,
    fogscale = 9,
    fogiter = 10,
    glare = 11,
    scale = 12,
    angle = 13,
    penumbra = 14,
    sound = 15,
    Count = 16,
};
TString lightPropertyToString(LightProperty value);
// The text alone does not identify a property: "sound" is 15 here, 6 for a joint, 3 for a trigger
// and 13 for a vehicle. The caller must know the entity's type before it picks a lookup.
bool lightPropertyFromString(TStringView name, LightProperty& out);

enum class LocationProperty : int32_t {
    transform = 0,
    Count = 1,
};
TString locationPropertyToString(LocationProperty value);
bool locationPropertyFromString(TStringView name, LocationProperty& out);

enum class PostProcessingProperty : int32_t {
    saturation = 0,
    colorbalance = 1,
    brightness = 2,
    gamma = 3,
    bloom = 4,
    Count = 5,
};
TString postProcessingPropertyToString(PostProcessingProperty value);
bool postProcessingPropertyFromString(TStringView name, PostProcessingProperty& out);

enum class SceneProperty : int32_t {
    shadowVolume = 0,
    Count = 1,
};
TString scenePropertyToString(SceneProperty value);
bool scenePropertyFromString(TStringView name, SceneProperty& out);

enum class ScreenProperty : int32_t {
    enabled = 0,
    bulge = 1,
    resolution = 2,
    script = 3,
    interactive = 4,
    emissive = 5,
    fxraster = 6,
    fxca = 7,
    fxnoise = 8,
    fxglitch = 9,
    size = 10,
    Count = 11,
};
TString screenPropertyToString(ScreenProperty value);
bool screenPropertyFromString(TStringView name, ScreenProperty& out);

enum class ScriptProperty : int32_t {
    file = 0,
    Count = 1,
};
TString scriptPropertyToString(ScriptProperty value);
bool scriptPropertyFromString(TStringView name, ScriptProperty& out);

enum class ShapeProperty : int32_t {
    density = 0,
    strength = 1,
    size = 2,
    emissiveScale = 3,
    localTransform = 4,
    worldTransform = 5,
    texture = 6,
    blendtexture = 7,
    collide = 8,
    prop = 9,
    Count = 10,
};
TString shapePropertyToString(ShapeProperty value);
bool shapePropertyFromString(TStringView name, ShapeProperty& out);

enum class TriggerProperty : int32_t {
    transform = 0,
    type = 1,
    size = 2,
    sound = 3,
    soundramp = 4,
    Count = 5,
};
TString triggerPropertyToString(TriggerProperty value);
bool triggerPropertyFromString(TStringView name, TriggerProperty& out);

enum class VehicleProperty : int32_t {
    spring = 0,
    damping = 1,
    topspeed = 2,
    acceleration = 3,
    strength = 4,
    antispin = 5,
    antiroll = 6,
    difflock = 7,
    steerassist = 8,
    friction = 9,
    smokeintensity = 10,
    transform = 11,
    driven = 12,
    sound = 13,
    brokenthreshold = 14,
    Count = 15,
};
TString vehiclePropertyToString(VehicleProperty value);
bool vehiclePropertyFromString(TStringView name, VehicleProperty& out);

// Shares several names with VoxProperty and VoxprismProperty under other numbers: `color` is 5
// here, 3 in VoxProperty and 6 in VoxprismProperty. `material` is 4 both here and in VoxProperty,
// so a mixed-up value can look right by chance.
enum class VoxBoxProperty : int32_t {
    size = 0,
    brush = 1,
    object = 2,
    offset = 3,
    material = 4,
    color = 5,
    pbr = 6,
    Count = 7,
};
TString voxBoxPropertyToString(VoxBoxProperty value);
bool voxBoxPropertyFromString(TStringView name, VoxBoxProperty& out);

enum class VoxProperty : int32_t {
    file = 0,
    object = 1,
    scale = 2,
    color = 3,
    material = 4,
    pbr = 5,
    Count = 6,
};
TString voxPropertyToString(VoxProperty value);
bool voxPropertyFromString(TStringView name, VoxProperty& out);

enum class VoxScriptProperty : int32_t {
    file = 0,
    Count = 1,
};
TString voxScriptPropertyToString(VoxScriptProperty value);
bool voxScriptPropertyFromString(TStringView name, VoxScriptProperty& out);

enum class VoxprismProperty : int32_t {
    brush = 0,
    object = 1,
    offset = 2,
    axis = 3,
    extrude = 4,
    material = 5,
    color = 6,
    pbr = 7,
    Count = 8,
};
TString voxprismPropertyToString(VoxprismProperty value);
bool voxprismPropertyFromString(TStringView name, VoxprismProperty& out);

enum class WaterProperty : int32_t {
    type = 0,
    depth = 1,
    wave = 2,
    ripple = 3,
    motion = 4,
    foam = 5,
    color = 6,
    size = 7,
    visibility = 8,
    Count = 9,
};
TString waterPropertyToString(WaterProperty value);
bool waterPropertyFromString(TStringView name, WaterProperty& out);

enum class WheelProperty : int32_t {
    drive = 0,
    steer = 1,
    travel = 2,
    Count = 3,
};
TString wheelPropertyToString(WheelProperty value);
bool wheelPropertyFromString(TStringView name, WheelProperty& out);
