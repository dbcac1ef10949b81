#include "game/scene_world_queries.h"

#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"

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

bool SceneWorldQueries::castAcousticRay(const TVec3& origin, const TVec3& direction, float maxDistance,
                                        float& distance, TVec3& normal, int32_t& materialKind)
{
    if (!mScene)
        return false;
    const Filter filter;
    Material material;
    if (!mScene->raycast(origin, direction, maxDistance, filter, &distance, &normal, nullptr, &material, nullptr))
        return false;
    materialKind = material.kind;
    return true;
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
