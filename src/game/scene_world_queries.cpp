#include "game/scene_world_queries.h"

#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"

bool SceneWorldQueries::isPointInWater(const TVec3& point, float& depth, Water*& water)
{
    depth = 0.0f;
    water = nullptr;
    return mScene && mScene->isPointInWater(point, &depth, &water);
}

bool SceneWorldQueries::getDrivenVehicle(CameraVehicle&)
{
    return false;
}

void SceneWorldQueries::rejectDrivenVehicle(Filter&, bool) {}

bool SceneWorldQueries::getVehicleShapeBox(TTransform&, TVec3&)
{
    return false;
}

void SceneWorldQueries::outlineDrivenVehicle(const TColor&) {}

bool SceneWorldQueries::raycast(const TVec3& origin, const TVec3& direction, float length, const Filter& filter,
                                float& distance)
{
    return mScene &&
           mScene->raycast(origin, direction, length, filter, &distance, nullptr, nullptr, nullptr, nullptr);
}

bool SceneWorldQueries::sphereCast(float radius, const TVec3& origin, const TVec3& direction, float length,
                                   const Filter& filter, float& distance)
{
    return mScene && mScene->sphereCast(radius, origin, direction, length, filter, &distance, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void SceneWorldQueries::getMapArea(TVec3& min, TVec3& max)
{
    const TVec3 size = mScene ? mScene->shadowVolumeSize : TVec3();
    min = TVec3(-0.5f * size.x, 0.0f, -0.5f * size.z);
    max = TVec3(0.5f * size.x, 0.0f, 0.5f * size.z);
    if (!mScene || mScene->boundary.polygon.isEmpty())
        return;
    TVec2 lo, hi;
    mScene->boundary.getBounds(lo, hi);
    const TVec2* pad = mScene->boundary.pad;
    min = TVec3(lo.x + pad[0].x, 0.0f, lo.y + pad[0].y);
    max = TVec3(hi.x + pad[1].x, 0.0f, hi.y + pad[1].y);
}

bool SceneWorldQueries::getAttachTransform(const Entity* entity, TTransform& out)
{
    if (!entity)
        return false;
    if (entity->kind == EntityKind::Shape) {
        Shape* shape = const_cast<Shape*>(static_cast<const Shape*>(entity));
        if (!shape->getBody())
            return false;
        out = shape->getRenderTransform();
        return true;
    }
    if (entity->kind == EntityKind::Body) {
        for (Entity* child = entity->firstChild; child; child = child->nextSibling) {
            if (child->kind != EntityKind::Shape)
                continue;
            Shape* shape = static_cast<Shape*>(child);
            const TTransform& local = shape->localTransform;
            const TQuat inverseRot = local.rot.conjugate();
            out = shape->getRenderTransform().toParent(TTransform(TQuat::rotate(inverseRot, -local.pos), inverseRot));
            return true;
        }
    }
    return false;
}

bool SceneWorldQueries::getShapeRenderTransform(const Shape* shape, TTransform& out)
{
    if (!shape)
        return false;
    out = const_cast<Shape*>(shape)->getRenderTransform();
    return true;
}

bool SceneWorldQueries::shapeHasBody(const Shape* shape)
{
    return shape && shape->getBody();
}

bool SceneWorldQueries::takeClipNear(Shape*)
{
    return false;
}

const Entity* SceneWorldQueries::vehicleOf(const Shape* shape)
{
    return shape ? shape->findAncestorOfKind(EntityKind::Vehicle) : nullptr;
}
