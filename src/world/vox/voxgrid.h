// Dense grids of palette indices and integer boxes: the working form of models while a chunk
// tree is built from a voxel object or a file's scene is gathered into one object.
//
//   VoxGrid grid = VoxGrid::copySwapped(sx, sy, sz, voxels, true);   // the object's y becomes z
//   VoxBounds used = grid.tightBounds(grid.whole());
//
// Voxel (x, y, z) lives at x + sizeX·(y + sizeY·z); 0 is empty. Plain values, one thread at a time.
#pragma once

#include <cstdint>

// An inclusive integer box; empty when a maximum lies below its minimum.
struct VoxBounds {
    int32_t minX = 0, minY = 0, minZ = 0;
    int32_t maxX = -1, maxY = -1, maxZ = -1;

    bool isEmpty() const { return maxX < minX || maxY < minY || maxZ < minZ; }
    int32_t extentX() const { return maxX - minX + 1; }
    int32_t extentY() const { return maxY - minY + 1; }
    int32_t extentZ() const { return maxZ - minZ + 1; }
    VoxBounds intersect(const VoxBounds& other) const;
};

struct VoxGrid {
    uint8_t* voxels = nullptr; // owned
    int64_t sizeX = 0, sizeY = 0, sizeZ = 0;

    VoxGrid() = default;
    // Zeroed.
    VoxGrid(int64_t sx, int64_t sy, int64_t sz);
    VoxGrid(const VoxGrid& other);
    VoxGrid(VoxGrid&& other) noexcept;
    VoxGrid& operator=(const VoxGrid& other);
    VoxGrid& operator=(VoxGrid&& other) noexcept;
    ~VoxGrid();

    // Refuses sizes whose grid would not fit memory sensibly (more than 2^32 voxels).
    static bool sizesAllowed(int64_t sx, int64_t sy, int64_t sz);

    int64_t total() const { return sizeX * sizeY * sizeZ; }
    int64_t indexOf(int64_t x, int64_t y, int64_t z) const { return x + sizeX * (y + sizeY * z); }
    uint8_t at(int64_t x, int64_t y, int64_t z) const { return voxels[indexOf(x, y, z)]; }
    bool hasVoxels() const { return voxels != nullptr && total() > 0; }
    // 0 .. size - 1 on each axis.
    VoxBounds whole() const;

    // A copy of an object's voxels; with swap the sizes become (sx, sz, sy) and object voxel
    // (x, y, z) lands at (x, sz - 1 - z, y): the object's y axis becomes the file's z axis.
    static VoxGrid copySwapped(int32_t sx, int32_t sy, int32_t sz, const uint8_t* objectVoxels, bool swap);
    // The inverse of the swap above: sizes (sizeX, sizeZ, sizeY), (x, y, z) to (x, z, sizeY - 1 - y).
    void swapYZ();
    // Takes the sizes (reallocating only when they differ or there are no voxels) and zeroes
    // every voxel. False, leaving the grid empty, for sizes that are not allowed.
    bool resize(int64_t sx, int64_t sy, int64_t sz);

    // The smallest box inside `box` (clamped to the grid) holding every non-zero voxel of it;
    // without any, the clamped box with minX set to maxX + 1.
    VoxBounds tightBounds(const VoxBounds& box) const;
    bool isBoxEmpty(const VoxBounds& box) const;
    bool isEmpty() const;
    void clearBox(const VoxBounds& box);
    // A new grid of the box's extents holding its voxels; empty when the box misses the grid.
    VoxGrid crop(const VoxBounds& box) const;
    // Crops the grid to its tight bounds (all zero: the grid becomes empty); returns them.
    VoxBounds trim();
    // Writes the non-zero voxels of `source` so that its (x, y, z) lands at the box's minimum
    // plus (x, y, z), growing this grid first when the box reaches outside it. False, changing
    // nothing, when the grown grid would be larger than sizesAllowed permits.
    bool place(const VoxGrid& source, const VoxBounds& box);

private:
    void release();
    VoxBounds clamp(const VoxBounds& box) const;
};
