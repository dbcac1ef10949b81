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

bool VoxelComponentLabeller::sliceRange(int32_t z, int32_t& y0, int32_t& y1) const
{
    y0 = 0;
    y1 = m_sizeY - 1;
    if (const uint8_t* spans = m_source->rowSpans) {
        y0 = spans[2 * z];
        y1 = m_sizeY - 1 - spans[2 * z + 1];
    }
    return y0 <= y1;
}

bool VoxelComponentLabeller::rowRange(int32_t y, int32_t z, int32_t& x0, int32_t& x1) const
{
    x0 = 0;
    x1 = m_sizeX - 1;
    if (const uint8_t* spans = m_source->rowSpans) {
        const uint8_t* pair = spans + 2 * int64_t(m_sizeZ) + 2 * (int64_t(z) * m_sizeY + y);
        x0 = pair[0];
        x1 = m_sizeX - 1 - pair[1];
    }
    return x0 <= x1;
}

VoxelBox VoxelComponentLabeller::split(VoxelObject& grid, const TVec3& origin, TArray<SplitPiece>& pieces)
{
    m_source = &grid;
    m_labelCount = 0;
    m_parents.clear();
    m_boxes.clear();
    if (grid.isEmpty()) {
        m_labels.clear();
        return VoxelBox::empty();
    }
    m_sizeX = grid.sizeX;
    m_sizeY = grid.sizeY;
    m_sizeZ = grid.sizeZ;
    m_strideY = m_sizeX;
    m_strideZ = int64_t(m_sizeX) * m_sizeY;
    const int64_t total = grid.getVoxelTotal();
    // Every voxel starts unlabelled: a voxel the row-span table lets the passes skip must read
    // as empty even if the table was stale.
    m_labels.resize(int32_t(total));
    uint16_t* labels = m_labels.begin();
    memset(labels, 0xff, size_t(total) * sizeof(uint16_t));
    const uint8_t* voxels = grid.voxels;
    const int64_t sy = m_strideY, sz = m_strideZ;

    // First pass: each filled voxel joins the smallest root among its three backward neighbours.
    bool limitReached = false;
    for (int32_t z = 0; z < m_sizeZ; z++) {
        int32_t y0, y1;
        if (!sliceRange(z, y0, y1))
            continue;
        for (int32_t y = y0; y <= y1; y++) {
            int32_t x0, x1;
            if (!rowRange(y, z, x0, x1))
                continue;
            const int64_t rowStart = z * sz + y * sy;
            for (int32_t x = x0; x <= x1; x++) {
                const int64_t i = rowStart + x;
                if (voxels[i] == 0)
                    continue;
                const uint16_t la = x > 0 ? labels[i - 1] : kNoLabel;
                const uint16_t lb = y > 0 ? labels[i - sy] : kNoLabel;
                const uint16_t lc = z > 0 ? labels[i - sz] : kNoLabel;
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
    if (limitReached)
        TLog::printf(LOG_WARNING,
                     "Voxel split: a %dx%dx%d grid needs more than %u provisional labels; the remaining parts "
                     "are merged",
                     m_sizeX, m_sizeY, m_sizeZ, kMaxLabels);

    // Flatten: a parent is always smaller than its child, so one ascending sweep suffices.
    uint32_t components = 0;
    for (uint32_t i = 0; i < m_labelCount; i++) {
        if (m_parents[i] == i)
            m_parents[i] = uint16_t(components++);
        else
            m_parents[i] = m_parents[m_parents[i]];
    }
    m_labelCount = components;

    // Second pass: component numbers, and their boxes grown once per run of one component.
    m_boxes.resize(int32_t(components));
    for (VoxelBox& box : m_boxes)
        box = VoxelBox::empty();
    const uint16_t* parents = m_parents.begin();
    for (int32_t z = 0; z < m_sizeZ; z++) {
        int32_t y0, y1;
        if (!sliceRange(z, y0, y1))
            continue;
        for (int32_t y = y0; y <= y1; y++) {
            int32_t x0, x1;
            if (!rowRange(y, z, x0, x1))
                continue;
            const int64_t rowStart = z * sz + y * sy;
            for (int32_t x = x0; x <= x1;) {
                const int64_t i = rowStart + x;
                if (voxels[i] == 0) {
                    x++;
                    continue;
                }
                const uint16_t component = parents[labels[i]];
                labels[i] = component;
                int32_t end = x + 1;
                while (end <= x1 && voxels[rowStart + end] && parents[labels[rowStart + end]] == component) {
                    labels[rowStart + end] = component;
                    end++;
                }
                VoxelBox& box = m_boxes[component];
                if (x < box.min.x) box.min.x = x;
                if (end - 1 > box.max.x) box.max.x = end - 1;
                if (y < box.min.y) box.min.y = y;
                if (y > box.max.y) box.max.y = y;
                if (z < box.min.z) box.min.z = z;
                if (z > box.max.z) box.max.z = z;
                x = end;
            }
        }
    }
    if (components <= 1)
        return VoxelBox::empty();

    // The component with the most box cells stays; the lower number on a tie.
    uint32_t stay = 0;
    int64_t stayCells = -1;
    for (uint32_t k = 0; k < components; k++) {
        const VoxelBox& b = m_boxes[k];
        const int64_t cells =
            int64_t(b.max.x - b.min.x + 1) * int64_t(b.max.y - b.min.y + 1) * int64_t(b.max.z - b.min.z + 1);
        if (cells > stayCells) {
            stayCells = cells;
            stay = k;
        }
    }

    const int32_t first = pieces.count();
    VoxelBox unionBox = VoxelBox::empty();
    for (uint32_t k = 0; k < components; k++) {
        SplitPiece piece;
        if (k != stay) {
            const VoxelBox& b = m_boxes[k];
            piece.grid = makePieceGrid(grid, b);
            piece.offset = origin + b.min.toVec3() * grid.voxelSize;
            growVoxelBox(unionBox, b);
        }
        pieces.push(piece);
    }

    for (int32_t z = unionBox.min.z; z <= unionBox.max.z; z++) {
        for (int32_t y = unionBox.min.y; y <= unionBox.max.y; y++) {
            const int64_t rowStart = z * sz + y * sy;
            for (int32_t x = unionBox.min.x; x <= unionBox.max.x; x++) {
                const int64_t i = rowStart + x;
                const uint16_t component = labels[i];
                if (component == kNoLabel || component == stay)
                    continue;
                const VoxelBox& b = m_boxes[component];
                VoxelObject* piece = pieces[first + component].grid;
                piece->voxels[piece->indexOf(x - b.min.x, y - b.min.y, z - b.min.z)] = grid.voxels[i];
                grid.voxels[i] = 0;
            }
        }
    }

    // The last entry takes the staying component's place.
    if (int32_t(stay) != pieces.count() - 1 - first)
        pieces[first + int32_t(stay)] = pieces.last();
    pieces.pop();
    return unionBox;
}
