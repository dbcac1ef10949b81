// Lights on emissive voxels of a carved shape: a light whose voxel now lies in one of the
// split pieces moves to that piece, keeping its place in the world.
#include "world/destruction/destruction_work.h"
#include "world/entity/light.h"
#include "world/entity/shape.h"

void DestructionStages::reattachLights(Shape* shape, const TArray<Shape*>& keptSplitShapes)
{
    if (keptSplitShapes.isEmpty())
        return;
    TInlineArray<Entity*, 8> lights;
    shape->getChildrenOfKind(lights, EntityKind::Light, true);
    constexpr float kSearch = 0.2f;
    for (Entity* e : lights) {
        Light* light = static_cast<Light*>(e);
        Shape* holder = light->getParentShape();
        if (light->emissiveIndex == 0 || !holder)
            continue;
        const TTransform from = holder->getWorldTransform();
        const TVec3 point = from.transformPoint(light->emissivePoint);
        float d0 = 0.1f;
        shape->getClosestPoint(point, kSearch, &d0, nullptr, nullptr, false, nullptr, nullptr);
        // Every nearer piece takes the light in turn: the last one keeps it.
        Shape* taker = nullptr;
        for (Shape* piece : keptSplitShapes) {
            float d = 0.0f;
            if (piece->getClosestPoint(point, kSearch, &d, nullptr, nullptr, false, nullptr, nullptr) && d < d0)
                taker = piece;
        }
        if (!taker || taker == holder)
            continue;
        const TTransform to = taker->getWorldTransform();
        light->transform = to.toLocal(from.toParent(light->transform));
        light->emissivePoint = to.inverseTransformPoint(point);
        light->setParent(taker);
    }
}
