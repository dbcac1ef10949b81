// Reads a Body record and then a Shape record with its voxel grid from arbitrary bytes, at the
// save version that the first byte picks ("1.5.2" to "1.5.6"), as a binary level, a
// quicksave or a mod's level would bring them. A short, truncated or hostile record must end in
// a failed load, never in a crash or an allocation sized by an unchecked field. A small grid
// that loads is then put through its caches, queries, edits, connectivity and mass.
#include <cstddef>
#include <cstdint>

#include "tlib/base/tbinary.h"
#include "tlib/base/tmat.h"
#include "tlib/base/tstream.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"

namespace {

void exercise(VoxelObject& grid)
{
    grid.rebuildCaches();
    float mass;
    TVec3 centre;
    TMat3 inertia;
    grid.computeMassProperties(TTransform(), 500.0f, mass, centre, inertia);
    const TAabb box = grid.getLocalBounds();
    float distance;
    TVec3 point, normal;
    Int3 voxel;
    grid.raycast(box.min - TVec3(1, 1, 1), normalize(TVec3(1, 0.7f, 0.3f)), 100.0f, &distance, &normal, false,
                 nullptr, &voxel, true);
    grid.getClosestPoint(box.center(), 10.0f, &distance, &point, &normal, false, nullptr, &voxel);
    grid.sphereCast(0.2f, box.min - TVec3(0.5f, 0, 0), TVec3(1, 0, 0), 10.0f, &distance, &point, &normal, false,
                    nullptr, &voxel);
    grid.countVoxelsInSphere(box.center(), 0.5f);
    grid.dropFragments = 1;
    grid.findDisconnectedPieces();
    TVec3 offset;
    grid.trimToContent(offset);
    if (!grid.isEmpty())
        grid.setVoxel(-1, grid.sizeY, 0, 1, &offset, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    TMemoryStream in;
    in.write(data + 1, size - 1);
    BinReader reader(in);
    const int patch[5] = {2, 3, 4, 5, 6};
    reader.version = TVersion(1, 5, patch[data[0] % 5]);

    Body body(nullptr);
    if (!body.load(reader))
        return 0;
    Shape shape(nullptr);
    if (!shape.load(reader) || !shape.grid)
        return 0;
    if (shape.grid->getVoxelTotal() <= 32768)
        exercise(*shape.grid);
    return 0;
}
