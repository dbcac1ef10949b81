// Whether a grid's filled voxels form more than one face-connected piece, and the erasing of
// small fragments. Labelling runs on a scratch copy framed by one layer of empty voxels on every
// side, so neighbour tests need no bounds checks, and fills whole row runs at a time.
#include <cstring>

#include "tlib/base/tarray.h"
#include "tlib/base/tmem/tmem.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelobject_walk_meter.h"

namespace {

// Runs of the piece being filled are found from a seed voxel; the seeds wait on this stack as
// indices into the framed scratch grid (64-bit, so no grid size can wrap them).
using SeedStack = TInlineArray<int64_t, 256>;

// Pushes the start of every run of filled bytes in row[from..to] (inclusive).
inline void pushRuns(const uint8_t* scratch, int64_t from, int64_t to, SeedStack& seeds)
{
    int64_t i = from;
    while (i <= to) {
        // Empty stretches go eight bytes at a time.
        while (i + 8 <= to + 1) {
            uint64_t w;
            memcpy(&w, scratch + i, 8);
            if (w)
                break;
            i += 8;
        }
        while (i <= to && scratch[i] == 0)
            i++;
        if (i > to)
            return;
        seeds.push(i);
        while (i <= to && scratch[i] != 0)
            i++;
    }
}

} // namespace

bool VoxelObject::findDisconnectedPieces(GridWalkMeter* meter)
{
    disconnected = 0;
    if (isEmpty())
        return true;

    // The framed copy: one empty layer on every side. Made a row at a time, with the count of
    // filled voxels the fragment threshold needs, so that a meter can stop it between rows.
    const int64_t px = int64_t(sizeX) + 2, py = int64_t(sizeY) + 2, pz = int64_t(sizeZ) + 2;
    const int64_t slice = px * py;
    uint8_t* scratch = static_cast<uint8_t*>(TAllocFunc(uint64_t(slice * pz)));
    memset(scratch, 0, size_t(slice));
    memset(scratch + (pz - 1) * slice, 0, size_t(slice));
    int64_t n = 0;
    for (int32_t z = 0; z < sizeZ; z++) {
        uint8_t* layer = scratch + (z + 1) * slice;
        memset(layer, 0, size_t(px));
        memset(layer + (py - 1) * px, 0, size_t(px));
        for (int32_t y = 0; y < sizeY; y++) {
            uint8_t* row = layer + (y + 1) * px;
            const uint8_t* from = voxels + indexOf(0, y, z);
            row[0] = row[px - 1] = 0;
            memcpy(row + 1, from, size_t(sizeX));
            n += countNonEmpty(from, sizeX);
            if (!walkedOn(meter, sizeX)) {
                TFreeFunc(scratch);
                return false;
            }
        }
    }
    const int32_t threshold = dropFragments ? int32_t(n / 8 < 16 ? n / 8 : 16) : 0;

    SeedStack seeds;
    int64_t fragment[16];
    int32_t kept = 0;
    for (int64_t z = 1; z <= sizeZ; z++) {
        for (int64_t y = 1; y <= sizeY; y++) {
            const int64_t rowStart = z * slice + y * px + 1;
            const int64_t rowEnd = rowStart + sizeX - 1;
            if (!walkedOn(meter, sizeX)) {
                TFreeFunc(scratch);
                return false;
            }
            for (int64_t start = rowStart; start <= rowEnd;) {
                // The next filled voxel of this row: the seed of a new piece.
                while (start + 8 <= rowEnd + 1) {
                    uint64_t w;
                    memcpy(&w, scratch + start, 8);
                    if (w)
                        break;
                    start += 8;
                }
                while (start <= rowEnd && scratch[start] == 0)
                    start++;
                if (start > rowEnd)
                    break;

                int64_t count = 0;
                seeds.push(start);
                while (!seeds.isEmpty()) {
                    const int64_t seed = seeds.last();
                    seeds.pop();
                    if (scratch[seed] == 0)
                        continue; // filled from another seed meanwhile
                    int64_t lo = seed, hi = seed;
                    while (scratch[lo - 1])
                        lo--;
                    while (scratch[hi + 1])
                        hi++;
                    memset(scratch + lo, 0, size_t(hi - lo + 1));
                    // A piece may fill most of the grid: its fill is metered a run at a time.
                    if (!walkedOn(meter, hi - lo + 1)) {
                        TFreeFunc(scratch);
                        return false;
                    }
                    for (int64_t i = lo; i <= hi && count + (i - lo) < threshold; i++)
                        fragment[count + (i - lo)] = i;
                    count += hi - lo + 1;
                    pushRuns(scratch, lo - slice, hi - slice, seeds);
                    pushRuns(scratch, lo + slice, hi + slice, seeds);
                    pushRuns(scratch, lo - px, hi - px, seeds);
                    pushRuns(scratch, lo + px, hi + px, seeds);
                }
                if (count >= threshold) {
                    kept++;
                } else {
                    // Every voxel of a fragment is in the list (count < threshold ≤ 16).
                    for (int64_t k = 0; k < count; k++) {
                        const int64_t i = fragment[k];
                        const int64_t fx = i % px - 1, fy = i / px % py - 1, fz = i / slice - 1;
                        voxels[indexOf(int32_t(fx), int32_t(fy), int32_t(fz))] = 0;
                    }
                }
            }
        }
    }
    TFreeFunc(scratch);
    disconnected = kept > 1 ? 1 : 0;
    return !meter || meter->spendPending();
}
