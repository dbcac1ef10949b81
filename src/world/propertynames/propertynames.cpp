#include "world/propertynames/propertynames.h"

#include "tlib/base/thashmap.h"

namespace {

TString rowName(const PropertyNameRow* rows, uint32_t count, int32_t value)
{
    // Compared unsigned, so a negative value is out of range as well.
    return uint32_t(value) < count ? TString(rows[value].name) : TString();
}

bool scanRows(const PropertyNameRow* rows, uint32_t count, TStringView name, int32_t& out)
{
    for (uint32_t i = 0; i < count; i++) {
        if (name == rows[i].name) {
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
    RowMap(const PropertyNameRow* rows, uint32_t count)
    {
        for (uint32_t i = 0; i < count; i++)
            mMap.set(TString(rows[i].name), rows[i].value);
    }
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
static_assert(sizeof(kBodyRows) / sizeof(kBodyRows[0]) == size_t(BodyProperty::Count));

TString bodyPropertyToString(BodyProperty value)
{
    return rowName(kBodyRows, uint32_t(BodyProperty::Count), int32_t(value));
}

bool bodyPropertyFromString(TStringView name, BodyProperty& out)
{
    int32_t v;
    if (!scanRows(kBodyRows, uint32_t(BodyProperty::Count), name, v))
        return false;
    out = BodyProperty(v);
    return true;
}

// ---- BoundaryProperty -------------------------------------------------------

static const PropertyNameRow kBoundaryRows[] = {
    {0, "padleft"},
    {1, "padright"},
    {2, "padtop"},
    {3, "padbottom"},
    {4, "maxheight"},
};
static_assert(sizeof(kBoundaryRows) / sizeof(kBoundaryRows[0]) == size_t(BoundaryProperty::Count));

TString boundaryPropertyToString(BoundaryProperty value)
{
    return rowName(kBoundaryRows, uint32_t(BoundaryProperty::Count), int32_t(value));
}

bool boundaryPropertyFromString(TStringView name, BoundaryProperty& out)
{
    int32_t v;
    if (!scanRows(kBoundaryRows, uint32_t(BoundaryProperty::Count), name, v))
        return false;
    out = BoundaryProperty(v);
    return true;
}

// ---- CommentProperty --------------------------------------------------------

static const PropertyNameRow kCommentRows[] = {
    {0, "text"},
};
static_assert(sizeof(kCommentRows) / sizeof(kCommentRows[0]) == size_t(CommentProperty::Count));

TString commentPropertyToString(CommentProperty value)
{
    return rowName(kCommentRows, uint32_t(CommentProperty::Count), int32_t(value));
}

bool commentPropertyFromString(TStringView name, CommentProperty& out)
{
    int32_t v;
    if (!scanRows(kCommentRows, uint32_t(CommentProperty::Count), name, v))
        return false;
    out = CommentProperty(v);
    return true;
}

// ---- CompoundProperty -------------------------------------------------------

static const PropertyNameRow kCompoundRows[] = {
    {0, "tilesize"},
};
static_assert(sizeof(kCompoundRows) / sizeof(kCompoundRows[0]) == size_t(CompoundProperty::Count));

TString compoundPropertyToString(CompoundProperty value)
{
    return rowName(kCompoundRows, uint32_t(CompoundProperty::Count), int32_t(value));
}

bool compoundPropertyFromString(TStringView name, CompoundProperty& out)
{
    int32_t v;
    if (!scanRows(kCompoundRows, uint32_t(CompoundProperty::Count), name, v))
        return false;
    out = CompoundProperty(v);
    return true;
}

// ---- EntityProperty ---------------------------------------------------------

static const PropertyNameRow kEntityRows[] = {
    {0, "name"},
    {1, "desc"},
    {2, "template"},
    {3, "tags"},
    {4, "pos"},
    {5, "rot"},
};
static_assert(sizeof(kEntityRows) / sizeof(kEntityRows[0]) == size_t(EntityProperty::Count));

TString entityPropertyToString(EntityProperty value)
{
    return rowName(kEntityRows, uint32_t(EntityProperty::Count), int32_t(value));
}

bool entityPropertyFromString(TStringView name, EntityProperty& out)
{
    int32_t v;
    if (!scanRows(kEntityRows, uint32_t(EntityProperty::Count), name, v))
        return false;
    out = EntityProperty(v);
    return true;
}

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
static_assert(sizeof(kEnvironmentRows) / sizeof(kEnvironmentRows[0]) == size_t(EnvironmentProperty::Count));

TString environmentPropertyToString(EnvironmentProperty value)
{
    return rowName(kEnvironmentRows, uint32_t(EnvironmentProperty::Count), int32_t(value));
}

bool environmentPropertyFromString(TStringView name, EnvironmentProperty& out)
{
    int32_t v;
    static const RowMap map(kEnvironmentRows, uint32_t(EnvironmentProperty::Count));
    if (!map.find(name, v))
        return false;
    out = EnvironmentProperty(v);
    return true;
}

// ---- GroupProperty ----------------------------------------------------------

static const PropertyNameRow kGroupRows[] = {
    {0, "layer"},
    {1, "prop0"},
    {2, "prop1"},
    {3, "prop2"},
    {4, "prop3"},
};
static_assert(sizeof(kGroupRows) / sizeof(kGroupRows[0]) == size_t(GroupProperty::Count));

TString groupPropertyToString(GroupProperty value)
{
    return rowName(kGroupRows, uint32_t(GroupProperty::Count), int32_t(value));
}

bool groupPropertyFromString(TStringView name, GroupProperty& out)
{
    int32_t v;
    if (!scanRows(kGroupRows, uint32_t(GroupProperty::Count), name, v))
        return false;
    out = GroupProperty(v);
    return true;
}

// ---- InstanceProperty -------------------------------------------------------

static const PropertyNameRow kInstanceRows[] = {
    {0, "file"},
};
static_assert(sizeof(kInstanceRows) / sizeof(kInstanceRows[0]) == size_t(InstanceProperty::Count));

TString instancePropertyToString(InstanceProperty value)
{
    return rowName(kInstanceRows, uint32_t(InstanceProperty::Count), int32_t(value));
}

bool instancePropertyFromString(TStringView name, InstanceProperty& out)
{
    int32_t v;
    if (!scanRows(kInstanceRows, uint32_t(InstanceProperty::Count), name, v))
        return false;
    out = InstanceProperty(v);
    return true;
}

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
static_assert(sizeof(kJointRows) / sizeof(kJointRows[0]) == size_t(JointProperty::Count));

TString jointPropertyToString(JointProperty value)
{
    return rowName(kJointRows, uint32_t(JointProperty::Count), int32_t(value));
}

bool jointPropertyFromString(TStringView name, JointProperty& out)
{
    int32_t v;
    static const RowMap map(kJointRows, uint32_t(JointProperty::Count));
    if (!map.find(name, v))
        return false;
    out = JointProperty(v);
    return true;
}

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
static_assert(sizeof(kLightRows) / sizeof(kLightRows[0]) == size_t(LightProperty::Count));

TString lightPropertyToString(LightProperty value)
{
    return rowName(kLightRows, uint32_t(LightProperty::Count), int32_t(value));
}

bool lightPropertyFromString(TStringView name, LightProperty& out)
{
    int32_t v;
    static const RowMap map(kLightRows, uint32_t(LightProperty::Count));
    if (!map.find(name, v))
        return false;
    out = LightProperty(v);
    return true;
}

// ---- LocationProperty -------------------------------------------------------

static const PropertyNameRow kLocationRows[] = {
    {0, "transform"},
};
static_assert(sizeof(kLocationRows) / sizeof(kLocationRows[0]) == size_t(LocationProperty::Count));

TString locationPropertyToString(LocationProperty value)
{
    return rowName(kLocationRows, uint32_t(LocationProperty::Count), int32_t(value));
}

bool locationPropertyFromString(TStringView name, LocationProperty& out)
{
    int32_t v;
    if (!scanRows(kLocationRows, uint32_t(LocationProperty::Count), name, v))
        return false;
    out = LocationProperty(v);
    return true;
}

// ---- PostProcessingProperty -------------------------------------------------

static const PropertyNameRow kPostProcessingRows[] = {
    {0, "saturation"},
    {1, "colorbalance"},
    {2, "brightness"},
    {3, "gamma"},
    {4, "bloom"},
};
static_assert(sizeof(kPostProcessingRows) / sizeof(kPostProcessingRows[0]) == size_t(PostProcessingProperty::Count));

TString postProcessingPropertyToString(PostProcessingProperty value)
{
    return rowName(kPostProcessingRows, uint32_t(PostProcessingProperty::Count), int32_t(value));
}

bool postProcessingPropertyFromString(TStringView name, PostProcessingProperty& out)
{
    int32_t v;
    if (!scanRows(kPostProcessingRows, uint32_t(PostProcessingProperty::Count), name, v))
        return false;
    out = PostProcessingProperty(v);
    return true;
}

// ---- SceneProperty ----------------------------------------------------------

static const PropertyNameRow kSceneRows[] = {
    {0, "shadowVolume"},
};
static_assert(sizeof(kSceneRows) / sizeof(kSceneRows[0]) == size_t(SceneProperty::Count));

TString scenePropertyToString(SceneProperty value)
{
    return rowName(kSceneRows, uint32_t(SceneProperty::Count), int32_t(value));
}

bool scenePropertyFromString(TStringView name, SceneProperty& out)
{
    int32_t v;
    if (!scanRows(kSceneRows, uint32_t(SceneProperty::Count), name, v))
        return false;
    out = SceneProperty(v);
    return true;
}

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
static_assert(sizeof(kScreenRows) / sizeof(kScreenRows[0]) == size_t(ScreenProperty::Count));

TString screenPropertyToString(ScreenProperty value)
{
    return rowName(kScreenRows, uint32_t(ScreenProperty::Count), int32_t(value));
}

bool screenPropertyFromString(TStringView name, ScreenProperty& out)
{
    int32_t v;
    if (!scanRows(kScreenRows, uint32_t(ScreenProperty::Count), name, v))
        return false;
    out = ScreenProperty(v);
    return true;
}

// ---- ScriptProperty ---------------------------------------------------------

static const PropertyNameRow kScriptRows[] = {
    {0, "file"},
};
static_assert(sizeof(kScriptRows) / sizeof(kScriptRows[0]) == size_t(ScriptProperty::Count));

TString scriptPropertyToString(ScriptProperty value)
{
    return rowName(kScriptRows, uint32_t(ScriptProperty::Count), int32_t(value));
}

bool scriptPropertyFromString(TStringView name, ScriptProperty& out)
{
    int32_t v;
    if (!scanRows(kScriptRows, uint32_t(ScriptProperty::Count), name, v))
        return false;
    out = ScriptProperty(v);
    return true;
}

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
static_assert(sizeof(kShapeRows) / sizeof(kShapeRows[0]) == size_t(ShapeProperty::Count));

TString shapePropertyToString(ShapeProperty value)
{
    return rowName(kShapeRows, uint32_t(ShapeProperty::Count), int32_t(value));
}

bool shapePropertyFromString(TStringView name, ShapeProperty& out)
{
    int32_t v;
    if (!scanRows(kShapeRows, uint32_t(ShapeProperty::Count), name, v))
        return false;
    out = ShapeProperty(v);
    return true;
}

// ---- TriggerProperty --------------------------------------------------------

static const PropertyNameRow kTriggerRows[] = {
    {0, "transform"},
    {1, "type"},
    {2, "size"},
    {3, "sound"},
    {4, "soundramp"},
};
static_assert(sizeof(kTriggerRows) / sizeof(kTriggerRows[0]) == size_t(TriggerProperty::Count));

TString triggerPropertyToString(TriggerProperty value)
{
    return rowName(kTriggerRows, uint32_t(TriggerProperty::Count), int32_t(value));
}

bool triggerPropertyFromString(TStringView name, TriggerProperty& out)
{
    int32_t v;
    if (!scanRows(kTriggerRows, uint32_t(TriggerProperty::Count), name, v))
        return false;
    out = TriggerProperty(v);
    return true;
}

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
static_assert(sizeof(kVehicleRows) / sizeof(kVehicleRows[0]) == size_t(VehicleProperty::Count));

TString vehiclePropertyToString(VehicleProperty value)
{
    return rowName(kVehicleRows, uint32_t(VehicleProperty::Count), int32_t(value));
}

bool vehiclePropertyFromString(TStringView name, VehicleProperty& out)
{
    int32_t v;
    static const RowMap map(kVehicleRows, uint32_t(VehicleProperty::Count));
    if (!map.find(name, v))
        return false;
    out = VehicleProperty(v);
    return true;
}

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
static_assert(sizeof(kVoxBoxRows) / sizeof(kVoxBoxRows[0]) == size_t(VoxBoxProperty::Count));

TString voxBoxPropertyToString(VoxBoxProperty value)
{
    return rowName(kVoxBoxRows, uint32_t(VoxBoxProperty::Count), int32_t(value));
}

bool voxBoxPropertyFromString(TStringView name, VoxBoxProperty& out)
{
    int32_t v;
    if (!scanRows(kVoxBoxRows, uint32_t(VoxBoxProperty::Count), name, v))
        return false;
    out = VoxBoxProperty(v);
    return true;
}

// ---- VoxProperty ------------------------------------------------------------

static const PropertyNameRow kVoxRows[] = {
    {0, "file"},
    {1, "object"},
    {2, "scale"},
    {3, "color"},
    {4, "material"},
    {5, "pbr"},
};
static_assert(sizeof(kVoxRows) / sizeof(kVoxRows[0]) == size_t(VoxProperty::Count));

TString voxPropertyToString(VoxProperty value)
{
    return rowName(kVoxRows, uint32_t(VoxProperty::Count), int32_t(value));
}

bool voxPropertyFromString(TStringView name, VoxProperty& out)
{
    int32_t v;
    if (!scanRows(kVoxRows, uint32_t(VoxProperty::Count), name, v))
        return false;
    out = VoxProperty(v);
    return true;
}

// ---- VoxScriptProperty ------------------------------------------------------

static const PropertyNameRow kVoxScriptRows[] = {
    {0, "file"},
};
static_assert(sizeof(kVoxScriptRows) / sizeof(kVoxScriptRows[0]) == size_t(VoxScriptProperty::Count));

TString voxScriptPropertyToString(VoxScriptProperty value)
{
    return rowName(kVoxScriptRows, uint32_t(VoxScriptProperty::Count), int32_t(value));
}

bool voxScriptPropertyFromString(TStringView name, VoxScriptProperty& out)
{
    int32_t v;
    if (!scanRows(kVoxScriptRows, uint32_t(VoxScriptProperty::Count), name, v))
        return false;
    out = VoxScriptProperty(v);
    return true;
}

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
static_assert(sizeof(kVoxprismRows) / sizeof(kVoxprismRows[0]) == size_t(VoxprismProperty::Count));

TString voxprismPropertyToString(VoxprismProperty value)
{
    return rowName(kVoxprismRows, uint32_t(VoxprismProperty::Count), int32_t(value));
}

bool voxprismPropertyFromString(TStringView name, VoxprismProperty& out)
{
    int32_t v;
    if (!scanRows(kVoxprismRows, uint32_t(VoxprismProperty::Count), name, v))
        return false;
    out = VoxprismProperty(v);
    return true;
}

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
static_assert(sizeof(kWaterRows) / sizeof(kWaterRows[0]) == size_t(WaterProperty::Count));

TString waterPropertyToString(WaterProperty value)
{
    return rowName(kWaterRows, uint32_t(WaterProperty::Count), int32_t(value));
}

bool waterPropertyFromString(TStringView name, WaterProperty& out)
{
    int32_t v;
    if (!scanRows(kWaterRows, uint32_t(WaterProperty::Count), name, v))
        return false;
    out = WaterProperty(v);
    return true;
}

// ---- WheelProperty ----------------------------------------------------------

static const PropertyNameRow kWheelRows[] = {
    {0, "drive"},
    {1, "steer"},
    {2, "travel"},
};
static_assert(sizeof(kWheelRows) / sizeof(kWheelRows[0]) == size_t(WheelProperty::Count));

TString wheelPropertyToString(WheelProperty value)
{
    return rowName(kWheelRows, uint32_t(WheelProperty::Count), int32_t(value));
}

bool wheelPropertyFromString(TStringView name, WheelProperty& out)
{
    int32_t v;
    if (!scanRows(kWheelRows, uint32_t(WheelProperty::Count), name, v))
        return false;
    out = WheelProperty(v);
    return true;
}
