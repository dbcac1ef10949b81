/*
 * Keeps a 3D box of bytes in one owned heap block and copies, turns, crops, trims and merges such
 * boxes. The sized constructor gets its zeroed block from resize; swapYZ, trim and a growing place
 * fill a second grid and move it into this one, which frees the old block. The scanning, clearing
 * and cropping methods clamp their box to the grid first, so it may reach outside; place grows the
 * grid instead. tightBounds does the scanning behind isBoxEmpty, isEmpty and trim.
 */
#include "world/vox/voxgrid.h"

#include <algorithm>
#include <cstring>

#include "tlib/base/tmem/tmem.h"

// Boxes that do not overlap come out with a maximum below its minimum, which isEmpty reports: x
// ranges 0..3 and 5..9 give 5..3.
VoxBounds VoxBounds::intersect(const VoxBounds& o) const
{
    return {std::max(minX, o.minX), std::max(minY, o.minY), std::max(minZ, o.minZ),
            std::min(maxX, o.maxX), std::min(maxY, o.maxY), std::min(maxZ, o.maxZ)};
}

bool VoxGrid::sizesAllowed(int64_t sx, int64_t sy, int64_t sz)
{
    const int64_t kMaxAxis = int64_t(1) << 20, kMaxTotal = int64_t(1) << 32;
    // The axis cap is tested before multiplying: with each size at most 2^20 the full product is
    // at most 2^60 and cannot overflow int64_t. Zero sizes pass.
    if (sx < 0 || sy < 0 || sz < 0 || sx > kMaxAxis || sy > kMaxAxis || sz > kMaxAxis)
        return false;
    return sx * sy <= kMaxTotal && sx * sy * sz <= kMaxTotal;
}

VoxGrid::VoxGrid(int64_t sx, int64_t sy, int64_t sz)
{
    resize(sx, sy, sz);
}

VoxGrid::VoxGrid(const VoxGrid& other)
{
    *this = other;
}

VoxGrid::VoxGrid(VoxGrid&& other) noexcept
{
    *this = static_cast<VoxGrid&&>(other);
}

VoxGrid& VoxGrid::operator=(const VoxGrid& other)
{
    if (this == &other)
        return *this;
    release();
    // A source without voxels leaves this grid with sizes 0, even if the source had a non-zero
    // size on some axis.
    if (other.hasVoxels()) {
        voxels = static_cast<uint8_t*>(TAllocFunc(uint64_t(other.total())));
        memcpy(voxels, other.voxels, uint64_t(other.total()));
        sizeX = other.sizeX, sizeY = other.sizeY, sizeZ = other.sizeZ;
    }
    return *this;
}

VoxGrid& VoxGrid::operator=(VoxGrid&& other) noexcept
{
    if (this == &other)
        return *this;
    release();
    voxels = other.voxels;
    sizeX = other.sizeX, sizeY = other.sizeY, sizeZ = other.sizeZ;
    // Without this both grids would own the block and their destructors would free it twice.
    other.voxels = nullptr;
    other.sizeX = other.sizeY = other.sizeZ = 0;
    return *this;
}

VoxGrid::~VoxGrid()
{
    release();
}

void VoxGrid::release()
{
    TFreeFunc(voxels);
    voxels = nullptr;
    sizeX = sizeY = sizeZ = 0;
}

VoxBounds VoxGrid::whole() const
{
    // The axis cap in sizesAllowed keeps these casts exact. A size of 0 gives a maximum of -1, so
    // the box is empty.
    return {0, 0, 0, int32_t(sizeX - 1), int32_t(sizeY - 1), int32_t(sizeZ - 1)};
}

VoxBounds VoxGrid::clamp(const VoxBounds& box) const
{
    return box.intersect(whole());
}

VoxGrid VoxGrid::copySwapped(int32_t sx, int32_t sy, int32_t sz, const uint8_t* src, bool swap)
{
    if (!swap) {
        VoxGrid grid(sx, sy, sz);
        if (grid.hasVoxels())
            memcpy(grid.voxels, src, uint64_t(grid.total()));
        return grid;
    }
    VoxGrid grid(sx, sz, sy);
    if (!grid.hasVoxels())
        return grid;
    // With sizes 2, 3, 4 the grid is 2 x 4 x 3, and object voxel (1, 2, 0), read from src[5],
    // lands at (1, 3, 2), index 1 + 2 * (3 + 4 * 2) = 23.
    for (int64_t z = 0; z < sz; z++)
        for (int64_t y = 0; y < sy; y++)
            for (int64_t x = 0; x < sx; x++)
                grid.voxels[grid.indexOf(x, sz - 1 - z, y)] = src[x + sx * (y + sy * z)];
    return grid;
}

void VoxGrid::swapYZ()
{
    if (!hasVoxels())
        return;
    VoxGrid turned(sizeX, sizeZ, sizeY);
    for (int64_t z = 0; z < sizeZ; z++)
        for (int64_t y = 0; y < sizeY; y++)
            for (int64_t x = 0; x < sizeX; x++)
                turned.voxels[turned.indexOf(x, z, sizeY - 1 - y)] = at(x, y, z);
    *this = static_cast<VoxGrid&&>(turned);
}

bool VoxGrid::resize(int64_t sx, int64_t sy, int64_t sz)
{
    if (!sizesAllowed(sx, sy, sz)) {
        release();
        return false;
    }
    if (!voxels || sx != sizeX || sy != sizeY || sz != sizeZ) {
        release();
        // With a zero size there is no block, yet the sizes are still stored below, so one
        // non-zero size does not mean that voxels exist.
        if (sx * sy * sz > 0)
            voxels = static_cast<uint8_t*>(TAllocFunc(uint64_t(sx * sy * sz)));
        sizeX = sx, sizeY = sy, sizeZ = sz;
    }
    if (voxels)
        memset(voxels, 0, uint64_t(total()));
    return true;
}

VoxBounds VoxGrid::tightBounds(const VoxBounds& box) const
{
    const VoxBounds b = clamp(box);
    // The answer when nothing is found: minX past maxX makes isEmpty true whatever the other axes
    // hold.
    VoxBounds result{b.maxX + 1, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ};
    if (b.isEmpty() || !voxels)
        return result;
    const int64_t width = b.extentX();
    int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (int32_t z = b.minZ; z <= b.maxZ; z++)
        for (int32_t y = b.minY; y <= b.maxY; y++) {
            const uint8_t* row = voxels + indexOf(b.minX, y, z);
            // An all-zero row costs one comparison against itself shifted by a byte.
            if (row[0] == 0 && (width == 1 || memcmp(row, row + 1, uint64_t(width - 1)) == 0))
                continue;
            // The row holds a non-zero byte here, so both scans stop inside it without a range
            // check: 0 0 5 0 7 0 gives first 2 and last 4.
            int32_t first = 0, last = int32_t(width - 1);
            while (row[first] == 0)
                first++;
            while (row[last] == 0)
                last--;
            lo[0] = std::min(lo[0], b.minX + first), hi[0] = std::max(hi[0], b.minX + last);
            lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
            lo[2] = std::min(lo[2], z), hi[2] = std::max(hi[2], z);
        }
    // Still at the starting extremes: no row held a voxel.
    if (lo[0] > hi[0])
        return result;
    return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

bool VoxGrid::isBoxEmpty(const VoxBounds& box) const
{
    return tightBounds(box).isEmpty();
}

bool VoxGrid::isEmpty() const
{
    return !hasVoxels() || isBoxEmpty(whole());
}

void VoxGrid::clearBox(const VoxBounds& box)
{
    const VoxBounds b = clamp(box);
    if (b.isEmpty() || !voxels)
        return;
    for (int32_t z = b.minZ; z <= b.maxZ; z++)
        for (int32_t y = b.minY; y <= b.maxY; y++)
            memset(voxels + indexOf(b.minX, y, z), 0, uint64_t(b.extentX()));
}

VoxGrid VoxGrid::crop(const VoxBounds& box) const
{
    const VoxBounds b = clamp(box);
    if (b.isEmpty() || !voxels)
        return VoxGrid();
    // Sized from the clamped box, so the part can be smaller than the box asked for; its voxel (0,
    // 0, 0) is the clamped minimum.
    VoxGrid part(b.extentX(), b.extentY(), b.extentZ());
    for (int32_t z = b.minZ; z <= b.maxZ; z++)
        for (int32_t y = b.minY; y <= b.maxY; y++)
            memcpy(part.voxels + part.indexOf(0, y - b.minY, z - b.minZ), voxels + indexOf(b.minX, y, z),
                   uint64_t(b.extentX()));
    return part;
}

VoxBounds VoxGrid::trim()
{
    const VoxBounds all = whole();
    const VoxBounds b = tightBounds(all);
    if (b.minX == all.minX && b.minY == all.minY && b.minZ == all.minZ && b.maxX == all.maxX &&
        b.maxY == all.maxY && b.maxZ == all.maxZ)
        return b;
    *this = crop(b);
    // The box is in the coordinates from before the crop, so its minimum tells how far the voxels
    // moved: content at x 3..5 of 10 leaves sizeX 3 and returns minX 3.
    return b;
}

bool VoxGrid::place(const VoxGrid& source, const VoxBounds& box)
{
    if (!source.hasVoxels())
        return true;
    // lo and hi span both the grid and the box. With sizeX 10 and a box from x -2 to 4, lo is -2
    // and the new size 12: old voxel x 0 moves to 2 and the source starts at 0. Coordinates held
    // from before such a growth are then off by -lo.
    const int64_t lo[3] = {std::min<int64_t>(box.minX, 0), std::min<int64_t>(box.minY, 0),
                           std::min<int64_t>(box.minZ, 0)};
    const int64_t hi[3] = {std::max<int64_t>(box.maxX, sizeX - 1), std::max<int64_t>(box.maxY, sizeY - 1),
                           std::max<int64_t>(box.maxZ, sizeZ - 1)};
    if (lo[0] < 0 || lo[1] < 0 || lo[2] < 0 || hi[0] > sizeX - 1 || hi[1] > sizeY - 1 || hi[2] > sizeZ - 1) {
        const int64_t n[3] = {hi[0] - lo[0] + 1, hi[1] - lo[1] + 1, hi[2] - lo[2] + 1};
        if (!sizesAllowed(n[0], n[1], n[2]))
            return false;
        VoxGrid grown(n[0], n[1], n[2]);
        for (int64_t z = 0; hasVoxels() && z < sizeZ; z++)
            for (int64_t y = 0; y < sizeY; y++)
                memcpy(grown.voxels + grown.indexOf(-lo[0], y - lo[1], z - lo[2]), voxels + indexOf(0, y, z),
                       uint64_t(sizeX));
        *this = static_cast<VoxGrid&&>(grown);
    }
    // After the growth the box's negative minimums count as 0.
    const int64_t at[3] = {box.minX - lo[0], box.minY - lo[1], box.minZ - lo[2]};
    // Growth follows the box, not the source's sizes: source voxels past the grid's end are cut
    // off, while those past the box's maximum are still written where the grid has room.
    for (int64_t z = 0; z < source.sizeZ && at[2] + z < sizeZ; z++)
        for (int64_t y = 0; y < source.sizeY && at[1] + y < sizeY; y++) {
            const uint8_t* from = source.voxels + source.indexOf(0, y, z);
            uint8_t* to = voxels + indexOf(at[0], at[1] + y, at[2] + z);
            const int64_t width = std::min(source.sizeX, sizeX - at[0]);
            // Zeros are skipped so that empty source voxels leave what the grid already holds.
            for (int64_t x = 0; x < width; x++)
                if (from[x] != 0)
                    to[x] = from[x];
        }
    return true;
}
