/*
 * Answers box and ray queries on the scene's shapes. The physics trees supply candidates, then the
 * filter decides which of them count, and for rays the shape's own raycast has the last word. The
 * box queries append to the caller's array without clearing it, and the body query is built on the
 * shape query, so both accept the same shapes.
 */
#include "world/destruction/shapequery.h"

#include <algorithm>
#include <vector>

#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/physics/physics.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"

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
    // The body's state picks the two trees to search: active, asleep or static, each with its
    // second tree for debris or small shapes. A shape filed under another state would not be
    // found. The trees hold shapes of many bodies, hence the owner test below.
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

// Bodies come out in the order in which their first accepted shape was found. Duplicates are
// checked only within this call, not against what the array already held.
void queryBodiesInBox(const Scene& scene, const TVec3& min, const TVec3& max, const Filter& filter,
                      TArray<Body*>& out)
{
    TInlineArray<Shape*, 256> shapes;
    queryShapesInBox(scene, min, max, filter, shapes);
    TInlineArray<Body*, 64> seen; // sorted by address, for the bisection test only
    for (Shape* shape : shapes) {
        Body* body = shape->getBody();
        if (!body)
            continue;
        int32_t lo = 0, hi = seen.count();
        while (lo < hi) {
            const int32_t mid = (lo + hi) / 2;
            if (seen[mid] < body)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < seen.count() && seen[lo] == body)
            continue;
        seen.insertAt(lo, body);
        out.push(body);
    }
}

bool raycastShapes(const Scene& scene, const TVec3& origin, const TVec3& direction, float maxDistance,
                   const Filter& filter, float* distance, TVec3* normal, Shape** shape, Material* material)
{
    TInlineArray<Shape*, 128> found;
    const TVec3 to = origin + direction * maxDistance;
    for (int32_t t = 0; t < Physics::kTreeCount; t++)
        scene.physics()->trees[t].queryRay(origin, to, found);
    struct Candidate {
        float entry;
        Shape* shape;
    };
    std::vector<Candidate> order;
    order.reserve(size_t(found.count()));
    for (Shape* s : found) {
        float entry = 0.0f, exit = 0.0f;
        // A candidate whose bounds the ray misses here is not dropped but put at the front, so its
        // own raycast decides.
        if (!rayIntersectsAabb(s->worldBounds, origin, direction, &entry, &exit))
            entry = 0.0f;
        order.push_back({entry, s});
    }
    std::stable_sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) { return a.entry < b.entry; });
    float best = maxDistance;
    bool hit = false;
    for (const Candidate& c : order) {
        // Entries ascend, so no later shape can be hit nearer. With entries 2, 5 and 9 and a hit
        // at 4, the loop ends at 5.
        if (best < c.entry)
            break;
        if (!filter.accepts(c.shape->shapeFlags, c.shape->collisionLayer, c.shape->getBody(), c.shape))
            continue;
        float d = best;
        TVec3 n;
        Material m;
        // The hit must be strictly nearer than the best so far: on a tie the earlier candidate
        // stays, and a hit at exactly maxDistance does not count. The outputs are written only
        // past this point, so a miss leaves them untouched.
        if (!c.shape->raycast(origin, direction, best, &d, &n, filter.mRejectTransparent != 0, &m, nullptr) || !(best > d))
            continue;
        best = d;
        hit = true;
        if (distance)
            *distance = d;
        if (normal)
            *normal = n;
        if (shape)
            *shape = c.shape;
        if (material)
            *material = m;
    }
    return hit;
}
