// Game natives of lights, locations and triggers: switching and colouring lights, where they
// stand and what they reach, the flashlight, one-frame point lights, and the volume queries of
// triggers. A bad handle, or a handle of another kind, gives the native's default.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/light.h"
#include "world/entity/location.h"
#include "world/entity/shape.h"
#include "world/entity/trigger.h"
#include "world/entity/voxelobject.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

namespace {

Light* lightArg(const TLuaStack& args, int32_t i)
{
    return static_cast<Light*>(scriptEntityOfKind(args.getInt(i), EntityKind::Light));
}

Trigger* triggerArg(const TLuaStack& args, int32_t i)
{
    return static_cast<Trigger*>(scriptEntityOfKind(args.getInt(i), EntityKind::Trigger));
}

TVec3 pointArg(const TLuaStack& args, int32_t i)
{
    TVec3 v;
    args.getFloats(i, &v.x, 3);
    return v;
}

void pushPoint(TLuaStack& results, const TVec3& v)
{
    results.pushFloats(&v.x, 3);
}

void pushPlacement(TLuaStack& results, const TTransform& t)
{
    results.pushNewTable();
    results.setFieldFloats("pos", &t.pos.x, 3);
    results.setFieldFloats("rot", &t.rot.x, 4);
}

// A number from a script, NaN as 0, clamped.
float clampedArg(const TLuaStack& args, int32_t i, float lo, float hi)
{
    return clampf(args.getFloat(i), lo, hi);
}

// A lamp is switched through its shape's glow, a free-standing light through its own flag.
void switchLight(Light& light, bool on)
{
    if (Shape* shape = light.getParentShape())
        shape->emissiveScale = on ? 1.0f : 0.0f;
    else
        light.enabled = on;
}

// ---- Lights ---------------------------------------------------------------------------------

// SetLightEnabled (light, enabled).
void luaSetLightEnabled(void*, TLuaStack& args, TLuaStack&)
{
    if (Light* light = lightArg(args, 0))
        switchLight(*light, args.getBool(1));
}

// DisableAllLights ().
void luaDisableAllLights(void*, TLuaStack&, TLuaStack&)
{
    if (Scene* scene = gameScene())
        for (Entity* e : scene->kindList(EntityKind::Light))
            switchLight(*static_cast<Light*>(e), false);
}

// IsLightActive (light) -> enabled and lit.
void luaIsLightActive(void*, TLuaStack& args, TLuaStack& results)
{
    const Light* light = lightArg(args, 0);
    results.pushBool(light && light->enabled && light->brightness * light->intensity > 0.0f);
}

// SetLightColor (light, r, g, b): each 0..1000, linear.
void luaSetLightColor(void*, TLuaStack& args, TLuaStack&)
{
    if (Light* light = lightArg(args, 0))
        light->color = TColor(clampedArg(args, 1, 0.0f, 1000.0f), clampedArg(args, 2, 0.0f, 1000.0f),
                              clampedArg(args, 3, 0.0f, 1000.0f), 1.0f);
}

// SetLightIntensity (light, intensity): 0..1000.
void luaSetLightIntensity(void*, TLuaStack& args, TLuaStack&)
{
    if (Light* light = lightArg(args, 0))
        light->intensity = clampedArg(args, 1, 0.0f, 1000.0f);
}

// GetLightTransform (light) -> world transform.
void luaGetLightTransform(void*, TLuaStack& args, TLuaStack& results)
{
    const Light* light = lightArg(args, 0);
    pushPlacement(results, light ? light->getWorldTransform() : TTransform());
}

// IsPointAffectedByLight (light, point) -> within its reach (and cone, or in front of it).
void luaIsPointAffectedByLight(void*, TLuaStack& args, TLuaStack& results)
{
    const Light* light = lightArg(args, 0);
    results.pushBool(light && light->affectsPoint(pointArg(args, 1)));
}

// GetFlashlight () -> the scene's flashlight, 0 before any level made one.
void luaGetFlashlight(void*, TLuaStack&, TLuaStack& results)
{
    const Scene* scene = gameScene();
    results.pushInt(scene && scene->flashlight ? static_cast<const Entity*>(scene->flashlight)->handle : 0);
}

// SetFlashlight (light).
void luaSetFlashlight(void*, TLuaStack& args, TLuaStack&)
{
    if (Light* light = lightArg(args, 0))
        gameScene()->flashlight = light;
}

// Each point light is a lighting pass of its own through the shadow volume: the scripts of a
// frame may add at most this many together. Past it a light is left out, with one WARNING for the
// script.
constexpr int32_t kMaxScriptPointLightsPerFrame = 256;
uint64_t gPointLightFrame = 0;
int32_t gPointLightsThisFrame = 0;

// A point light is a lighting pass over the pixels its sphere covers, at a cost the pass's
// request does not tell: a light close by covers the whole screen. Each is charged besides as the
// share of a 90-degree view (16:9) its sphere fills - all of it from inside the sphere, none
// wholly behind the eye - of a full screen's pass, one instruction a pixel at 1920 x 1080.
constexpr double kFullScreenLightInstructions = 1920.0 * 1080.0;

int64_t pointLightCost(const TVec3& position, float reach)
{
    if (!scriptHasCamera())
        return 0;
    const TTransform eye = scriptCameraTransform();
    const TVec3 toLight = position - eye.pos;
    const double d2 = double(toLight.dot(toLight));
    const double r2 = double(reach) * double(reach);
    if (d2 <= r2)
        return int64_t(kFullScreenLightInstructions);
    const TVec3 forward = eye.rotateVector(TVec3(0.0f, 0.0f, -1.0f));
    if (toLight.dot(forward) < -reach)
        return 0;
    // The sphere's disc on a plane at unit distance, against the view's 2 x 1.125 there.
    const double share = std::min(1.0, M_PI * r2 / ((d2 - r2) * 2.25));
    return int64_t(share * kFullScreenLightInstructions);
}

// PointLight (position, r, g, b, intensity = 1): one rendered frame of light.
void luaPointLight(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest();
    Scene* scene = gameScene();
    if (!scene || !scene->host())
        return;
    const uint64_t frame = TLuaScript::frameNumber();
    if (gPointLightFrame != frame) {
        gPointLightFrame = frame;
        gPointLightsThisFrame = 0;
    }
    if (gPointLightsThisFrame >= kMaxScriptPointLightsPerFrame) {
        hostOf(owner).warnOnce(TString::format("PointLight refused: the scripts may add at most %d lights in a frame",
                                               kMaxScriptPointLightsPerFrame));
        return;
    }
    gPointLightsThisFrame++;
    const float intensity = args.count < 5 ? 1.0f : clampedArg(args, 4, 0.0f, Light::kMaxLightSize);
    const TColor colour(clampedArg(args, 1, 0.0f, 1.0f) * intensity, clampedArg(args, 2, 0.0f, 1.0f) * intensity,
                        clampedArg(args, 3, 0.0f, 1.0f) * intensity, 1.0f);
    const float radius = lightSizeForScale(colour, 1.0f);
    const TVec3 position = pointArg(args, 0);
    TLuaScript::chargeCurrent(pointLightCost(position, radius));
    scene->host()->drawPointLight(position, colour, 0.1f, 0.1f, radius, 1.0f);
}

// ---- Locations and triggers -------------------------------------------------------------------

// GetLocationTransform (location) -> transform.
void luaGetLocationTransform(void*, TLuaStack& args, TLuaStack& results)
{
    const auto* location = static_cast<const Location*>(scriptEntityOfKind(args.getInt(0), EntityKind::Location));
    pushPlacement(results, location ? location->transform : TTransform());
}

// GetTriggerTransform (trigger) -> transform.
void luaGetTriggerTransform(void*, TLuaStack& args, TLuaStack& results)
{
    const Trigger* trigger = triggerArg(args, 0);
    pushPlacement(results, trigger ? trigger->transform : TTransform());
}

// SetTriggerTransform (trigger, transform): the rotation is normalised.
void luaSetTriggerTransform(void*, TLuaStack& args, TLuaStack&)
{
    Trigger* trigger = triggerArg(args, 0);
    if (!trigger)
        return;
    TTransform t;
    args.getFieldFloats(1, "pos", &t.pos.x, 3);
    args.getFieldFloats(1, "rot", &t.rot.x, 4);
    const float length = std::sqrt(t.rot.x * t.rot.x + t.rot.y * t.rot.y + t.rot.z * t.rot.z + t.rot.w * t.rot.w + 1.1920929e-7f);
    t.rot = TQuat(t.rot.x / length, t.rot.y / length, t.rot.z / length, t.rot.w / length);
    // A transform of NaN or infinities would leave the trigger nowhere; it keeps its own.
    if (std::isfinite(t.pos.x + t.pos.y + t.pos.z + t.rot.x + t.rot.y + t.rot.z + t.rot.w))
        trigger->transform = t;
}

// GetTriggerBounds (trigger) -> min, max.
void luaGetTriggerBounds(void*, TLuaStack& args, TLuaStack& results)
{
    const Trigger* trigger = triggerArg(args, 0);
    const TAabb box = trigger ? trigger->getBounds() : TAabb(TVec3(), TVec3());
    pushPoint(results, box.min);
    pushPoint(results, box.max);
}

// IsPointInTrigger (trigger, point) -> inside.
void luaIsPointInTrigger(void*, TLuaStack& args, TLuaStack& results)
{
    const Trigger* trigger = triggerArg(args, 0);
    results.pushBool(trigger && trigger->containsPoint(pointArg(args, 1)));
}

// GetTriggerDistance (trigger, point) -> signed distance.
void luaGetTriggerDistance(void*, TLuaStack& args, TLuaStack& results)
{
    const Trigger* trigger = triggerArg(args, 0);
    results.pushFloat(trigger ? trigger->signedDistance(pointArg(args, 1)) : 0.0f);
}

// GetTriggerClosestPoint (trigger, point) -> point.
void luaGetTriggerClosestPoint(void*, TLuaStack& args, TLuaStack& results)
{
    const Trigger* trigger = triggerArg(args, 0);
    pushPoint(results, trigger ? trigger->closestPoint(pointArg(args, 1)) : TVec3());
}

// IsTriggerEmpty (trigger, demolition = false) -> empty, highest solid voxel inside.
void luaIsTriggerEmpty(void*, TLuaStack& args, TLuaStack& results)
{
    const Trigger* trigger = triggerArg(args, 0);
    Scene* scene = gameScene();
    bool empty = true;
    TVec3 highest(0.0f, -FLT_MAX, 0.0f);
    if (trigger && scene) {
        const bool demolition = args.getBool(1);
        const TAabb bounds = trigger->getBounds();
        Filter filter;
        filter.mMask = SHAPE_QUERY_STATIC | SHAPE_QUERY_LARGE;
        filter.mExclude = 0;
        TArray<Shape*> shapes;
        scene->queryAabbShapes(&shapes, bounds.min, bounds.max, filter);
        std::sort(shapes.begin(), shapes.end(),
                  [](const Shape* a, const Shape* b) { return a->worldBounds.max.y > b->worldBounds.max.y; });
        for (const Shape* shape : shapes) {
            const Body* body = shape->getBody();
            if (demolition && (shape->findAncestorOfKind(EntityKind::Vehicle) ||
                               (body && body->dynamic && body->invMass > 0.0f && 1.0f / body->invMass < 500.0f)))
                continue;
            if (highest.y > shape->worldBounds.max.y || !shape->grid)
                continue;
            const VoxelObject* grid = shape->grid;
            const TTransform world = shape->getWorldTransform();
            const TAabb local = bounds.inverseTransformed(world);
            VoxelBox range;
            if (!grid->getVoxelRange(local.min, local.max, range))
                continue;
            const Palette& palette = grid->getPalette();
            for (int32_t z = range.min.z; z <= range.max.z; z++)
                for (int32_t y = range.min.y; y <= range.max.y; y++)
                    for (int32_t x = range.min.x; x <= range.max.x; x++) {
                        if (!grid->isSolidAt(palette, grid->indexOf(x, y, z)))
                            continue;
                        const TVec3 p = world.transformPoint(TVec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) *
                                                             grid->voxelSize);
                        if (p.y > highest.y && trigger->containsPoint(p)) {
                            highest = p;
                            empty = false;
                        }
                    }
        }
    }
    results.pushBool(empty);
    // A bad handle answers the origin; a trigger with nothing in it the lowest point there is.
    pushPoint(results, trigger ? highest : TVec3());
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetLightEnabled, "SetLightEnabled", "light, enabled (boolean) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDisableAllLights, "DisableAllLights", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsLightActive, "IsLightActive", "light -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetLightColor, "SetLightColor", "light, red, green, blue (numbers) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetLightIntensity, "SetLightIntensity", "light, intensity (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetLightTransform, "GetLightTransform", "light -> transform {pos, rot}");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsPointAffectedByLight, "IsPointAffectedByLight",
                "light, point (vector) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetFlashlight, "GetFlashlight", "none -> handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetFlashlight, "SetFlashlight", "light -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaPointLight, "PointLight",
                "position (vector), red, green, blue (numbers), intensity (number, 1 when fewer than 5 arguments) -> "
                "none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetLocationTransform, "GetLocationTransform",
                "location -> transform {pos, rot}: the location's transform");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetTriggerTransform, "GetTriggerTransform",
                "trigger -> transform {pos, rot}: the trigger's transform");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetTriggerTransform, "SetTriggerTransform",
                "trigger, transform -> none; stores the transform with its rotation normalised (divided by sqrt(x^2 + "
                "y^2 + z^2 + w^2 + 1.1920929e-7))");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetTriggerBounds, "GetTriggerBounds",
                "trigger -> min (vector), max (vector) of the world bounds");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsPointInTrigger, "IsPointInTrigger", "trigger, point (vector) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetTriggerDistance, "GetTriggerDistance",
                "trigger, point (vector) -> signed distance (number; negative inside)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetTriggerClosestPoint, "GetTriggerClosestPoint",
                "trigger, point (vector) -> closest point (vector)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsTriggerEmpty, "IsTriggerEmpty",
                "trigger, demolition (boolean, false) -> empty (boolean), highest point (vector)");

} // namespace

void linkLightNatives() {}
