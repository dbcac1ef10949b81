// Changing a voxel grid's extent and rewriting its voxels wholesale: resizing, writing one
// voxel with growth, replacing an index, and trimming the grid to the box of its content.
#include <cstring>

#include "tlib/base/tlog.h"
#include "tlib/base/tmem/tmem.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelobject_walk_meter.h"

namespace {

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Copies one row. Rows of a few hundred voxels are the common case, where a call to memcpy per
// row costs as much as the copy: such rows go in 32-byte moves the compiler keeps inline.
inline void copyRow(uint8_t* dst, const uint8_t* src, int64_t n)
{
    if (n > 512) {
        memcpy(dst, src, size_t(n));
        return;
    }
    int64_t i = 0;
    for (; i + 32 <= n; i += 32)
        memcpy(dst + i, src + i, 32);
    if (i + 16 <= n) {
        memcpy(dst + i, src + i, 16);
        i += 16;
    }
    for (; i < n; i++)
        dst[i] = src[i];
}

// Zeroes a few bytes (the new border of a grown row) without a call.
inline void zeroBytes(uint8_t* dst, int64_t n)
{
    if (n > 32) {
        memset(dst, 0, size_t(n));
        return;
    }
    for (int64_t i = 0; i < n; i++)
        dst[i] = 0;
}

// Copies the part of `src` (sizes sx, sy, sz) inside the box [x0, x0 + nx) × … into a new block
// of nx·ny·nz voxels, writing every destination byte exactly once: zero where the source has no
// voxel. One pass over the destination, as fast as a copy. With a meter, a slice at a time:
// null (nothing kept) when it stopped the copy.
uint8_t* copyBox(const uint8_t* src, int32_t sx, int32_t sy, int32_t sz, int32_t x0, int32_t y0, int32_t z0,
                 int32_t nx, int32_t ny, int32_t nz, GridWalkMeter* meter = nullptr)
{
    const int64_t rowBytes = nx;
    const int64_t sliceBytes = int64_t(nx) * ny;
    uint8_t* dst = static_cast<uint8_t*>(TAllocFunc(uint64_t(sliceBytes) * uint64_t(nz)));
    // Source columns and rows that land in the destination.
    const int32_t cx0 = x0 > 0 ? x0 : 0, cx1 = x0 + nx < sx ? x0 + nx : sx; // [cx0, cx1)
    const int32_t cy0 = y0 > 0 ? y0 : 0, cy1 = y0 + ny < sy ? y0 + ny : sy;
    const int32_t cz0 = z0 > 0 ? z0 : 0, cz1 = z0 + nz < sz ? z0 + nz : sz;
    const bool anyX = cx1 > cx0, anyY = cy1 > cy0;
    for (int32_t dz = 0; dz < nz; dz++) {
        if (!walkedOn(meter, sliceBytes)) {
            TFreeFunc(dst);
            return nullptr;
        }
        uint8_t* slice = dst + dz * sliceBytes;
        const int32_t z = z0 + dz;
        if (z < cz0 || z >= cz1 || !anyX || !anyY) {
            memset(slice, 0, size_t(sliceBytes));
            continue;
        }
        const uint8_t* srcSlice = src + int64_t(z) * sx * sy;
        // A destination slice as wide and as high as the source slice is one copy.
        if (x0 == 0 && nx == sx && y0 == 0 && ny == sy) {
            memcpy(slice, srcSlice, size_t(sliceBytes));
            continue;
        }
        const int32_t before = cy0 - y0, after = y0 + ny - cy1;
        memset(slice, 0, size_t(int64_t(before) * rowBytes));
        memset(slice + int64_t(cy1 - y0) * rowBytes, 0, size_t(int64_t(after) * rowBytes));
        const int32_t left = cx0 - x0, right = x0 + nx - cx1, width = cx1 - cx0;
        for (int32_t y = cy0; y < cy1; y++) {
            uint8_t* row = slice + int64_t(y - y0) * rowBytes;
            // Short rows jump through the source: ask for the rows a few steps ahead early.
            if (y + 8 < cy1) {
                const uint8_t* ahead = srcSlice + int64_t(y + 8) * sx + cx0;
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 64);
            }
            zeroBytes(row, left);
            copyRow(row + left, srcSlice + int64_t(y) * sx + cx0, width);
            zeroBytes(row + left + width, right);
        }
    }
    return dst;
}

// The slice or row holds a filled voxel.
inline bool sliceFilled(const VoxelObject& g, int32_t z)
{
    return !isAllZero(g.voxels + int64_t(z) * g.sizeX * g.sizeY, int64_t(g.sizeX) * g.sizeY);
}

inline bool rowFilled(const VoxelObject& g, int32_t y, int32_t z)
{
    return !isAllZero(g.voxels + g.indexOf(0, y, z), g.sizeX);
}

} // namespace

TVec3 VoxelObject::resize(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, bool rebuild)
{
    const int64_t nx = int64_t(x1) - x0 + 1, ny = int64_t(y1) - y0 + 1, nz = int64_t(z1) - z0 + 1;
    if (nx <= 0 || ny <= 0 || nz <= 0) {
        TLog::printf(LOG_ERROR, "VoxelObject::resize: box (%d %d %d)-(%d %d %d) of a %d x %d x %d grid refused", x0,
                     y0, z0, x1, y1, z1, sizeX, sizeY, sizeZ);
        return TVec3();
    }
    if (!isSizeAllowed(nx, ny, nz, "VoxelObject::resize"))
        return TVec3();
    uint8_t* fresh = copyBox(voxels, sizeX, sizeY, sizeZ, x0, y0, z0, int32_t(nx), int32_t(ny), int32_t(nz));
    TFreeFunc(voxels);
    voxels = fresh;
    sizeX = int32_t(nx);
    sizeY = int32_t(ny);
    sizeZ = int32_t(nz);
    if (rebuild) {
        rebuildCaches();
        markTextureDirty();
    }
    return TVec3(float(x0), float(y0), float(z0)) * voxelSize;
}

bool VoxelObject::setVoxel(int32_t x, int32_t y, int32_t z, uint8_t value, TVec3* offset, bool rebuild)
{
    bool grew = false;
    if (x < 0 || y < 0 || z < 0 || x >= sizeX || y >= sizeY || z >= sizeZ) {
        const int64_t before = getVoxelTotal();
        TVec3 moved = resize(x < 0 ? x : 0, y < 0 ? y : 0, z < 0 ? z : 0, x > sizeX - 1 ? x : sizeX - 1,
                             y > sizeY - 1 ? y : sizeY - 1, z > sizeZ - 1 ? z : sizeZ - 1, false);
        // Growing always adds voxels; an unchanged count means the resize was refused, and the
        // voxel has no place to go.
        if (getVoxelTotal() == before)
            return false;
        if (offset)
            *offset = moved;
        x = x < 0 ? 0 : x;
        y = y < 0 ? 0 : y;
        z = z < 0 ? 0 : z;
        grew = true;
    }
    voxels[indexOf(x, y, z)] = value;
    if (rebuild) {
        rebuildCaches();
        markTextureDirty();
    }
    return grew;
}

void VoxelObject::replaceIndex(uint8_t from, uint8_t to, bool markDirty)
{
    const int64_t n = isEmpty() ? 0 : getVoxelTotal();
    uint8_t* v = voxels;
    // Branch-free, so the compiler turns it into vector compares and blends.
    for (int64_t i = 0; i < n; i++)
        v[i] = v[i] == from ? to : v[i];
    if (markDirty)
        markTextureDirty();
}

VoxelBox VoxelObject::getContentBounds() const
{
    VoxelBox box;
    getContentBounds(box, nullptr);
    return box;
}

bool VoxelObject::getContentBounds(VoxelBox& box, GridWalkMeter* meter) const
{
    const int64_t sliceCells = int64_t(sizeX) * sizeY;
    int32_t minZ = 0;
    while (minZ < sizeZ && !sliceFilled(*this, minZ)) {
        if (!walkedOn(meter, sliceCells))
            return false;
        minZ++;
    }
    if (minZ == sizeZ)
        minZ = 0;
    int32_t maxZ = minZ;
    for (int32_t z = sizeZ - 1; z > minZ; z--) {
        if (!walkedOn(meter, sliceCells))
            return false;
        if (sliceFilled(*this, z)) {
            maxZ = z;
            break;
        }
    }
    int32_t minY = sizeY, maxY = 0;
    for (int32_t z = minZ; z <= maxZ; z++) {
        // At most the slice's rows, charged as a whole slice.
        if (!walkedOn(meter, sliceCells))
            return false;
        for (int32_t y = 0; y < minY; y++) {
            if (rowFilled(*this, y, z)) {
                minY = y;
                break;
            }
        }
        for (int32_t y = sizeY - 1; y > maxY; y--) {
            if (rowFilled(*this, y, z)) {
                maxY = y;
                break;
            }
        }
    }
    int32_t minX = sizeX, maxX = 0;
    for (int32_t z = minZ; z <= maxZ; z++) {
        for (int32_t y = minY; y <= maxY; y++) {
            if (!walkedOn(meter, sizeX))
                return false;
            const uint8_t* row = voxels + indexOf(0, y, z);
            for (int32_t x = 0; x < minX; x++) {
                if (row[x]) {
                    minX = x;
                    break;
                }
            }
            for (int32_t x = sizeX - 1; x > maxX; x--) {
                if (row[x]) {
                    maxX = x;
                    break;
                }
            }
        }
    }
    box.min = Int3(minX, minY, minZ);
    box.max = Int3(maxX, maxY, maxZ);
    return true;
}

VoxelBox VoxelObject::getContentBoundsAfterChange(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1,
                                                  int32_t z1) const
{
    int32_t minZ = 0, maxZ = sizeZ - 1;
    if (z0 == 0) {
        minZ = z1 + 1;
        for (int32_t z = 0; z <= z1 && z < sizeZ; z++) {
            if (sliceFilled(*this, z)) {
                minZ = z;
                break;
            }
        }
    }
    if (z1 == sizeZ - 1 && minZ < sizeZ) {
        maxZ = z0 - 1 > minZ ? z0 - 1 : minZ;
        for (int32_t z = sizeZ - 1; z > minZ; z--) {
            if (sliceFilled(*this, z)) {
                maxZ = z;
                break;
            }
        }
    }

    int32_t minY = 0, maxY = sizeY - 1;
    int32_t minX = 0, maxX = sizeX - 1;
    if (minZ <= maxZ && (y0 == 0 || y1 == sizeY - 1)) {
        if (y0 == 0)
            minY = y1 + 1;
        if (y1 == sizeY - 1)
            maxY = y0 - 1;
        for (int32_t z = minZ; z <= maxZ && !(minY == 0 && maxY == sizeY - 1); z++) {
            if (y0 == 0) {
                for (int32_t y = 0; y < minY && y < sizeY; y++) {
                    if (rowFilled(*this, y, z)) {
                        minY = y;
                        break;
                    }
                }
            }
            if (y1 == sizeY - 1) {
                for (int32_t y = sizeY - 1; y > maxY && y >= 0; y--) {
                    if (rowFilled(*this, y, z)) {
                        maxY = y;
                        break;
                    }
                }
            }
        }
    }
    if (minZ <= maxZ && minY <= maxY && (x0 == 0 || x1 == sizeX - 1)) {
        if (x0 == 0)
            minX = x1 + 1;
        if (x1 == sizeX - 1)
            maxX = x0 - 1;
        for (int32_t z = minZ; z <= maxZ && !(minX == 0 && maxX == sizeX - 1); z++) {
            for (int32_t y = minY; y <= maxY; y++) {
                const uint8_t* row = voxels + indexOf(0, y, z);
                if (x0 == 0) {
                    for (int32_t x = 0; x < minX && x < sizeX; x++) {
                        if (row[x]) {
                            minX = x;
                            break;
                        }
                    }
                }
                if (x1 == sizeX - 1) {
                    for (int32_t x = sizeX - 1; x > maxX && x >= 0; x--) {
                        if (row[x]) {
                            maxX = x;
                            break;
                        }
                    }
                }
            }
        }
    }
    VoxelBox box;
    box.min = Int3(minX, minY, minZ);
    box.max = Int3(maxX, maxY, maxZ);
    return box;
}

void cropGridToBox(VoxelObject& grid, const VoxelBox& box)
{
    grid.cropToBox(box);
}

bool VoxelObject::cropToBox(const VoxelBox& box, GridWalkMeter* meter)
{
    // Only the part of the box inside the grid can be kept.
    int32_t lo[3], hi[3];
    const int32_t size[3] = {sizeX, sizeY, sizeZ};
    bool empty = isEmpty();
    for (int a = 0; a < 3 && !empty; a++) {
        lo[a] = clampi(box.min[a], 0, size[a]);
        hi[a] = clampi(box.max[a], -1, size[a] - 1);
        empty = hi[a] < lo[a];
    }
    if (empty) {
        TFreeFunc(voxels);
        voxels = nullptr;
        sizeX = sizeY = sizeZ = 0;
        return true;
    }
    const int32_t nx = hi[0] - lo[0] + 1, ny = hi[1] - lo[1] + 1, nz = hi[2] - lo[2] + 1;
    if (nx == sizeX && ny == sizeY && nz == sizeZ)
        return true;
    uint8_t* fresh = copyBox(voxels, sizeX, sizeY, sizeZ, lo[0], lo[1], lo[2], nx, ny, nz, meter);
    if (!fresh)
        return false;
    TFreeFunc(voxels);
    voxels = fresh;
    sizeX = nx;
    sizeY = ny;
    sizeZ = nz;
    return true;
}

void VoxelObject::cropCollisionFlags(const VoxelBox& box, int32_t oldSizeX, int32_t oldSizeY)
{
    if (isEmpty() || !collisionFlags) {
        TFreeFunc(collisionFlags);
        collisionFlags = nullptr;
        voxelCount = 0;
        return;
    }
    const int32_t x0 = box.min.x > 0 ? box.min.x : 0;
    const int32_t y0 = box.min.y > 0 ? box.min.y : 0;
    const int32_t z0 = box.min.z > 0 ? box.min.z : 0;
    // The old layer count does not matter: the new sizes say how many slices to take.
    const int64_t oldSlice = int64_t(oldSizeX) * oldSizeY;
    const int64_t newSlice = int64_t(sizeX) * sizeY;
    uint8_t* fresh = static_cast<uint8_t*>(TAllocFunc(uint64_t(newSlice) * uint64_t(sizeZ)));
    const uint8_t* old = collisionFlags;
    if (sizeX == oldSizeX && x0 == 0) {
        if (sizeY == oldSizeY && y0 == 0) {
            memcpy(fresh, old + z0 * oldSlice, size_t(newSlice * sizeZ));
        } else {
            for (int32_t z = 0; z < sizeZ; z++)
                memcpy(fresh + z * newSlice, old + (z0 + z) * oldSlice + int64_t(y0) * oldSizeX, size_t(newSlice));
        }
    } else {
        for (int32_t z = 0; z < sizeZ; z++)
            for (int32_t y = 0; y < sizeY; y++)
                copyRow(fresh + z * newSlice + int64_t(y) * sizeX,
                        old + (z0 + z) * oldSlice + int64_t(y0 + y) * oldSizeX + x0, sizeX);
    }
    TFreeFunc(collisionFlags);
    collisionFlags = fresh;
}

bool VoxelObject::trimAfterChange(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1,
                                  VoxelBox& box)
{
    if (isEmpty())
        return false;
    // A change that touches no face cannot shrink a tight grid.
    if (x0 >= 1 && y0 >= 1 && z0 >= 1 && x1 < sizeX - 1 && y1 < sizeY - 1 && z1 < sizeZ - 1)
        return false;
    box = getContentBoundsAfterChange(x0, y0, z0, x1, y1, z1);
    if (box.min == Int3(0, 0, 0) && box.max == Int3(sizeX - 1, sizeY - 1, sizeZ - 1))
        return false;
    cropToBox(box);
    return true;
}

bool VoxelObject::trimToContent(TVec3& offset, GridWalkMeter* meter)
{
    if (isEmpty())
        return false;
    VoxelBox box;
    if (!getContentBounds(box, meter))
        return false;
    if (box.min == Int3(0, 0, 0) && box.max == Int3(sizeX - 1, sizeY - 1, sizeZ - 1))
        return false;
    if (!cropToBox(box, meter))
        return false;
    offset = box.isValid() ? box.min.toVec3() * voxelSize : TVec3();
    return true;
}
