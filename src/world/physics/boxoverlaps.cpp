// A grid per size class and shape. A box's class is set by its longest side: the smallest box
// sets the finest class (its longest side up to twice the smallest's) and each class doubles the
// one below. Within a class each box has a shape: its cell along each axis, the class's cell
// halved while it still holds the box there, so one to two times the box along that axis (a
// centimetre at least). The boxes of one class and shape share a grid, so a box lies in at most
// two cells along each axis, and boxes of one size that lie close along an axis (beams stacked
// a hand apart, a pile of planks) share a cell only with their near neighbours. Were the cells
// cubes, sized from the smallest box of all, or sized by the largest box of the class along
// each axis, one post standing in a wall of beams or one plank standing among flat ones would
// stretch every cell of the class along its length and the whole stack would share a few cells
// and compare every pair. A box looks for partners in its own grid and in every grid after it
// (grids ordered by class, then shape) that holds boxes: any box that overlaps it shares a cell
// with it there. Pairs of one grid are taken by the later box, pairs of two grids by the box of
// the earlier grid, and a pair is compared only in the first cell the two share (the largest of
// their lowest cells on each axis), so no pair is compared twice. A box that would look into
// more cells of a grid than the grid has boxes reads the grid's boxes instead.
#include "world/physics/boxoverlaps.h"

#include <algorithm>
#include <cmath>

namespace {

// Size classes past the finest: a cell of 2^62 times the finest reaches beyond any world.
constexpr int32_t kSizeClasses = 63;
// Cell coordinates are clamped to this on each axis (far from the origin boxes share cells and
// are still compared), which the 21 bits a coordinate takes in a cell key hold.
constexpr int64_t kCellLimit = 1000000;
// No cell is thinner than a centimetre along any axis, whatever the boxes (a flat box has no
// thickness at all).
constexpr double kThinnestCell = 0.01;

float longestSide(const TAabb& box)
{
    const TVec3 e = box.extent();
    return fmaxf(e.x, fmaxf(e.y, e.z));
}

struct CellRange {
    int64_t lo[3];
    int64_t hi[3];
};

CellRange cellRange(const TAabb& box, const double cell[3])
{
    CellRange r;
    for (int k = 0; k < 3; k++) {
        const double lo = std::floor(double(box.min[k]) / cell[k]), hi = std::floor(double(box.max[k]) / cell[k]);
        r.lo[k] = int64_t(std::clamp(lo, -double(kCellLimit), double(kCellLimit)));
        r.hi[k] = int64_t(std::clamp(hi, -double(kCellLimit), double(kCellLimit)));
    }
    return r;
}

uint64_t cellKey(int64_t x, int64_t y, int64_t z)
{
    auto bits = [](int64_t v) { return uint64_t(v + (int64_t(1) << 20)) & 0x1FFFFF; };
    return bits(x) | bits(y) << 21 | bits(z) << 42;
}

struct Entry {
    int32_t grid;
    uint64_t cell;
    int32_t box;
    bool operator<(const Entry& o) const
    {
        if (grid != o.grid)
            return grid < o.grid;
        return cell != o.cell ? cell < o.cell : box < o.box;
    }
};

// A grid's key: its class, then the halvings of the class's cell along each axis (a few dozen at
// most: the class's cell is at most 2^62 times the finest and no cell is thinner than a
// centimetre), so that keys order by class first.
uint64_t gridKey(int32_t sizeClass, const int32_t halvings[3])
{
    return uint64_t(sizeClass) << 48 | uint64_t(halvings[0]) << 32 | uint64_t(halvings[1]) << 16 | uint64_t(halvings[2]);
}

} // namespace

int64_t overlappingBoxPairs(const TArray<TAabb>& boxes, const TArray<uint8_t>& present, TArray<uint64_t>& pairs,
                            int64_t maxPairs)
{
    const int32_t n = boxes.count();
    const int32_t firstPair = pairs.count();
    // Boxes piled on one spot meet pairwise: the search stops at the pair past the most asked for
    // rather than hold them all (a million boxes on a spot would be half a million million).
    maxPairs = std::min<int64_t>(std::max<int64_t>(maxPairs, 0), INT32_MAX - 1 - int64_t(firstPair));
    bool full = false;
    int64_t compared = 0;
    auto consider = [&](int32_t a, int32_t b) {
        compared++;
        if (full || !boxes[a].overlaps(boxes[b]))
            return;
        pairs.push(uint64_t(uint32_t(b)) << 32 | uint32_t(a));
        full = pairs.count() - firstPair > maxPairs;
    };

    // The finest cell: twice the smallest longest side (a centimetre at least).
    float smallest = 0.0f;
    bool any = false;
    for (int32_t i = 0; i < n; i++)
        if (present[i] && boxes[i].isValid()) {
            const float side = longestSide(boxes[i]);
            if (!any || side < smallest)
                smallest = side;
            any = true;
        }
    const double finest = std::max(2.0 * double(smallest), 0.01);

    // Each box's class: the smallest whose cell holds its longest side; and its shape there. Boxes
    // that are not valid (or span more than the coarsest cell) are compared with every box.
    TArray<uint64_t> boxGridKey;
    boxGridKey.resize(n);
    TArray<int32_t> unplaced;
    TArray<uint64_t> keys;
    for (int32_t i = 0; i < n; i++) {
        boxGridKey[i] = UINT64_MAX;
        if (!present[i])
            continue;
        const double side = double(longestSide(boxes[i]));
        int32_t c = 0;
        while (c < kSizeClasses && std::ldexp(finest, c) < side)
            c++;
        if (!boxes[i].isValid() || c == kSizeClasses) {
            unplaced.push(i);
            continue;
        }
        const TVec3 extent = boxes[i].extent();
        int32_t halvings[3];
        for (int k = 0; k < 3; k++) {
            double cell = std::ldexp(finest, c);
            halvings[k] = 0;
            while (cell * 0.5 >= double(extent[k]) && cell * 0.5 >= kThinnestCell)
                cell *= 0.5, halvings[k]++;
        }
        boxGridKey[i] = gridKey(c, halvings);
        keys.push(boxGridKey[i]);
    }
    // The grids in key order, each with its cell along each axis.
    std::sort(keys.begin(), keys.end());
    keys.resize(int32_t(std::unique(keys.begin(), keys.end()) - keys.begin()));
    const int32_t grids = keys.count();
    TArray<int32_t> gridOf;
    gridOf.resize(n);
    for (int32_t i = 0; i < n; i++)
        gridOf[i] = boxGridKey[i] == UINT64_MAX
                        ? -1
                        : int32_t(std::lower_bound(keys.begin(), keys.end(), boxGridKey[i]) - keys.begin());
    struct GridCell {
        double size[3];
    };
    TArray<GridCell> gridCell;
    gridCell.resize(grids);
    for (int32_t g = 0; g < grids; g++)
        for (int k = 0; k < 3; k++) {
            const int32_t halvings = int32_t(keys[g] >> (32 - 16 * k) & 0xFFFF);
            gridCell[g].size[k] = std::ldexp(finest, int32_t(keys[g] >> 48) - halvings);
        }
    TArray<Entry> entries;
    for (int32_t i = 0; i < n; i++) {
        if (gridOf[i] < 0)
            continue;
        const CellRange r = cellRange(boxes[i], gridCell[gridOf[i]].size);
        for (int64_t z = r.lo[2]; z <= r.hi[2]; z++)
            for (int64_t y = r.lo[1]; y <= r.hi[1]; y++)
                for (int64_t x = r.lo[0]; x <= r.hi[0]; x++)
                    entries.push({gridOf[i], cellKey(x, y, z), i});
    }
    std::sort(entries.begin(), entries.end());
    TArray<const Entry*> gridBegin;
    gridBegin.resize(grids + 1);
    for (int32_t g = 0, e = 0; g <= grids; g++) {
        while (e < entries.count() && entries[e].grid < g)
            e++;
        gridBegin[g] = entries.begin() + e;
    }

    for (int32_t a = 0; a < n && !full; a++) {
        if (gridOf[a] < 0)
            continue;
        for (int32_t c = gridOf[a]; c < grids; c++) {
            const double* classCell = gridCell[c].size;
            const CellRange ra = cellRange(boxes[a], classCell);
            // Only in the first cell the two share: each pair once.
            auto partner = [&](int32_t b, int64_t x, int64_t y, int64_t z) {
                if (c == gridOf[a] && b >= a)
                    return; // the later box of the grid takes the pair
                const CellRange rb = cellRange(boxes[b], classCell);
                if (std::max(ra.lo[0], rb.lo[0]) == x && std::max(ra.lo[1], rb.lo[1]) == y &&
                    std::max(ra.lo[2], rb.lo[2]) == z)
                    consider(std::min(a, b), std::max(a, b));
            };
            int64_t cells = 1;
            for (int k = 0; k < 3; k++)
                cells *= ra.hi[k] - ra.lo[k] + 1;
            if (cells > gridBegin[c + 1] - gridBegin[c]) {
                // Fewer boxes than cells to look in: each box of the grid, once, at its first
                // cell that the box looking overlaps.
                for (const Entry* e = gridBegin[c]; e != gridBegin[c + 1]; e++) {
                    const CellRange rb = cellRange(boxes[e->box], classCell);
                    const int64_t x = std::max(ra.lo[0], rb.lo[0]), y = std::max(ra.lo[1], rb.lo[1]),
                                  z = std::max(ra.lo[2], rb.lo[2]);
                    if (e->cell == cellKey(x, y, z) && x <= std::min(ra.hi[0], rb.hi[0]) &&
                        y <= std::min(ra.hi[1], rb.hi[1]) && z <= std::min(ra.hi[2], rb.hi[2]))
                        partner(e->box, x, y, z);
                }
                continue;
            }
            for (int64_t z = ra.lo[2]; z <= ra.hi[2]; z++)
                for (int64_t y = ra.lo[1]; y <= ra.hi[1]; y++)
                    for (int64_t x = ra.lo[0]; x <= ra.hi[0]; x++) {
                        const Entry first{c, cellKey(x, y, z), -1};
                        for (const Entry* e = std::lower_bound(gridBegin[c], gridBegin[c + 1], first);
                             e != gridBegin[c + 1] && e->cell == first.cell; e++)
                            partner(e->box, x, y, z);
                    }
        }
    }
    for (int32_t u = 0; u < unplaced.count() && !full; u++) {
        const int32_t l = unplaced[u];
        for (int32_t i = 0; i < n; i++) {
            // A pair of two unplaced boxes is taken from the later of the two.
            if (!present[i] || i == l || (gridOf[i] < 0 && i > l))
                continue;
            consider(std::min(i, l), std::max(i, l));
        }
    }
    // Sorted by b, then a, and each pair once.
    std::sort(pairs.begin() + firstPair, pairs.end());
    if (full)
        return compared;
    int32_t kept = firstPair;
    for (int32_t i = firstPair; i < pairs.count(); i++)
        if (kept == firstPair || pairs[kept - 1] != pairs[i])
            pairs[kept++] = pairs[i];
    pairs.resize(kept);
    return compared;
}
