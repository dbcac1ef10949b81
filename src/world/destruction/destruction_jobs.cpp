// The parallel forms of the heavy destruction stages. Each cuts its work into "JobWrapper" jobs
// of at most a worker's share (never fewer than one job), lets every job write only its own
// grid, z range, counter, histogram, partial record or slot, and returns only when all are done.
// Group A holds the jobs without prerequisites and is submitted; jobs of group B start when
// what they depend on is done.
#include <cstring>
#include <memory>
#include <vector>

#include "tlib/base/tjobs.h"
#include "tlib/base/tmat.h"
#include "world/destruction/destruction_work.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"

namespace {

using Group = TJobManager::JobGroup<JobWrapper>;

// Boxes of up to this many voxels are handled whole by one job in carving and in the refresh of
// changed shapes. The comparison is inclusive, so 16384 still counts as one job.
constexpr int64_t kSingleJobVoxels = 16384;
// Used twice in the mass update, first on the summed volume of a body's grids and then on a single
// shape's grid.
constexpr int64_t kLargeBodyVoxels = 32768;
constexpr int64_t kLargeSweepVoxels = 32768;
constexpr int64_t kSmallGridVoxels = 4096;

// The range rule: part i of k over [0, n).
int64_t rangeStart(int64_t i, int64_t n, int64_t k)
{
    // Multiplying before dividing spreads the remainder and leaves no gap or overlap, since part i
    // ends where part i + 1 starts. With n = 10 and k = 4 the starts are 0, 2, 5 and 7, so the
    // parts hold 2, 3, 2 and 3 items. k must not be zero.
    return i * n / k;
}

JobWrapper* addJob(Group& group, std::function<void()> fn)
{
    return group.add(new JobWrapper(std::move(fn)));
}

// Submits group A, then waits on B and A.
void runGroups(Group& a, Group* b)
{
    // Only A is submitted, so a job placed in B needs at least one prerequisite or nothing would
    // start it. Dependencies must be in place before this call.
    a.submit();
    // Callers hand jobs pointers to their own locals, so returning before both waits are over
    // would leave running jobs with dangling pointers.
    if (b && b->jobCount() > 0)
        b->wait();
    if (a.jobCount() > 0)
        a.wait();
}

TMat3 rotateTensor(const TMat3& inertia, const TQuat& rotation)
{
    // The tensor is turned as R * I * R^T, which changes its axes but not its reference point. A
    // quarter turn about z makes diag(1, 2, 3) into diag(2, 1, 3).
    const TMat3 r = TMat3::fromQuat(rotation);
    TMat3 rt;
    r.transpose(rt);
    return r * inertia * rt;
}

TMat3 zeroMat3()
{
    // The elements are written explicitly so that sums built on the result start from zero,
    // whatever a default TMat3 holds.
    TMat3 m;
    for (float& v : m.m)
        v = 0.0f;
    return m;
}

} // namespace

// ---- Carving --------------------------------------------------------------------------------------

void DestructionStages::carveHoleJobs(Shapes& shapes, Damage& damage, const HoleRequest& hole, int32_t holeIndex)
{
    struct Counts {
        int32_t visited = 0, removed = 0, kept = 0;
    };
    // Slots of the shapes cut into z ranges; each range job writes only its own.
    std::vector<std::vector<Counts>> slots(size_t(shapes.count()));
    Group carve;
    for (int32_t i = 0; i < shapes.count(); i++) {
        ShapeDamage& record = damage[i];
        if (!record.grid)
            continue;
        CarveRegion* region = &record.holeCuts[holeIndex].carve;
        if (region->isEmpty())
            continue;
        VoxelObject* grid = record.grid;
        const int64_t volume = region->boxVolume();
        // The box bounds are inclusive, hence the + 1, while the z ranges given to the jobs
        // exclude their end.
        const int32_t z0 = region->box.min.z, depth = region->box.max.z - z0 + 1;
        if (volume <= kSingleJobVoxels) {
            addJob(carve, [region, grid, z0, depth] {
                // The counts are gathered in locals and stored in the region once, so the region
                // is complete when the job ends and needs no summing later.
                int32_t v = 0, r = 0, k = 0;
                region->carve(grid, z0, z0 + depth, v, r, k);
                region->visited = v;
                region->removed = r;
                region->kept = k;
            });
            continue;
        }
        // At least 64k voxels per job: a smaller share costs more to hand over than to carve.
        const int32_t k = fanOutCount(depth, volume / 65536 + 1);
        // The inner vector gets its full size before its address is taken and is not resized
        // again. The jobs' slot pointers therefore stay valid until the wait.
        slots[size_t(i)].resize(size_t(k));
        Counts* counts = slots[size_t(i)].data();
        for (int32_t j = 0; j < k; j++) {
            const int32_t from = z0 + int32_t(rangeStart(j, depth, k));
            // With z0 = 5, depth = 10 and k = 4 the ranges are 5 to 7, 7 to 10, 10 to 12 and 12 to
            // 15, end excluded. The last end is written out so that the box is covered to its
            // final slice.
            const int32_t to = j == k - 1 ? z0 + depth : z0 + int32_t(rangeStart(j + 1, depth, k));
            Counts* slot = counts + j;
            addJob(carve, [region, grid, from, to, slot] { region->carve(grid, from, to, slot->visited, slot->removed, slot->kept); });
        }
    }
    // The counts read below and the voxels the cracks work on are final only after this wait.
    runGroups(carve, nullptr);

    // The sums, then the crack planes drawn here in shape order, exactly as the serial form
    // draws them: the holes come out the same whichever threads carved.
    struct CrackWork {
        CarveRegion* region;
        CrackPlanes planes;
    };
    std::vector<CrackWork> cracks;
    for (int32_t i = 0; i < shapes.count(); i++) {
        ShapeDamage& record = damage[i];
        if (!record.grid)
            continue;
        CarveRegion& region = record.holeCuts[holeIndex].carve;
        if (region.isEmpty())
            continue;
        // An empty slot list means that the single job has already stored its counts in the
        // region, so resetting them here would lose them.
        if (!slots[size_t(i)].empty()) {
            region.visited = region.removed = region.kept = 0;
            for (const Counts& c : slots[size_t(i)]) {
                region.visited += c.visited;
                region.removed += c.removed;
                region.kept += c.kept;
            }
        }
        // A region that kept no voxels is skipped before the draw, so it uses up no crack planes.
        if (region.kept == 0)
            continue;
        const TTransform world = shapes[i]->getWorldTransform();
        // The hole centre is brought into the shape's frame by removing the position first and
        // then the rotation. For an unrotated shape at (10, 0, 0), a hole at (12, 0, 0) becomes
        // (2, 0, 0).
        const TVec3 local = TQuat::rotateInverse(world.rot, hole.centre - world.pos);
        const CrackPlanes planes = CarveRegion::drawCrackPlanes(hole.softRadius, local,
                                                                region.box.min.toVec3() * record.grid->voxelSize);
        if (planes.count > 0)
            cracks.push_back(CrackWork{&region, planes});
    }
    if (cracks.empty())
        return;
    Group crack;
    // Pointers to the elements are taken only now that the list is complete, because a later
    // push_back could move them.
    for (CrackWork& work : cracks) {
        CrackWork* w = &work;
        addJob(crack, [w] { w->region->applyCracks(w->planes); });
    }
    runGroups(crack, nullptr);
}

// ---- Isolated voxels ------------------------------------------------------------------------------

void DestructionStages::removeIsolatedVoxelsJobs(const TArray<IsolatedSweep>& sweeps)
{
    Group a, b;
    // Keeps the counter arrays alive until the groups are done. Growing this vector moves only the
    // owning pointers, so the addresses held by jobs stay good.
    std::vector<std::unique_ptr<int32_t[]>> counters;
    for (const IsolatedSweep& s : sweeps) {
        const VoxelBox box = s.box;
        VoxelObject* grid = s.grid;
        int32_t* removed = s.removedCount;
        // The first factor is widened to 64 bits, which carries the whole product in 64 bits.
        const int64_t volume = int64_t(box.max.x - box.min.x + 1) * (box.max.y - box.min.y + 1) * (box.max.z - box.min.z + 1);
        const int32_t depth = box.max.z - box.min.z + 1;
        if (volume <= kLargeSweepVoxels) {
            // The count is optional and is added to what the caller already has. The addition is
            // not synchronised, so it relies on no two sweeps passing the same counter.
            addJob(a, [grid, box, removed] {
                const int32_t n = ::removeIsolatedVoxels(*grid, box, box.min.z, box.max.z + 1);
                if (removed)
                    *removed += n;
            });
            continue;
        }
        const int32_t k = fanOutCount(depth, volume / 8192 + 1);
        // The trailing parentheses zero the array, one counter per range job.
        counters.emplace_back(new int32_t[size_t(k)]());
        int32_t* counts = counters.back().get();
        // The sum job is created before the range jobs so that each of them can be linked to it as
        // it is made. It runs after the last one and is then the only reader of the counters.
        JobWrapper* sum = addJob(b, [counts, k, removed] {
            if (!removed)
                return;
            for (int32_t j = 0; j < k; j++)
                *removed += counts[j];
        });
        for (int32_t j = 0; j < k; j++) {
            const int32_t from = box.min.z + int32_t(rangeStart(j, depth, k));
            const int32_t to = j == k - 1 ? box.max.z + 1 : box.min.z + int32_t(rangeStart(j + 1, depth, k));
            int32_t* slot = counts + j;
            JobWrapper* job = addJob(a, [grid, box, from, to, slot] { *slot = ::removeIsolatedVoxels(*grid, box, from, to); });
            TJobManager::addDependency(sum, job);
        }
    }
    runGroups(a, &b);
}

// ---- Voxel caches ---------------------------------------------------------------------------------

void DestructionStages::rebuildVoxelCachesJobs(const TArray<VoxelObject*>& grids)
{
    TInlineArray<VoxelObject*, 128> small;
    TInlineArray<VoxelObject*, 64> large;
    for (VoxelObject* grid : grids) {
        // Small grids are batched, several to a job if need be, and large ones are cut into
        // ranges. A grid of exactly 4096 voxels is still small.
        if (grid->getVoxelTotal() <= kSmallGridVoxels)
            small.push(grid);
        else
            large.push(grid);
    }

    Group a, b;
    std::vector<std::unique_ptr<int32_t[]>> histograms;
    for (VoxelObject* grid : large) {
        const int64_t volume = grid->getVoxelTotal();
        const int32_t k = fanOutCount(volume / 4096 + 1, volume / 4096 + 1);
        // One zeroed block of 256 bins per job lets the jobs count without locks. Job j owns bins
        // j * 256 up to (j + 1) * 256.
        histograms.emplace_back(new int32_t[size_t(k) * 256]());
        int32_t* bins = histograms.back().get();
        // Adds the partial histograms bin by bin and hands the grid its totals once, after the
        // last counting job.
        JobWrapper* combine = addJob(b, [grid, bins, k] {
            int32_t total[256] = {};
            for (int32_t j = 0; j < k; j++)
                for (int v = 0; v < 256; v++)
                    total[v] += bins[j * 256 + v];
            grid->setCountsFromHistogram(total);
        });
        for (int32_t j = 0; j < k; j++) {
            // Counting does not depend on slices, so these ranges run over the flat voxel index
            // and may begin in the middle of a slice.
            const int64_t from = rangeStart(j, volume, k);
            const int64_t to = j == k - 1 ? volume : rangeStart(j + 1, volume, k);
            int32_t* mine = bins + j * 256;
            JobWrapper* job = addJob(a, [grid, from, to, mine] { grid->addIndexHistogram(from, to, mine); });
            TJobManager::addDependency(combine, job);
        }
    }
    // Collision flags and row spans are cut by z instead, and a grid without one of these tables
    // gets no job for it. These jobs have no link to the histogram jobs and may run beside them.
    for (VoxelObject* grid : large) {
        const int64_t volume = grid->getVoxelTotal();
        const int32_t depth = grid->sizeZ;
        const int32_t k = fanOutCount(depth, volume / 4096 + 1);
        for (int32_t j = 0; j < k; j++) {
            const int32_t from = int32_t(rangeStart(j, depth, k));
            const int32_t to = j == k - 1 ? depth : int32_t(rangeStart(j + 1, depth, k));
            // The z end is excluded, while the x and y bounds are inclusive, hence the - 1 on both
            // sizes.
            if (grid->collisionFlags)
                addJob(a, [grid, from, to] { grid->rebuildCollisionFlagsBox(from, to, 0, 0, grid->sizeX - 1, grid->sizeY - 1); });
            if (grid->rowSpans)
                addJob(a, [grid, from, to] { grid->updateRowSpans(from, to, grid->rowSpans); });
        }
    }
    if (!small.isEmpty()) {
        const int32_t n = small.count();
        const int32_t k = fanOutCount(n, n);
        VoxelObject* const* list = small.begin();
        // The list lives until the waits below are over.
        for (int32_t j = 0; j < k; j++) {
            const int32_t from = int32_t(rangeStart(j, n, k));
            const int32_t to = j == k - 1 ? n : int32_t(rangeStart(j + 1, n, k));
            // A job takes a run of whole grids, one after another. With 10 grids and 4 jobs the
            // runs are grids 0 to 1, 2 to 4, 5 to 6 and 7 to 9.
            addJob(a, [list, from, to] {
                for (int32_t i = from; i < to; i++) {
                    VoxelObject* grid = list[i];
                    grid->updateRowSpansAll(grid->rowSpans);
                    if (grid->collisionFlags) {
                        grid->updateSolidFlagsAndCount();
                        grid->updateFaceFlags(0, grid->sizeZ);
                    }
                }
            });
        }
    }
    runGroups(a, &b);
}

void DestructionStages::refreshChangedShapesJobs(const TArray<VoxelObject*>& grids, const TArray<VoxelBox>& boxes,
                                                 const TArray<bool>& wholeSpans)
{
    // Each job writes the collision bytes of its own slices from the voxels alone (no job
    // writes voxels here), so slices next to another job's range are read from the voxels, not
    // from collision bytes that job is writing.
    Group a;
    // The three arrays run in parallel: entry i of each describes the same grid, so boxes and
    // wholeSpans need at least as many entries as grids.
    for (int32_t i = 0; i < grids.count(); i++) {
        VoxelObject* grid = grids[i];
        const VoxelBox box = boxes[i];
        const bool whole = wholeSpans[i];
        const int32_t depth = box.max.z - box.min.z + 1;
        const int64_t volume = int64_t(box.max.x - box.min.x + 1) * (box.max.y - box.min.y + 1) * depth;
        const int32_t k = volume <= kSingleJobVoxels ? 1 : fanOutCount(depth, volume / 8192 + 1);
        for (int32_t j = 0; j < k; j++) {
            const int32_t from = box.min.z + int32_t(rangeStart(j, depth, k));
            const int32_t to = j == k - 1 ? box.max.z + 1 : box.min.z + int32_t(rangeStart(j + 1, depth, k));
            addJob(a, [grid, box, from, to, whole] {
                // With whole set, the row spans are left to the jobs below, which write the
                // complete table. Updating them here too would let two jobs write the same rows.
                if (!whole)
                    grid->updateRowSpansBox(from, to, box, grid->rowSpans);
                grid->rebuildCollisionFlagsBox(from, to, box.min.x, box.min.y, box.max.x, box.max.y);
            });
        }
        if (whole) {
            // A cropped grid's new table covers every slice.
            const int32_t all = grid->sizeZ;
            // The cut follows the grid's full depth and volume, not the changed box, so its ranges
            // need not line up with those above.
            const int32_t n = fanOutCount(all, grid->getVoxelTotal() / 8192 + 1);
            for (int32_t j = 0; j < n; j++) {
                const int32_t from = int32_t(rangeStart(j, all, n));
                const int32_t to = j == n - 1 ? all : int32_t(rangeStart(j + 1, all, n));
                addJob(a, [grid, from, to] { grid->updateRowSpans(from, to, grid->rowSpans); });
            }
        }
    }
    runGroups(a, nullptr);
}

// ---- Splitting ------------------------------------------------------------------------------------

void DestructionStages::splitBrokenShapesJobs(Shapes& shapes, Damage& damage)
{
    Group a;
    for (int32_t i = 0; i < shapes.count(); i++) {
        ShapeDamage* record = &damage[i];
        if (!record->isDamaged())
            continue;
        // A damaged shape is one job, whatever its size, and the pieces go into its own record.
        // The search box is passed as a copy, apart from the pointer to the record's box.
        addJob(a, [record] {
            splitVoxelComponentsNear(*record->grid, TVec3(), VoxelBox(record->changedBox), &record->changedBox,
                                     record->splitPieces);
        });
    }
    runGroups(a, nullptr);
}

// ---- Trimming ---------------------------------------------------------------------------------------

void DestructionStages::trimShapesJobs(const TArray<Shape*>& shapes)
{
    const int32_t n = shapes.count();
    if (n == 0)
        return;
    TInlineArray<VoxelBox, 128> boxes;
    // Sized in full before the jobs get a raw pointer to it; job i writes only the entries of its
    // own run of shapes.
    boxes.resize(n);
    Shape* const* list = shapes.begin();
    VoxelBox* out = boxes.begin();
    // The same cut serves the bounds jobs and the flag jobs further down.
    const int32_t k = fanOutCount(n, n);
    {
        Group a;
        for (int32_t j = 0; j < k; j++) {
            const int32_t from = int32_t(rangeStart(j, n, k));
            const int32_t to = j == k - 1 ? n : int32_t(rangeStart(j + 1, n, k));
            addJob(a, [list, out, from, to] {
                for (int32_t i = from; i < to; i++) {
                    const VoxelObject* grid = list[i]->grid;
                    // An empty grid has no content to bound, so it gets the empty box and the crop
                    // below passes it over.
                    out[i] = grid->isEmpty() ? VoxelBox::empty() : grid->getContentBounds();
                }
            });
        }
        // The loop below reads these bounds and changes the grids they were measured on, so the
        // measuring must be over first.
        runGroups(a, nullptr);
    }
    // Cropping and moving run on the calling thread, between the two job stages, so no job sees a
    // grid while it is replaced.
    for (int32_t i = 0; i < n; i++) {
        Shape* shape = list[i];
        VoxelObject* grid = shape->grid;
        const VoxelBox& box = boxes[i];
        // Skips grids with no voxels and those whose content already reaches all six sides, where
        // a crop would change nothing.
        if (!grid->isEmpty() && !(box.min == Int3(0, 0, 0) && box.max == Int3(grid->sizeX - 1, grid->sizeY - 1, grid->sizeZ - 1))) {
            // Cropping makes box.min the new origin, so the shape is shifted by that much and its
            // voxels stay in place. With a voxel size of 0.1 and content starting at x = 2, the
            // shape moves by 0.2 along x.
            const TVec3 offset = box.isValid() ? box.min.toVec3() * grid->voxelSize : TVec3();
            grid->cropToBox(box);
            shape->translateLocal(offset);
        }
        // Done for uncropped grids as well, since the jobs below refill the flags for the whole
        // list.
        grid->resetCollisionFlags();
    }
    Group c;
    for (int32_t j = 0; j < k; j++) {
        const int32_t from = int32_t(rangeStart(j, n, k));
        const int32_t to = j == k - 1 ? n : int32_t(rangeStart(j + 1, n, k));
        addJob(c, [list, from, to] {
            for (int32_t i = from; i < to; i++)
                list[i]->grid->updateSolidFlagsAndCount();
        });
    }
    runGroups(c, nullptr);
}

// ---- Masses -----------------------------------------------------------------------------------------

void DestructionStages::updateBodyMassJobs(const TArray<Body*>& bodies)
{
    // Per large shape: the index tables, one partial record per z range, the totals.
    struct Partial {
        // Sums of position and mass are kept in double and narrowed to float only once the parts
        // have been added.
        double sx = 0.0, sy = 0.0, sz = 0.0, sm = 0.0;
        TMat3 inertia = zeroMat3();
    };
    // The working state of one large shape, shared by its chain of jobs. The tables are filled
    // before submission and then only read; mass and centre are written by the centre job and read
    // by those that depend on it.
    struct Reduction {
        const Shape* shape;
        MassProperties* record;
        float masses[256];
        float own[256];
        std::vector<Partial> parts;
        // Stays zero when no voxel has weight, which tells the later jobs of the chain to do
        // nothing.
        float mass = 0.0f;
        TVec3 centre;
    };
    // Holds what the jobs of one large body share. It is owned through a pointer, so its address
    // stays fixed while the list of large bodies grows.
    struct LargeBody {
        Body* body;
        Body::ShapeList shapes;
        std::vector<MassProperties> records;
        bool broken = false;
    };

    // One list per body, sized up front, because the jobs for small bodies keep a raw pointer to
    // the array.
    std::vector<Body::ShapeList> shapeLists(size_t(bodies.count()));
    TInlineArray<int32_t, 64> smallBodies;
    std::vector<std::unique_ptr<LargeBody>> largeBodies;
    for (int32_t i = 0; i < bodies.count(); i++) {
        bodies[i]->getShapes(shapeLists[size_t(i)]);
        int64_t volume = 0;
        for (const Shape* shape : shapeLists[size_t(i)])
            if (shape->grid)
                volume += shape->grid->getVoxelTotal();
        // The summed volume decides, so two shapes of 20000 voxels make a large body at 40000.
        // Each of them is still below the limit for a single shape and gets one job, not a
        // reduction.
        if (volume > kLargeBodyVoxels) {
            largeBodies.emplace_back(new LargeBody{bodies[i], {}, {}, false});
            largeBodies.back()->shapes = shapeLists[size_t(i)];
        } else {
            smallBodies.push(i);
        }
    }

    Group a, b;
    if (!smallBodies.isEmpty()) {
        const int32_t n = smallBodies.count();
        const int32_t k = fanOutCount(n, n);
        const int32_t* indices = smallBodies.begin();
        Body* const* list = bodies.begin();
        Body::ShapeList* lists = shapeLists.data();
        for (int32_t j = 0; j < k; j++) {
            const int32_t from = int32_t(rangeStart(j, n, k));
            const int32_t to = j == k - 1 ? n : int32_t(rangeStart(j + 1, n, k));
            addJob(a, [indices, list, lists, from, to] {
                for (int32_t i = from; i < to; i++)
                    list[indices[i]]->updateMassProperties(lists[indices[i]]);
            });
        }
    }

    std::vector<std::unique_ptr<Reduction>> reductions;
    for (std::unique_ptr<LargeBody>& owned : largeBodies) {
        LargeBody* large = owned.get();
        Body* body = large->body;
        // Runs on the calling thread first, because the flag decides whether any mass jobs are
        // made for this body.
        body->updateStaticDynamicFlags(large->shapes);
        if (!body->dynamic) {
            addJob(a, [large] { large->body->updateDebrisFlags(large->shapes, false); });
            continue;
        }
        // One record per shape, in the same order. Shapes that are not physical or have no grid
        // keep the default record, and the vector is not resized again, so jobs may hold pointers
        // into it.
        large->records.assign(size_t(large->shapes.count()), MassProperties());
        for (const Shape* shape : large->shapes)
            large->broken = large->broken || (shape->hasShapeFlag(ShapeFlag::Physical) && shape->broken);
        // Like the serial update, a dynamic body whose shapes weigh nothing becomes static. The
        // final job waits for the shapes' records; without any it has nothing to wait for and
        // goes with the jobs that are submitted.
        bool anyGrid = false;
        // This test must match the one that skips shapes in the loop below. Were it true with no
        // shape passing there, the final job would sit in B without a prerequisite and never
        // start.
        for (const Shape* shape : large->shapes)
            anyGrid = anyGrid || (shape->hasShapeFlag(ShapeFlag::Physical) && shape->grid);
        JobWrapper* final = addJob(anyGrid ? b : a, [large] {
            MassProperties total;
            TArray<MassProperties> records;
            for (const MassProperties& r : large->records)
                records.push(r);
            large->body->accumulateMassProperties(records, total);
            // The accumulation may have cleared the dynamic flag, so the static and dynamic flags
            // are brought in line before the debris flags are set.
            if (!large->body->dynamic)
                large->body->updateStaticDynamicFlags(large->shapes);
            large->body->updateDebrisFlags(large->shapes, large->broken);
        });
        for (int32_t s = 0; s < large->shapes.count(); s++) {
            const Shape* shape = large->shapes[s];
            if (!shape->hasShapeFlag(ShapeFlag::Physical) || !shape->grid)
                continue;
            MassProperties* record = &large->records[size_t(s)];
            const VoxelObject* grid = shape->grid;
            const int64_t volume = grid->getVoxelTotal();
            if (volume <= kLargeBodyVoxels) {
                // A shape within the limit has its record computed whole, and the final job waits
                // for this job directly.
                JobWrapper* job = addJob(a, [body, shape, record] { *record = body->getShapeMassProperties(shape); });
                TJobManager::addDependency(final, job);
                continue;
            }
            reductions.emplace_back(new Reduction{shape, record, {}, {}, {}, 0.0f, TVec3()});
            Reduction* red = reductions.back().get();
            grid->computeIndexMassTables(shape->density * 1000.0f * 0.5f, red->masses, red->own);
            // The z ranges follow the grid alone, so that the partial sums (and the rounding of
            // their total) are the same whatever the number of workers; the jobs then share the
            // ranges out, each range summed into its own partial and the partials added in order.
            const int32_t depth = grid->sizeZ;
            // The smaller of the volume share and the depth, so that no range is without a slice.
            // A 64 x 64 x 64 grid has 262144 voxels, which gives 262144 / 8192 + 1 = 33 ranges for
            // 64 slices.
            const int32_t ranges = int32_t(volume / 8192 + 1 < depth ? volume / 8192 + 1 : depth);
            const int32_t k = fanOutCount(ranges, ranges);
            red->parts.resize(size_t(ranges));
            // Turns the partial sums into the shape's mass and centre once all its mass jobs are
            // done. Returning on a zero sum avoids the division and leaves the mass at zero.
            JobWrapper* centre = addJob(b, [red] {
                double sx = 0.0, sy = 0.0, sz = 0.0, sm = 0.0;
                for (const Partial& p : red->parts) {
                    sx += p.sx;
                    sy += p.sy;
                    sz += p.sz;
                    sm += p.sm;
                }
                if (sm == 0.0)
                    return;
                red->mass = float(sm);
                red->centre = TVec3(float(sx / sm), float(sy / sm), float(sz / sm));
            });
            // Adds the partial tensors in range order and writes the shape's record. A weightless
            // shape returns early and keeps its default record.
            JobWrapper* finish = addJob(b, [red] {
                if (red->mass == 0.0f)
                    return;
                TMat3 inertia = zeroMat3();
                for (const Partial& p : red->parts)
                    for (int v = 0; v < 9; v++)
                        inertia.m[v] += p.inertia.m[v];
                float mass = red->mass;
                // Clamping comes before the rotation, so it sees the tensor in the shape's own
                // axes.
                clampMassProperties(mass, inertia);
                const TTransform& local = red->shape->localTransform;
                red->record->mass = mass;
                // The centre takes the full local transform, as it is a point, while the tensor
                // takes the rotation alone.
                red->record->centre = local.transformPoint(red->centre);
                red->record->inertia = rotateTensor(inertia, local.rot);
            });
            TJobManager::addDependency(finish, centre);
            // Through this link the final job reads the record only after it has been written.
            TJobManager::addDependency(final, finish);
            for (int32_t j = 0; j < k; j++) {
                // Two cuts are nested here: jobs share out the ranges, and ranges share out the
                // slices. With 33 ranges and 8 jobs, the first seven jobs take 4 ranges each and
                // the last takes 28 to 32.
                const int32_t first = int32_t(rangeStart(j, ranges, k));
                const int32_t last = j == k - 1 ? ranges : int32_t(rangeStart(j + 1, ranges, k));
                JobWrapper* massJob = addJob(a, [grid, red, first, last, depth, ranges] {
                    for (int32_t r = first; r < last; r++) {
                        Partial& part = red->parts[size_t(r)];
                        const int32_t from = int32_t(rangeStart(r, depth, ranges));
                        const int32_t to = r == ranges - 1 ? depth : int32_t(rangeStart(r + 1, depth, ranges));
                        grid->accumulateMass(TTransform(), red->masses, part.sx, part.sy, part.sz, part.sm, from, to);
                    }
                });
                // Uses the same ranges as the mass job but needs the centre of the entire shape,
                // so it cannot follow its own mass job directly.
                JobWrapper* inertiaJob = addJob(b, [grid, red, first, last, depth, ranges] {
                    if (red->mass == 0.0f)
                        return;
                    for (int32_t r = first; r < last; r++) {
                        Partial& part = red->parts[size_t(r)];
                        const int32_t from = int32_t(rangeStart(r, depth, ranges));
                        const int32_t to = r == ranges - 1 ? depth : int32_t(rangeStart(r + 1, depth, ranges));
                        grid->accumulateInertia(TTransform(), red->masses, red->own, red->centre, part.inertia, from, to);
                    }
                });
                // These links order the chain for a large shape: mass jobs, centre, inertia jobs,
                // finish, then the body's final job. Only the mass jobs are in A, and the rest
                // start from them.
                TJobManager::addDependency(centre, massJob);
                TJobManager::addDependency(inertiaJob, centre);
                TJobManager::addDependency(finish, inertiaJob);
            }
        }
    }
    // The lists, bodies and reductions declared above must outlive this call, since the jobs reach
    // them through raw pointers.
    runGroups(a, &b);
}
