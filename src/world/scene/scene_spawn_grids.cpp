#include "world/scene/scene_spawn_grids.h"

#include <cstring>

#include "tlib/base/tcost_account.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelobject_walk_meter.h"
#include "world/vox/palette.h"
#include "world/vox/voxcache.h"

namespace {

// The readying of a grid spends from the work meter as it goes: its walks over the whole grid
// through a GridWalkMeter, the hole pass and the face data a slab of cells at a time, so that no
// step holds a slice much past its end: a step walks at most about kCellsPerStep cells (plus a
// row), a unit (about 40 ns) for every kCellsPerUnit.
constexpr int64_t kCellsPerStep = GridWalkMeter::kCellsPerStep;
constexpr int64_t kCellsPerUnit = 16;

bool spendOnCells(int64_t cells)
{
    return TCostAccount::spendWork(1 + cells / kCellsPerUnit);
}

}  // namespace

SpawnGrids::~SpawnGrids()
{
    for (Built& built : mBuilt)
        if (!built.taken)
            destroyVoxelObject(built.grid);
}

TString SpawnGrids::keyOf(const TString& path, const TString& object, float scale)
{
    return VoxCache::makeKey(path, scale) + "\n" + object;
}

bool SpawnGrids::build(const TArray<LevelLoader::VoxElement>& elements)
{
    for (int32_t e = 0; e < elements.count(); e++) {
        const LevelLoader::VoxElement& element = elements[e];
        TArray<VoxelObject*> grids;
        TArray<TTransform> placements;
        if (!loadVoxObjects(element.model.path, element.object, grids, placements, nullptr, element.model.scale)) {
            if (TCostAccount::workRefused() || TCostAccount::workCutShort())
                return false;
            continue;
        }
        const TString key = keyOf(element.model.path, element.object, element.model.scale);
        for (int32_t i = 0; i < grids.count(); i++) {
            Built built;
            built.key = key;
            built.element = e;
            built.grid = grids[i];
            built.placement = placements[i];
            built.paletteId = grids[i]->paletteId;
            mIndex.set({grids[i], mBuilt.count()});
            mBuilt.push(built);
        }
        // Only the first grid of a body's first shape has no shape before it that its hole voxels
        // could carve.
        const int32_t first = mBuilt.count() - grids.count();
        for (int32_t i = first; i < mBuilt.count(); i++)
            if (!ready(mBuilt[i], element.firstShapeOfBody && i == first))
                return false;
    }
    return true;
}

bool SpawnGrids::ready(Built& built, bool firstOfBody)
{
    VoxelObject* grid = built.grid;
    if (grid->isEmpty())
        return true;
    const int64_t cells = grid->getVoxelTotal();
    // A hole voxel carves the shapes of its body made before it, and then goes, as the spawn
    // does once all are made. With no shape before it, it only goes: here. Otherwise the grid is
    // readied there, after the carving, as any grid is.
    for (int64_t begin = 0; begin < cells; begin += kCellsPerStep) {
        const int64_t count = cells - begin < kCellsPerStep ? cells - begin : kCellsPerStep;
        if (!spendOnCells(count))
            return false;
        uint8_t* voxels = grid->voxels + begin;
        if (!memchr(voxels, Palette::kHoleIndex, size_t(count)))
            continue;
        if (!firstOfBody)
            return true;
        for (int64_t i = 0; i < count; i++)
            if (voxels[i] == Palette::kHoleIndex)
                voxels[i] = 0;
    }
    // The steps of the spawn, in its order: the pieces, the trim, the collision data.
    GridWalkMeter meter(spendOnCells);
    if (!grid->findDisconnectedPieces(&meter))
        return false;
    built.trimmed = grid->trimToContent(built.trim, &meter);
    if (meter.stopped() || !grid->rebuildRowSpans(&meter) || !grid->rebuildSolidFlagsAndCount(&meter))
        return false;
    const int64_t slice = int64_t(grid->sizeX) * grid->sizeY;
    const int32_t slicesPerStep = int32_t(slice >= kCellsPerStep ? 1 : kCellsPerStep / (slice > 0 ? slice : 1));
    for (int32_t z = 0; z < grid->sizeZ; z += slicesPerStep) {
        const int32_t end = grid->sizeZ - z < slicesPerStep ? grid->sizeZ : z + slicesPerStep;
        if (!spendOnCells(slice * (end - z)))
            return false;
        grid->updateFaceFlags(z, end);
    }
    built.voxelCount = grid->voxelCount;
    built.readied = true;
    return true;
}

bool SpawnGrids::take(const TString& path, const TString& object, float scale, TArray<VoxelObject*>& objects,
                      TArray<TTransform>& placements)
{
    const TString key = keyOf(path, object, scale);
    int32_t first = 0;
    while (first < mBuilt.count() && (mBuilt[first].taken || mBuilt[first].key != key))
        first++;
    if (first == mBuilt.count())
        return false;
    for (int32_t i = first; i < mBuilt.count() && mBuilt[i].element == mBuilt[first].element; i++) {
        mBuilt[i].taken = true;
        objects.push(mBuilt[i].grid);
        placements.push(mBuilt[i].placement);
    }
    return true;
}

void SpawnGrids::moveByTrim(Shape& shape) const
{
    const int32_t* at = shape.grid ? mIndex.findValue(shape.grid) : nullptr;
    if (at && mBuilt[*at].readied && mBuilt[*at].trimmed)
        shape.translateLocal(mBuilt[*at].trim);
}

bool SpawnGrids::unchangedSinceBuilt(const VoxelObject* grid) const
{
    const int32_t* at = grid ? mIndex.findValue(grid) : nullptr;
    if (!at || !mBuilt[*at].readied)
        return false;
    // A carve by a later shape of the body marks the grid's fragments to go and takes voxels.
    return !grid->dropFragments && grid->voxelCount == mBuilt[*at].voxelCount;
}

bool SpawnGrids::giveBack(VoxelObject* grid)
{
    const int32_t* at = grid ? mIndex.findValue(grid) : nullptr;
    if (!at || !mBuilt[*at].taken)
        return false;
    Built& built = mBuilt[*at];
    built.taken = false;
    grid->paletteId = built.paletteId;
    return true;
}
