// The scene's water queries over its water entities, in list order.
#include <cfloat>

#include "world/entity/water.h"
#include "world/scene/scene.h"

// Finds the nearest water surface hit within maxDistance. The output pointers may each be null,
// and on a miss they are left unwritten.
bool Scene::raycastWater(const TVec3& origin, const TVec3& direction, float maxDistance, float* distance,
                         TVec3* point, Water** water) const
{
    float best = FLT_MAX;
    for (Entity* e : kindList(EntityKind::Water)) {
        Water* w = static_cast<Water*>(e);
        float d = 0.0f;
        // A tie keeps the earlier water in the list: hits at 8, 5 and 5 m give the second.
        if (!w->raycast(origin, direction, maxDistance, &d) || !(best > d))
            continue;
        best = d;
        if (distance)
            *distance = d;
        if (point)
            *point = origin + direction * d;
        if (water)
            *water = w;
    }
    return best < FLT_MAX;
}

bool Scene::isPointInWater(const TVec3& point, float* depth, Water** water) const
{
    float bestDepth = 0.0f;
    Water* best = nullptr;
    for (Entity* e : kindList(EntityKind::Water)) {
        Water* w = static_cast<Water*>(e);
        float d = 0.0f;
        if (!w->isPointInWater(point, &d))
            continue;
        // Without outputs a plain yes is enough, so the first water containing the point ends the
        // search.
        if (!depth && !water)
            return true;
        // Where waters overlap the deepest counts: depths of 0.4 and 1.5 report 1.5 and that
        // water.
        if (d > bestDepth) {
            bestDepth = d;
            best = w;
        }
    }
    // Unlike raycastWater, a miss writes the outputs too: depth 0 and a null water.
    if (depth)
        *depth = bestDepth;
    if (water)
        *water = best;
    return bestDepth > 0.0f;
}

bool Scene::splashWaterAlong(const TVec3& origin, const TVec3& direction, float length, float strength)
{
    TVec3 point;
    Water* water = nullptr;
    if (!raycastWater(origin, direction, length, nullptr, &point, &water))
        return false;
    // water is set here, since raycastWater fills it on every hit it reports.
    water->splash(point, strength, effects);
    return true;
}
