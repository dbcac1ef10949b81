#include "world/destruction/shapequery.h"

#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

bool accepts(const Filter& filter, const Shape* shape)
{
    return filter.accepts(shape->shapeFlags, shape->collisionLayer, shape->getBody(), shape);
}

} // namespace

void queryShapesInBox(const Scene& scene, const TVec3& min, const TVec3& max, const Filter& filter,
                      TArray<Shape*>& out)
{
    TInlineArray<Shape*, 256> found;
    for (int32_t t = 0; t < Physics::kTreeCount; t++)
        scene.physics()->trees[t].queryAabb(min, max, found);
    for (Shape* shape : found)
        if (accepts(filter, shape))
            out.push(shape);
}

void queryBodyShapesInBox(const Scene& scene, const Body* body, const TVec3& min, const TVec3& max,
                          const Filter& filter, TArray<Shape*>* out)
{
    int32_t first = Physics::kTreeStaticLarge;
    if (body->dynamic)
        first = body->activeCountdown != 0 ? Physics::kTreeActive : Physics::kTreeAsleep;
    const int32_t second = first == Physics::kTreeActive ? Physics::kTreeActiveDebris
                                                         : (first == Physics::kTreeAsleep ? Physics::kTreeAsleepDebris
                                                                                          : Physics::kTreeStaticSmall);
    TInlineArray<Shape*, 256> found;
    scene.physics()->trees[first].queryAabb(min, max, found);
    scene.physics()->trees[second].queryAabb(min, max, found);
    if (!out)
        return;
    for (Shape* shape : found)
        if (shape->getBody() == body && accepts(filter, shape))
            out->push(shape);
}
