// Queries that the game asks of the physics world between steps: which bodies hang together
// through joints, whether a body is held by something static, whether two shapes touch at
// voxel level, and waking the bodies that touch a body. They take no lock and must not overlap
// a step, the tree optimisation or voxel edits.
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/connectivitygraph.h"
#include "world/physics/physics.h"

namespace {

// Body sets are ordered by handle, so that walks come out the same in every run; the address
// only separates bodies that have no handle (made without a scene).
bool bodyBefore(Body* const& a, Body* const& b)
{
    return a->handle != b->handle ? a->handle < b->handle : a < b;
}

// Binary search, so `set` must already be sorted by bodyBefore; on an unsorted set a member can be
// missed.
bool setContains(const TArray<Body*>& set, Body* body)
{
    int32_t lo = 0, hi = set.count();
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (bodyBefore(set[mid], body))
            lo = mid + 1;
        else
            hi = mid;
    }
    // `lo` is now the first place whose body does not sort before `body`. It equals the count when
    // every member does, or when the set is empty, so the bound is tested before the read.
    return lo < set.count() && set[lo] == body;
}

// The walk of areBodiesConnected and isJointedToStatic: through every joint of every shape, to
// the bodies of both its shapes. `stop` decides on each body taken off the stack.
template <typename Stop>
bool walkJoints(Body* start, Stop stop)
{
    // Holds every body ever put on the stack, not just those taken off it. A body is entered once,
    // so a ring of joints cannot keep the walk going.
    TInlineArray<Body*, 32> set;
    TInlineArray<Body*, 32> stack;
    set.push(start);
    stack.push(start);
    while (!stack.isEmpty()) {
        Body* body = stack.last();
        stack.pop();
        // The start body is tested too, and bodies that are not dynamic are walked through like
        // others unless `stop` ends the walk there.
        if (stop(body))
            return true;
        for (Entity* child = body->firstChild; child; child = child->nextSibling) {
            if (child->kind != EntityKind::Shape)
                continue;
            const Shape* shape = static_cast<const Shape*>(child);
            for (const Joint* j = shape->firstJoint; j; j = j->nextOn(shape)) {
                // Looking at both ends saves working out which one is the far one: the near end's
                // body is already in the set and drops out. An end without a shape or a body is
                // skipped.
                const Shape* ends[2] = {j->shapeA, j->shapeB};
                for (const Shape* end : ends) {
                    Body* other = end ? end->getBody() : nullptr;
                    if (other && !setContains(set, other)) {
                        stack.push(other);
                        insertSortedUnique(static_cast<TArray<Body*>&>(set), other, bodyBefore);
                    }
                }
            }
        }
    }
    return false;
}

float boxVolume(const TAabb& box)
{
    const TVec3 d = box.extent();
    return d.x * d.y * d.z;
}

} // namespace

void Physics::getShapeJoints(const Shape* shape, TArray<Joint*>& out) const
{
    // Appends to `out` without clearing it.
    for (Joint* j = shape->firstJoint; j; j = j->nextOn(shape))
        out.push(j);
}

// Appends `body` itself and the dynamic bodies reached from it, in handle order. Unlike walkJoints
// it does not cross bodies that are not dynamic, so two crates jointed only to the same wall are
// not reported together.
void Physics::getJointedBodies(Body* body, TArray<Body*>& out, bool followAll) const
{
    if (!body || !body->dynamic)
        return;
    TInlineArray<Body*, 32> set;
    TInlineArray<Body*, 8> stack;
    set.push(body);
    stack.push(body);
    while (!stack.isEmpty()) {
        Body* current = stack.last();
        stack.pop();
        for (Entity* child = current->firstChild; child; child = child->nextSibling) {
            if (child->kind != EntityKind::Shape)
                continue;
            const Shape* shape = static_cast<const Shape*>(child);
            for (const Joint* j = shape->firstJoint; j; j = j->nextOn(shape)) {
                const Shape* other = j->otherShape(shape);
                // A skipped joint only closes that one way: the body behind it is still found if
                // another chain of joints leads there.
                if (!other || (!followAll && (j->hasTag("plank") || j->hasTag("wire"))))
                    continue;
                Body* next = other->getBody();
                if (next && next->dynamic && !setContains(set, next)) {
                    insertSortedUnique(static_cast<TArray<Body*>&>(set), next, bodyBefore);
                    stack.push(next);
                }
            }
        }
    }
    for (Body* b : set)
        out.push(b);
}

bool Physics::areBodiesConnected(Body* a, Body* b) const
{
    if (a == b)
        return true;
    return walkJoints(a, [b](const Body* body) { return body == b; });
}

bool Physics::isJointedToStatic(Body* body) const
{
    // True at once for a body that is itself not dynamic.
    return walkJoints(body, [](const Body* b) { return !b->dynamic; });
}

bool Physics::areShapesTouching(const Shape* a, const Shape* b) const
{
    if (!a->grid || !b->grid || a->grid->isEmpty() || b->grid->isEmpty())
        return false;
    const VoxelObject& ga = *a->grid;
    const VoxelObject& gb = *b->grid;
    // The largest distance between two voxel centres that counts as touching: half a voxel of
    // each, plus slack. With 0.1 voxels on both sides it is 0.14, so face neighbours (0.1 apart)
    // touch, while aligned voxels sharing just an edge (0.141 apart) do not.
    const float reach = 0.5f * ga.voxelSize + 0.5f * gb.voxelSize + 0.04f;

    const TTransform worldA = a->getWorldTransform();
    const TTransform worldB = b->getWorldTransform();
    const TTransform aInB = worldB.toLocal(worldA);
    const TTransform bInA = worldA.toLocal(worldB);

    TAabb overlapA, overlapB;
    // Each box grows by half its own voxel so that shapes with a small gap between them are not
    // turned away here. With 0.1 voxels that is 0.05 each, more than the 0.04 of slack in `reach`.
    if (!TAabb::overlapBounds(ga.getLocalBounds().grown(0.5f * ga.voxelSize),
                              gb.getLocalBounds().grown(0.5f * gb.voxelSize), bInA, overlapA, overlapB))
        return false;

    // Scan the shape whose part of the overlap is smaller; probe the other's grid.
    const bool scanA = boxVolume(overlapA) <= boxVolume(overlapB);
    const VoxelObject& scan = scanA ? ga : gb;
    const VoxelObject& probe = scanA ? gb : ga;
    const TTransform& toProbe = scanA ? aInB : bInA;
    const TAabb& scanBox = scanA ? overlapA : overlapB;
    // The middle of the other shape's overlap, brought into the scanned grid's coordinates. It
    // sets only the scan order, never the answer.
    const TVec3 target = (scanA ? bInA : aInB).transformPoint((scanA ? overlapB : overlapA).center());
    VoxelBox range;
    if (!scan.getVoxelRange(scanBox.min, scanBox.max, range))
        return false;

    // From the end of the range nearest the other shape outwards: touching voxels come first.
    int32_t from[3], step[3], count[3];
    for (int k = 0; k < 3; k++) {
        // The last voxel ends at max + 1, hence the added one: for a range of 2 to 5 with 0.1
        // voxels the middle is (7 + 1) * 0.5 * 0.1 = 0.4, halfway between 0.2 and 0.6.
        const float middle = (float(range.min[k] + range.max[k]) + 1.0f) * 0.5f * scan.voxelSize;
        const bool down = target[k] > middle;
        from[k] = down ? range.max[k] : range.min[k];
        step[k] = down ? -1 : 1;
        count[k] = range.max[k] - range.min[k] + 1;
    }
    const float s = scan.voxelSize, t = probe.voxelSize;
    const int32_t probeSize[3] = {probe.sizeX, probe.sizeY, probe.sizeZ};
    for (int32_t iz = 0, z = from[2]; iz < count[2]; iz++, z += step[2]) {
        for (int32_t iy = 0, y = from[1]; iy < count[1]; iy++, y += step[1]) {
            for (int32_t ix = 0, x = from[0]; ix < count[0]; ix++, x += step[0]) {
                if (!scan.voxels[scan.indexOf(x, y, z)])
                    continue;
                const TVec3 p = toProbe.transformPoint(TVec3(float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f) * s);
                int32_t lo[3], hi[3];
                bool any = true;
                // The block of probe voxels around the point, cut to the grid. Beyond the grid it
                // comes out empty: with size 10, indices 12 to 14 become 12 to 9. The loop ends at
                // the first empty axis and leaves later ones unset, so they must not be read then.
                for (int k = 0; k < 3 && any; k++) {
                    lo[k] = probe.voxelIndexOf(p[k] - reach);
                    hi[k] = probe.voxelIndexOf(p[k] + reach);
                    lo[k] = lo[k] > 0 ? lo[k] : 0;
                    hi[k] = hi[k] < probeSize[k] - 1 ? hi[k] : probeSize[k] - 1;
                    any = lo[k] <= hi[k];
                }
                if (!any)
                    continue;
                for (int32_t cz = lo[2]; cz <= hi[2]; cz++)
                    for (int32_t cy = lo[1]; cy <= hi[1]; cy++)
                        for (int32_t cx = lo[0]; cx <= hi[0]; cx++) {
                            if (!probe.voxels[probe.indexOf(cx, cy, cz)])
                                continue;
                            const TVec3 c = TVec3(float(cx) + 0.5f, float(cy) + 0.5f, float(cz) + 0.5f) * t;
                            // The block is a cube, and its corners lie farther away than `reach`,
                            // so the true distance decides. Measuring between centres keeps the
                            // test independent of how the grids are turned to one another.
                            if ((c - p).lengthSquared() < reach * reach)
                                return true;
                        }
            }
        }
    }
    return false;
}

// `out` must come in empty or sorted by bodyBefore, since it is searched and inserted into in that
// order. This lets a caller gather over several shapes into one list.
void Physics::findTouchingBodies(const Shape* shape, const TAabb& box, bool includeAwake, TArray<Body*>& out) const
{
    if (!box.isValid())
        return;
    const Body* own = shape->getBody();
    TInlineArray<Shape*, 64> found;
    trees[kTreeAsleep].queryAabb(box.min, box.max, found);
    trees[kTreeAsleepDebris].queryAabb(box.min, box.max, found);
    if (includeAwake) {
        trees[kTreeActive].queryAabb(box.min, box.max, found);
        trees[kTreeActiveDebris].queryAabb(box.min, box.max, found);
    }
    for (Shape* other : found) {
        Body* otherBody = other->getBody();
        // The voxel test comes last because it costs the most. A body already listed skips it for
        // its remaining shapes.
        if (otherBody && otherBody != own && otherBody->dynamic && !setContains(out, otherBody) &&
            areShapesTouching(shape, other))
            insertSortedUnique(out, otherBody, bodyBefore);
    }
}

void Physics::wakeTouchingBodies(Body* body, bool includeAwake)
{
    // Collected over all shapes before anything is woken, so a neighbour touching several of them
    // is woken once, and in handle order.
    TInlineArray<Body*, 16> touching;
    for (Entity* child = body->firstChild; child; child = child->nextSibling)
        if (child->kind == EntityKind::Shape)
            findTouchingBodies(static_cast<const Shape*>(child), static_cast<const Shape*>(child)->worldBounds,
                               includeAwake, touching);
    for (Body* other : touching)
        other->wake();
}
