/*
 * Turns script arguments into checked entities and transforms, and carries the follow-up work that
 * moving or editing bodies and shapes needs. A handle lookup answers null for a bad handle, which
 * leaves the calling native to give its default. The edit helpers change the object first, then
 * report the touched world boxes to the scene and refresh the body's mass. Player and camera come
 * through one shared host pointer, so without a host the functions that use them do nothing or
 * answer a default.
 */
#include "script/script_world.h"

#include <cmath>

#include "script/script_natives.h"
#include "script/script_world_host.h"
#include "script/scriptcore.h"
#include "game/camera.h"
#include "game/player.h"
#include "tlib/base/tlog.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"

TTransform scriptPlacementArg(const TLuaStack& args, int32_t i)
{
    TTransform t = scriptTransformArg(args, i);
    // A zero (or broken) rotation would collapse what it places to a point; it stands for none.
    const float lengthSquared = t.rot.x * t.rot.x + t.rot.y * t.rot.y + t.rot.z * t.rot.z + t.rot.w * t.rot.w;
    // The tests are negated so that a NaN length, which fails every comparison, also ends as the
    // identity. A rotation of (0, 0, 0, 2) has squared length 4 and is normalised to (0, 0, 0, 1).
    if (!(lengthSquared > 1e-12f) || !(lengthSquared < 1e30f))
        t.rot = TQuat();
    else
        t.rot.normalize();
    return t;
}

// ---- Handles ------------------------------------------------------------------------------------

Entity* scriptKindArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i, EntityKind kind)
{
    const int32_t handle = args.getInt(i);
    Entity* entity = scriptEntity(handle);
    // A handle that names no entity is passed over silently; only one of the wrong kind is logged.
    if (!entity)
        return nullptr;
    if (entity->kind != kind) {
        // errorOnce compares whole texts, and this one holds the handle, so a different wrong
        // handle logs a line of its own.
        host.errorOnce(TString::format("%s: handle %d is a %s, not a %s", native, handle,
                                       TString(entityKindName(int(entity->kind))).toLower().c_str(),
                                       TString(entityKindName(int(kind))).toLower().c_str()));
        return nullptr;
    }
    return entity;
}

Body* scriptBodyArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i)
{
    return dynamic_cast<Body*>(scriptKindArg(host, native, args, i, EntityKind::Body));
}

Shape* scriptShapeArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i)
{
    return dynamic_cast<Shape*>(scriptKindArg(host, native, args, i, EntityKind::Shape));
}

Shape* scriptGridShapeArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i)
{
    Shape* shape = scriptShapeArg(host, native, args, i);
    return shape && shape->grid ? shape : nullptr;
}

// ---- Voxel edits --------------------------------------------------------------------------------

bool scriptGridSizeAllowed(const char* native, int64_t sx, int64_t sy, int64_t sz)
{
    // The sides are bounded before they are multiplied, so the product stays within 2^30 and
    // cannot overflow. 1024 x 1024 x 16 is exactly 2^24 voxels and passes; 1024 x 1024 x 17 is
    // refused.
    if (sx >= 1 && sy >= 1 && sz >= 1 && sx <= kScriptGridMaxSide && sy <= kScriptGridMaxSide &&
        sz <= kScriptGridMaxSide && sx * sy * sz <= kScriptGridMaxVoxels)
        return true;
    TLog::printf(LOG_ERROR, "%s: a grid of %lld x %lld x %lld voxels refused (at most %d a side, %lld in all)", native,
                 (long long)sx, (long long)sy, (long long)sz, kScriptGridMaxSide, (long long)kScriptGridMaxVoxels);
    return false;
}

void scriptDirtyRegion(const TAabb& box)
{
    Scene* scene = gameScene();
    if (scene && box.isValid())
        scene->addDirtyRegion(box);
}

// The caller must copy oldBounds before it edits the voxels, and the shape must have a grid, since
// it is used here unchecked.
void finishScriptVoxelEdit(Shape* shape, const TAabb& oldBounds)
{
    shape->grid->markTextureDirty();
    shape->grid->rebuildCaches();
    shape->updateWorldBounds(false, true);
    scriptDirtyRegion(oldBounds);
    // An edit that leaves the box as it was reports it once, not twice.
    if (!(shape->worldBounds == oldBounds))
        scriptDirtyRegion(shape->worldBounds);
    if (Body* body = shape->getBody())
        body->updateMass();
}

void setScriptBodyTransform(Body* body, const TTransform& t)
{
    // Let go first, so that the player is not still holding the body when it jumps to its new
    // place.
    releaseScriptGrab(body);
    body->setTransform(t);
    if (body->dynamic && !body->isAwake())
        body->wake();
}

void setScriptShapeLocalTransform(Shape* shape, const TTransform& t)
{
    // A copy, because updateWorldBounds below overwrites the shape's box.
    const TAabb old = shape->worldBounds;
    shape->localTransform = t;
    shape->updateWorldBounds(false, true);
    if (Body* body = shape->getBody())
        body->updateMass();
    Scene* scene = gameScene();
    if (scene && old.isValid() && shape->worldBounds.isValid()) {
        scene->addMovedShapeRegions(old, shape->worldBounds);
        return;
    }
    // With either box invalid the pair cannot be reported together; scriptDirtyRegion skips the
    // invalid one and still reports the other.
    scriptDirtyRegion(old);
    scriptDirtyRegion(shape->worldBounds);
}

void moveScriptGridOrigin(Shape* shape, const TVec3& offset)
{
    shape->translateLocal(offset);
}

// ---- Host ---------------------------------------------------------------------------------------

namespace {
// Not owned: the host must stay alive until another host or null is set.
ScriptWorldHost* gWorldHost = nullptr;
}

void setScriptWorldHost(ScriptWorldHost* host)
{
    gWorldHost = host;
}

ScriptWorldHost* scriptWorldHost()
{
    return gWorldHost;
}

Player* scriptPlayer()
{
    return gWorldHost ? gWorldHost->player() : nullptr;
}

Camera* scriptCamera()
{
    return gWorldHost ? gWorldHost->camera() : nullptr;
}

void releaseScriptGrab(Body* body)
{
    Player* player = scriptPlayer();
    // The test of body matters: a null body would otherwise equal the empty mGrabBody of a player
    // who holds nothing.
    if (player && body && player->mGrabBody == body)
        player->releaseGrab();
}

TTransform scriptCameraTransform()
{
    const Camera* camera = scriptCamera();
    return camera ? camera->mTransform : TTransform();
}

bool scriptHasCamera()
{
    return scriptCamera() != nullptr;
}
