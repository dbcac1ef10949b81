/*
 * Builds the editor's entity types and declares the properties each one has, with default text,
 * kind and help. A constructor passes its type id to the base class, names its schema and adds
 * declarations only while that schema is open, which is so for the first object of the type;
 * finishing the schema closes it for later ones. Types derived from Shape go through this twice on
 * the same property set, first as a shape and then under their own name. Outlines belong to the
 * single object, so constructors fill them outside that condition. The factory at the end turns a
 * numeric type id into an object.
 */
#include "editor/entities/entitytypes.h"

#include "world/propertynames/propertynames.h"

namespace EditorEntities {

namespace {

// Declares one property; only the first construction of a type gets here (schemaOpen).
inline void decl(PropertySet& p, const TString& name, const char* defaultValue, uint32_t kind, const char* help)
{
    addPropertyDecl(p, name, defaultValue, kind, help);
}

// Short names for the declaration tables below. Plain covers single numbers and free text alike,
// and also values with an optional second part, which would not fit a fixed vector kind.
constexpr uint32_t kPlain = PropertyKind::Plain;
constexpr uint32_t kBool = PropertyKind::Bool;
constexpr uint32_t kColor = PropertyKind::Color;
constexpr uint32_t kVec2 = PropertyKind::Vec2;
constexpr uint32_t kVec3 = PropertyKind::Vec3;
constexpr uint32_t kVec4 = PropertyKind::Vec4;
constexpr uint32_t kMultiLine = PropertyKind::MultiLine;

// Help texts used by more than one type are kept once here. The order named in this one must agree
// with materialOf, which reads the four numbers by position.
const char* const kPbrHelp = "Additinal PBR properties - reflectivity, shinyness, metalness and emissive. Emissive is in "
                             "range 0-32, the others in range 0-1";
const char* const kTintHelp = "Color tint, RGB values between zero and one, optional alpha for transparency";
const char* const kMaterialHelp = "Set material if no brush is given. Should be one of glass, wood, masonry, plaster, "
                                  "metal, heavymetal, rock, dirt, foliage, unphysical";
const char* const kBrushHelp = "Magicavoxel file to use as brush or 3D texture";
const char* const kBrushOffsetHelp = "Offset into voxel brush, in voxels along x, y and z";
const char* const kDescHelp = "This will show up as body description in game";

void setSquare(TArray<TVec2>& polygon, float half)
{
    // Takes half the side length and replaces the whole outline, so a value of 100 makes a square
    // of side 200 centred on the origin.
    polygon.clear();
    polygon.push(TVec2{-half, -half});
    polygon.push(TVec2{half, -half});
    polygon.push(TVec2{half, half});
    polygon.push(TVec2{-half, half});
}

} // namespace

// ---- Scene settings and structure -----------------------------------------------------------------

Scene::Scene() : Entity(SceneType)
{
    // The pattern the other constructors follow: name the schema, declare while it is open, then
    // finish it. Declaring outside the condition would repeat the work for each new object, and
    // leaving out the finish would keep the schema open for the next one.
    declareSchema(props, "Scene");
    if (schemaOpen(props)) {
        decl(props, scenePropertyToString(SceneProperty::shadowVolume), "100 25 100", kVec3,
             "World bounds in meters. Everything inside this volume cast shadows. Keep as small as possible.");
        finishSchema(props);
    }
}

Environment::Environment() : Entity(EnvironmentType)
{
    declareSchema(props, "Environment");
    // Returning here is the normal path from the second environment on; the declarations made by
    // the first already serve it.
    if (!schemaOpen(props))
        return;
    using P = EnvironmentProperty;
    // Binds the property set and the name lookup, so each row below holds only what differs:
    // property, default, kind and help. It is used only inside this constructor, so capturing this
    // is enough.
    auto d = [this](P p, const char* def, uint32_t kind, const char* help) {
        decl(props, environmentPropertyToString(p), def, kind, help);
    };
    d(P::skybox, "cloudy.dds", kPlain, "The dds file used as skybox. Search path is data/env.");
    d(P::skyboxtint, "1 1 1", kColor, "The sky box color tint");
    d(P::skyboxbrightness, "1.0", kPlain, "The sky box brightness scale");
    d(P::skyboxrot, "0.0", kPlain, "The sky box rotation around y axis. Use this to determine angle of sun shadows.");
    d(P::constant, "0.003 0.003 0.003", kVec3,
      "Base light. This is always contributing regardless of skybox and light sources.");
    d(P::ambient, "1.0", kPlain, "Determines how much the skybox will light up the scene.");
    d(P::ambientexponent, "1.3", kPlain,
      "Determines ambient light falloff when occluded. Higher value = darker indoors");
    d(P::fogColor, "1 1 1", kColor, "Color used for distance fog");
    // Four positional numbers in one text. The default starts the fog at 40, ends it at 100, uses
    // an amount of 0.9 and an exponent of 4.
    d(P::fogParams, "40 100 0.9 4", kVec4,
      "Four fog parameters: fog start, fog end, fog amount, fog exponent (higher gives steeper falloff along y "
      "axis)");
    d(P::sunBrightness, "0", kPlain, "Light contribution by sun (gives directional shadows)");
    d(P::sunColorTint, "1 1 1", kColor, "Color tint of sunlight. Multiplied with brightest spot in skybox.");
    // The default is a word and not three numbers, so the property is plain instead of a vector
    // kind.
    d(P::sunDir, "auto", kPlain,
      "Direction of sunlight. A value of zero will point from brightest spot in skybox");
    d(P::sunSpread, "0", kPlain,
      "Divergence of sunlight as a fraction. A value of 0.05 will blur shadows 5 cm per meter");
    d(P::sunLength, "32", kPlain, "Maximum length of sunlight shadows. AS low as possible for best performance.");
    d(P::sunFogScale, "1.0", kPlain, "Volumetric fog caused by sunlight");
    d(P::sunGlare, "1.0", kPlain, "Sun glare scaling");
    d(P::exposure, "0 10", kVec2, "Limits for automatic exposure, min max");
    d(P::brightness, "1", kPlain,
      "Desired scene brightness that controls automatic exposure. Set higher for brighter scene.");
    d(P::wetness, "0", kPlain, "Base wetness");
    d(P::puddleamount, "0", kPlain, "Puddle coverage. Fraction between zero and one.");
    d(P::puddlesize, "0.5", kPlain, "Puddle size");
    d(P::rain, "0", kPlain, "Amount of rain");
    d(P::nightlight, "true", kBool, "If set to false, all lights tagged night will be removed.");
    // The path may be followed by a volume in the same text, so a reader has to split it into
    // words before using it as a file name.
    d(P::ambience, "outdoor/field.ogg", kPlain, "Environment sound path [volume]");
    d(P::fogscale, "1.0", kPlain, "Scale fog value on all light sources with this amount.");
    d(P::slippery, "0.0", kPlain, "Slippery roads. Affects vehicles when outdoors.");
    d(P::waterhurt, "0.0", kPlain,
      "Players take damage being in water. If above zero, health will decrease and not regenerate in water.");
    // Three direction components and then the spread: the default points straight down with a
    // spread of 0.2. The amount below is a separate property with an optional speed as its second
    // word.
    d(P::snowdir, "0 -1 0 0.2", kVec4, "Snow direction x, y, z and spread");
    d(P::snowamount, "0", kPlain, "Snow particle amount (0-1) [optional speed]");
    d(P::snowonground, "false", kBool, "Generate snow on ground");
    d(P::wind, "0 0 0", kVec3, "Wind direction and strength: x y z");
    finishSchema(props);
}

PostProcessing::PostProcessing() : Entity(PostProcessingType)
{
    // Every default here is one, per channel for the colour balance, so a scale has to be changed
    // on the entity before it differs from one.
    declareSchema(props, "PostProcessing");
    if (!schemaOpen(props))
        return;
    using P = PostProcessingProperty;
    auto d = [this](P p, const char* def, uint32_t kind, const char* help) {
        decl(props, postProcessingPropertyToString(p), def, kind, help);
    };
    d(P::saturation, "1", kPlain, "Adjust saturation (zero is greyscale)");
    d(P::colorbalance, "1 1 1", kColor, "Adjust red green and blue channel");
    d(P::brightness, "1", kPlain, "Adjust brightness (scale RGB)");
    d(P::gamma, "1", kPlain, "Adjust gamma (use in combination with brightness for contrast)");
    d(P::bloom, "1", kPlain, "Adjust bloom amount");
    finishSchema(props);
}

Group::Group() : Entity(GroupType)
{
    // The four slots each hold one "name=value" text that parseGroupOverride splits. Lower slots
    // win within a group: with "dynamic=true" in the first and "dynamic=false" in the second,
    // entities below inherit true. Across nested groups the nearest one that names the property
    // decides.
    declareSchema(props, "Group");
    if (!schemaOpen(props))
        return;
    using P = GroupProperty;
    decl(props, groupPropertyToString(P::layer), "", kPlain, "One or more layers for this group");
    decl(props, groupPropertyToString(P::prop0), "", kPlain,
         "Override parameter in group. Example dynamic=true will set any parameter named dynamic of every entity "
         "in this group to true");
    decl(props, groupPropertyToString(P::prop1), "", kPlain, "");
    decl(props, groupPropertyToString(P::prop2), "", kPlain, "");
    decl(props, groupPropertyToString(P::prop3), "", kPlain, "");
    finishSchema(props);
}

Comment::Comment() : Entity(CommentType)
{
    declareSchema(props, "Comment");
    if (schemaOpen(props)) {
        // Declared as multi-line, the only such property among these types, because a comment may
        // contain line breaks.
        decl(props, commentPropertyToString(CommentProperty::text), "", kMultiLine, "Comment text");
        finishSchema(props);
    }
}

Instance::Instance() : Entity(InstanceType)
{
    declareSchema(props, "Instance");
    if (schemaOpen(props)) {
        // Empty by default, so a new instance refers to no prefab until a file is set.
        decl(props, instancePropertyToString(InstanceProperty::file), "", kPlain, "Load prefab instance");
        finishSchema(props);
    }
}

SpawnPoint::SpawnPoint() : Entity(SpawnPointType)
{
    // There is nothing to declare, but the schema is still named and finished. The finish runs on
    // each construction here and not just the first, so it has to accept a schema that is already
    // finished.
    declareSchema(props, "SpawnPoint");
    finishSchema(props);
}

Location::Location() : Entity(LocationType)
{
    // Like the spawn point, it has no declarations of its own; what places it in the level is the
    // transform held by the base class.
    declareSchema(props, "Location");
    finishSchema(props);
}

Boundary::Boundary() : Entity(BoundaryType)
{
    // Must stay above the early return below. The outline belongs to this object, and filling it
    // after the schema check would leave each boundary but the first without one.
    setSquare(polygon, 100.0f);
    declareSchema(props, "Boundary");
    if (!schemaOpen(props))
        return;
    using P = BoundaryProperty;
    decl(props, boundaryPropertyToString(P::padleft), "5", kPlain, "Map left padding");
    decl(props, boundaryPropertyToString(P::padright), "5", kPlain, "Map right padding");
    decl(props, boundaryPropertyToString(P::padtop), "5", kPlain, "Map top padding");
    decl(props, boundaryPropertyToString(P::padbottom), "5", kPlain, "Map bottom padding");
    // Zero is the sentinel for no limit. The bounds code also draws heights up to 1.7 flat, so a
    // small positive value looks the same as zero there.
    decl(props, boundaryPropertyToString(P::maxheight), "0", kPlain, "Maximum possible height. Zero means no limit.");
    finishSchema(props);
}

Script::Script() : Entity(ScriptType)
{
    declareSchema(props, "Script");
    if (schemaOpen(props)) {
        // Only the file is part of the schema. The parameters differ from script to script, so
        // update asks the host for them and keeps them in a separate list.
        decl(props, scriptPropertyToString(ScriptProperty::file), "", kPlain, "");
        finishSchema(props);
    }
}

Trigger::Trigger() : Entity(TriggerType)
{
    declareSchema(props, "Trigger");
    if (!schemaOpen(props))
        return;
    using P = TriggerProperty;
    // The defaults belong together: a sphere takes a single number as its size. If the type's
    // default changes, the size must change with it, or the first update replaces it for having
    // the wrong word count.
    decl(props, triggerPropertyToString(P::type), "sphere", kPlain, "Geometry type: sphere, box or polygon");
    decl(props, triggerPropertyToString(P::size), "10", kPlain, "");
    decl(props, triggerPropertyToString(P::sound), "", kPlain, "Ambience sound file <path> [volume]");
    decl(props, triggerPropertyToString(P::soundramp), "2.0", kPlain, "Sound rampup distance (meters)");
    finishSchema(props);
}

TArray<TVec2>* Trigger::getPolygon()
{
    // The name is looked up once and then reused, since the local is static. The outline is handed
    // out only while the type uses it; for a sphere or box the caller gets null although the
    // points are still stored.
    static const TString type = triggerPropertyToString(TriggerProperty::type);
    return props.getValue(type.c_str()) == "polygon" ? &polygon : nullptr;
}

Water::Water() : Entity(WaterType)
{
    declareSchema(props, "Water");
    if (!schemaOpen(props))
        return;
    using P = WaterProperty;
    auto d = [this](P p, const char* def, uint32_t kind, const char* help) {
        decl(props, waterPropertyToString(p), def, kind, help);
    };
    // Update and getBounds test only for "polygon", so this default and any other text lead to the
    // rectangle.
    d(P::type, "box", kPlain, "Geometry type: box or polygon");
    d(P::size, "1000 1000", kVec2, "Size in meters along X and Z axes. Only applicable to box");
    // Measured downwards from the surface at height zero, so the default of 10 gives bounds from
    // -10 to 0.
    d(P::depth, "10", kPlain, "Depth along negative y axis");
    d(P::wave, "0.5", kPlain, "Large wave amount");
    d(P::ripple, "0.5", kPlain, "Small wave amount");
    d(P::motion, "0.5", kPlain, "Sideways motion amount");
    d(P::foam, "0.5", kPlain, "Foam amount");
    d(P::color, "0.01 0.01 0.01", kColor, "Albedo color");
    d(P::visibility, "3.0", kPlain, "How far objects below the surface can be seen (meters)");
    finishSchema(props);
}

TArray<TVec2>* Water::getPolygon()
{
    // Returns the address of the member itself, so edits through the pointer change this entity
    // and the pointer must not outlive it. Null means the rectangle from "size" is in use.
    static const TString type = waterPropertyToString(WaterProperty::type);
    return props.getValue(type.c_str()) == "polygon" ? &polygon : nullptr;
}

// ---- Objects ------------------------------------------------------------------------------------

Body::Body() : Entity(BodyType)
{
    declareSchema(props, "Body");
    if (!schemaOpen(props))
        return;
    // The default is empty instead of "false", which keeps a body that was left alone
    // distinguishable from one explicitly set to false.
    decl(props, bodyPropertyToString(BodyProperty::dynamic), "", kBool, "Set to true for a movable body");
    decl(props, entityPropertyToString(EntityProperty::desc), "", kPlain, kDescHelp);
    finishSchema(props);
}

Shape::Shape(int32_t type) : Entity(type)
{
    // The base constructor runs first, so the shared schema is declared and finished before the
    // derived constructor names its own. The type id comes in as an argument because a plain shape
    // has no entry in the factory.
    declareSchema(props, "Shape");
    if (!schemaOpen(props))
        return;
    using P = ShapeProperty;
    decl(props, entityPropertyToString(EntityProperty::desc), "", kPlain, kDescHelp);
    // Tile and weight share one text, as in "3 0.5", so the property is plain and the second word
    // may be missing.
    decl(props, shapePropertyToString(P::texture), "", kPlain,
         "Texture tile 0-31. Optional second argument is texture weight 0.0-1.0)");
    decl(props, shapePropertyToString(P::blendtexture), "", kPlain,
         "Blend texture tile 0-15. Optional second argument is texture weight 0.0-1.0)");
    decl(props, shapePropertyToString(P::density), "1.0", kPlain,
         "Density scaling. Scale default density for all materials in shape by this factor. Use to make objects "
         "lighter or heavier.");
    decl(props, shapePropertyToString(P::strength), "1.0", kPlain,
         "Strength scaling. Higher value makes shape less prone to breakage.");
    decl(props, shapePropertyToString(P::collide), "true", kBool, "Toggle collision detection for this shape");
    decl(props, shapePropertyToString(P::prop), "false", kBool,
         "Make this shape a separate, dynamic body. This is just just a convenience, not having to create a "
         "separate body for every dynamic prop in the level.");
    finishSchema(props);
}

Compound::Compound() : Shape(CompoundType)
{
    // By now the Shape constructor has finished its own schema, so the open check below concerns
    // only what a compound adds.
    declareSchema(props, "Compound");
    if (schemaOpen(props)) {
        // Empty means no tile size was chosen, which differs from writing a number such as 0.
        decl(props, compoundPropertyToString(CompoundProperty::tilesize), "", kPlain,
             "Tile size. Will split result into tiles of specified size trim them and remove empty ones. May reduce "
             "memory usage.");
        finishSchema(props);
    }
}

void Compound::update()
{
    Shape::update();
    // No real count can be negative, so this marks the count as unknown. It is reset on each
    // update because a changed property can make the earlier number stale.
    tileCount = -1;
}

Vox::Vox() : Shape(VoxType)
{
    declareSchema(props, "Vox");
    if (!schemaOpen(props))
        return;
    using P = VoxProperty;
    decl(props, voxPropertyToString(P::file), "", kPlain, "Magicavoxel .vox file. Search path data/vox");
    decl(props, voxPropertyToString(P::object), "", kPlain, "Vox file sub object");
    // The text is converted to a number and passed along when the editor looks up the voxel
    // object, so each lookup asks for this file, sub-object and scale together.
    decl(props, voxPropertyToString(P::scale), "1", kPlain,
         "Voxel scaling. Use for background objects only. A voxel scale other than 1.0 will not collide with "
         "anything.");
    // The colour and the row below feed materialOf, which update calls before it looks up the
    // voxel object.
    decl(props, voxPropertyToString(P::color), "1 1 1", kColor, kTintHelp);
    decl(props, voxPropertyToString(P::pbr), "0 0 0 0", kVec4, kPbrHelp);
    finishSchema(props);
}

VoxBox::VoxBox() : Shape(VoxBoxType)
{
    declareSchema(props, "VoxBox");
    if (!schemaOpen(props))
        return;
    using P = VoxBoxProperty;
    // Used as long as the entity has no size of its own and no brush size can be read. Once a
    // brush is found, update writes the model's measurements over it, with the vertical axis moved
    // to the middle.
    decl(props, voxBoxPropertyToString(P::size), "50 30 20", kVec3, "Size in voxels");
    decl(props, voxBoxPropertyToString(P::brush), "", kPlain, kBrushHelp);
    decl(props, voxBoxPropertyToString(P::object), "", kPlain, "Brush file subobject, if any");
    decl(props, voxBoxPropertyToString(P::offset), "0 0 0", kVec3, kBrushOffsetHelp);
    decl(props, voxBoxPropertyToString(P::material), "none", kPlain, kMaterialHelp);
    decl(props, voxBoxPropertyToString(P::color), "1 1 1", kColor, kTintHelp);
    decl(props, voxBoxPropertyToString(P::pbr), "0 0 0 0", kVec4, kPbrHelp);
    finishSchema(props);
}

Voxprism::Voxprism() : Shape(VoxprismType)
{
    // Each prism needs its own outline, so this comes before the schema check that ends the
    // constructor early from the second prism on. The corners lie at -1 and 1.
    setSquare(polygon, 1.0f);
    declareSchema(props, "Voxprism");
    if (!schemaOpen(props))
        return;
    using P = VoxprismProperty;
    decl(props, voxprismPropertyToString(P::brush), "", kPlain, kBrushHelp);
    decl(props, voxprismPropertyToString(P::object), "", kPlain, "Brush subobject, if any");
    decl(props, voxprismPropertyToString(P::offset), "0 0 0", kVec3, kBrushOffsetHelp);
    // Names an axis of the model, not of the world. Update turns it into an index and also uses it
    // to pick which side of the brush gives the extrusion.
    decl(props, voxprismPropertyToString(P::axis), "z", kPlain,
         "Extrusion axis as seen in vox file. For floors this is z, for walls it is y");
    // With a brush whose size is known, update replaces this default by the model's length along
    // the axis. An extrusion set on the entity is left alone.
    decl(props, voxprismPropertyToString(P::extrude), "1", kPlain, "Extrution along axis");
    decl(props, voxprismPropertyToString(P::material), "none", kPlain, kMaterialHelp);
    decl(props, voxprismPropertyToString(P::color), "1 1 1", kColor, kTintHelp);
    decl(props, voxprismPropertyToString(P::pbr), "0 0 0 0", kVec4, kPbrHelp);
    finishSchema(props);
}

VoxScript::VoxScript() : Shape(VoxScriptType)
{
    declareSchema(props, "VoxScript");
    if (schemaOpen(props)) {
        // The rest of what the panel shows comes from running the script, so it is kept outside
        // the schema, in the parameter list and the value map.
        decl(props, voxScriptPropertyToString(VoxScriptProperty::file), "", kPlain, "");
        finishSchema(props);
    }
}

TString VoxScript::getParamValue(const TString& name) const
{
    // Only what the script asks for counts: a value left in the map by an earlier script file
    // is not a parameter of this one.
    for (const ScriptParam& p : params) {
        // The declared list is searched first and the map second. If the script declares "size"
        // with default "10", a stored "3" returns "3" and no stored value returns "10".
        if (p.name != name)
            continue;
        const TString* v = paramValues.findValue(name);
        return v ? *v : p.defaultValue;
    }
    // A name the script did not declare gives an empty text, even when the map still holds a value
    // for it.
    return TString();
}

Joint::Joint() : Entity(JointType)
{
    declareSchema(props, "Joint");
    if (!schemaOpen(props))
        return;
    using P = JointProperty;
    auto d = [this](P p, const char* def, uint32_t kind, const char* help) {
        decl(props, jointPropertyToString(p), def, kind, help);
    };
    d(P::type, "ball", kPlain, "ball, hinge or prismatic");
    // A radius, which the bounds code uses as half extent: the default gives a cube of side 0.2
    // around the joint.
    d(P::size, "0.1", kPlain, "The joint attachment point search radius");
    d(P::rotstrength, "0.0", kPlain, "Rotational strength of joint. Set to zero for freely rotating joint.");
    d(P::rotspring, "0.5", kPlain, "Springyness of joint. Set to zero for pure damper. Keep below one to stay stable.");
    d(P::collide, "false", kBool, "Allow collisions between jointed shapes");
    // Empty although the kind is a pair, because the limits are optional. Code reading it has to
    // treat the empty text as no limits before taking two numbers from it.
    d(P::limits, "", kVec2, "Optional min and max angle of hinge rotation");
    d(P::sound, "false", kBool, "Joint makes sound");
    d(P::autodisable, "false", kBool, "For prismatic joint, disable when sliding apart");
    finishSchema(props);
}

Rope::Rope() : Entity(RopeType)
{
    // Ropes have their own schema but take their names from the joint properties. The separate
    // size entry lets the rope start at 0.2 while a joint starts at 0.1.
    declareSchema(props, "Rope");
    if (!schemaOpen(props))
        return;
    using P = JointProperty;
    auto d = [this](P p, const char* def, uint32_t kind, const char* help) {
        decl(props, jointPropertyToString(p), def, kind, help);
    };
    d(P::ropeSize, "0.2", kPlain, "Rope attachment point radius");
    d(P::color, "0 0 0", kColor, "Rope color");
    d(P::slack, "0.0", kPlain, "Desired slack. Can be negative for more tension.");
    // The sign carries meaning: a negative strength stands for a rope that does not break from
    // load, so the value must not be clamped at zero.
    d(P::strength, "1.0", kPlain, "Rope strength. Negative is infinite.");
    d(P::maxstretch, "0.0", kPlain, "Rope breaks if stretching more than this");
    finishSchema(props);
}

Light::Light() : Entity(LightType)
{
    declareSchema(props, "Light");
    if (!schemaOpen(props))
        return;
    using P = LightProperty;
    auto d = [this](P p, const char* def, uint32_t kind, const char* help) {
        decl(props, lightPropertyToString(p), def, kind, help);
    };
    // The type also decides how "size" is read, so changing one without the other gives the same
    // numbers a new meaning.
    d(P::type, "sphere", kPlain, "Type of light source. Can be sphere, capsule, cone or area");
    d(P::color, "1 1 1", kColor,
      "Light color RGB value. Do not include intensity here. All values should be in between zero and one.");
    d(P::scale, "1", kPlain, "Light intensity");
    d(P::angle, "90", kPlain, "Cone angle in the case of a cone light type");
    d(P::penumbra, "10", kPlain, "Penumbra angle in the case of a cone type");
    // One number for a sphere or cone, two for the others. "2 0.5" is a length of 2 and a radius
    // of 0.5 for a capsule, but a width of 2 and a height of 0.5 for an area light. The single
    // default suits the sphere.
    d(P::size, "0.1", kPlain,
      "Light radius in case of sphere of cone. Length and radius in case of capsule. Width and height in case of "
      "area light. Specified in meters.");
    // Zero is a sentinel for automatic reach and not a light that reaches nowhere.
    d(P::reach, "0.0", kPlain, "Maximum reach of light source in meters. Set to zero for automatic.");
    d(P::unshadowed, "0.0", kPlain,
      "A small distance in meters that is always unshadowed. Useful to avoid shadows from a nearby light fixture "
      "and/or emissive light surface.");
    d(P::fogscale, "1", kPlain, "Volumetric fog amount");
    d(P::fogiter, "1", kPlain,
      "Quality of volumetric fog. Usually leave at one. For very bright and important lights, you may set increase "
      "it to avoid flickering.");
    d(P::sound, "", kPlain, "path [volume]");
    d(P::glare, "0", kPlain, "Glare amount");
    d(P::enabled, "true", kBool, "Enables a light");
    finishSchema(props);
}

Vehicle::Vehicle() : Entity(VehicleType)
{
    declareSchema(props, "Vehicle");
    if (!schemaOpen(props))
        return;
    using P = VehicleProperty;
    auto d = [this](P p, const char* def, uint32_t kind, const char* help) {
        decl(props, vehiclePropertyToString(p), def, kind, help);
    };
    d(P::driven, "false", kBool, "");
    // The sound name may be followed by a pitch, so the text is split at the space and not used
    // whole.
    d(P::sound, "medium", kPlain, "Sound (sportscar, speedboat, etc, check data/snd/vehicle), optional pitch");
    d(P::spring, "1.0", kPlain, "Stiffness of suspension spring");
    d(P::damping, "1.0", kPlain, "Suspension damping");
    d(P::topspeed, "70.0", kPlain, "Top speed in km/h");
    d(P::acceleration, "1.0", kPlain, "Combine with strength to control how fast the car accelerates.");
    d(P::strength, "1.0", kPlain, "Engine strength");
    d(P::antispin, "0.0", kPlain, "Prevent wheels from spinning during acceleration. between zero and one.");
    d(P::antiroll, "0.0", kPlain,
      "Prevent vehicle from tipping over. Similar to lowering the center of mass, but looks less weird");
    d(P::difflock, "0.0", kPlain,
      "Differential control. Zero is open differential, one is fully locked. Use zero for regular cars, one for "
      "heavy vehicles.");
    d(P::steerassist, "0.0", kPlain,
      "Arcade steering. This improves handling a lot. Should normally never be more than 1.0");
    d(P::friction, "1.3", kPlain,
      "Tire friction. For most cars leave as is. For small cars and sports car, increase slightly.");
    finishSchema(props);
}

Wheel::Wheel() : Entity(WheelType)
{
    declareSchema(props, "Wheel");
    if (!schemaOpen(props))
        return;
    using P = WheelProperty;
    // A fraction and not a switch, so 0.5 is a valid share. The steering value below may even be
    // negative, which turns a rear wheel the opposite way.
    decl(props, wheelPropertyToString(P::drive), "0.0", kPlain,
         "Control how much of the engine power is applied to wheel. Normally 0.0 or 1.0.");
    decl(props, wheelPropertyToString(P::steer), "0.0", kPlain,
         "Control steering of wheel. Usually 1.0 for front wheels and 0.0 for rest. Can be negative for rear wheel "
         "steering.");
    // The lower limit comes first and is normally negative: the default lets the wheel move 0.1
    // down and 0.1 up from its rest position.
    decl(props, wheelPropertyToString(P::travel), "-0.1 0.1", kVec2,
         "Suspension travel distance from normal position, min max along Y axis.");
    finishSchema(props);
}

Screen::Screen() : Entity(ScreenType)
{
    declareSchema(props, "Screen");
    if (!schemaOpen(props))
        return;
    using P = ScreenProperty;
    auto d = [this](P p, const char* def, uint32_t kind, const char* help) {
        decl(props, screenPropertyToString(p), def, kind, help);
    };
    // The bounds are centred and flat, so the default spans -0.45 to 0.45 in width and -0.25 to
    // 0.25 in height.
    d(P::size, "0.9 0.5", kVec2, "width height");
    d(P::bulge, "0.08", kPlain, "bulge height at center");
    d(P::resolution, "640 480", kVec2, "render resolution (max 2048 2048)");
    d(P::script, "", kPlain, "script location relative data folder");
    // Starts out off, unlike a light, whose property of the same name defaults to true.
    d(P::enabled, "false", kBool, "screen enabled from start");
    d(P::interactive, "false", kBool, "can player interact with screen");
    d(P::emissive, "1", kPlain, "emissiveness");
    d(P::fxraster, "0", kPlain, "raster line effect");
    d(P::fxca, "0", kPlain, "chromatic abberation effect");
    d(P::fxnoise, "0", kPlain, "noise effect");
    d(P::fxglitch, "0", kPlain, "glitch effect");
    finishSchema(props);
}

// ---- Factory ------------------------------------------------------------------------------------

Entity* createEntityOfType(int32_t type)
{
    // The caller receives a new object that has no parent yet. A new constructible type needs a
    // case here as well as an id and a name, otherwise it cannot be created from its id.
    switch (type) {
    case SceneType: return new Scene;
    case EnvironmentType: return new Environment;
    case PostProcessingType: return new PostProcessing;
    case GroupType: return new Group;
    case CommentType: return new Comment;
    case CompoundType: return new Compound;
    case InstanceType: return new Instance;
    case BodyType: return new Body;
    case VoxType: return new Vox;
    case LightType: return new Light;
    case SpawnPointType: return new SpawnPoint;
    case LocationType: return new Location;
    case VoxScriptType: return new VoxScript;
    case JointType: return new Joint;
    case WaterType: return new Water;
    case VoxBoxType: return new VoxBox;
    case VoxprismType: return new Voxprism;
    case RopeType: return new Rope;
    case BoundaryType: return new Boundary;
    case VehicleType: return new Vehicle;
    case WheelType: return new Wheel;
    case ScreenType: return new Screen;
    case TriggerType: return new Trigger;
    case ScriptType: return new Script;
    // Covers the invalid, base entity and plain shape ids as well as numbers outside the range, so
    // callers must check for null before using the result.
    default: return nullptr;
    }
}

} // namespace EditorEntities
