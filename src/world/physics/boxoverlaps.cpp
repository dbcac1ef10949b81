// A grid per size class. A box's class is set by its longest side: the smallest box sets the
// finest class (its longest side up to twice the smallest's) and each class doubles the one
// below. A class's cells along each axis are one to two times its longest box along that axis,
// so a box lies in at most two cells along each axis, and boxes of one size that lie close
// along an axis (beams stacked a hand apart, a pile of planks) share a cell only with their
// near neighbours: were the cells cubes, or sized from the smallest box of all, a stack of one
// size would share one cell and compare every pair. A box looks for partners in its own class
// and in every larger class that holds boxes: any box that overlaps it shares a cell with it
// there. Pairs of one class are taken by the later box, pairs of two classes by the smaller
// box, and a pair is compared only in the first cell the two share (the largest of their lowest
// cells on each axis), so no pair is compared twice. A box that would look into more cells of a
// class than the class has boxes reads the class's boxes instead.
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
    int32_t sizeClass;
    uint64_t cell;
    int32_t box;
    bool operator<(const Entry& o) const
    {
        if (sizeClass != o.sizeClass)
            return sizeClass < o.sizeClass;
        return cell != o.cell ? cell < o.cell : box < o.box;
    }
};

} // namespace

int64_t overlappingBoxPairs(const TArray<TAabb>& boxes, const TArray<uint8_t>& present, TArray<uint64_t>& pairs)
{
    const int32_t n = boxes.count();
    const int32_t firstPair = pairs.count();
    int64_t compared = 0;
    auto consider = [&](int32_t a, int32_t b) {
        compared++;
        if (boxes[a].overlaps(boxes[b]))
            pairs.push(uint64_t(uint32_t(b)) << 32 | uint32_t(a));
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

    // Each box's class: the smallest whose cell holds its longest side. Boxes that are not valid
    // (or span more than the coarsest cell) are compared with every box.
    TArray<int32_t> sizeClass;
    sizeClass.resize(n);
    TArray<int32_t> unplaced;
    double classCell[kSizeClasses][3];
    bool classUsed[kSizeClasses] = {};
    for (int32_t c = 0; c < kSizeClasses; c++)
        for (int k = 0; k < 3; k++)
            classCell[c][k] = kThinnestCell;
    for (int32_t i = 0; i < n; i++) {
        sizeClass[i] = -1;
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
        sizeClass[i] = c;
        classUsed[c] = true;
        // The class's cell halved along each axis while it still holds the class's longest box
        // there: from one to two times that box.
        const TVec3 extent = boxes[i].extent();
        for (int k = 0; k < 3; k++) {
            double cell = std::ldexp(finest, c);
            while (cell * 0.5 >= double(extent[k]) && cell * 0.5 >= kThinnestCell)
                cell *= 0.5;
            classCell[c][k] = std::max(classCell[c][k], cell);
        }
    }
    TArray<Entry> entries;
    for (int32_t i = 0; i < n; i++) {
        if (sizeClass[i] < 0)
            continue;
        const CellRange r = cellRange(boxes[i], classCell[sizeClass[i]]);
        for (int64_t z = r.lo[2]; z <= r.hi[2]; z++)
            for (int64_t y = r.lo[1]; y <= r.hi[1]; y++)
                for (int64_t x = r.lo[0]; x <= r.hi[0]; x++)
                    entries.push({sizeClass[i], cellKey(x, y, z), i});
    }
    std::sort(entries.begin(), entries.end());
    const Entry* classBegin[kSizeClasses + 1];
    for (int32_t c = 0, e = 0; c <= kSizeClasses; c++) {
        while (e < entries.count() && entries[e].sizeClass < c)
            e++;
        classBegin[c] = entries.begin() + e;
    }

    for (int32_t a = 0; a < n; a++) {
        if (sizeClass[a] < 0)
            continue;
        for (int32_t c = sizeClass[a]; c < kSizeClasses; c++) {
            if (!classUsed[c])
                continue;
            const CellRange ra = cellRange(boxes[a], classCell[c]);
            // Only in the first cell the two share: each pair once.
            auto partner = [&](int32_t b, int64_t x, int64_t y, int64_t z) {
                if (c == sizeClass[a] && b >= a)
                    return; // the later box of the class takes the pair
                const CellRange rb = cellRange(boxes[b], classCell[c]);
                if (std::max(ra.lo[0], rb.lo[0]) == x && std::max(ra.lo[1], rb.lo[1]) == y &&
                    std::max(ra.lo[2], rb.lo[2]) == z)
                    consider(std::min(a, b), std::max(a, b));
            };
            int64_t cells = 1;
            for (int k = 0; k < 3; k++)
                cells *= ra.hi[k] - ra.lo[k] + 1;
            if (cells > classBegin[c + 1] - classBegin[c]) {
                // Fewer boxes than cells to look in: each box of the class, once, at its first
                // cell that the box looking overlaps.
                for (const Entry* e = classBegin[c]; e != classBegin[c + 1]; e++) {
                    const CellRange rb = cellRange(boxes[e->box], classCell[c]);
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
                        for (const Entry* e = std::lower_bound(classBegin[c], classBegin[c + 1], first);
                             e != classBegin[c + 1] && e->cell == first.cell; e++)
                            partner(e->box, x, y, z);
                    }
        }
    }
    for (int32_t u = 0; u < unplaced.count(); u++) {
        const int32_t l = unplaced[u];
        for (int32_t i = 0; i < n; i++) {
            // A pair of two unplaced boxes is taken from the later of the two.
            if (!present[i] || i == l || (sizeClass[i] < 0 && i > l))
                continue;
            consider(std::min(i, l), std::max(i, l));
        }
    }
    // Sorted by b, then a, and each pair once.
    std::sort(pairs.begin() + firstPair, pairs.end());
    int32_t kept = firstPair;
    for (int32_t i = firstPair; i < pairs.count(); i++)
        if (kept == firstPair || pairs[kept - 1] != pairs[i])
            pairs[kept++] = pairs[i];
    pairs.resize(kept);
    return compared;
}
