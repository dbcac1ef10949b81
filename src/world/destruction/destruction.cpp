// Hole making: the order of one makeHoles call, the carve stage over all candidate shapes and
// the clean-up after it (isolated voxels, cropping, cache refresh, break sounds).
#include "world/destruction/destruction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tthread.h"
#include "world/destruction/destruction_work.h"
#include "world/entity/body.h"
#include "world/entity/joint.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/sceneeffects.h"

namespace {

int64_t boxVolume(const VoxelBox& b)
{
    if (!b.isValid())
        return 0;
    return int64_t(b.max.x - b.min.x + 1) * int64_t(b.max.y - b.min.y + 1) * int64_t(b.max.z - b.min.z + 1);
}

int32_t clampi(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// How far beyond the holes' box a sleeper's shape may reach and still rest on carved voxels:
// the carve and the isolated-voxel sweep change one voxel beyond a hole's radius.
constexpr float kSupportReach = 0.2f;

TAabb overlapOf(const TAabb& a, const TAabb& b)
{
    TAabb out;
    for (int k = 0; k < 3; k++) {
        out.min[k] = a.min[k] > b.min[k] ? a.min[k] : b.min[k];
        out.max[k] = a.max[k] < b.max[k] ? a.max[k] : b.max[k];
    }
    return out;
}

bool lessByHandle(const Body* a, const Body* b)
{
    if (a->handle != b->handle)
        return a->handle < b->handle;
    return a < b;
}

} // namespace

// ---- Sorted body lists ------------------------------------------------------------------------
// Ordered by handle rather than address, so that the order of holes, new bodies and random
// spins is the same from run to run.

void insertSortedUnique(TArray<Body*>& list, Body* body)
{
    int32_t lo = 0, hi = list.count();
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (list[mid] == body)
            return;
        if (lessByHandle(list[mid], body))
            lo = mid + 1;
        else
            hi = mid;
    }
    list.insertAt(lo, body);
}

bool containsSorted(const TArray<Body*>& list, const Body* body)
{
    int32_t lo = 0, hi = list.count();
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (list[mid] == body)
            return true;
        if (lessByHandle(list[mid], body))
            lo = mid + 1;
        else
            hi = mid;
    }
    return false;
}

int32_t fanOutCount(int64_t limitA, int64_t limitB)
{
    int64_t k = limitA < limitB ? limitA : limitB;
    const int64_t workers = TJobManager::workerCount();
    if (workers < k)
        k = workers;
    // A machine with one logical processor has no worker: the work still needs one job.
    return k < 1 ? 1 : int32_t(k);
}

// ---- The service --------------------------------------------------------------------------------

Destruction::FanOut Destruction::fanOut = Destruction::FanOut::Auto;

Destruction::Destruction(Scene* scene)
    : m_scene(scene), m_scratch(new DestructionScratch()), m_carveTable(new CarveDistanceTable()),
      m_ownerThread(currentThreadId())
{
    m_scratch->scene = scene;
    m_scratch->owner = this;
}

Destruction::~Destruction()
{
    delete m_scratch;
    delete m_carveTable;
}

int32_t Destruction::breakSoundSize(int32_t removedCount)
{
    if (removedCount <= kSmallBreak)
        return 0;
    return removedCount <= kMediumBreak ? 1 : 2;
}

void Destruction::makeHole(Body* onlyBody, const TVec3& centre, float softRadius, float mediumRadius, float hardRadius,
                           bool playSound, TArray<Body*>* newBodies)
{
    TInlineArray<HoleRequest, 4> holes;
    holes.push(HoleRequest{centre, softRadius, mediumRadius, hardRadius});
    makeHoles(onlyBody, holes, playSound, newBodies);
}

void Destruction::makeHoles(Body* onlyBody, const TArray<HoleRequest>& requests, bool playSound,
                            TArray<Body*>* newBodies)
{
    if (currentThreadId() != m_ownerThread) {
        // Threads outside the job pool share one splitter scratch slot: only the scene's own
        // thread may split.
        TLog::printf(LOG_ERROR, "Destruction: holes asked for on another thread than the scene's; refused");
        return;
    }
    if (requests.isEmpty())
        return;
    TInlineArray<HoleRequest, 4> holes;
    for (const HoleRequest& hole : requests) {
        if (hole.isFinite())
            holes.push(hole);
        else
            TLog::printf(LOG_WARNING, "Destruction: a hole with a non-finite centre or radius was refused");
    }
    if (holes.isEmpty())
        return;

    // Dirty box before anything is carved.
    TAabb dirtyBox = TAabb::empty();
    for (const HoleRequest& hole : holes) {
        const float r = hole.softRadius + 0.1f;
        if (r >= 0.0f)
            dirtyBox.merge(TAabb(hole.centre - TVec3(r, r, r), hole.centre + TVec3(r, r, r)));
    }
    // A hole of a radius below −0.1 reaches nothing, not even the shadow volume.
    if (dirtyBox.isValid())
        m_scene->addDirtyRegion(dirtyBox);

    // Candidate shapes: collide shapes that are breakable, or tool-placed on an unbreakable body.
    Filter filter;
    filter.mMask = SHAPE_QUERY_PHYSICAL;
    filter.mExclude = 0;
    TInlineArray<Shape*, 64> shapes;
    TInlineArray<Body*, 64> touchedBodies;
    auto keep = [](const Shape* shape, const Body* body) {
        if (shape->hasFlag(EntityFlag::unbreakable))
            return false;
        return !(body && body->hasFlag(EntityFlag::unbreakable)) || shape->hasFlag(EntityFlag::ignoreBodyUnbreakable);
    };
    if (dirtyBox.isValid()) {
        if (onlyBody) {
            m_scene->queryBodyShapesInAabb(onlyBody, &shapes, dirtyBox.min, dirtyBox.max, filter);
            for (int32_t i = 0; i < shapes.count();) {
                if (keep(shapes[i], onlyBody))
                    i++;
                else
                    shapes.removeAtSwap(i);
            }
            if (!shapes.isEmpty())
                touchedBodies.push(onlyBody);
        } else {
            m_scene->queryAabbShapes(&shapes, dirtyBox.min, dirtyBox.max, filter);
            for (int32_t i = 0; i < shapes.count();) {
                Body* body = shapes[i]->getBody();
                if (keep(shapes[i], body)) {
                    if (body)
                        insertSortedUnique(touchedBodies, body);
                    i++;
                } else {
                    shapes.removeAtSwap(i);
                }
            }
        }
    }

    // What sleeps on the voxels about to go: nothing else will tell it that its support left.
    TInlineArray<Body*, 64> sleepers;
    if (dirtyBox.isValid()) {
        const TAabb reach = dirtyBox.grown(kSupportReach);
        for (const Shape* shape : shapes)
            m_scene->physics()->findTouchingBodies(shape, overlapOf(reach, shape->worldBounds), false,
                                                   sleepers);
    }

    TInlineArray<Body*, 64> splitBodies;
    TInlineArray<Body*, 64> debrisBodies;
    DestructionStages::damageShapes(*this, shapes, holes, &debrisBodies, dirtyBox, playSound, splitBodies);
    detachPieces(touchedBodies, splitBodies, dirtyBox);

    // Debris never collides with dynamic bodies, so what rests on it would never learn that it
    // moves; the same for what touched voxels that are gone.
    for (Body* body : debrisBodies)
        if (body->dynamic)
            m_scene->physics()->wakeTouchingBodies(body, false);
    for (Body* body : sleepers)
        body->wake();
    if (newBodies)
        for (Body* body : debrisBodies)
            newBodies->push(body);

    if (!m_scene->breakRecord.active) {
        m_scene->breakRecord.active = true;
        m_scene->breakRecord.centre = holes[0].centre;
        m_scene->breakRecord.radius = holes[0].softRadius;
    }
}

// ---- damageShapes -------------------------------------------------------------------------------

void DestructionStages::damageShapes(Destruction& d, Shapes& shapes, const TArray<HoleRequest>& holes,
                                     TArray<Body*>* newBodies, TAabb& dirtyBox, bool playSound,
                                     TArray<Body*>& splitBodies)
{
    Scene* scene = d.scene();
    Damage damage;
    damage.resize(shapes.count());
    for (int32_t i = 0; i < shapes.count(); i++) {
        damage[i].grid = shapes[i]->grid;
        damage[i].holeCuts.resize(holes.count());
    }

    for (int32_t h = 0; h < holes.count(); h++) {
        const int64_t volume = prepareHole(shapes, damage, holes[h], h, d.carveTable());
        if (!Destruction::useJobs(volume >= Destruction::kCarveJobVoxels))
            carveHoleSerial(shapes, damage, holes[h], h);
        else
            carveHoleJobs(shapes, damage, holes[h], h);
        collectDebris(damage, h);
    }

    // Lone voxels of the debris would make bodies of a single voxel.
    for (ShapeDamage& record : damage)
        for (HoleCut& cut : record.holeCuts)
            if (cut.debrisGrid && !cut.debrisGrid->isEmpty())
                ::removeIsolatedVoxels(*cut.debrisGrid,
                                     VoxelBox{Int3(0, 0, 0), Int3(cut.debrisGrid->sizeX - 1, cut.debrisGrid->sizeY - 1,
                                                                  cut.debrisGrid->sizeZ - 1)},
                                     0, cut.debrisGrid->sizeZ);

    makeDebrisBodies(d, shapes, damage);
    trimDebrisShapes(damage);

    // Caches of the debris piece grids.
    {
        TInlineArray<VoxelObject*, 64> grids;
        int64_t volume = 0;
        for (ShapeDamage& record : damage)
            for (HoleCut& cut : record.holeCuts)
                for (int32_t p = 0; p < cut.debrisPieces.count(); p++) {
                    if (!cut.debrisPieces[p].grid)
                        continue;
                    VoxelObject* grid = cut.debrisShapes[p]->grid;
                    grid->allocRowSpans();
                    grids.push(grid);
                    volume += grid->getVoxelTotal();
                }
        if (!Destruction::useJobs(volume >= Destruction::kDebrisCacheJobVoxels ||
                                  grids.count() >= Destruction::kDebrisCacheJobGrids)) {
            // The trim above left the solid bits and the counts current.
            for (VoxelObject* grid : grids) {
                if (grid->collisionFlags)
                    grid->updateFaceFlags(0, grid->sizeZ);
                grid->allocRowSpans();
                grid->updateRowSpansAll(grid->rowSpans);
            }
        } else {
            rebuildVoxelCachesJobs(grids);
        }
    }

    finishDebrisBodies(damage, newBodies);
    removeIsolatedVoxels(damage);
    splitBrokenShapes(d, shapes, damage, splitBodies);

    // Split piece grids are cut to their components' boxes; keep them tight all the same.
    for (ShapeDamage& record : damage) {
        if (!record.isDamaged())
            continue;
        for (int32_t p = 0; p < record.splitPieces.count(); p++) {
            Shape* piece = record.splitShapes[p];
            if (!record.splitPieces[p].grid || !piece)
                continue;
            TVec3 offset;
            if (piece->grid->trimToContent(offset))
                piece->translateLocal(offset);
            piece->grid->resetCollisionFlags();
        }
    }
    rebuildPieceShapeCaches(damage);

    for (ShapeDamage& record : damage) {
        if (!record.isDamaged())
            continue;
        for (int32_t p = 0; p < record.splitPieces.count(); p++) {
            Shape* piece = record.splitShapes[p];
            if (!record.splitPieces[p].grid || !piece)
                continue;
            piece->grid->markTextureDirty();
            piece->updateWorldBounds(false, true);
            if (record.growDirtyBox)
                dirtyBox.merge(piece->worldBounds);
            if (piece->grid->isEmpty() || piece->grid->voxelCount == 0) {
                delete piece;
                record.splitShapes[p] = nullptr;
            } else {
                record.keptSplitShapes.push(piece);
            }
        }
    }

    // Crop the damaged grids where the holes reached their borders.
    for (ShapeDamage& record : damage) {
        if (!record.isDamaged())
            continue;
        VoxelObject* grid = record.grid;
        record.oldSize = Int3(grid->sizeX, grid->sizeY, grid->sizeZ);
        const VoxelBox& c = record.changedBox;
        VoxelBox content;
        record.cropped = c.isValid() && grid->trimAfterChange(c.min.x, c.min.y, c.min.z, c.max.x, c.max.y, c.max.z, content);
        if (record.cropped)
            record.contentBox = content;
    }
    cropCollisionFlags(damage);
    refreshChangedShapes(damage);

    for (int32_t i = 0; i < shapes.count(); i++) {
        ShapeDamage& record = damage[i];
        if (!record.isDamaged())
            continue;
        Shape* shape = shapes[i];
        VoxelObject* grid = record.grid;
        if (record.cropped) {
            grid->markTextureDirty();
            if (!grid->isEmpty())
                shape->translateLocal(record.contentBox.min.toVec3() * grid->voxelSize);
        } else {
            const VoxelBox& c = record.changedBox;
            grid->markDirtyRegion(c.min.x, c.min.y, c.min.z, c.max.x, c.max.y, c.max.z);
        }
        shape->updateWorldBounds(false, true);
        reattachJointsAndLights(shape, record.keptSplitShapes);
        if ((grid->isEmpty() || grid->voxelCount == 0) && shape->hasFlag(EntityFlag::destructionMade))
            scene->deleteAtFrameEnd(shape);
    }

    if (playSound && !holes.isEmpty()) {
        SceneEffects* effects = scene->effects;
        for (int32_t i = 0; i < shapes.count(); i++) {
            const ShapeDamage& record = damage[i];
            if (record.removedCount > 0 && effects)
                effects->playBreakSound(record.soundGroup, Destruction::breakSoundSize(record.removedCount),
                                        holes[0].centre);
        }
    }

    // Whatever was not handed to a shape goes.
    for (ShapeDamage& record : damage)
        for (HoleCut& cut : record.holeCuts) {
            destroyVoxelObject(cut.debrisGrid);
            cut.debrisGrid = nullptr;
        }
}

int64_t DestructionStages::prepareHole(Shapes& shapes, Damage& damage, const HoleRequest& hole, int32_t holeIndex,
                                       CarveDistanceTable* table)
{
    int64_t volume = 0;
    for (int32_t i = 0; i < shapes.count(); i++) {
        ShapeDamage& record = damage[i];
        VoxelObject* grid = record.grid;
        if (!grid)
            continue;
        const TTransform world = shapes[i]->getWorldTransform();
        const TVec3 local = TQuat::rotateInverse(world.rot, hole.centre - world.pos);

        // The voxels the hole may change, one voxel beyond its reach; a hole outside the grid
        // still adds the nearest border cells (isolated voxels there go too).
        const float r = hole.softRadius + 0.1f;
        if (r >= 0.0f && !grid->isEmpty()) {
            const int32_t size[3] = {grid->sizeX, grid->sizeY, grid->sizeZ};
            VoxelBox reach;
            for (int a = 0; a < 3; a++) {
                reach.min[a] = clampi(grid->voxelIndexOf(local[a] - r), 0, size[a] - 1);
                reach.max[a] = clampi(grid->voxelIndexOf(local[a] + r), 0, size[a] - 1);
            }
            growVoxelBox(record.changedBox, reach);
        }

        HoleCut& cut = record.holeCuts[holeIndex];
        cut.carve.init(*grid, local, hole.softRadius, hole.mediumRadius, hole.hardRadius, table);
        if (!cut.carve.isEmpty()) {
            const VoxelBox& b = cut.carve.box;
            cut.carve.debrisGrid = makePieceGrid(*grid, b);
            volume += cut.carve.boxVolume();
        }
    }
    return volume;
}

void DestructionStages::carveHoleSerial(Shapes& shapes, Damage& damage, const HoleRequest& hole, int32_t holeIndex)
{
    for (int32_t i = 0; i < shapes.count(); i++) {
        ShapeDamage& record = damage[i];
        if (!record.grid)
            continue;
        CarveRegion& region = record.holeCuts[holeIndex].carve;
        if (region.isEmpty())
            continue;
        const TTransform world = shapes[i]->getWorldTransform();
        const TVec3 local = TQuat::rotateInverse(world.rot, hole.centre - world.pos);
        int32_t visited = 0, removed = 0, kept = 0;
        region.carve(record.grid, region.box.min.z, region.box.max.z + 1, visited, removed, kept);
        region.visited = visited;
        region.removed = removed;
        region.kept = kept;
        region.crack(hole.softRadius, local, region.box.min.toVec3() * record.grid->voxelSize);
    }
}

void DestructionStages::collectDebris(Damage& damage, int32_t holeIndex)
{
    for (ShapeDamage& record : damage) {
        if (!record.grid)
            continue;
        HoleCut& cut = record.holeCuts[holeIndex];
        CarveRegion& region = cut.carve;
        if (region.isEmpty())
            continue;
        VoxelObject* debris = region.debrisGrid;
        region.debrisGrid = nullptr;
        if (region.kept > 0 && region.kept != region.visited) {
            cut.debrisGrid = debris;
            TVec3 trim;
            if (!debris->trimToContent(trim))
                trim = TVec3();
            cut.debrisOrigin = region.box.min.toVec3() * record.grid->voxelSize + trim;
            continue;
        }
        if (region.kept > 0) {
            // The hole would turn all that its box held into debris: a small loose object
            // would just be replaced by a copy of itself. Put it back and call it unharmed.
            VoxelObject* grid = record.grid;
            const VoxelBox& b = region.box;
            for (int32_t z = b.min.z; z <= b.max.z; z++)
                for (int32_t y = b.min.y; y <= b.max.y; y++)
                    for (int32_t x = b.min.x; x <= b.max.x; x++) {
                        const uint8_t v = debris->voxels[debris->indexOf(x - b.min.x, y - b.min.y, z - b.min.z)];
                        if (v)
                            grid->voxels[grid->indexOf(x, y, z)] = v;
                    }
            region.removed = 0;
        }
        destroyVoxelObject(debris);
    }
}

// ---- Isolated voxels ----------------------------------------------------------------------------

namespace {

// Clears the isolated voxels of row[xa..xb], whose six neighbours all lie inside the grid.
// A voxel that goes had no filled neighbour, so clearing it changes no other voxel's test:
// a block of the row is tested first, with no store between the loads so that the loop runs
// wide, and only the voxels that go are written (jobs on the next slices read this one).
int32_t clearIsolatedInnerRow(uint8_t* row, int64_t sy, int64_t sz, int32_t xa, int32_t xb)
{
    constexpr int32_t kBlock = 256;
    uint8_t alone[kBlock];
    int32_t cleared = 0;
    for (int32_t from = xa; from <= xb; from += kBlock) {
        const int32_t n = xb - from + 1 < kBlock ? xb - from + 1 : kBlock;
        uint8_t* c = row + from;
        uint32_t gone = 0;
        for (int32_t k = 0; k < n; k++) {
            const uint8_t near = uint8_t(c[k - 1] | c[k + 1] | c[k - sy] | c[k + sy] | c[k - sz] | c[k + sz]);
            alone[k] = uint8_t((near == 0) & (c[k] != 0));
            gone += alone[k];
        }
        if (!gone)
            continue;
        for (int32_t k = 0; k < n; k++)
            if (alone[k])
                c[k] = 0;
        cleared += int32_t(gone);
    }
    return cleared;
}

} // namespace

int32_t removeIsolatedVoxels(VoxelObject& grid, const VoxelBox& box, int32_t zFrom, int32_t zTo)
{
    if (grid.isEmpty() || !box.isValid())
        return 0;
    const int64_t sy = grid.sizeX;
    const int64_t sz = int64_t(grid.sizeX) * grid.sizeY;
    uint8_t* v = grid.voxels;
    int32_t cleared = 0;
    auto visit = [&](int32_t x, int32_t y, int32_t z) {
        const int64_t i = grid.indexOf(x, y, z);
        if (!v[i])
            return;
        if ((x > 0 && v[i - 1]) || (x < grid.sizeX - 1 && v[i + 1]) || (y > 0 && v[i - sy]) ||
            (y < grid.sizeY - 1 && v[i + sy]) || (z > 0 && v[i - sz]) || (z < grid.sizeZ - 1 && v[i + sz]))
            return;
        v[i] = 0;
        cleared++;
    };
    const int32_t x0 = box.min.x, x1 = box.max.x;
    for (int32_t z = zFrom; z < zTo; z++)
        for (int32_t y = box.min.y; y <= box.max.y; y++) {
            if (isAllZero(v + grid.indexOf(x0, y, z), x1 - x0 + 1))
                continue;
            const bool innerRow = y > 0 && y < grid.sizeY - 1 && z > 0 && z < grid.sizeZ - 1;
            const int32_t xa = innerRow ? std::max(x0, 1) : x1 + 1;
            const int32_t xb = std::min(x1, grid.sizeX - 2);
            if (xa > xb) {
                for (int32_t x = x0; x <= x1; x++)
                    visit(x, y, z);
                continue;
            }
            for (int32_t x = x0; x < xa; x++)
                visit(x, y, z);
            cleared += clearIsolatedInnerRow(v + grid.indexOf(0, y, z), sy, sz, xa, xb);
            for (int32_t x = xb + 1; x <= x1; x++)
                visit(x, y, z);
        }
    return cleared;
}

void DestructionStages::removeIsolatedVoxels(Damage& damage)
{
    TInlineArray<IsolatedSweep, 64> sweeps;
    int64_t volume = 0;
    for (ShapeDamage& record : damage) {
        if (!record.grid || !record.changedBox.isValid())
            continue;
        sweeps.push(IsolatedSweep{record.grid, &record.removedCount, record.changedBox});
        volume += boxVolume(record.changedBox);
    }
    if (!Destruction::useJobs(volume >= Destruction::kIsolatedJobVoxels)) {
        for (const IsolatedSweep& s : sweeps)
            *s.removedCount += ::removeIsolatedVoxels(*s.grid, s.box, s.box.min.z, s.box.max.z + 1);
    } else {
        removeIsolatedVoxelsJobs(sweeps);
    }
}

// ---- Cropping and refresh -----------------------------------------------------------------------

void DestructionStages::cropCollisionFlags(Damage& damage)
{
    for (ShapeDamage& record : damage) {
        if (!record.isDamaged() || !record.cropped)
            continue;
        record.grid->cropCollisionFlags(record.contentBox, record.oldSize.x, record.oldSize.y);
        VoxelBox local = VoxelBox::empty();
        const VoxelBox& c = record.changedBox;
        const VoxelBox& k = record.contentBox;
        bool valid = true;
        for (int a = 0; a < 3; a++) {
            const int32_t lo = c.min[a] > k.min[a] ? c.min[a] : k.min[a];
            const int32_t hi = c.max[a] < k.max[a] ? c.max[a] : k.max[a];
            valid = valid && lo <= hi;
            local.min[a] = lo - k.min[a];
            local.max[a] = hi - k.min[a];
        }
        record.localChangedBox = valid && !record.grid->isEmpty() ? local : VoxelBox::empty();
    }
}

void DestructionStages::refreshChangedShapes(Damage& damage)
{
    TInlineArray<VoxelObject*, 64> grids;
    TInlineArray<VoxelBox, 64> boxes;
    TInlineArray<bool, 64> wholeSpans;
    int64_t volume = 0;
    for (ShapeDamage& record : damage) {
        if (!record.isDamaged())
            continue;
        VoxelObject* grid = record.grid;
        // Every voxel that left the grid was counted on its way out (carved, isolated, or cut
        // out with a split piece), and the crop drops only empty ones: no recount of the grid.
        const int32_t gone = record.removedCount + record.movedCount;
        grid->voxelCount = gone <= grid->voxelCount ? grid->voxelCount - gone : grid->countNonEmptyVoxels();
        if (record.cropped && !record.localChangedBox.isValid()) {
            // Emptied or untouched after the crop: only the caches that follow the sizes.
            grid->rebuildRowSpans();
            continue;
        }
        // The row table of an uncropped grid was current before the holes; only the rows of
        // the changed box need a look. A cropped grid has new sizes and a new table.
        const bool whole = record.cropped || !grid->rowSpans;
        if (whole)
            grid->allocRowSpans();
        grids.push(grid);
        boxes.push(record.cropped ? record.localChangedBox : record.changedBox);
        wholeSpans.push(whole);
        volume += boxVolume(boxes.last());
    }
    if (!Destruction::useJobs(volume >= Destruction::kRefreshJobVoxels)) {
        for (int32_t i = 0; i < grids.count(); i++) {
            VoxelObject* grid = grids[i];
            const VoxelBox& b = boxes[i];
            if (wholeSpans[i])
                grid->updateRowSpansAll(grid->rowSpans);
            else
                grid->updateRowSpansBox(b.min.z, b.max.z + 1, b, grid->rowSpans);
            grid->updateSolidFlagsBox(b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
            grid->updateFaceFlagsBox(b.min.z, b.max.z + 1, b.min.x, b.min.y, b.max.x, b.max.y);
        }
    } else {
        refreshChangedShapesJobs(grids, boxes, wholeSpans);
    }
}

void DestructionStages::reattachJointsAndLights(Shape* shape, const TArray<Shape*>& keptSplitShapes)
{
    // Joints anchored in a carved shape move to the split piece that now holds their anchor,
    // or come loose when no voxel is left near it. Lights on emissive voxels follow their
    // voxel the same way.
    reattachLights(shape, keptSplitShapes);
    const Body* body = shape->getBody();
    if (!shape->firstJoint || !body)
        return;
    // The list changes as joints move, so it is copied first.
    TInlineArray<Joint*, 8> joints;
    for (Joint* j = shape->firstJoint; j; j = j->nextOn(shape))
        joints.push(j);
    for (Joint* joint : joints) {
        const bool sideA = joint->shapeA == shape;
        const TVec3 anchor = body->transform.transformPoint(sideA ? joint->anchorA : joint->anchorB);
        float d0 = joint->size;
        bool held = shape->getClosestPoint(anchor, joint->size, &d0, nullptr, nullptr, false, nullptr, nullptr);
        // Every split shape nearer than the carved one takes the side in turn: the last keeps it.
        for (Shape* piece : keptSplitShapes) {
            float d = 0.0f;
            if (!piece->getClosestPoint(anchor, joint->size, &d, nullptr, nullptr, false, nullptr, nullptr) || !(d < d0))
                continue;
            if (sideA)
                joint->reattach(piece, joint->shapeB);
            else
                joint->reattach(joint->shapeA, piece);
            held = true;
        }
        if (!held) {
            // Detached from this side only; it stays in the scene, broken, and both bodies wake.
            joint->detach(shape);
        }
    }
}
