/*
 * Finds overlapping spheres by binning them into cubic cells held in flat arrays. Inserting counts
 * entries per cell and queues each sphere with its cell and ghost offsets; finalizing turns the
 * counts into contiguous ranges and copies the queue into them. Pair searches then test a cell's
 * own entries against each other and against its ghosts, while box queries return candidates by
 * cell. The lists of touched cells tie the steps together: they drive the range layout, the pair
 * search and the cleanup before the next build.
 */
#include "world/particles/proximitygrid.h"

#include <algorithm>
#include <cmath>

namespace {

int32_t cellsAlong(float extent, float edge)
{
    // Written as negated comparisons so that a NaN extent or edge also yields 0 cells.
    if (!(extent > 0.0f) || !(edge > 0.0f))
        return 0;
    // Bounded so that a huge world box cannot ask for more cells than an int holds.
    return int32_t(std::min(std::ceil(double(extent) / edge), 4096.0));
}

// Every neighbour cell the chosen per-axis offsets reach (the seven non-empty combinations of
// the axes whose offset is not 0), as cell + offset.
template <typename F>
void forEachGhostOffset(const int32_t d[3], F visit)
{
    // Each mask bit picks an axis. With offsets on x and z but none on y, masks 1, 4 and 5 pass,
    // giving the x, z and diagonal neighbours.
    for (int mask = 1; mask < 8; mask++) {
        int32_t off = 0;
        bool used = true;
        for (int a = 0; a < 3; a++)
            if (mask & (1 << a)) {
                used = used && d[a] != 0;
                off += d[a];
            }
        if (used)
            visit(off);
    }
}

} // namespace

ProximityGrid::ProximityGrid(const TAabb& bounds, float halfSize, bool ghosts)
    : mGhosts(ghosts), mOrigin(bounds.min), mEdge(2.0f * halfSize)
{
    if (bounds.isValid()) {
        const TVec3 e = bounds.extent();
        mCellsX = cellsAlong(e.x, mEdge);
        mCellsY = cellsAlong(e.y, mEdge);
        mCellsZ = cellsAlong(e.z, mEdge);
    }
    // Three axes of 4096 cells would make 2^36, so the product is taken in 64 bits. Past 2^26 the
    // grid becomes empty, and insert then drops every sphere.
    if (int64_t(mCellsX) * mCellsY * mCellsZ > (int64_t(1) << 26))
        mCellsX = mCellsY = mCellsZ = 0;
    mStrideY = mCellsX;
    mStrideZ = mCellsX * mCellsY;
    mCells.resize(mCellsX * mCellsY * mCellsZ);
    mPending.reserve(8192);
    mItems.reserve(8192);
    mGhostItems.reserve(8192);
    mOccupiedCells.reserve(512);
    mGhostCells.reserve(512);
}

void ProximityGrid::clear()
{
    mPending.clear();
    mItems.clear();
    mGhostItems.clear();
    // Resets just the cells touched by the last build, so the cost follows occupancy and not grid
    // size. This must precede emptying the lists.
    for (int32_t c : mOccupiedCells) {
        mCells[c].ownStart = 0;
        mCells[c].ownCount = 0;
    }
    for (int32_t c : mGhostCells) {
        mCells[c].ghostStart = 0;
        mCells[c].ghostCount = 0;
    }
    mOccupiedCells.clear();
    mGhostCells.clear();
}

int32_t ProximityGrid::cellOf(const TVec3& p) const
{
    const TVec3 f = (p - mOrigin) / mEdge;
    const int32_t sizes[3] = {mCellsX, mCellsY, mCellsZ};
    int32_t c[3];
    for (int a = 0; a < 3; a++) {
        const float g = std::floor(f[a]);
        // The negated form also rejects NaN, before the conversion to int.
        if (!(g >= 0.0f) || !(g < float(sizes[a])))
            return -1;
        c[a] = int32_t(g);
    }
    return c[0] + c[1] * mStrideY + c[2] * mStrideZ;
}

void ProximityGrid::noteGhost(int32_t cell)
{
    // A zero count marks the first ghost of this build, which keeps each cell in the list once.
    if (mCells[cell].ghostCount == 0)
        mGhostCells.push(cell);
    mCells[cell].ghostCount++;
}

void ProximityGrid::insert(const TVec3& position, float radius, int32_t index)
{
    const TVec3 f = (position - mOrigin) / mEdge;
    const int32_t sizes[3] = {mCellsX, mCellsY, mCellsZ};
    const int32_t strides[3] = {1, mStrideY, mStrideZ};
    int32_t coord[3];
    for (int a = 0; a < 3; a++) {
        const float g = std::floor(f[a]);
        if (!(g >= 0.0f) || !(g < float(sizes[a])))
            return;
        coord[a] = int32_t(g);
    }
    const int32_t cell = coord[0] + coord[1] * mStrideY + coord[2] * mStrideZ;
    if (mCells[cell].ownCount == 0)
        mOccupiedCells.push(cell);
    mCells[cell].ownCount++;

    int32_t d[3] = {0, 0, 0};
    if (mGhosts) {
        const float r = radius / mEdge;
        for (int a = 0; a < 3; a++) {
            const float t = f[a] - float(coord[a]);
            // With edge 1, a centre at 2.2 and radius 0.3 give t = 0.2, so the sphere reaches the
            // lower neighbour. One side per axis suffices while the radius is at most half an
            // edge.
            if (r > t && coord[a] > 0)
                d[a] = -strides[a];
            else if (r > 1.0f - t && coord[a] < sizes[a] - 1)
                d[a] = strides[a];
        }
        forEachGhostOffset(d, [&](int32_t off) { noteGhost(cell + off); });
    }
    mPending.push(Pending{position, radius, index, cell, d[0], d[1], d[2]});
}

void ProximityGrid::finalize()
{
    // Running sums give each cell its start: counts 2 and 3 become starts 0 and 2, total 5. Counts
    // return to zero to serve as write cursors below, ending at their full values again.
    uint32_t total = 0;
    for (int32_t c : mOccupiedCells) {
        mCells[c].ownStart = total;
        total += mCells[c].ownCount;
        mCells[c].ownCount = 0;
    }
    uint32_t ghostTotal = 0;
    for (int32_t c : mGhostCells) {
        mCells[c].ghostStart = ghostTotal;
        ghostTotal += mCells[c].ghostCount;
        mCells[c].ghostCount = 0;
    }
    mItems.resize(int32_t(total));
    mGhostItems.resize(int32_t(ghostTotal));
    for (const Pending& p : mPending) {
        const Item item{p.position, p.radius, p.index};
        GridCell& own = mCells[p.cell];
        mItems[int32_t(own.ownStart + own.ownCount++)] = item;
        if (!mGhosts)
            continue;
        const int32_t d[3] = {p.dx, p.dy, p.dz};
        // Must visit the same offsets as insert did, or the copies would overrun the counted
        // ranges.
        forEachGhostOffset(d, [&](int32_t off) {
            GridCell& g = mCells[p.cell + off];
            mGhostItems[int32_t(g.ghostStart + g.ghostCount++)] = item;
        });
    }
}

void ProximityGrid::collectCellPairs(int32_t cell, TArray<int32_t>& pairs) const
{
    const GridCell& c = mCells[cell];
    for (uint32_t i = 0; i < c.ownCount; i++) {
        const Item& a = mItems[int32_t(c.ownStart + i)];
        for (uint32_t j = i + 1; j < c.ownCount; j++) {
            const Item& b = mItems[int32_t(c.ownStart + j)];
            const float r = a.radius + b.radius;
            // Compares squares to avoid a root. Touching is no overlap: radii 0.5 and 0.5 at
            // distance 1 give 1 > 1, false.
            if (r * r > (a.position - b.position).lengthSquared()) {
                pairs.push(a.index);
                pairs.push(b.index);
                pairs.push(b.index);
                pairs.push(a.index);
            }
        }
        // The reverse order of a cross-border pair comes from the neighbour's cell, provided this
        // sphere has a ghost there.
        for (uint32_t g = 0; g < c.ghostCount; g++) {
            const Item& b = mGhostItems[int32_t(c.ghostStart + g)];
            const float r = a.radius + b.radius;
            if (r * r > (a.position - b.position).lengthSquared()) {
                pairs.push(a.index);
                pairs.push(b.index);
            }
        }
    }
}

void ProximityGrid::collectAllPairs(TArray<int32_t>& pairs) const
{
    for (int32_t cell : mOccupiedCells)
        collectCellPairs(cell, pairs);
}

void ProximityGrid::getCellIndices(int32_t cell, TArray<int32_t>& out) const
{
    if (cell < 0 || cell >= mCells.count())
        return;
    const GridCell& c = mCells[cell];
    for (uint32_t i = 0; i < c.ownCount; i++)
        out.push(mItems[int32_t(c.ownStart + i)].index);
}

void ProximityGrid::queryBox(const TAabb& box, TArray<int32_t>& out) const
{
    // Without cells the clamp below would have an upper bound of -1, under its lower bound, which
    // std::clamp does not allow.
    if (mCells.isEmpty())
        return;
    const int32_t sizes[3] = {mCellsX, mCellsY, mCellsZ};
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        auto index = [&](float v) {
            const float q = (v - mOrigin[a]) / mEdge;
            // A box wholly outside the grid clamps to border cells, so callers get candidates and
            // must test distances themselves.
            const float t = std::isnan(q) ? 0.0f : std::clamp(std::trunc(q), 0.0f, float(sizes[a] - 1));
            return int32_t(t);
        };
        lo[a] = index(box.min[a]);
        hi[a] = index(box.max[a]);
    }
    for (int32_t z = lo[2]; z <= hi[2]; z++)
        for (int32_t y = lo[1]; y <= hi[1]; y++)
            for (int32_t x = lo[0]; x <= hi[0]; x++)
                getCellIndices(x + y * mStrideY + z * mStrideZ, out);
}

void ProximityGrid::reserveCellLists(int32_t n)
{
    mGhostCells.reserve(std::max(mGhostCells.capacity(), 4 * n));
    mOccupiedCells.reserve(std::max(mOccupiedCells.capacity(), n));
}

void ProximityGrid::sortCellsByCount()
{
    // Reorders just the cell list; the ranges stay valid because their starts are stored in the
    // cells.
    std::sort(mOccupiedCells.begin(), mOccupiedCells.end(),
              [this](int32_t a, int32_t b) { return mCells[a].ownCount > mCells[b].ownCount; });
}
