// Painting every voxel shape within a sphere (spray, scorch, torch, snow clearing, custom
// colour): one record per shape, filled on the calling thread or in jobs for many shapes, then
// painted inline or in slice jobs of about 1024 voxels that may mix shapes.
#include <algorithm>
#include <cmath>

#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelpaint.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"
#include "world/vox/palettemanager.h"

namespace {

constexpr int32_t kSerialRecordLimit = 64;

int64_t gridVolume(const Shape* shape)
{
    return shape->grid->getVoxelTotal();
}

void fillRecord(Shape* shape, VoxelPaintParams& out, const TVec3& centre, float radius, int32_t type,
                float probability, uint32_t seed)
{
    const TTransform world = shape->getWorldTransform();
    const TVec3 local = TQuat::rotateInverse(world.rot, centre - world.pos);
    shape->grid->preparePaint(out, local, radius, type, probability);
    // Each shape's draws from the paint's seed and its handle: what one shape gets does not
    // hang on which other shapes the sphere reached, nor on their order.
    out.seed = seed ^ (uint32_t(shape->handle) * 0x9e3779b9u);
}

class FillPaintParametersJob : public TJobManager::Job {
public:
    FillPaintParametersJob(const TArray<Shape*>& shapes, TArray<VoxelPaintParams>& records, int32_t first,
                           int32_t end, const TVec3& centre, float radius, int32_t type, float probability,
                           uint32_t seed)
        : Job("FillPaintParametersJob"), mShapes(shapes), mRecords(records), mFirst(first), mEnd(end),
          mCentre(centre), mRadius(radius), mType(type), mProbability(probability), mSeed(seed)
    {
    }
    void run() override
    {
        for (int32_t i = mFirst; i < mEnd; i++)
            fillRecord(mShapes[i], mRecords[i], mCentre, mRadius, mType, mProbability, mSeed);
    }

private:
    const TArray<Shape*>& mShapes;
    TArray<VoxelPaintParams>& mRecords;
    int32_t mFirst, mEnd;
    TVec3 mCentre;
    float mRadius;
    int32_t mType;
    float mProbability;
    uint32_t mSeed;
};

} // namespace

int32_t Scene::paint(const TVec3& centre, float radius, int32_t type, float probability)
{
    return paintSphere(centre, radius, type, probability, nullptr);
}

int32_t Scene::paintSeeded(const TVec3& centre, float radius, int32_t type, float probability, uint32_t seed)
{
    return paintSphere(centre, radius, type, probability, &seed);
}

int32_t Scene::paintSphere(const TVec3& centre, float radius, int32_t type, float probability,
                           const uint32_t* givenSeed)
{
    if (!std::isfinite(radius) || !(radius > 0.0f) || !std::isfinite(centre.x) || !std::isfinite(centre.y) ||
        !std::isfinite(centre.z))
        return 0;
    const TVec3 reach(radius, radius, radius);
    TInlineArray<Shape*, 32> shapes;
    queryAabbShapes(&shapes, centre - reach, centre + reach, Filter());
    for (int32_t i = 0; i < shapes.count();)
        if (!shapes[i]->grid || shapes[i]->grid->isEmpty())
            shapes.removeAtSwap(i);
        else
            i++;
    const int32_t n = shapes.count();
    if (n == 0)
        return 0;
    // Largest grids first, so that their slices start the job list (equals stay in handle order).
    if (n > 1)
        std::stable_sort(shapes.begin(), shapes.end(),
                         [](const Shape* a, const Shape* b) { return gridVolume(a) > gridVolume(b); });

    // Unless given, one draw of the thread's sequence for the whole paint (a paint that reaches
    // nothing draws nothing); the voxels draw from sequences of their own (VoxelPaintParams::seed).
    uint32_t seed = 0;
    if (givenSeed) {
        seed = *givenSeed;
    } else {
        const uint32_t high = uint32_t(randomNext());
        seed = high << 15 | uint32_t(randomNext());
    }
    TInlineArray<VoxelPaintParams, 32> records;
    records.resize(n);
    const bool jobs = TJobManager::instanceSlot() != nullptr;
    if (n <= kSerialRecordLimit || !jobs) {
        for (int32_t i = 0; i < n; i++)
            fillRecord(shapes[i], records[i], centre, radius, type, probability, seed);
    } else {
        const int32_t k = std::min(std::max(1, TJobManager::workerCount()), n);
        TJobManager::JobGroup<FillPaintParametersJob> group;
        for (int32_t j = 0; j < k; j++) {
            const int32_t first = int32_t(int64_t(j) * n / k);
            const int32_t end = j + 1 == k ? n : int32_t(int64_t(j + 1) * n / k);
            group.add(new FillPaintParametersJob(shapes, records, first, end, centre, radius, type, probability,
                                                 seed));
        }
        group.submit();
        group.wait();
    }

    int64_t work = 0;
    for (const VoxelPaintParams& r : records)
        work += r.boxVoxels();

    int32_t total = 0;
    TInlineArray<int32_t, 32> painted;
    painted.resize(n);
    if (work < kPaintJobVoxels || !jobs) {
        for (int32_t i = 0; i < n; i++) {
            painted[i] = 0;
            for (int32_t z = records[i].boxMin.z; z <= records[i].boxMax.z; z++)
                painted[i] += records[i].grid->paintSlice(records[i], z);
        }
    } else {
        // Tasks of at most 1024 voxels of slices (a larger slice gets a task of its own); a task
        // may hold slices of several shapes.
        TJobManager::JobGroup<PaintSlicesTask> group;
        int64_t cost = kPaintJobVoxels;
        for (VoxelPaintParams& r : records)
            for (int32_t z = r.boxMin.z; z <= r.boxMax.z; z++) {
                const int64_t c = int64_t(r.boxCount.x) * r.boxCount.y;
                if (cost + c > kPaintJobVoxels) {
                    group.add(new PaintSlicesTask());
                    cost = 0;
                }
                group[group.jobCount() - 1]->items.push(PaintSliceItem{&r, z, 0});
                cost += c;
            }
        group.submit();
        group.wait();
        for (int32_t i = 0; i < n; i++)
            painted[i] = 0;
        for (PaintSlicesTask* task : group)
            for (const PaintSliceItem& item : task->items)
                painted[int32_t(item.params - records.data())] += item.count;
    }
    for (int32_t i = 0; i < n; i++) {
        if (painted[i] <= 0)
            continue;
        const VoxelPaintParams& r = records[i];
        r.grid->markDirtyRegion(r.boxMin.x, r.boxMin.y, r.boxMin.z, r.boxMax.x, r.boxMax.y, r.boxMax.z);
        total += painted[i];
    }
    return total;
}

int32_t Scene::paintRGBA(const TVec3& centre, float radius, const TColor& colour, float probability)
{
    if (!std::isfinite(radius) || !(radius > 0.0f))
        return 0;
    const TVec3 reach(radius, radius, radius);
    TInlineArray<Shape*, 256> shapes;
    queryAabbShapes(&shapes, centre - reach, centre + reach, Filter());
    PaletteManager* palettes = getPaletteManager();
    if (palettes) {
        // Every palette in reach takes the colour, also where shapes outside the sphere share it.
        for (Shape* shape : shapes)
            if (shape->grid && palettes->isValidIndex(shape->grid->paletteId))
                palettes->getPalette(shape->grid->paletteId).setCustomTint(colour);
        palettes->setDirty();
    }
    return paint(centre, radius, PAINT_CUSTOM, probability);
}
