// World queries: candidates from the six broad-phase trees in handle order, the caller's
// filter, then the shapes' own voxel tests. The scene decides which shapes are asked, in which
// order and with which limits; the voxel tests belong to the shapes. Queries keep no state and
// take no lock.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/environment.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"
#include "world/vox/palette.h"

namespace {

using BoxCandidates = TInlineArray<Shape*, 256>;
using RayCandidates = TInlineArray<Shape*, 128>;

// Wraps the filter call so that the queries here hand it the same four things. It runs ahead of
// the voxel tests, so a rejected shape costs no voxel work.
bool accepts(const Filter& filter, const Shape* shape)
{
    return filter.accepts(shape->shapeFlags, shape->collisionLayer, shape->getBody(), shape);
}

// Must hold before code here reads shape->grid itself, as isPointInSolid and both sphere cast
// paths do. raycast and queryClosestPoint leave the grid to the shape's own methods.
bool hasVoxels(const Shape* shape)
{
    return shape->grid && !shape->grid->isEmpty();
}

// The voxel index box a segment (in the grid's frame) may reach, grown by `grow` metres and
// clamped to the grid, inclusive on every axis.
VoxelBox segmentVoxelBox(const VoxelObject& grid, const TVec3& a, const TVec3& b, float grow)
{
    const int32_t sizes[3] = {grid.sizeX, grid.sizeY, grid.sizeZ};
    VoxelBox box;
    for (int i = 0; i < 3; i++) {
        // With 0.1 m voxels, a[i] = 0.25, b[i] = 0.95 and grow = 0.2, lo is 0.5 and hi 11.5:
        // indices 0 to 11, or 0 to 7 on an axis of 8 voxels. The clamp comes before the cast
        // because a double outside the int32 range has no defined conversion. A segment wholly
        // beside the grid still yields the border layer, so with sizes of at least 1 the box is
        // never empty.
        const double lo = (double(std::min(a[i], b[i])) - grow) / grid.voxelSize;
        const double hi = (double(std::max(a[i], b[i])) + grow) / grid.voxelSize;
        const double clampedLo = std::min(std::max(std::floor(lo), 0.0), double(sizes[i] - 1));
        const double clampedHi = std::min(std::max(std::floor(hi), 0.0), double(sizes[i] - 1));
        box.min[i] = int32_t(clampedLo);
        box.max[i] = int32_t(clampedHi);
    }
    return box;
}

int64_t voxelsIn(const VoxelBox& box)
{
    // The first factor is widened so that the whole product is computed in 64 bits. Both ends
    // count: 0..9 by 0..4 by 0..1 is 10 * 5 * 2 = 100.
    return int64_t(box.max.x - box.min.x + 1) * (box.max.y - box.min.y + 1) * (box.max.z - box.min.z + 1);
}

// One z band of one shape of a sphere cast run as jobs.
class RaycastJob : public TJobManager::Job {
public:
    RaycastJob(const Shape* shape, float radius, const TVec3& origin, const TVec3& direction, float maxDistance,
               bool rejectTransparent, const VoxelBox& box, int32_t z0, int32_t z1)
        : Job("RaycastJob"), shape(shape), localOrigin(origin), localDirection(direction), x0(box.min.x),
          x1(box.max.x), y0(box.min.y), y1(box.max.y), z0(z0), z1(z1), radius(radius), maxDistance(maxDistance),
          rejectTransparent(rejectTransparent)
    {
        material.color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    }

    // Runs on a worker and writes only this job's own members, so jobs on the same shape need no
    // lock. Point and normal go to world space here; the distance is passed on as the cast gave
    // it.
    void run() override
    {
        TVec3 localPoint, localNormal;
        hit = shape->grid->sphereCastRange(radius, localOrigin, localDirection, maxDistance, distance, &localPoint,
                                           &localNormal, rejectTransparent, &material, &voxel, x0, x1, y0, y1, z0,
                                           z1);
        if (hit) {
            const TTransform world = shape->getWorldTransform();
            point = world.transformPoint(localPoint);
            normal = world.rotateVector(localNormal);
        }
    }

    const Shape* shape;
    TVec3 localOrigin;
    TVec3 localDirection;
    TVec3 point;
    TVec3 normal;
    Int3 voxel{-1, -1, -1};
    Material material;
    // Both ends inclusive, copied from the voxel box, unlike the z pair below.
    int32_t x0, x1, y0, y1;
    int32_t z0, z1; // end exclusive
    float radius;
    float distance = FLT_MAX;
    float maxDistance;
    bool hit = false;
    bool rejectTransparent;
};

// The shapes of one tree whose leaf boxes overlap the box.
void gatherBox(const Physics& physics, int tree, const TVec3& min, const TVec3& max, TArray<Shape*>& out)
{
    // Callers pass the same array for several trees in a row, so the tree must append to it and
    // not clear it.
    physics.trees[tree].queryAabb(min, max, out);
}

// Candidates in handle order. A tree gives its leaves in the order of its shape, which hangs on
// the order the shapes were filed in: a level read back from a quicksave files them otherwise
// than the level that was played, and a query that keeps the first of equal hits, or makes
// something of every candidate in turn (holes, pieces, paint), must come out the same in both.
void inHandleOrder(TArray<Shape*>& candidates)
{
    // The address decides between equal handles. std::sort is not stable, so without it their
    // order could depend on the order the trees gave them in.
    std::sort(candidates.begin(), candidates.end(), [](const Shape* a, const Shape* b) {
        return a->handle != b->handle ? a->handle < b->handle : a < b;
    });
}

// The shapes of every tree whose leaf boxes overlap the box, in handle order.
void gatherAll(const Physics& physics, const TVec3& min, const TVec3& max, TArray<Shape*>& out)
{
    for (int tree = 0; tree < Physics::kTreeCount; tree++)
        gatherBox(physics, tree, min, max, out);
    inHandleOrder(out);
}

} // namespace

// The job path of Scene::sphereCast: every shape's voxel box cut into z bands of about
// kSphereCastBandVoxels voxels, one job each; hits merged in job order.
bool sphereCheckHitsMultiThread(const TArray<Shape*>& shapes, float& best, float radius, const TVec3& origin,
                                const TVec3& direction, float maxDistance, const Filter& filter, float* distance,
                                TVec3* point, TVec3* normal, Shape** shapeOut, Material* material, Int3* voxel)
{
    TJobManager::JobGroup<RaycastJob> group;
    for (Shape* shape : shapes) {
        const TTransform world = shape->getWorldTransform();
        const TVec3 a = world.inverseTransformPoint(origin);
        const TVec3 b = world.inverseTransformPoint(origin + direction * maxDistance);
        // A direction is only rotated; the shape's position must not enter into it.
        const TVec3 localDirection = TQuat::rotateInverse(world.rot, direction);
        const VoxelObject& grid = *shape->grid;
        // One voxel more than the radius, a margin for voxels that lie just at the sphere's rim.
        // Scene::sphereCast counts its work with the same growth, so both see the same boxes.
        const VoxelBox box = segmentVoxelBox(grid, a, b, radius + grid.voxelSize);
        const int64_t n = voxelsIn(box);
        const int32_t z0 = box.min.z, dz = box.max.z - box.min.z + 1;
        int64_t k = 1;
        // A box below the threshold stays one job. Above it the count is rounded up, so two and a
        // half bands' worth gives three jobs, and it is capped at the number of z layers so that
        // no band is empty.
        if (n >= Scene::kSphereCastBandVoxels) {
            k = (n + Scene::kSphereCastBandVoxels - 1) / Scene::kSphereCastBandVoxels;
            k = std::min<int64_t>(k, dz);
        }
        for (int64_t i = 0; i < k; i++) {
            // Each band starts where the previous one ended, and the last takes the rest: 10
            // layers in 3 bands give 0-3, 3-6 and 6-10, ends exclusive.
            const int32_t from = z0 + int32_t(i * dz / k);
            const int32_t to = i + 1 == k ? z0 + dz : z0 + int32_t((i + 1) * dz / k);
            group.add(new RaycastJob(shape, radius, a, localDirection, maxDistance, filter.mRejectTransparent != 0,
                                     box, from, to));
        }
    }
    group.submit();
    // The merge below reads what the jobs wrote, so it may start only once they have all run.
    group.wait();
    bool any = false;
    for (RaycastJob* job : group) {
        // The strict comparison lets the earlier job keep a tie, whichever finished first: the
        // lower handle, then the lower z band.
        if (!job->hit || !(job->distance < best))
            continue;
        best = job->distance;
        any = true;
        if (distance)
            *distance = job->distance;
        if (point)
            *point = job->point;
        if (normal)
            *normal = job->normal;
        // The job holds the shape as const, but it came in through the caller's list of mutable
        // shapes.
        if (shapeOut)
            *shapeOut = const_cast<Shape*>(job->shape);
        if (material)
            *material = job->material;
        if (voxel)
            *voxel = job->voxel;
    }
    return any;
}

void Scene::queryAabbShapes(TArray<Shape*>* out, const TVec3& min, const TVec3& max, const Filter& filter) const
{
    if (!out)
        return;
    BoxCandidates candidates;
    gatherAll(*m_physics, min, max, candidates);
    // Results are added behind whatever the caller's list already holds.
    for (Shape* shape : candidates)
        if (accepts(filter, shape))
            out->push(shape);
}

namespace {

// The bodies of the accepted candidates, each once, in order of first appearance; a sorted
// pointer set searched by bisection remembers the ones taken.
void appendBodies(const TArray<Shape*>& candidates, const Filter& filter, TArray<Body*>* out)
{
    TInlineArray<Body*, 256> taken;
    for (Shape* shape : candidates) {
        if (!accepts(filter, shape))
            continue;
        Body* body = shape->getBody();
        // One search gives both the answer whether the body was taken and the place to insert it,
        // which keeps the set sorted. The set's address order never reaches the result.
        Body** at = std::lower_bound(taken.begin(), taken.end(), body);
        if (at != taken.end() && *at == body)
            continue;
        taken.insertAt(int32_t(at - taken.begin()), body);
        if (out)
            out->push(body);
    }
}

} // namespace

void Scene::queryAabbBodies(TArray<Body*>* out, const TVec3& min, const TVec3& max, const Filter& filter) const
{
    BoxCandidates candidates;
    gatherAll(*m_physics, min, max, candidates);
    appendBodies(candidates, filter, out);
}

void Scene::queryAabbActiveBodies(TArray<Body*>* out, const TVec3& min, const TVec3& max, const Filter& filter) const
{
    BoxCandidates candidates;
    // Only the two active trees are asked, so shapes filed as static or asleep are not found. The
    // sort comes after both, since it must merge them.
    gatherBox(*m_physics, Physics::kTreeActiveDebris, min, max, candidates);
    gatherBox(*m_physics, Physics::kTreeActive, min, max, candidates);
    inHandleOrder(candidates);
    appendBodies(candidates, filter, out);
}

bool Scene::queryBodyShapesInAabb(const Body* body, TArray<Shape*>* out, const TVec3& min, const TVec3& max,
                                  const Filter& filter) const
{
    // The body's present state picks the two trees searched, so its shapes must be filed under
    // that state. The body must not be null.
    int trees[2] = {Physics::kTreeStaticLarge, Physics::kTreeStaticSmall};
    if (body->dynamic) {
        if (body->isAwake()) {
            trees[0] = Physics::kTreeActive;
            trees[1] = Physics::kTreeActiveDebris;
        } else {
            trees[0] = Physics::kTreeAsleep;
            trees[1] = Physics::kTreeAsleepDebris;
        }
    }
    BoxCandidates candidates;
    gatherBox(*m_physics, trees[0], min, max, candidates);
    gatherBox(*m_physics, trees[1], min, max, candidates);
    inHandleOrder(candidates);
    bool any = false;
    for (Shape* shape : candidates) {
        // The trees hold the shapes of many bodies; only direct children of this one pass.
        if (shape->parent != body || !accepts(filter, shape))
            continue;
        any = true;
        if (out)
            out->push(shape);
    }
    return any;
}

bool Scene::isPointInSolid(const TVec3& point, const Filter& filter) const
{
    BoxCandidates candidates;
    // Not sorted: the answer is yes or no, so it does not matter which solid shape is met first.
    for (int tree = 0; tree < Physics::kTreeCount; tree++)
        gatherBox(*m_physics, tree, point, point, candidates);
    for (Shape* shape : candidates) {
        if (!accepts(filter, shape) || !hasVoxels(shape))
            continue;
        const VoxelObject& grid = *shape->grid;
        const TVec3 local = shape->getWorldTransform().inverseTransformPoint(point);
        int64_t index[3];
        const int32_t sizes[3] = {grid.sizeX, grid.sizeY, grid.sizeZ};
        bool inside = true;
        for (int i = 0; i < 3 && inside; i++) {
            // Rounded down and not towards zero: with 0.1 m voxels, -0.03 becomes -1 and is
            // outside, where a plain cast would give voxel 0. The range is checked before the
            // value is cast to an integer.
            const double v = std::floor(double(local[i]) / grid.voxelSize);
            inside = v >= 0.0 && v < double(sizes[i]);
            index[i] = inside ? int64_t(v) : 0;
        }
        // Any nonzero voxel counts as solid; its material is not looked at.
        if (inside && grid.voxels[grid.indexOf(int32_t(index[0]), int32_t(index[1]), int32_t(index[2]))] != 0)
            return true;
    }
    return false;
}

bool Scene::raycast(const TVec3& origin, const TVec3& direction, float maxDistance, const Filter& filter,
                    float* distance, TVec3* normal, Shape** shape, Material* material, Int3* voxel) const
{
    RayCandidates candidates;
    const TVec3 end = origin + direction * maxDistance;
    for (int tree = 0; tree < Physics::kTreeCount; tree++)
        m_physics->trees[tree].queryRay(origin, end, candidates);
    inHandleOrder(candidates);

    // Nearest box first; a ray that starts inside a box enters it at a negative distance.
    struct Entry {
        float entry;
        Shape* shape;
    };
    TInlineArray<Entry, 128> order;
    for (Shape* s : candidates) {
        float entry = 0.0f, exit = 0.0f;
        // The tree offered this shape, so a miss in this test does not drop it. Entry 0 puts it
        // early in the order, and the voxel test decides.
        if (!rayIntersectsAabb(s->worldBounds, origin, direction, &entry, &exit))
            entry = 0.0f;
        order.push({entry, s});
    }
    // Stable, so boxes entered at the same distance stay in handle order.
    std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.entry < b.entry; });

    float best = maxDistance;
    for (const Entry& e : order) {
        // The rest enter no nearer than this one, so none can beat the hit: with best at 4.0, an
        // entry of 3.2 is still asked and one of 5.5 ends the search.
        if (best < e.entry)
            break;
        if (!accepts(filter, e.shape))
            continue;
        float d = 0.0f;
        TVec3 n;
        Material m;
        Int3 v;
        // Each hit shortens the limit for the shapes after it. An equally distant hit does not
        // replace the first.
        if (!e.shape->raycast(origin, direction, best, &d, &n, filter.mRejectTransparent != 0, &m, &v) || !(best > d))
            continue;
        best = d;
        if (distance)
            *distance = d;
        if (normal)
            *normal = n;
        if (shape)
            *shape = e.shape;
        if (material)
            *material = m;
        if (voxel)
            *voxel = v;
    }
    // True only for a hit nearer than maxDistance; one at exactly that distance was refused above.
    // On a miss the outputs are left untouched.
    return maxDistance > best;
}

bool Scene::sphereCast(float radius, const TVec3& origin, const TVec3& direction, float maxDistance,
                       const Filter& filter, float* distance, TVec3* point, TVec3* normal, Shape** shape,
                       Material* material, Int3* voxel) const
{
    // Not maxDistance as in raycast: the limit is left to the shapes' own casts, and any hit they
    // report can win.
    float best = FLT_MAX;
    const TVec3 end = origin + direction * maxDistance;
    // The box around the whole sweep: from x = 2 to x = 10 with radius 0.5 it spans 1.5 to 10.5.
    const TVec3 lo(std::min(origin.x, end.x) - radius, std::min(origin.y, end.y) - radius,
                   std::min(origin.z, end.z) - radius);
    const TVec3 hi(std::max(origin.x, end.x) + radius, std::max(origin.y, end.y) + radius,
                   std::max(origin.z, end.z) + radius);
    RayCandidates candidates;
    gatherAll(*m_physics, lo, hi, candidates);
    RayCandidates kept;
    int64_t work = 0;
    for (Shape* s : candidates) {
        if (!accepts(filter, s) || !hasVoxels(s))
            continue;
        kept.push(s);
        const TTransform world = s->getWorldTransform();
        work += voxelsIn(segmentVoxelBox(*s->grid, world.inverseTransformPoint(origin),
                                         world.inverseTransformPoint(end), radius + s->grid->voxelSize));
    }

    // Large casts go to jobs, smaller ones stay on this thread. The helper updates best by
    // reference, so its return value is not needed.
    if (work >= kSerialSphereCastBudget) {
        sphereCheckHitsMultiThread(kept, best, radius, origin, direction, maxDistance, filter, distance, point, normal,
                                   shape, material, voxel);
        return best < FLT_MAX;
    }
    // Same handle order and strict comparison as the job merge, so ties between shapes fall the
    // same way on both paths. Each shape gets the full maxDistance, as each job does.
    for (Shape* s : kept) {
        float d = 0.0f;
        TVec3 p, n;
        Material m;
        Int3 v;
        if (!s->sphereCast(radius, origin, direction, maxDistance, &d, &p, &n, filter.mRejectTransparent != 0, &m, &v) ||
            !(best > d))
            continue;
        best = d;
        if (distance)
            *distance = d;
        if (point)
            *point = p;
        if (normal)
            *normal = n;
        if (shape)
            *shape = s;
        if (material)
            *material = m;
        if (voxel)
            *voxel = v;
    }
    return best < FLT_MAX;
}

bool Scene::queryClosestPoint(const TVec3& point, float maxDistance, const Filter& filter, TVec3* closest,
                              TVec3* normal, Shape** shape, Material* material, Int3* voxel) const
{
    // This gathers a cube, whose corners lie beyond maxDistance (about 3.46 m away for 2 m). The
    // limit given to each shape below sorts those out.
    const TVec3 r(maxDistance, maxDistance, maxDistance);
    BoxCandidates candidates;
    gatherAll(*m_physics, point - r, point + r, candidates);
    float best = maxDistance;
    for (Shape* s : candidates) {
        if (!accepts(filter, s))
            continue;
        float d = 0.0f;
        TVec3 p, n;
        Material m;
        Int3 v;
        // The limit shrinks to the nearest point so far, and the lower handle keeps a tie.
        if (!s->getClosestPoint(point, best, &d, &p, &n, filter.mRejectTransparent != 0, &m, &v) || !(best > d))
            continue;
        best = d;
        if (closest)
            *closest = p;
        if (normal)
            *normal = n;
        if (shape)
            *shape = s;
        if (material)
            *material = m;
        if (voxel)
            *voxel = v;
    }
    return maxDistance > best;
}

TVec3 Scene::getWindVelocity(const TVec3& p, bool scaleByEnclosure) const
{
    const TVec3& w = m_environment->wind;
    const float t = 0.5f * playTime;
    // Gusts scale the wind between 0.75 and 1.25, the same everywhere at one moment.
    const float g = 0.25f * std::sin(1.2f * t) + 1.0f;
    // The local ripple swings by up to a quarter of the wind's speed: wind (3, 0, 4) has length 5,
    // so 1.25 either way.
    const float a = 0.25f * w.length();
    const TVec3 q = p * 0.3f;
    // The phase depends on the place, and each axis weighs the coordinates differently, so
    // neighbouring points and the three components do not sway in step. Nothing is random: the
    // same place, time and wind give the same ripple.
    TVec3 v(a * std::sin(0.7f * q.x + 0.8f * q.y + 0.9f * q.z + t) + 1.0f + g * w.x,
            a * std::sin(1.2f * q.x + 0.9f * q.y + 0.7f * q.z + t) + 1.0f + g * w.y,
            a * std::sin(1.1f * q.x + 1.2f * q.y + q.z + t) + 1.0f + g * w.z);
    // The enclosure is the listener's and not that of p, so it weakens the wind equally at every
    // point: 0.25 leaves three quarters. Without a host the wind stays unscaled.
    if (scaleByEnclosure && m_host)
        v = v * (1.0f - m_host->listenerEnclosure());
    return v;
}
