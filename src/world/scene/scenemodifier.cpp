/*
 * Splits voxel changes into a parallel read phase and a parallel write phase. collectShapes has
 * the virtual apply list the writes for each shape with a non-empty grid, fits a new grid box
 * round them and files the result in mEdits under mMutex. write then resizes the grids, stores the
 * voxels, refreshes the bounds and empties mEdits. No grid changes before write, so every ask must
 * have returned by then. SnowModifier supplies an apply that casts rays from cells next to filled
 * voxels.
 */
#include "world/scene/scenemodifier.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelpaint.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"

namespace {

class ModifierRangeJob : public TJobManager::Job {
public:
    template <typename F>
    ModifierRangeJob(int32_t first, int32_t end, F body) : Job("SceneModifierJob"), mFirst(first), mEnd(end), mBody(body)
    {
    }
    void run() override { mBody(mFirst, mEnd); }

private:
    int32_t mFirst, mEnd;
    // A copy of the callable, but whatever it captured by reference still lives in the caller's
    // frame, so forRanges must not return before the jobs are done.
    std::function<void(int32_t, int32_t)> mBody;
};

// Contiguous ranges over n items, one job each, waited for; inline without a job manager.
void forRanges(int32_t n, const std::function<void(int32_t, int32_t)>& body)
{
    if (n <= 0)
        return;
    if (!TJobManager::instanceSlot()) {
        body(0, n);
        return;
    }
    // Two ranges per thread even out shapes of unequal cost. With 3 workers and 100 items k is 8
    // and the ranges start at 0, 12, 25, 37 and so on; k never exceeds n, so no range is empty.
    const int32_t k = std::min(n, 2 * std::max(1, TJobManager::workerCount() + 1));
    TJobManager::JobGroup<ModifierRangeJob> group;
    for (int32_t j = 0; j < k; j++)
        group.add(new ModifierRangeJob(int32_t(int64_t(j) * n / k), j + 1 == k ? n : int32_t(int64_t(j + 1) * n / k),
                                       body));
    group.submit();
    group.wait();
}

} // namespace

// Runs on several job threads at once, each with its own index range; only mWork and mEdits are
// shared. The order of mEdits therefore depends on scheduling.
void SceneModifier::collectShapes(const TArray<Shape*>& shapes, int32_t first, int32_t end)
{
    for (int32_t i = first; i < end; i++) {
        Shape* shape = shapes[i];
        if (!shape->grid || shape->grid->isEmpty())
            continue;
        ShapeEdit* edit = new ShapeEdit();
        edit->shape = shape;
        apply(edit);
        // Counted before the empty edit is dropped, so a shape that gets no writes still reports
        // its cost. Relaxed order is enough because only the sum matters.
        mWork.fetch_add(edit->work, std::memory_order_relaxed);
        if (edit->voxels.isEmpty()) {
            delete edit;
            continue;
        }
        const VoxelObject& g = *shape->grid;
        int32_t lo[3] = {0, 0, 0}, hi[3] = {g.sizeX - 1, g.sizeY - 1, g.sizeZ - 1};
        // The box starts as the present grid and grows towards each write, but by no more than M
        // cells per axis. A grid 10 wide with a write at -1 gets lo = -1; one already 2048 wide
        // with M = 2048 keeps lo = 0, and write() later drops that voxel.
        const int32_t M = maxSide;
        for (const VoxelEdit& v : edit->voxels) {
            const int32_t c[3] = {v.x, v.y, v.z};
            for (int a = 0; a < 3; a++) {
                lo[a] = std::min(lo[a], std::max(c[a], hi[a] - M + 1));
                hi[a] = std::min(std::max(hi[a], c[a]), lo[a] + M - 1);
            }
        }
        edit->boxMin = Int3(lo[0], lo[1], lo[2]);
        edit->boxMax = Int3(hi[0], hi[1], hi[2]);
        mMutex.lock();
        mEdits.push(edit);
        mMutex.unlock();
    }
}

void SceneModifier::run()
{
    TArray<Shape*> shapes;
    for (Entity* e : mScene.kindList(EntityKind::Shape))
        shapes.push(static_cast<Shape*>(e));
    ask(shapes);
    write();
}

// Edits pile up in mEdits over several calls until write(). Pass a shape only once in between: two
// edits of one shape could resize the same grid from two jobs.
void SceneModifier::ask(const TArray<Shape*>& shapes)
{
    forRanges(shapes.count(), [this, &shapes](int32_t a, int32_t b) { collectShapes(shapes, a, b); });
}

void SceneModifier::write()
{
    forRanges(mEdits.count(), [this](int32_t first, int32_t end) {
        for (int32_t i = first; i < end; i++) {
            ShapeEdit& e = *mEdits[i];
            VoxelObject& g = *e.shape->grid;
            // Growing on the low side moves the grid's origin, so the returned offset, turned by
            // the shape's rotation, goes into the position to keep the old voxels in place.
            const TVec3 offset =
                g.resize(e.boxMin.x, e.boxMin.y, e.boxMin.z, e.boxMax.x, e.boxMax.y, e.boxMax.z, false);
            e.shape->localTransform.pos += TQuat::rotate(e.shape->localTransform.rot, offset);
            for (const VoxelEdit& v : e.voxels) {
                // Edits use the coordinates from before the resize: with boxMin.x = -1, a write at
                // x = -1 lands in cell 0.
                const int32_t x = v.x - e.boxMin.x, y = v.y - e.boxMin.y, z = v.z - e.boxMin.z;
                if (x >= 0 && y >= 0 && z >= 0 && x < g.sizeX && y < g.sizeY && z < g.sizeZ)
                    g.voxels[g.indexOf(x, y, z)] = v.index;
            }
            // The load built the caches before snow was laid: they follow the grown grid.
            g.rebuildCaches();
        }
    });
    // Filing in the broad phase is the calling thread's.
    for (ShapeEdit* e : mEdits)
        e->shape->updateWorldBounds(false, true);
    for (ShapeEdit* e : mEdits)
        delete e;
    mEdits.clear();
}

// Each filled voxel picks one of 32 sky directions prepared for the shape and proposes the
// neighbour cell that way. The cell gets snow if it is empty, out of water and has a clear ray to
// the sky. Two voxels may propose the same cell, which just writes the same index twice.
void SnowModifier::apply(ShapeEdit* edit)
{
    Shape& shape = *edit->shape;
    if (shape.hasTag("nosnow"))
        return;
    const TTransform world = shape.getWorldTransform();
    const Filter filter;
    struct Sky {
        TVec3 direction;
        int32_t step[3];
    };
    Sky sky[32];
    for (Sky& s : sky) {
        // Minus the fall direction points back to where snow comes from; the random part spreads
        // it. If the two cancel out, +z stands in, since a zero vector cannot be normalized.
        TVec3 v = randomDirection(mSpread) - mDirection;
        s.direction = v.lengthSquared() > 0.0f ? normalize(v) : TVec3(0.0f, 0.0f, 1.0f);
        // The step is the direction in grid axes, rounded per component: (0.1, 0.95, 0.2) gives
        // (0, 1, 0). A unit vector has a component of at least 0.57 in size, so the step is never
        // all zero.
        const TVec3 local = TQuat::rotateInverse(world.rot, s.direction);
        for (int a = 0; a < 3; a++)
            s.step[a] = int32_t(std::floor(local[a] + 0.5f));
    }
    const VoxelObject& g = *shape.grid;
    int64_t rays = 0;
    for (int32_t z = 0; z < g.sizeZ; z++)
        for (int32_t y = 0; y < g.sizeY; y++)
            for (int32_t x = 0; x < g.sizeX; x++) {
                if (g.voxels[g.indexOf(x, y, z)] == 0)
                    continue;
                const Sky& s = sky[randomInt(0, 32)];
                const int32_t c[3] = {x + s.step[0], y + s.step[1], z + s.step[2]};
                const bool inside = c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] < g.sizeX && c[1] < g.sizeY &&
                                    c[2] < g.sizeZ;
                // A cell outside the grid counts as empty; such cells are what makes the box grow.
                if (inside && g.voxels[g.indexOf(c[0], c[1], c[2])] != 0)
                    continue;
                const TVec3 p = world.transformPoint(
                    TVec3(static_cast<float>(c[0]) + 0.5f, static_cast<float>(c[1]) + 0.5f, static_cast<float>(c[2]) + 0.5f) * g.voxelSize);
                rays++;
                // Snow does not settle under water.
                if (mScene.isPointInWater(p))
                    continue;
                if (mScene.raycast(p, s.direction, 30.0f, filter, nullptr, nullptr, nullptr, nullptr, nullptr))
                    continue;
                edit->voxels.push(VoxelEdit{int16_t(c[0]), int16_t(c[1]), int16_t(c[2]), kSnowIndex});
            }
    // A 64 x 64 x 64 grid with 100 rays costs 262144 / 64 + 100 * 32 = 7296 units.
    edit->work = g.getVoxelTotal() / kCellsPerUnit + rays * kUnitsPerRay;
}
