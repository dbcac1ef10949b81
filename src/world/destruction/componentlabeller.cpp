// The two-pass component labeller: provisional labels with union-find in raster order, then
// component numbers, then every component but the one with the largest box is moved out.
#include "tlib/base/tlog.h"
#include "world/destruction/voxelsplit.h"

namespace {

constexpr uint16_t kNoLabel = 0xffff;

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

bool VoxelComponentLabeller::labelBox(VoxelObject& grid, const VoxelBox& box)
{
    m_source = &grid;
    m_box = box;
    m_labelCount = 0;
    m_parents.clear();
    m_boxes.clear();
    m_firsts.clear();
    m_sizeX = grid.sizeX;
    m_sizeY = grid.sizeY;
    m_sizeZ = grid.sizeZ;
    m_strideY = m_sizeX;
    m_strideZ = int64_t(m_sizeX) * m_sizeY;
    m_boxX = box.max.x - box.min.x + 1;
    m_boxStrideZ = int64_t(m_boxX) * (box.max.y - box.min.y + 1);
    const int64_t total = m_boxStrideZ * (box.max.z - box.min.z + 1);
    // Every voxel starts unlabelled: a voxel the row-span table lets the passes skip must read
    // as empty even if the table was stale.
    m_labels.resize(int32_t(total));
    uint16_t* labels = m_labels.begin();
    memset(labels, 0xff, size_t(total) * sizeof(uint16_t));
    const uint8_t* voxels = grid.voxels;
    const int64_t sy = m_strideY, sz = m_strideZ;
    const int64_t ly = m_boxX, lz = m_boxStrideZ;

    // First pass: each filled voxel joins the smallest root among its three backward neighbours
    // inside the box.
    bool limitReached = false;
    for (int32_t z = box.min.z; z <= box.max.z; z++) {
        int32_t y0, y1;
        if (!sliceRange(box, z, y0, y1))
            continue;
        for (int32_t y = y0; y <= y1; y++) {
            int32_t x0, x1;
            if (!rowRange(box, y, z, x0, x1))
                continue;
            const int64_t rowStart = z * sz + y * sy;
            // Local index of the row's x = 0 (x then adds on; the sum stays inside the box).
            const int64_t localRow = localIndex(0, y, z);
            for (int32_t x = x0; x <= x1; x++) {
                if (voxels[rowStart + x] == 0)
                    continue;
                const int64_t i = localRow + x;
                const uint16_t la = x > box.min.x ? labels[i - 1] : kNoLabel;
                const uint16_t lb = y > box.min.y ? labels[i - ly] : kNoLabel;
                const uint16_t lc = z > box.min.z ? labels[i - lz] : kNoLabel;
                if (la == lb && la == lc) {
                    // Inside solid matter all three agree: one root to find, nothing to join.
                    if (la != kNoLabel) {
                        labels[i] = findRoot(la);
                        continue;
                    }
                    if (m_labelCount >= kMaxLabels) {
                        // Joins the last provisional label and its component.
                        labels[i] = kNoLabel - 1;
                        limitReached = true;
                        continue;
                    }
                    labels[i] = uint16_t(m_labelCount);
                    m_parents.push(uint16_t(m_labelCount));
                    m_labelCount++;
                    continue;
                }
                const uint16_t a = findRoot(la), b = findRoot(lb), c = findRoot(lc);
                uint16_t smallest = a < b ? a : b;
                smallest = c < smallest ? c : smallest;
                labels[i] = smallest;
                if (a != kNoLabel && a != smallest)
                    m_parents[a] = smallest;
                if (b != kNoLabel && b != smallest)
                    m_parents[b] = smallest;
                if (c != kNoLabel && c != smallest)
                    m_parents[c] = smallest;
            }
        }
    }

    // Flatten: a parent is always smaller than its child, so one ascending sweep suffices.
    uint32_t components = 0;
    for (uint32_t i = 0; i < m_labelCount; i++) {
        if (m_parents[i] == i)
            m_parents[i] = uint16_t(components++);
        else
            m_parents[i] = m_parents[m_parents[i]];
    }
    m_labelCount = components;

    // Second pass: component numbers, their boxes grown once per run of one component, and
    // each component's first voxel.
    m_boxes.resize(int32_t(components));
    m_firsts.resize(int32_t(components));
    for (VoxelBox& b : m_boxes)
        b = VoxelBox::empty();
    const uint16_t* parents = m_parents.begin();
    for (int32_t z = box.min.z; z <= box.max.z; z++) {
        int32_t y0, y1;
        if (!sliceRange(box, z, y0, y1))
            continue;
        for (int32_t y = y0; y <= y1; y++) {
            int32_t x0, x1;
            if (!rowRange(box, y, z, x0, x1))
                continue;
            const int64_t rowStart = z * sz + y * sy;
            const int64_t row = localIndex(0, y, z);
            for (int32_t x = x0; x <= x1;) {
                if (voxels[rowStart + x] == 0) {
                    x++;
                    continue;
                }
                const uint16_t component = parents[labels[row + x]];
                labels[row + x] = component;
                int32_t end = x + 1;
                while (end <= x1 && voxels[rowStart + end] && parents[labels[row + end]] == component) {
                    labels[row + end] = component;
                    end++;
                }
                VoxelBox& b = m_boxes[component];
                if (!b.isValid())
                    m_firsts[component] = rowStart + x;
                if (x < b.min.x) b.min.x = x;
                if (end - 1 > b.max.x) b.max.x = end - 1;
                if (y < b.min.y) b.min.y = y;
                if (y > b.max.y) b.max.y = y;
                if (z < b.min.z) b.min.z = z;
                if (z > b.max.z) b.max.z = z;
                x = end;
            }
        }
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
        m_labels.clear();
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

    const int64_t sy = m_strideY, sz = m_strideZ;
    for (int32_t z = unionBox.min.z; z <= unionBox.max.z; z++) {
        for (int32_t y = unionBox.min.y; y <= unionBox.max.y; y++) {
            const int64_t rowStart = z * sz + y * sy;
            const int64_t row = localIndex(0, y, z);
            for (int32_t x = unionBox.min.x; x <= unionBox.max.x; x++) {
                const uint16_t component = m_labels[int32_t(row + x)];
                if (component == kNoLabel || component == stay)
                    continue;
                const VoxelBox& b = m_boxes[component];
                VoxelObject* piece = pieces[m_pieceOf[component]].grid;
                const int64_t i = rowStart + x;
                piece->voxels[piece->indexOf(x - b.min.x, y - b.min.y, z - b.min.z)] = grid.voxels[i];
                grid.voxels[i] = 0;
            }
        }
    }

    // The last entry takes the staying component's place.
    if (staySlot != count - 1)
        pieces[first + staySlot] = pieces.last();
    pieces.pop();
    return unionBox;
}
