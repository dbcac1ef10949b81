// Feeds arbitrary bytes to the .vox reader (and, as a second reading, to the voxel grid's save
// record), then builds grids from whatever was placed. Nothing may crash, read or write out of
// range, or allocate by an unchecked size.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tlib/base/tbinary.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tstream.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PaletteManager* palettes = [] {
        PaletteManager* m = new PaletteManager(nullptr);
        setPaletteManager(m);
        return m;
    }();
    (void)palettes;

    VoxFile file;
    {
        // Charged as the game charges a mod's file: the reading spends an allowance and stops
        // with it.
        TChargeTo charge(TCostAccount::of("fuzz"));
        file.loadFromMemory(data, size, 1.0f, "fuzz");
    }
    // What the reader admits stays within the bounds it states before the work: the cells of
    // the grids its placed models make, the records its models hold, the cells it inflated.
    int64_t cells = 0, records = 0;
    for (int32_t i = 0; i < file.getModelCount(); i++) {
        const VoxModel* m = file.getModel(i, nullptr);
        cells += int64_t(m->sizeX) * m->sizeY * m->sizeZ;
    }
    for (const VoxModel* m : file.models)
        records += m->voxels.count();
    if (cells > VoxFile::kMaxPlacedGridCells || records > VoxFile::kMaxFileVoxels ||
        file.gridCellsInflated > VoxFile::kMaxFileGridCells)
        __builtin_trap();
    // The grids built from one input hold at most 4,096 voxels per input byte in all. A model
    // declares 256^3 voxels in 12 bytes, and building such boxes is clearing memory at the
    // machine's speed (the caches skip empty rows): time the fuzzer should spend on the reader.
    int64_t budget = int64_t(size) * 4096;
    for (int32_t i = 0; i < file.getModelCount() && i < 8; i++) {
        TTransform placement;
        const VoxModel* m = file.getModel(i, &placement);
        const int64_t volume = int64_t(m->sizeX) * m->sizeY * m->sizeZ;
        if (volume > budget)
            continue;
        budget -= volume;
        VoxelObject grid;
        grid.init();
        if (grid.setSize(m->sizeX, m->sizeY, m->sizeZ)) {
            for (const VoxVoxel& v : m->voxels)
                if (v.x < m->sizeX && v.y < m->sizeY && v.z < m->sizeZ)
                    grid.voxels[grid.indexOf(v.x, v.y, v.z)] = v.index;
            grid.rebuildCaches();
        }
        grid.release();
    }
    TArray<TString> names;
    listVoxObjectNamesFromMemory(data, size, names);

    TMemoryStream record;
    record.writeBytes(data, size);
    BinReader reader(record);
    VoxelObject grid;
    grid.init();
    if (grid.read(reader))
        grid.rebuildCaches();
    grid.release();
    return 0;
}
