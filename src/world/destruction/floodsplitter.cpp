// The flood splitter: labels spread from a start box inside a window that grows by 8 voxels a
// pass; a label whose box lies strictly inside the window (or against the grid's faces) is a
// finished component and is cut out at once, and the run stops when fewer than two labels are
// left, so a small break in a large grid only touches its surroundings.
#include "tlib/base/tlog.h"
#include "world/destruction/voxelsplit.h"

namespace {

int32_t clampi(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

// Seeds a label in each filled cell of the start window that no earlier flood reached, then cuts
// finished labels and grows the window in turn. Cut voxels are taken out of the passed grid
// itself, so it keeps only what was not cut, and m_changedBox ends as the start box grown over
// every cut piece. Returns the number of pieces, 0 for an empty grid or an invalid box.
int32_t VoxelFloodSplitter::split(VoxelObject& grid, const TVec3& origin, const VoxelBox& startBox)
{
    m_source = &grid;
    m_origin = origin;
    m_pieces.clear();
    m_active.clear();
    m_deferred.clear();
    m_initialisedBox = VoxelBox::empty();
    m_liveLabels = 0;
    m_warned = false;
    for (int i = 0; i < 256; i++) {
        m_labelInUse[i] = 0;
        m_labelBoxes[i] = VoxelBox::empty();
    }
    m_changedBox = startBox;
    if (grid.isEmpty() || !startBox.isValid())
        return 0;
    m_sizeX = grid.sizeX;
    m_sizeY = grid.sizeY;
    m_sizeZ = grid.sizeZ;
    m_strideY = m_sizeX;
    m_strideZ = int64_t(m_sizeX) * m_sizeY;
    m_lastX = m_sizeX - 1;
    m_lastY = m_sizeY - 1;
    m_lastZ = m_sizeZ - 1;
    // No cell gets its value here: growWindow fills them as the window reaches them. Only cells
    // inside m_initialisedBox may be read, since those further out hold nothing that belongs to
    // this run.
    m_labelGrid.reserve(int32_t(grid.getVoxelTotal()));

    // The start box, clamped to the grid (a box wholly outside it shrinks to the nearest face).
    m_window.min = Int3(clampi(startBox.min.x, 0, m_lastX), clampi(startBox.min.y, 0, m_lastY),
                        clampi(startBox.min.z, 0, m_lastZ));
    m_window.max = Int3(clampi(startBox.max.x, m_window.min.x, m_lastX), clampi(startBox.max.y, m_window.min.y, m_lastY),
                        clampi(startBox.max.z, m_window.min.z, m_lastZ));
    // The extra cell takes in the voxels that border the start box, which matter when the box
    // itself was emptied. A start of x 10..12 in a grid 64 wide gives a window of 9..13 and
    // initialised cells 8..14.
    growWindow(1);

    uint8_t* cells = m_labelGrid.data;
    for (int32_t z = m_window.min.z; z <= m_window.max.z; z++)
        for (int32_t y = m_window.min.y; y <= m_window.max.y; y++)
            for (int32_t x = m_window.min.x; x <= m_window.max.x; x++) {
                const int64_t i = z * m_strideZ + y * m_strideY + x;
                if (cells[i] != kUnlabelled)
                    continue;
                const uint8_t label = takeLabel();
                cells[i] = label;
                growVoxelBox(m_labelBoxes[label], Int3(x, y, z));
                m_active.push(FloodEntry{x, y, z, label});
                // Draining the stack before the scan goes on gives this label to everything
                // connected to the seed inside the window. Two labels therefore never touch during
                // this scan, and merges come only after the window has grown.
                expandActive();
            }

    const VoxelBox whole{Int3(0, 0, 0), Int3(m_lastX, m_lastY, m_lastZ)};
    while (m_window != whole) {
        for (int32_t label = 0; label < 256; label++) {
            if (!m_labelInUse[label])
                continue;
            const VoxelBox& b = m_labelBoxes[label];
            bool complete = true;
            const int32_t last[3] = {m_lastX, m_lastY, m_lastZ};
            // A label that touches a window side may go on beyond it, unless that side is the
            // grid's face. With a window of x 9..13 in a grid 64 wide, a box of 10..12 is finished
            // on this axis and one of 9..11 is not, even if nothing follows it; it then passes
            // after the next growth. A finished label has no deferred entries, so cutting it
            // leaves none behind.
            for (int a = 0; a < 3 && complete; a++) {
                complete = (b.min[a] > m_window.min[a] || m_window.min[a] == 0) &&
                           (b.max[a] < m_window.max[a] || m_window.max[a] == last[a]);
            }
            if (complete)
                cutPiece(uint8_t(label));
        }
        if (m_liveLabels < 2)
            break;
        growWindow(8);
        // Deferred cells lie one step outside the old window, so the grown one holds them. Two
        // labels may have deferred the same cell: the later one overwrites it, but both entries go
        // on the stack, and the flood then meets the other label next to it and merges the two.
        for (const FloodEntry& e : m_deferred) {
            cells[e.z * m_strideZ + e.y * m_strideY + e.x] = e.label;
            growVoxelBox(m_labelBoxes[e.label], Int3(e.x, e.y, e.z));
            m_active.push(e);
        }
        m_deferred.clear();
        expandActive();
    }

    // Every label left but the lowest goes.
    bool first = true;
    // The label that stays in the source grid is chosen by number alone; the size of the part
    // plays no role.
    for (int32_t label = 0; label < 256; label++) {
        if (!m_labelInUse[label])
            continue;
        if (first)
            first = false;
        else
            cutPiece(uint8_t(label));
    }
    return m_pieces.count();
}

// Cells are initialised one step further than the window, clamped to the grid, because floodStep
// looks at neighbours just outside the window and must tell filled ones from empty ones.
void VoxelFloodSplitter::growWindow(int32_t n)
{
    m_window.min = Int3(clampi(m_window.min.x - n, 0, m_lastX), clampi(m_window.min.y - n, 0, m_lastY),
                        clampi(m_window.min.z - n, 0, m_lastZ));
    m_window.max = Int3(clampi(m_window.max.x + n, 0, m_lastX), clampi(m_window.max.y + n, 0, m_lastY),
                        clampi(m_window.max.z + n, 0, m_lastZ));
    VoxelBox fresh;
    fresh.min = Int3(clampi(m_window.min.x - 1, 0, m_lastX), clampi(m_window.min.y - 1, 0, m_lastY),
                     clampi(m_window.min.z - 1, 0, m_lastZ));
    fresh.max = Int3(clampi(m_window.max.x + 1, 0, m_lastX), clampi(m_window.max.y + 1, 0, m_lastY),
                     clampi(m_window.max.z + 1, 0, m_lastZ));
    const VoxelBox old = m_initialisedBox;
    if (!old.isValid()) {
        initialiseBox(fresh);
    } else {
        // The shell between the old box and the new one: below and above in z over the new
        // box's x and y, then in y over the old z range, then in x over the old z and y ranges.
        initialiseBox({Int3(fresh.min.x, fresh.min.y, fresh.min.z), Int3(fresh.max.x, fresh.max.y, old.min.z - 1)});
        initialiseBox({Int3(fresh.min.x, fresh.min.y, old.max.z + 1), Int3(fresh.max.x, fresh.max.y, fresh.max.z)});
        initialiseBox({Int3(fresh.min.x, fresh.min.y, old.min.z), Int3(fresh.max.x, old.min.y - 1, old.max.z)});
        initialiseBox({Int3(fresh.min.x, old.max.y + 1, old.min.z), Int3(fresh.max.x, fresh.max.y, old.max.z)});
        initialiseBox({Int3(fresh.min.x, old.min.y, old.min.z), Int3(old.min.x - 1, old.max.y, old.max.z)});
        initialiseBox({Int3(old.max.x + 1, old.min.y, old.min.z), Int3(fresh.max.x, old.max.y, old.max.z)});
    }
    m_initialisedBox = fresh;
}

void VoxelFloodSplitter::initialiseBox(const VoxelBox& box)
{
    if (!box.isValid())
        return;
    uint8_t* cells = m_labelGrid.data;
    const uint8_t* voxels = m_source->voxels;
    for (int32_t z = box.min.z; z <= box.max.z; z++)
        for (int32_t y = box.min.y; y <= box.max.y; y++) {
            const int64_t row = z * m_strideZ + y * m_strideY;
            for (int32_t x = box.min.x; x <= box.max.x; x++)
                cells[row + x] = voxels[row + x] == 0 ? kEmpty : kUnlabelled;
        }
}

// Gives the lowest free number. When all are taken it returns kMaxLabel, which is already in use,
// so m_liveLabels stays as it is; the parts sharing that label are then cut or kept together.
uint8_t VoxelFloodSplitter::takeLabel()
{
    for (int32_t label = 0; label <= kMaxLabel; label++) {
        if (!m_labelInUse[label]) {
            m_labelInUse[label] = 1;
            m_liveLabels++;
            return uint8_t(label);
        }
    }
    if (!m_warned) {
        m_warned = true;
        TLog::printf(LOG_WARNING,
                     "Voxel split: more than %d open parts in a %dx%dx%d grid; the further ones share the last label",
                     kMaxLabel + 1, m_sizeX, m_sizeY, m_sizeZ);
    }
    return uint8_t(kMaxLabel);
}

void VoxelFloodSplitter::expandActive()
{
    while (!m_active.isEmpty()) {
        const FloodEntry e = m_active.last();
        m_active.pop();
        floodStep(e);
    }
}

// Visits the six face neighbours of one labelled cell; voxels that touch only by an edge or corner
// stay separate.
void VoxelFloodSplitter::floodStep(const FloodEntry& entry)
{
    uint8_t* cells = m_labelGrid.data;
    uint8_t label = entry.label;
    static const int32_t kSteps[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (const auto& step : kSteps) {
        const int32_t x = entry.x + step[0], y = entry.y + step[1], z = entry.z + step[2];
        if (x < 0 || y < 0 || z < 0 || x > m_lastX || y > m_lastY || z > m_lastZ)
            continue;
        const int64_t i = z * m_strideZ + y * m_strideY + x;
        const uint8_t cell = cells[i];
        if (cell == kEmpty)
            continue;
        // The cell stays unlabelled until the window has grown over it. Empty cells were passed
        // over above, so each deferred entry is a filled voxel.
        if (!isInside(m_window, x, y, z)) {
            m_deferred.push(FloodEntry{x, y, z, label});
            continue;
        }
        if (cell == kUnlabelled) {
            cells[i] = label;
            growVoxelBox(m_labelBoxes[label], Int3(x, y, z));
            m_active.push(FloodEntry{x, y, z, label});
        } else if (cell != label) {
            // The entry's own label may be the one that was just freed, so the remaining steps
            // must go on with the survivor.
            label = mergeLabels(cell, label);
        }
    }
}

// The lower number survives: 3 and 7 become 3. Scanning the box of the larger label is enough,
// because wherever a label is written to a cell its box is grown too. Entries on both lists are
// renamed as well, or they would later write a freed label back into the grid.
uint8_t VoxelFloodSplitter::mergeLabels(uint8_t a, uint8_t b)
{
    const uint8_t small = a < b ? a : b;
    const uint8_t large = a < b ? b : a;
    uint8_t* cells = m_labelGrid.data;
    const VoxelBox box = m_labelBoxes[large];
    for (int32_t z = box.min.z; z <= box.max.z; z++)
        for (int32_t y = box.min.y; y <= box.max.y; y++) {
            const int64_t row = z * m_strideZ + y * m_strideY;
            for (int32_t x = box.min.x; x <= box.max.x; x++)
                if (cells[row + x] == large)
                    cells[row + x] = small;
        }
    for (FloodEntry& e : m_active)
        if (e.label == large)
            e.label = small;
    for (FloodEntry& e : m_deferred)
        if (e.label == large)
            e.label = small;
    growVoxelBox(m_labelBoxes[small], box);
    m_labelBoxes[large] = VoxelBox::empty();
    m_labelInUse[large] = 0;
    m_liveLabels--;
    return small;
}

// Moves the label's voxels into a grid of their own, sized to its box, and frees the label. The
// label must be in use, since the live count drops in any case. The box may also hold voxels of
// other parts, so each cell is checked.
void VoxelFloodSplitter::cutPiece(uint8_t label)
{
    const VoxelBox box = m_labelBoxes[label];
    if (box.isValid()) {
        VoxelObject* piece = makePieceGrid(*m_source, box);
        uint8_t* cells = m_labelGrid.data;
        uint8_t* voxels = m_source->voxels;
        for (int32_t z = box.min.z; z <= box.max.z; z++)
            for (int32_t y = box.min.y; y <= box.max.y; y++) {
                const int64_t row = z * m_strideZ + y * m_strideY;
                for (int32_t x = box.min.x; x <= box.max.x; x++) {
                    if (cells[row + x] != label)
                        continue;
                    piece->voxels[piece->indexOf(x - box.min.x, y - box.min.y, z - box.min.z)] = voxels[row + x];
                    voxels[row + x] = 0;
                    cells[row + x] = kEmpty;
                }
            }
        // The offset is the corner of the box in the frame of m_origin: a box starting at (4, 0,
        // 2) with a voxel size of 0.1 lies (0.4, 0, 0.2) from it.
        m_pieces.push(SplitPiece{piece, m_origin + box.min.toVec3() * m_source->voxelSize});
        growVoxelBox(m_changedBox, box);
    }
    m_labelBoxes[label] = VoxelBox::empty();
    m_labelInUse[label] = 0;
    m_liveLabels--;
}
