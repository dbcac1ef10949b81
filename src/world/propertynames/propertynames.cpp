/*
 * Converts between the property enums of the scene's object kinds and the names those properties
 * go by in text. Each enum has a table of value and name rows, and a macro placed after the table
 * generates a to-string and a from-string function for it. To-string uses the enum value as an
 * index into the table, while from-string finds the row by name and returns the value stored in
 * it. The two directions therefore agree only while each row's stored value equals its position.
 * The short tables are searched row by row, the four longest through a hash map that belongs to
 * the generated function.
 */
#include "world/propertynames/propertynames.h"

#include "tlib/base/thashmap.h"

namespace {

// Picks the row by position and does not look at its value column, so a row out of place would
// return the wrong name without an error. The enum's Count is itself out of range:
// BodyProperty::Count is 11, the last row is 10, and the result is an empty string. The table must
// hold at least count rows, which the static_assert in the macro ensures.
TString rowName(const PropertyNameRow* rows, uint32_t count, int32_t value)
{
    // Compared unsigned, so a negative value is out of range as well.
    return uint32_t(value) < count ? TString(rows[value].name) : TString();
}

// Linear search for the scanned enums. It writes out only on a match, so the caller may read it
// only after true. The longest tables searched this way, Body and Screen, have 11 rows, which
// bounds the number of comparisons.
bool scanRows(const PropertyNameRow* rows, uint32_t count, TStringView name, int32_t& out)
{
    for (uint32_t i = 0; i < count; i++) {
        // The first match wins, the opposite of RowMap, where the last one does. For the scanned
        // tables this makes no difference, since none of them repeats a name.
        if (name == rows[i].name) {
            // Returns the stored value rather than i; the two are equal as long as the table is
            // numbered from 0 without gaps.
            out = rows[i].value;
            return true;
        }
    }
    return false;
}

// The four longest enums look names up through a map built on first use. The rows go in in
// value order and a repeated name overwrites, so a name that occurs twice maps to its later value.
class RowMap {
public:
    // Reads the rows once and copies the names into the map's own keys; later lookups no longer
    // touch the table.
    RowMap(const PropertyNameRow* rows, uint32_t count)
    {
        // The upward order decides which value a repeated name keeps; running the loop downward
        // would keep the earliest one instead.
        for (uint32_t i = 0; i < count; i++)
            mMap.set(TString(rows[i].name), rows[i].value);
    }
    // Has the same contract as scanRows: out is written only when the result is true. That lets
    // the two from-string macros share the same shape.
    bool find(TStringView name, int32_t& out) const
    {
        const TPair<TString, int32_t>* e = mMap.find(name);
        if (!e)
            return false;
        out = e->second;
        return true;
    }

private:
    THashMap<TString, int32_t> mMap;
};

} // namespace

// The two functions of one enum over its table k<Enum>Rows: to-string by index, from-string by
// scanning the rows or, for the long tables, through a map built on first use (thread-safe).
#define PROPERTY_NAME_TO_STRING(E, lc)                                                               \
    static_assert(sizeof(k##E##Rows) / sizeof(k##E##Rows[0]) == size_t(E##Property::Count));         \
    TString lc##PropertyToString(E##Property value)                                                  \
    {                                                                                                \
        return rowName(k##E##Rows, uint32_t(E##Property::Count), int32_t(value));                     \
    }

// Generates both functions for a short table. The table must be defined above the use, because
// sizeof needs the complete array. The result goes through a local integer, so the caller's out
// keeps its old value when the name is unknown. The body is one spliced line, so a // comment
// inside it would swallow everything after it.
#define PROPERTY_NAME_FUNCTIONS_SCANNED(E, lc)                                                       \
    PROPERTY_NAME_TO_STRING(E, lc)                                                                   \
    bool lc##PropertyFromString(TStringView name, E##Property& out)                                  \
    {                                                                                                \
        int32_t v;                                                                                   \
        if (!scanRows(k##E##Rows, uint32_t(E##Property::Count), name, v))                            \
            return false;                                                                            \
        out = E##Property(v);                                                                        \
        return true;                                                                                 \
    }

// Same interface as the scanned variant, but the map is a function-local static: each enum gets
// its own, filled by the first from-string call and reused by later ones. To-string still indexes
// the table and never builds the map.
#define PROPERTY_NAME_FUNCTIONS_MAPPED(E, lc)                                                        \
    PROPERTY_NAME_TO_STRING(E, lc)                                                                   \
    bool lc##PropertyFromString(TStringView name, E##Property& out)                                  \
    {                                                                                                \
        static const RowMap map(k##E##Rows, uint32_t(E##Property::Count));                           \
        int32_t v;                                                                                   \
        if (!map.find(name, v))                                                                      \
            return false;                                                                            \
        out = E##Property(v);                                                                        \
        return true;                                                                                 \
    }

// ---- BodyProperty -----------------------------------------------------------

static const PropertyNameRow kBodyRows[] = {
    {0, "dynamic"},
    {1, "desc"},
    {2, "mass"},
    {3, "transform"},
    {4, "velocity"},
    {5, "angVelocity"},
    {6, "active"},
    {7, "friction"},
    {8, "frictionMode"},
    {9, "restitution"},
    {10, "restitutionMode"},
};
// The use takes no semicolon, since the macro expands to complete function definitions. The second
// argument is the function prefix, giving bodyPropertyToString and bodyPropertyFromString.
PROPERTY_NAME_FUNCTIONS_SCANNED(Body, body)

// ---- BoundaryProperty -------------------------------------------------------

static const PropertyNameRow kBoundaryRows[] = {
    {0, "padleft"},
    {1, "padright"},
    {2, "padtop"},
    {3, "padbottom"},
    {4, "maxheight"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Boundary, boundary)

// ---- CommentProperty --------------------------------------------------------

static const PropertyNameRow kCommentRows[] = {
    {0, "text"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Comment, comment)

// ---- CompoundProperty -------------------------------------------------------

static const PropertyNameRow kCompoundRows[] = {
    {0, "tilesize"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Compound, compound)

// ---- EntityProperty ---------------------------------------------------------

static const PropertyNameRow kEntityRows[] = {
    {0, "name"},
    {1, "desc"},
    {2, "template"},
    {3, "tags"},
    {4, "pos"},
    {5, "rot"},
};
// A name has a number only within its enum: "desc" is 1 both here and in Body, but "transform" is
// 3 in Body and 0 in Location.
PROPERTY_NAME_FUNCTIONS_SCANNED(Entity, entity)

// ---- EnvironmentProperty ----------------------------------------------------

static const PropertyNameRow kEnvironmentRows[] = {
    {0, "skybox"},
    {1, "skyboxtint"},
    {2, "skyboxbrightness"},
    {3, "skyboxrot"},
    {4, "constant"},
    {5, "ambient"},
    {6, "ambientexponent"},
    {7, "fogColor"},
    {8, "fogParams"},
    {9, "sunBrightness"},
    {10, "sunColorTint"},
    {11, "sunDir"},
    {12, "sunSpread"},
    {13, "sunLength"},
    {14, "sunFogScale"},
    {15, "sunGlare"},
    {16, "exposure"},
    {17, "brightness"},
    {18, "wetness"},
    {19, "puddleamount"},
    {20, "puddlesize"},
    {21, "rain"},
    {22, "nightlight"},
    {23, "ambience"},
    {24, "fogscale"},
    {25, "slippery"},
    {26, "waterhurt"},
    {27, "snowdir"},
    {28, "snowamount"},
    {29, "snowonground"},
    {30, "wind"},
};
// The longest table, 31 rows, where a scan for "wind" would compare every name before reaching row
// 30.
PROPERTY_NAME_FUNCTIONS_MAPPED(Environment, environment)

// ---- GroupProperty ----------------------------------------------------------

static const PropertyNameRow kGroupRows[] = {
    {0, "layer"},
    {1, "prop0"},
    {2, "prop1"},
    {3, "prop2"},
    {4, "prop3"},
};
// The numbered names sit one above their digit because "layer" takes 0: "prop0" is value 1 and
// "prop3" is value 4.
PROPERTY_NAME_FUNCTIONS_SCANNED(Group, group)

// ---- InstanceProperty -------------------------------------------------------

static const PropertyNameRow kInstanceRows[] = {
    {0, "file"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Instance, instance)

// ---- JointProperty ----------------------------------------------------------

static const PropertyNameRow kJointRows[] = {
    {0, "type"},
    {1, "size"},
    {2, "rotstrength"},
    {3, "rotspring"},
    {4, "collide"},
    {5, "limits"},
    {6, "sound"},
    {7, "autodisable"},
    {8, "slack"},
    {9, "strength"},
    {10, "maxstretch"},
    {11, "color"},
    {12, "size"},
};
// "size" stands at both 1 and 12. To-string gives "size" for either value, but from-string gives
// 12, because the later row overwrites the earlier in the map. Value 1 thus does not survive a
// round trip through its name. Changing this table to the scanned macro would make "size" yield 1
// instead.
PROPERTY_NAME_FUNCTIONS_MAPPED(Joint, joint)

// ---- LightProperty ----------------------------------------------------------

static const PropertyNameRow kLightRows[] = {
    {0, "enabled"},
    {1, "color"},
    {2, "intensity"},
    {3, "transform"},
    {4, "active"},
    {5, "type"},
    {6, "size"},
    {7, "reach"},
    {8, "unshadowed"},
    {9, "fogscale"},
    {10, "fogiter"},
    {11, "glare"},
    {12, "scale"},
    {13, "angle"},
    {14, "penumbra"},
    {15, "sound"},
};
PROPERTY_NAME_FUNCTIONS_MAPPED(Light, light)

// ---- LocationProperty -------------------------------------------------------

static const PropertyNameRow kLocationRows[] = {
    {0, "transform"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Location, location)

// ---- PostProcessingProperty -------------------------------------------------

static const PropertyNameRow kPostProcessingRows[] = {
    {0, "saturation"},
    {1, "colorbalance"},
    {2, "brightness"},
    {3, "gamma"},
    {4, "bloom"},
};
// The prefix keeps its inner capital, as in postProcessingPropertyToString. "brightness" is 2 here
// but 17 in Environment.
PROPERTY_NAME_FUNCTIONS_SCANNED(PostProcessing, postProcessing)

// ---- SceneProperty ----------------------------------------------------------

static const PropertyNameRow kSceneRows[] = {
    {0, "shadowVolume"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Scene, scene)

// ---- ScreenProperty ---------------------------------------------------------

static const PropertyNameRow kScreenRows[] = {
    {0, "enabled"},
    {1, "bulge"},
    {2, "resolution"},
    {3, "script"},
    {4, "interactive"},
    {5, "emissive"},
    {6, "fxraster"},
    {7, "fxca"},
    {8, "fxnoise"},
    {9, "fxglitch"},
    {10, "size"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Screen, screen)

// ---- ScriptProperty ---------------------------------------------------------

static const PropertyNameRow kScriptRows[] = {
    {0, "file"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Script, script)

// ---- ShapeProperty ----------------------------------------------------------

static const PropertyNameRow kShapeRows[] = {
    {0, "density"},
    {1, "strength"},
    {2, "size"},
    {3, "emissiveScale"},
    {4, "localTransform"},
    {5, "worldTransform"},
    {6, "texture"},
    {7, "blendtexture"},
    {8, "collide"},
    {9, "prop"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Shape, shape)

// ---- TriggerProperty --------------------------------------------------------

static const PropertyNameRow kTriggerRows[] = {
    {0, "transform"},
    {1, "type"},
    {2, "size"},
    {3, "sound"},
    {4, "soundramp"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Trigger, trigger)

// ---- VehicleProperty --------------------------------------------------------

static const PropertyNameRow kVehicleRows[] = {
    {0, "spring"},
    {1, "damping"},
    {2, "topspeed"},
    {3, "acceleration"},
    {4, "strength"},
    {5, "antispin"},
    {6, "antiroll"},
    {7, "difflock"},
    {8, "steerassist"},
    {9, "friction"},
    {10, "smokeintensity"},
    {11, "transform"},
    {12, "driven"},
    {13, "sound"},
    {14, "brokenthreshold"},
};
// "friction" is 9 here and 7 in Body, so a number must not be carried from one enum to another.
PROPERTY_NAME_FUNCTIONS_MAPPED(Vehicle, vehicle)

// ---- VoxBoxProperty ---------------------------------------------------------

static const PropertyNameRow kVoxBoxRows[] = {
    {0, "size"},
    {1, "brush"},
    {2, "object"},
    {3, "offset"},
    {4, "material"},
    {5, "color"},
    {6, "pbr"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(VoxBox, voxBox)

// ---- VoxProperty ------------------------------------------------------------

static const PropertyNameRow kVoxRows[] = {
    {0, "file"},
    {1, "object"},
    {2, "scale"},
    {3, "color"},
    {4, "material"},
    {5, "pbr"},
};
// The voxel tables share names but not numbers: "color" is 3 here, 5 in VoxBox and 6 in Voxprism.
PROPERTY_NAME_FUNCTIONS_SCANNED(Vox, vox)

// ---- VoxScriptProperty ------------------------------------------------------

static const PropertyNameRow kVoxScriptRows[] = {
    {0, "file"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(VoxScript, voxScript)

// ---- VoxprismProperty -------------------------------------------------------

static const PropertyNameRow kVoxprismRows[] = {
    {0, "brush"},
    {1, "object"},
    {2, "offset"},
    {3, "axis"},
    {4, "extrude"},
    {5, "material"},
    {6, "color"},
    {7, "pbr"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Voxprism, voxprism)

// ---- WaterProperty ----------------------------------------------------------

static const PropertyNameRow kWaterRows[] = {
    {0, "type"},
    {1, "depth"},
    {2, "wave"},
    {3, "ripple"},
    {4, "motion"},
    {5, "foam"},
    {6, "color"},
    {7, "size"},
    {8, "visibility"},
};
PROPERTY_NAME_FUNCTIONS_SCANNED(Water, water)

// ---- WheelProperty ----------------------------------------------------------

static const PropertyNameRow kWheelRows[] = {
    {0, "drive"},
    {1, "steer"},
    {2, "travel"},
};
// To insert a name between "steer" and "travel", renumber "travel" to 3 and add the enumerator at
// the same place, so that Count becomes 4. The static_assert catches a wrong number of rows, but
// not rows in the wrong order or with stale values.
PROPERTY_NAME_FUNCTIONS_SCANNED(Wheel, wheel)
