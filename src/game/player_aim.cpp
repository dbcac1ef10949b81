// Aim and interaction targets: once per frame the shape under the crosshair within 3 m (the
// pick, which the grab and the tools use) and the shape the player could interact with.
#include "game/player.h"
#include "tlib/base/tregistry.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

constexpr float kReach = 3.0f;

// The tag on the shape itself or on its body; `onBody` tells which.
bool carriesInteract(const Shape* shape, bool& onBody)
{
    if (shape->hasTag("interact")) {
        onBody = false;
        return true;
    }
    const Body* body = shape->getBody();
    onBody = true;
    return body && body->hasTag("interact");
}

}  // namespace

void Player::interact()
{
    Scene* scene = game.scene;
    const TVec3 e = mCameraTransform.pos;
    const TVec3 f = TQuat::rotate(mCameraTransform.rot, TVec3(0.0f, 0.0f, -1.0f));

    mPickShape = nullptr;
    if (scene) {
        Filter pick;
        pick.mMask = SHAPE_QUERY_PHYSICAL;
        pick.mExclude = 0;
        float distance = 0.0f;
        TVec3 normal;
        Shape* shape = nullptr;
        if (scene->raycast(e, f, kReach, pick, &distance, &normal, &shape, nullptr, nullptr)) {
            mPickShape = shape;
            mPickDistance = distance;
            mPickNormal = normal;
            mPickPoint = e + f * distance;
        }
    }

    mInteractShape = nullptr;
    mInteractOnBody = false;
    bool search = scene != nullptr;
    if (game.registry && game.registry->getBool("game.disableinteract")) {
        game.registry->clearKey("game.disableinteract");
        search = false;
    }
    if (search) {
        // Tagged shapes in reach and in view: the one closest to the view line wins.
        Filter near;
        near.mMask = SHAPE_QUERY_LARGE;
        near.mExclude = 0;
        TInlineArray<Shape*, 64> shapes;
        const TVec3 box(kReach, kReach, kReach);
        scene->queryAabbShapes(&shapes, e - box, e + box, near);
        Filter sight;
        float best = 3.4028235e38f;
        for (Shape* shape : shapes) {
            bool onBody = false;
            if (!shape->grid || !carriesInteract(shape, onBody))
                continue;
            const TVec3 c = shape->worldBounds.center();
            const float d = (c - e).length();
            const VoxelObject& g = *shape->grid;
            const float reach = float(g.sizeX + g.sizeY + g.sizeZ) * g.voxelSize * 0.5f / 3.0f + kReach;
            if (!(d > 0.0f && d < reach) || !shape->isVisibleFrom(e, f, kReach, nullptr, sight))
                continue;
            const TVec3 v = c - e;
            const float lateral = (v - f * v.dot(f)).length();
            if (lateral < best) {
                best = lateral;
                mInteractShape = shape;
                mInteractOnBody = onBody;
            }
        }
        // Vehicles come next when nothing tagged is in view.
        if (!mInteractShape)
            findVehicleTarget(e, f);
    }

    bool onBody = false;
    if (mPickShape && carriesInteract(mPickShape, onBody)) {
        mInteractShape = mPickShape;
        mInteractOnBody = onBody;
    }

    const Body* body = mPickShape ? mPickShape->getBody() : nullptr;
    mPickGrabbable = body && body->dynamic && body->invMass > 0.0f && 1.0f / body->invMass <= 10000.0f;
}
