#include "world/physics/sweep.h"

#include <cfloat>
#include <cmath>

#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/geometry.h"
#include "world/physics/nearphase.h"

namespace {

// A turn that takes points further than this from their straight paths is followed in parts
// of at most kMaxSweepTurn: a point 1 m from the axis then strays at most 8 mm from the straight
// path between a part's ends.
constexpr float kChordStray = 0.01f;
constexpr float kMaxSweepTurn = 0.25f;
constexpr int32_t kMaxSweepParts = 8;
constexpr float kSweptBoxGrowth = 0.02f;
constexpr int32_t kEdgeClass = 1;
constexpr int32_t kCornerClass = 3;

// One direction of firstEntry over one part of the motion: the corner and edge voxels of
// `mover` inside `region` (the mover's frame), from `from` to `to` (the mover's frame in the
// grid's), against `grid`. Returns the earliest share of the part, 1 when none.
float firstVoxelEntry(const VoxelObject& mover, const TTransform& from, const TTransform& to, const VoxelObject& grid,
                      const TAabb& region, float depth)
{
    VoxelBox range;
    if (!region.isValid() || !mover.getVoxelRange(region.min, region.max, range))
        return 1.0f;
    const float s = mover.voxelSize, sGrid = grid.voxelSize;
    // A voxel's leading face runs half a voxel ahead of its centre; it may go `depth` in.
    const float lead = 0.5f * s - depth;
    float first = 1.0f;
    for (int32_t z = range.min.z; z <= range.max.z; z++)
        for (int32_t y = range.min.y; y <= range.max.y; y++)
            for (int32_t x = range.min.x; x <= range.max.x; x++) {
                const uint8_t byte = mover.collisionFlags[mover.indexOf(x, y, z)];
                const int32_t cls = voxelFaceClass(byte);
                if (!byte || (cls != kCornerClass && cls != kEdgeClass))
                    continue;
                const TVec3 centre((float(x) + 0.5f) * s, (float(y) + 0.5f) * s, (float(z) + 0.5f) * s);
                const TVec3 p0 = from.transformPoint(centre);
                const TVec3 path = to.transformPoint(centre) - p0;
                const float travel = path.length();
                if (!(travel > 1.0e-6f))
                    continue;
                SweptHit hit;
                if (!firstSolidCell(grid, p0, p0 + path * (1.0f + lead / travel), hit))
                    continue;
                // Where the centre lies `lead` short of the face it entered through.
                const float face = (float(hit.cell[hit.axis]) + (hit.sign > 0 ? 0.0f : 1.0f)) * sGrid;
                const float share = (face - float(hit.sign) * lead - p0[hit.axis]) / path[hit.axis];
                first = share < first ? (share > 0.0f ? share : 0.0f) : first;
            }
    return first;
}

} // namespace

bool firstSolidCell(const VoxelObject& g, const TVec3& p0, const TVec3& p1, SweptHit& hit)
{
    const float size = g.voxelSize;
    const TVec3 d = p1 - p0;
    const TVec3 extent(float(g.sizeX) * size, float(g.sizeY) * size, float(g.sizeZ) * size);
    // Clip the segment to the grid's box.
    float t0 = 0.0f, t1 = 1.0f;
    int32_t entryAxis = -1;
    for (int k = 0; k < 3; k++) {
        if (d[k] == 0.0f) {
            if (p0[k] < 0.0f || p0[k] >= extent[k])
                return false;
            continue;
        }
        float a = (0.0f - p0[k]) / d[k], b = (extent[k] - p0[k]) / d[k];
        if (a > b) {
            const float t = a;
            a = b;
            b = t;
        }
        if (a > t0) {
            t0 = a;
            entryAxis = k;
        }
        t1 = b < t1 ? b : t1;
        if (t0 > t1)
            return false;
    }
    const Int3 size3(g.sizeX, g.sizeY, g.sizeZ);
    const TVec3 start = p0 + d * t0;
    Int3 cell, step;
    TVec3 next, delta;
    for (int k = 0; k < 3; k++) {
        const int32_t c = int32_t(floorf(start[k] / size));
        cell[k] = c < 0 ? 0 : (c >= size3[k] ? size3[k] - 1 : c);
        step[k] = d[k] > 0.0f ? 1 : (d[k] < 0.0f ? -1 : 0);
        if (step[k] == 0) {
            next[k] = FLT_MAX;
            delta[k] = FLT_MAX;
            continue;
        }
        const float boundary = float(cell[k] + (step[k] > 0 ? 1 : 0)) * size;
        next[k] = (boundary - p0[k]) / d[k];
        delta[k] = size / fabsf(d[k]);
    }
    int32_t axis = entryAxis;
    for (;;) {
        const int64_t index = g.indexOf(cell.x, cell.y, cell.z);
        if (g.collisionFlags[index] & VoxelObject::kSolid) {
            if (axis < 0)
                return false; // started inside B
            hit.cell = cell;
            hit.index = index;
            hit.axis = axis;
            hit.sign = step[axis] != 0 ? step[axis] : 1;
            return true;
        }
        axis = next.x < next.y ? (next.x < next.z ? 0 : 2) : (next.y < next.z ? 1 : 2);
        if (next[axis] > t1)
            return false;
        cell[axis] += step[axis];
        if (cell[axis] < 0 || cell[axis] >= size3[axis])
            return false;
        next[axis] += delta[axis];
    }
}

float farthestReach(const VoxelObject& grid, const TTransform& local, const TVec3& centre)
{
    const TAabb box = grid.getLocalBounds();
    return (local.transformPoint(box.center()) - centre).length() + 0.5f * box.extent().length();
}

float sagitta(float radius, float turn)
{
    return radius * (1.0f - cosf(0.5f * (turn < 3.14159265f ? turn : 3.14159265f)));
}

int32_t turnParts(float turn, float reach)
{
    if (!(sagitta(reach, turn) > kChordStray))
        return 1;
    return turn < kMaxSweepTurn * float(kMaxSweepParts) ? int32_t(ceilf(turn / kMaxSweepTurn)) : kMaxSweepParts;
}

float turnBetween(const TQuat& from, const TQuat& to)
{
    return 2.0f * acosf(fminf(1.0f, fabsf(from.dot(to))));
}

TTransform motionAt(const TTransform& from, const TTransform& to, const TVec3& pivot, float t)
{
    TTransform out;
    TQuat::slerp(from.rot, to.rot, t, true, out.rot);
    out.rot.normalize();
    const TVec3 c0 = from.transformPoint(pivot), c1 = to.transformPoint(pivot);
    out.pos = c0 + (c1 - c0) * t - TQuat::rotate(out.rot, pivot);
    return out;
}

float firstEntry(const Shape& a, const TTransform& from, const TTransform& to, const TVec3& centre, const Shape& b,
                 const TTransform& worldB, float depth)
{
    if (!a.grid || !b.grid || a.grid->isEmpty() || b.grid->isEmpty() || !a.grid->collisionFlags ||
        !b.grid->collisionFlags)
        return 1.0f;
    const VoxelObject& ga = *a.grid;
    const VoxelObject& gb = *b.grid;
    const float turn = turnBetween(from.rot, to.rot);
    const float reach = farthestReach(ga, a.localTransform, centre);
    const int32_t parts = turnParts(turn, reach);
    // The boxes are grown by what a voxel's arc may stray from its straight path in one part.
    const float growth = kSweptBoxGrowth + sagitta(reach, turn / float(parts));
    const TAabb boxA = ga.getLocalBounds().grown(growth);
    const TAabb boxB = gb.getLocalBounds().grown(growth);
    TTransform start = from.toParent(a.localTransform);
    for (int32_t k = 0; k < parts; k++) {
        const TTransform end = motionAt(from, to, centre, float(k + 1) / float(parts)).toParent(a.localTransform);
        const TTransform aInB0 = worldB.toLocal(start), aInB1 = worldB.toLocal(end);
        const TTransform bInA0 = start.toLocal(worldB), bInA1 = end.toLocal(worldB);
        const float share =
            fminf(firstVoxelEntry(ga, aInB0, aInB1, gb, TAabb::sweptOverlap(boxA, boxB, bInA0, bInA1), depth),
                  firstVoxelEntry(gb, bInA0, bInA1, ga, TAabb::sweptOverlap(boxB, boxA, aInB0, aInB1), depth));
        if (share < 1.0f)
            return (float(k) + share) / float(parts);
        start = end;
    }
    return 1.0f;
}
