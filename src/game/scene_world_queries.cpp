/*
 * Turns questions about the world into calls on one scene and hands the answers back through out
 * parameters, mostly with a bool that tells whether they hold. The scene pointer may be null:
 * queries that need it then report nothing found, and the map area shrinks to zero. The driven
 * vehicle is looked up again on each call, so a change of vehicle shows at once; only the last
 * outline request is remembered. Queries about a given shape or body work from that entity alone.
 */
#include "game/scene_world_queries.h"

#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/vehicle.h"
#include "world/entity/voxelobject.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"
#include "world/vox/palette.h"

bool SceneWorldQueries::isPointInWater(const TVec3& point, float& depth, Water*& water)
{
    // Cleared first, so without a scene the caller reads depth 0 and no water, not its old values.
    depth = 0.0f;
    water = nullptr;
    return mScene && mScene->isPointInWater(point, &depth, &water);
}

bool SceneWorldQueries::getDrivenVehicle(CameraVehicle& out)
{
    Vehicle* v = mScene ? mScene->drivenVehicle : nullptr;
    // The velocity comes from the main body, so a vehicle without one is reported as not driven
    // and out is left as it was.
    if (!v || !v->body)
        return false;
    out.entity = v;
    out.transform = v->getInterpolatedTransform();
    out.velocity = v->body->velocity;
    // The driver's point stays in the vehicle's own space, to be placed with the transform above.
    out.playerPoint = v->driverPos;
    out.cameraPoint = v->cameraPos;
    out.size = v->size;
    return true;
}

void SceneWorldQueries::rejectDrivenVehicle(Filter& filter, bool bodies)
{
    Vehicle* v = mScene ? mScene->drivenVehicle : nullptr;
    if (!v)
        return;
    // The list holds a single kind, which is what makes the casts below valid. The filter is added
    // to, not reset.
    TArray<Entity*> list;
    v->getChildrenOfKind(list, bodies ? EntityKind::Body : EntityKind::Shape, true);
    for (Entity* e : list) {
        if (bodies)
            filter.rejectBody(static_cast<Body*>(e));
        else
            filter.rejectShape(static_cast<Shape*>(e));
    }
}

bool SceneWorldQueries::getVehicleShapeBox(TTransform& renderTransform, TVec3& size)
{
    Vehicle* v = mScene ? mScene->drivenVehicle : nullptr;
    if (!v || !v->body)
        return false;
    // The first shape of the main body stands for the whole vehicle. If that one has no grid the
    // answer is false; later shapes are not tried.
    for (Entity* c = v->body->firstChild; c; c = c->nextSibling) {
        if (c->kind != EntityKind::Shape)
            continue;
        Shape* s = static_cast<Shape*>(c);
        if (!s->grid)
            return false;
        renderTransform = s->getRenderTransform();
        // Only the extent is handed out, so bounds from -1 to 3 give 4 and the offset of the box
        // is lost.
        const TAabb box = s->grid->getLocalBounds();
        size = box.max - box.min;
        return true;
    }
    return false;
}

void SceneWorldQueries::outlineDrivenVehicle(const TColor& colour)
{
    // Every shape below the vehicle (its bodies and wheels) is outlined for this frame.
    outlineRequest.active = mScene && mScene->drivenVehicle;
    // Written before the host is checked: a call with nobody driving also clears the earlier
    // request.
    outlineRequest.vehicle = mScene ? mScene->drivenVehicle : nullptr;
    outlineRequest.colour = colour;
    SceneHost* host = mScene ? mScene->host() : nullptr;
    if (!outlineRequest.active || !host)
        return;
    TArray<Entity*> shapes;
    mScene->drivenVehicle->getChildrenOfKind(shapes, EntityKind::Shape, true);
    for (Entity* e : shapes)
        host->drawOutline(static_cast<const Shape*>(e), colour);
}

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
    // Set on a hit alone; after a miss the caller's value stands.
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
    // Centred on the origin: a volume of 200 by 100 on x and z gives -100..100 and -50..50, with
    // height 0.
    const TVec3 size = mScene ? mScene->shadowVolumeSize : TVec3();
    min = TVec3(-0.5f * size.x, 0.0f, -0.5f * size.z);
    max = TVec3(0.5f * size.x, 0.0f, 0.5f * size.z);
    if (!mScene || mScene->boundary.polygon.isEmpty())
        return;
    TVec2 lo, hi;
    mScene->boundary.getBounds(lo, hi);
    // The boundary is flat and its y is the world's z. Both pads are added, so pad[0] widens the
    // area when it is negative: a low edge of -50 with a pad of -10 becomes -60.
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
            // The body's drawn place is worked back from its first shape: the shape's render
            // transform combined with the inverse of its local one. A shape at (1, 0, 0) in an
            // unrotated body, drawn at (6, 0, 0), puts the body at (5, 0, 0). The conjugate is the
            // inverse only for a unit rotation.
            const TTransform& local = shape->localTransform;
            const TQuat inverseRot = local.rot.conjugate();
            out = shape->getRenderTransform().toParent(TTransform(TQuat::rotate(inverseRot, -local.pos), inverseRot));
            return true;
        }
    }
    // Bodies without a shape and entities of other kinds end here.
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

bool SceneWorldQueries::takeClipNear(Shape* shape)
{
    if (!shape || !shape->clipNear)
        return false;
    // Reading uses the mark up: a second call answers false until it is set again, so two readers
    // would steal it from each other.
    shape->clipNear = 0;
    return true;
}

const Entity* SceneWorldQueries::vehicleOf(const Shape* shape)
{
    return shape ? shape->findAncestorOfKind(EntityKind::Vehicle) : nullptr;
}
