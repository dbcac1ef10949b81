// The component labeller: the filled voxels of each row taken as runs along x, provisional
// labels joined by union-find in raster order, then component numbers, then every component but
// the one with the largest box is moved out. A solid block is one run per row, so the cost
// follows the number of runs rather than of voxels.
#include <bit>
#include <cstring>

#include "tlib/base/tlog.h"
#include "world/destruction/voxelsplit.h"

namespace {

constexpr uint16_t kNoLabel = 0xffff;

constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full, kTop = 0x8080808080808080ull;

// The top bit of every byte of w that is not 0.
uint64_t filledBytes(uint64_t w)
{
    return (((w & kLow7) + kLow7) | w) & kTop;
}

// The position, in memory order, of the first byte whose top bit is set in a non-zero mask.
int32_t firstMarkedByte(uint64_t mask)
{
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(mask) >> 3;
    else
        return std::countl_zero(mask) >> 3;
}

// The first x in [x, end) whose voxel is filled (or empty), or end; eight voxels at a time.
int32_t nextFilled(const uint8_t* row, int32_t x, int32_t end)
{
    for (; x + 8 <= end; x += 8) {
        uint64_t w;
        memcpy(&w, row + x, 8);
        if (w)
            return x + firstMarkedByte(filledBytes(w));
    }
    while (x < end && row[x] == 0)
        x++;
    return x;
}

int32_t nextEmpty(const uint8_t* row, int32_t x, int32_t end)
{
    for (; x + 8 <= end; x += 8) {
        uint64_t w;
        memcpy(&w, row + x, 8);
        if (const uint64_t empty = ~filledBytes(w) & kTop)
            return x + firstMarkedByte(empty);
    }
    while (x < end && row[x] != 0)
        x++;
    return x;
}

} // namespace

void growVoxelBox(VoxelBox& box, const Int3& v)
{
    for (int a = 0; a < 3; a++) {
        if (v[a] < box.min[a])
            box.min[a] = v[a];
        if (v[a] > box.max[a])
            box.max[a] = v[a];
    }
}

void growVoxelBox(VoxelBox& box, const VoxelBox& other)
{
    for (int a = 0; a < 3; a++) {
        if (other.min[a] < box.min[a])
            box.min[a] = other.min[a];
        if (other.max[a] > box.max[a])
            box.max[a] = other.max[a];
    }
}

VoxelObject* makePieceGrid(const VoxelObject& source, const VoxelBox& box)
{
    VoxelObject* piece = createVoxelObject();
    piece->setSize(box.max.x - box.min.x + 1, box.max.y - box.min.y + 1, box.max.z - box.min.z + 1);
    piece->voxelSize = source.voxelSize;
    piece->paletteId = source.paletteId;
    return piece;
}

uint16_t VoxelComponentLabeller::findRoot(uint16_t label)
{
    if (label == kNoLabel)
        return kNoLabel;
    // Path halving: every label on the way points two steps up. Parents stay smaller than
    // their children, which the flattening relies on.
    uint16_t* parents = m_parents.begin();
    while (parents[label] != label) {
        parents[label] = parents[parents[label]];
        label = parents[label];
    }
    return label;
}

bool VoxelComponentLabeller::sliceRange(const VoxelBox& clip, int32_t z, int32_t& y0, int32_t& y1) const
{
    y0 = clip.min.y;
    y1 = clip.max.y;
    if (const uint8_t* spans = m_source->rowSpans) {
        const int32_t lo = spans[2 * z], hi = m_sizeY - 1 - spans[2 * z + 1];
        y0 = lo > y0 ? lo : y0;
        y1 = hi < y1 ? hi : y1;
    }
    return y0 <= y1;
}

bool VoxelComponentLabeller::rowRange(const VoxelBox& clip, int32_t y, int32_t z, int32_t& x0, int32_t& x1) const
{
    x0 = clip.min.x;
    x1 = clip.max.x;
    if (const uint8_t* spans = m_source->rowSpans) {
        const uint8_t* pair = spans + 2 * int64_t(m_sizeZ) + 2 * (int64_t(z) * m_sizeY + y);
        const int32_t lo = pair[0], hi = m_sizeX - 1 - pair[1];
        x0 = lo > x0 ? lo : x0;
        x1 = hi < x1 ? hi : x1;
    }
    return x0 <= x1;
}

bool VoxelComponentLabeller::labelRow(const uint8_t* row, int32_t x0, int32_t x1, int32_t below, int32_t behind)
{
    // Runs of the neighbour rows by index: pushing this row's runs may move the array.
    int32_t bi = 0, bEnd = 0, ci = 0, cEnd = 0;
    if (below >= 0) {
        bi = m_rowFirst[below];
        bEnd = m_rowFirst[below + 1];
    }
    if (behind >= 0) {
        ci = m_rowFirst[behind];
        cEnd = m_rowFirst[behind + 1];
    }
    bool fine = true;
    const int32_t end = x1 + 1;
    for (int32_t x = nextFilled(row, x0, end); x < end; x = nextFilled(row, x, end)) {
        const int32_t after = nextEmpty(row, x + 1, end);
        // Every run of a neighbour row that shares an x with this one is a neighbour: all
        // their roots join the smallest, which this run takes. Runs of a neighbour row that
        // end before this one starts cannot touch the runs after it either.
        uint16_t root = kNoLabel;
        auto join = [&](int32_t& i, int32_t iEnd) {
            while (i < iEnd && m_runs[i].x1 < x)
                i++;
            for (int32_t j = i; j < iEnd && m_runs[j].x0 < after; j++) {
                const uint16_t r = findRoot(m_runs[j].label);
                if (root == kNoLabel) {
                    root = r;
                } else if (r < root) {
                    m_parents[root] = r;
                    root = r;
                } else if (r > root) {
                    m_parents[r] = root;
                }
            }
        };
        join(bi, bEnd);
        join(ci, cEnd);
        if (root == kNoLabel) {
            if (m_labelCount >= kMaxLabels) {
                // Joins the last provisional label and its component.
                root = uint16_t(kNoLabel - 1);
                fine = false;
            } else {
                root = uint16_t(m_labelCount);
                m_parents.push(root);
                m_labelCount++;
            }
        }
        m_runs.push(Run{x, after - 1, root});
        x = after;
    }
    return fine;
}

bool VoxelComponentLabeller::labelBox(VoxelObject& grid, const VoxelBox& box)
{
    m_source = &grid;
    m_box = box;
    m_labelCount = 0;
    m_parents.clear();
    m_boxes.clear();
    m_firsts.clear();
    m_runs.clear();
    m_sizeX = grid.sizeX;
    m_sizeY = grid.sizeY;
    m_sizeZ = grid.sizeZ;
    m_strideY = m_sizeX;
    m_strideZ = int64_t(m_sizeX) * m_sizeY;
    m_boxY = box.max.y - box.min.y + 1;
    const int64_t rows = int64_t(m_boxY) * (box.max.z - box.min.z + 1);
    m_rowFirst.resize(int32_t(rows + 1));
    int32_t* rowFirst = m_rowFirst.begin();
    const uint8_t* voxels = grid.voxels;
    const int64_t sy = m_strideY, sz = m_strideZ;

    // First pass: the runs of every row, each joined to the runs it touches in the row before
    // and the slice before. A row the row-span table lets the pass skip holds no run, even if
    // the table was stale.
    bool limitReached = false;
    int64_t r = 0;
    for (int32_t z = box.min.z; z <= box.max.z; z++) {
        int32_t y0, y1;
        if (!sliceRange(box, z, y0, y1)) {
            for (int32_t k = 0; k < m_boxY; k++)
                rowFirst[r++] = m_runs.count();
            continue;
        }
        for (int32_t y = box.min.y; y <= box.max.y; y++, r++) {
            rowFirst[r] = m_runs.count();
            int32_t x0, x1;
            if (y < y0 || y > y1 || !rowRange(box, y, z, x0, x1))
                continue;
            const int32_t below = y > box.min.y ? int32_t(r - 1) : -1;
            const int32_t behind = z > box.min.z ? int32_t(r - m_boxY) : -1;
            if (!labelRow(voxels + z * sz + y * sy, x0, x1, below, behind))
                limitReached = true;
        }
    }
    rowFirst[rows] = m_runs.count();

    // Flatten: a parent is always smaller than its child, so one ascending sweep suffices. The
    // roots come in the raster order of their components' first runs.
    uint32_t components = 0;
    for (uint32_t i = 0; i < m_labelCount; i++) {
        if (m_parents[i] == i)
            m_parents[i] = uint16_t(components++);
        else
            m_parents[i] = m_parents[m_parents[i]];
    }
    m_labelCount = components;

    // Second pass, over the runs alone: component numbers, their boxes and first voxels.
    m_boxes.resize(int32_t(components));
    m_firsts.resize(int32_t(components));
    for (VoxelBox& b : m_boxes)
        b = VoxelBox::empty();
    const uint16_t* parents = m_parents.begin();
    Run* runs = m_runs.begin();
    r = 0;
    for (int32_t z = box.min.z; z <= box.max.z; z++)
        for (int32_t y = box.min.y; y <= box.max.y; y++, r++)
            for (int32_t i = rowFirst[r]; i < rowFirst[r + 1]; i++) {
                Run& run = runs[i];
                const uint16_t component = parents[run.label];
                run.label = component;
                VoxelBox& b = m_boxes[component];
                if (!b.isValid())
                    m_firsts[component] = z * sz + y * sy + run.x0;
                if (run.x0 < b.min.x) b.min.x = run.x0;
                if (run.x1 > b.max.x) b.max.x = run.x1;
                if (y < b.min.y) b.min.y = y;
                if (y > b.max.y) b.max.y = y;
                if (z < b.min.z) b.min.z = z;
                if (z > b.max.z) b.max.z = z;
            }
    return !limitReached;
}

uint32_t VoxelComponentLabeller::largestBox(uint32_t skipFrom) const
{
    // The component with the most box cells; the lower number on a tie.
    uint32_t best = 0;
    int64_t bestCells = -1;
    for (uint32_t k = 0; k < m_labelCount && k < skipFrom; k++) {
        const int64_t cells = boxCells(m_boxes[k]);
        if (cells > bestCells) {
            bestCells = cells;
            best = k;
        }
    }
    return best;
}

int64_t VoxelComponentLabeller::boxCells(const VoxelBox& b)
{
    return int64_t(b.max.x - b.min.x + 1) * int64_t(b.max.y - b.min.y + 1) * int64_t(b.max.z - b.min.z + 1);
}

VoxelBox VoxelComponentLabeller::split(VoxelObject& grid, const TVec3& origin, TArray<SplitPiece>& pieces)
{
    m_labelCount = 0;
    if (grid.isEmpty()) {
        m_runs.clear();
        return VoxelBox::empty();
    }
    const VoxelBox whole{Int3(0, 0, 0), Int3(grid.sizeX - 1, grid.sizeY - 1, grid.sizeZ - 1)};
    if (!labelBox(grid, whole))
        TLog::printf(LOG_WARNING,
                     "Voxel split: a %dx%dx%d grid needs more than %u provisional labels; the remaining parts "
                     "are merged",
                     m_sizeX, m_sizeY, m_sizeZ, kMaxLabels);
    if (m_labelCount <= 1)
        return VoxelBox::empty();
    m_order.resize(int32_t(m_labelCount));
    for (uint32_t k = 0; k < m_labelCount; k++)
        m_order[int32_t(k)] = uint16_t(k);
    return cutOut(grid, origin, uint16_t(largestBox(m_labelCount)), pieces);
}

bool VoxelComponentLabeller::splitNear(VoxelObject& grid, const TVec3& origin, const VoxelBox& changed,
                                       TArray<SplitPiece>& pieces, VoxelBox& cut)
{
    cut = VoxelBox::empty();
    m_labelCount = 0;
    if (grid.isEmpty() || !changed.isValid() || grid.disconnected)
        return false;
    const int32_t size[3] = {grid.sizeX, grid.sizeY, grid.sizeZ};
    const int64_t total = grid.getVoxelTotal();
    // Every part that the changes cut off lies next to a changed voxel, so a window one voxel
    // wider than the changes sees all of them; it grows only when it cannot tell which part
    // goes on beyond it, and gives way to the whole grid once it would cover half of it.
    int32_t margin = 1;
    for (int attempt = 0; attempt < 3; attempt++) {
        VoxelBox window;
        for (int a = 0; a < 3; a++) {
            window.min[a] = changed.min[a] - margin > 0 ? changed.min[a] - margin : 0;
            window.max[a] = changed.max[a] + margin < size[a] - 1 ? changed.max[a] + margin : size[a] - 1;
        }
        if (2 * boxCells(window) > total)
            return false;
        if (!labelBox(grid, window))
            return false;
        if (m_labelCount == 0)
            return true;

        // A part reaching a face of the window that is not a face of the grid may go on
        // beyond it: it is open. The others are whole parts of the grid.
        int32_t open = -1, openCount = 0;
        for (uint32_t k = 0; k < m_labelCount; k++) {
            const VoxelBox& b = m_boxes[k];
            bool reaches = false;
            for (int a = 0; a < 3; a++)
                reaches = reaches || (b.min[a] == window.min[a] && window.min[a] > 0) ||
                          (b.max[a] == window.max[a] && window.max[a] < size[a] - 1);
            if (reaches) {
                open = int32_t(k);
                openCount++;
            }
        }
        if (openCount == 0) {
            // The whole grid lies in the window: its labelling is the whole grid's.
            if (m_labelCount <= 1)
                return true;
            m_order.resize(int32_t(m_labelCount));
            for (uint32_t k = 0; k < m_labelCount; k++)
                m_order[int32_t(k)] = uint16_t(k);
            cut = cutOut(grid, origin, uint16_t(largestBox(m_labelCount)), pieces);
            return true;
        }
        if (openCount == 1) {
            // All that lies outside the window belongs to the open part, whose box is then at
            // least its box in the window. It stays when that already beats every whole part;
            // otherwise a wider window may show it.
            const int64_t openCells = boxCells(m_boxes[open]);
            bool beaten = false;
            for (uint32_t k = 0; k < m_labelCount && !beaten; k++)
                beaten = int32_t(k) != open && boxCells(m_boxes[k]) >= openCells;
            if (!beaten) {
                if (m_labelCount <= 1)
                    return true;
                // The open part's number in the whole grid comes from its first voxel, which
                // may lie before the window: the parts whose first voxels come earlier still
                // come before it, those after it keep their order.
                const int64_t firstOutside = firstFilledOutside(window, m_firsts[open]);
                m_order.clear();
                bool placed = false;
                for (uint32_t k = 0; k < m_labelCount; k++) {
                    if (int32_t(k) == open)
                        continue;
                    if (!placed && m_firsts[int32_t(k)] > firstOutside) {
                        m_order.push(uint16_t(open));
                        placed = true;
                    }
                    m_order.push(uint16_t(k));
                }
                if (!placed)
                    m_order.push(uint16_t(open));
                cut = cutOut(grid, origin, uint16_t(open), pieces);
                return true;
            }
        }
        // Grow by at least as much as the window is wide.
        int32_t widest = 0;
        for (int a = 0; a < 3; a++)
            widest = window.max[a] - window.min[a] + 1 > widest ? window.max[a] - window.min[a] + 1 : widest;
        margin += widest > 8 ? widest : 8;
    }
    return false;
}

int64_t VoxelComponentLabeller::firstFilledOutside(const VoxelBox& window, int64_t limit) const
{
    const uint8_t* voxels = m_source->voxels;
    const VoxelBox box{Int3(0, 0, 0), Int3(m_sizeX - 1, m_sizeY - 1, m_sizeZ - 1)};
    for (int32_t z = 0; z < m_sizeZ && z * m_strideZ < limit; z++) {
        int32_t y0, y1;
        if (!sliceRange(box, z, y0, y1))
            continue;
        for (int32_t y = y0; y <= y1; y++) {
            const int64_t rowStart = z * m_strideZ + y * m_strideY;
            if (rowStart >= limit)
                return limit;
            int32_t x0, x1;
            if (!rowRange(box, y, z, x0, x1))
                continue;
            const bool crosses = z >= window.min.z && z <= window.max.z && y >= window.min.y && y <= window.max.y;
            for (int32_t x = x0; x <= x1; x++) {
                if (crosses && x >= window.min.x && x <= window.max.x) {
                    x = window.max.x;
                    continue;
                }
                if (voxels[rowStart + x])
                    return rowStart + x < limit ? rowStart + x : limit;
            }
        }
    }
    return limit;
}

VoxelBox VoxelComponentLabeller::cutOut(VoxelObject& grid, const TVec3& origin, uint16_t stay,
                                        TArray<SplitPiece>& pieces)
{
    // m_order lists the labelled components by their number in the whole grid; pieces come in
    // that order, and the last one takes the staying one's place.
    const int32_t count = m_order.count();
    const int32_t first = pieces.count();
    m_pieceOf.resize(int32_t(m_labelCount));
    VoxelBox unionBox = VoxelBox::empty();
    int32_t staySlot = 0;
    for (int32_t j = 0; j < count; j++) {
        const uint16_t k = m_order[j];
        SplitPiece piece;
        m_pieceOf[k] = -1;
        if (k != stay) {
            const VoxelBox& b = m_boxes[k];
            piece.grid = makePieceGrid(grid, b);
            piece.offset = origin + b.min.toVec3() * grid.voxelSize;
            growVoxelBox(unionBox, b);
            m_pieceOf[k] = first + j;
        } else {
            staySlot = j;
        }
        pieces.push(piece);
    }

    // Every run of a cut component lies inside the union box: whole runs are copied.
    const int64_t sy = m_strideY, sz = m_strideZ;
    for (int32_t z = unionBox.min.z; z <= unionBox.max.z; z++) {
        for (int32_t y = unionBox.min.y; y <= unionBox.max.y; y++) {
            uint8_t* row = grid.voxels + z * sz + y * sy;
            int32_t count;
            const Run* runs = rowRuns(int64_t(z - m_box.min.z) * m_boxY + (y - m_box.min.y), count);
            for (int32_t i = 0; i < count; i++) {
                const Run& run = runs[i];
                if (run.label == stay)
                    continue;
                const VoxelBox& b = m_boxes[run.label];
                VoxelObject* piece = pieces[m_pieceOf[run.label]].grid;
                const size_t n = size_t(run.x1 - run.x0 + 1);
                memcpy(piece->voxels + piece->indexOf(run.x0 - b.min.x, y - b.min.y, z - b.min.z), row + run.x0, n);
                memset(row + run.x0, 0, n);
            }
        }
    }

    // The last entry takes the staying component's place.
    if (staySlot != count - 1)
        pieces[first + staySlot] = pieces.last();
    pieces.pop();
    return unionBox;
}
