// ProximityGrid: a uniform grid over the world box that finds the spheres near a sphere, for
// thousands of spheres rebuilt every update (particles, fires). One build: clear, insert every
// sphere, finalize; queries only after finalize. Entries are counting-sorted into per-cell
// ranges; with ghosts on, an entry whose sphere reaches into a neighbouring cell is also copied
// into that cell's ghost range, so that pairs across borders are found from one cell alone.
// Owned by its particle or fire system; one thread at a time.
//
//   grid.clear();
//   for (int32_t i = 0; i < n; i++) grid.insert(p[i], r[i], i);
//   grid.finalize();
//   grid.collectAllPairs(pairs);   // (a, b) index pairs of overlapping spheres
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "world/physics/geometry.h"

class ProximityGrid {
public:
    // 32-bit ranges: one build may hold any number of entries (16-bit fields would cap a
    // build at 65,535 and wrap silently beyond).
    struct GridCell {
        uint32_t ownStart = 0, ownCount = 0, ghostStart = 0, ghostCount = 0;
    };
    struct Item {
        TVec3 position;
        float radius;
        int32_t index;
    };

    // Cells of twice halfSize over the bounds (ceil per axis).
    ProximityGrid(const TAabb& bounds, float halfSize, bool ghosts);

    void clear();
    // Drops a sphere whose centre lies outside the bounds (the maximum face is outside).
    void insert(const TVec3& position, float radius, int32_t index);
    void finalize();

    // Pairs (a, b) of overlapping spheres of one cell: both orders for two own entries, one
    // order (own, ghost) against the cell's ghost copies.
    void collectCellPairs(int32_t cell, TArray<int32_t>& pairs) const;
    void collectAllPairs(TArray<int32_t>& pairs) const;
    void getCellIndices(int32_t cell, TArray<int32_t>& out) const;
    // The own entries of every cell the box touches (indices clamped to the grid).
    void queryBox(const TAabb& box, TArray<int32_t>& out) const;
    void reserveCellLists(int32_t n);
    // Occupied cells by own count, largest first.
    void sortCellsByCount();

    int32_t cellOf(const TVec3& p) const;  // −1 outside
    const TArray<int32_t>& occupied() const { return mOccupiedCells; }
    const TArray<Item>& items() const { return mItems; }
    const TArray<Item>& ghostItems() const { return mGhostItems; }
    const GridCell& cell(int32_t i) const { return mCells[i]; }
    float edge() const { return mEdge; }
    int32_t cellCount() const { return mCells.count(); }

private:
    struct Pending {
        TVec3 position;
        float radius;
        int32_t index;
        int32_t cell;
        int32_t dx, dy, dz;
    };
    void noteGhost(int32_t cell);

    bool mGhosts;
    TVec3 mOrigin;
    int32_t mCellsX = 0, mCellsY = 0, mCellsZ = 0;
    float mEdge;
    int32_t mStrideZ = 0, mStrideY = 0;
    TArray<GridCell> mCells;
    TArray<Pending> mPending;
    TArray<Item> mItems;
    TArray<Item> mGhostItems;
    TArray<int32_t> mOccupiedCells;
    TArray<int32_t> mGhostCells;
};
