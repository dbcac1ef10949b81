// Splitting a voxel grid into its 6-connected pieces. After holes, a grid's voxels may have
// fallen apart; a split moves every component but one out of the source grid into a new grid
// just large enough for it (a SplitPiece) and leaves the last one in place. Two splitters:
//
// - VoxelComponentLabeller labels the whole grid in raster order (union-find over runs of
//   filled voxels along x) and keeps the component with the largest bounding box. Hole making uses it for every damaged grid
//   and every debris grid; for a damaged grid it labels only a window around the changes
//   where that tells the same result (splitNear), since a small hole in a large grid would
//   otherwise cost a pass over all of it.
// - VoxelFloodSplitter labels outward from a start box inside a window that grows pass by
//   pass, cuts out each component as soon as it is known to be complete, and keeps the one
//   with the lowest label; a small break in a large grid only labels its neighbourhood.
//
// Any thread may split: each uses its own scratch objects from the process-wide
// ShapeSplitWorkspace (one slot per worker thread; every thread outside the job pool shares the
// last slot, so only one such thread may split at a time). Only palette indices matter: a
// voxel is solid when its index is not 0, whatever its material. The moved voxels are cleared
// in the source grid and nothing else of it changes; the caller rebuilds its caches.
//
//   TArray<SplitPiece> pieces;
//   VoxelBox cut = splitVoxelComponents(*grid, TVec3(), &changedBox, pieces);
//   for (SplitPiece& p : pieces) { ... p.grid (owned by the caller now), p.offset ... }
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tmem/tmem.h"
#include "tlib/base/tvec.h"
#include "world/entity/voxelobject.h"

// A grid cut out of another one and the position of its origin in the source grid's frame
// (metres): origin + component box min × voxel size.
struct SplitPiece {
    VoxelObject* grid = nullptr;
    TVec3 offset;
};

// Grows `box` by one voxel or by another box (per-axis min of mins and max of maxes).
void growVoxelBox(VoxelBox& box, const Int3& voxel);
void growVoxelBox(VoxelBox& box, const VoxelBox& other);

// A new empty grid of the box's extents with the voxel size and palette of `source`.
VoxelObject* makePieceGrid(const VoxelObject& source, const VoxelBox& box);

class VoxelComponentLabeller {
public:
    // Labels the grid and cuts out every component but the one with the largest bounding box
    // (the lower component number on a tie). `pieces` receives one entry per cut component:
    // in component order, except that the last one takes the staying one's place. Returns the
    // union of the cut components' boxes, the empty box when at most one component exists.
    VoxelBox split(VoxelObject& grid, const TVec3& origin, TArray<SplitPiece>& pieces);
    // The same split, labelling only a window around `changed`: the box of every voxel removed
    // since the grid was last one piece. False, with the grid untouched, where the window
    // cannot tell what the whole grid's labelling would give (or the grid is known to hold
    // several pieces); the caller then splits the whole grid. `cut` receives split()'s result.
    bool splitNear(VoxelObject& grid, const TVec3& origin, const VoxelBox& changed, TArray<SplitPiece>& pieces,
                   VoxelBox& cut);

    // The provisional label limit: labels 0 .. 65,534; later runs join label 65,534.
    static constexpr uint32_t kMaxLabels = 0xffff;
    // Components found by the last labelling (of the window, after splitNear).
    int32_t componentCount() const { return int32_t(m_labelCount); }

private:
    // A run of filled voxels along x in one row of the labelled box; its provisional label,
    // then its component number.
    struct Run {
        int32_t x0, x1;
        uint16_t label;
    };

    uint16_t findRoot(uint16_t label);
    // The clipped y and x ranges of a slice and a row inside the labelled box, from the
    // row-span table when there is one.
    bool sliceRange(const VoxelBox& clip, int32_t z, int32_t& y0, int32_t& y1) const;
    bool rowRange(const VoxelBox& clip, int32_t y, int32_t z, int32_t& x0, int32_t& x1) const;
    // Labels the filled voxels of `box` (neighbours outside it count as empty): component
    // numbers in the raster order of their first voxels, their boxes and first voxels. False
    // when the provisional labels ran out.
    bool labelBox(VoxelObject& grid, const VoxelBox& box);
    // Finds the runs of one row and joins each to the runs it touches in the row before (y − 1)
    // and the slice before (z − 1). False when a run had to take the last label.
    bool labelRow(const uint8_t* row, int32_t x0, int32_t x1, int32_t below, int32_t behind);
    // The runs of row r (y − box min y + (z − box min z) × box rows) of the labelled box.
    const Run* rowRuns(int64_t r, int32_t& count) const
    {
        const int32_t first = m_rowFirst[int32_t(r)];
        count = m_rowFirst[int32_t(r) + 1] - first;
        return m_runs.begin() + first;
    }
    // The component with the most box cells among the first `count`; the lower on a tie.
    uint32_t largestBox(uint32_t count) const;
    static int64_t boxCells(const VoxelBox& b);
    // Grid index of the first filled voxel outside the window in raster order, or `limit` when
    // none comes before it.
    int64_t firstFilledOutside(const VoxelBox& window, int64_t limit) const;
    // Moves every component of m_order but `stay` into a piece grid of its own.
    VoxelBox cutOut(VoxelObject& grid, const TVec3& origin, uint16_t stay, TArray<SplitPiece>& pieces);

    VoxelObject* m_source = nullptr;
    VoxelBox m_box = VoxelBox::empty(); // the labelled box
    int32_t m_sizeX = 0, m_sizeY = 0, m_sizeZ = 0;
    int64_t m_strideY = 0, m_strideZ = 0;
    int32_t m_boxY = 0;
    uint32_t m_labelCount = 0;
    TArray<Run> m_runs;         // in raster order
    TArray<int32_t> m_rowFirst; // per row of the box, its first run; one more entry at the end
    TArray<uint16_t> m_parents; // union-find over provisional labels, then component numbers
    TArray<VoxelBox> m_boxes;   // per component
    TArray<int64_t> m_firsts;   // per component, the grid index of its first voxel
    TArray<uint16_t> m_order;   // components by their number in the whole grid
    TArray<int32_t> m_pieceOf;  // per component, its entry in the output list
};

class VoxelFloodSplitter {
public:
    // Labels outward from `startBox` (clamped to the grid). Cuts out every component that is
    // complete inside the growing window as soon as it is, stops as soon as fewer than two are
    // left, and finally cuts out all remaining labels but the lowest. Returns the piece count;
    // pieces() and changedBox() hold the result until the next split on this thread.
    int32_t split(VoxelObject& grid, const TVec3& origin, const VoxelBox& startBox);

    TArray<SplitPiece>& pieces() { return m_pieces; }
    const VoxelBox& changedBox() const { return m_changedBox; }

    // Labels 0 .. 253; further components share label 253.
    static constexpr int32_t kMaxLabel = 253;
    // Values of the label grid besides labels.
    static constexpr uint8_t kEmpty = 255;
    static constexpr uint8_t kUnlabelled = 254;

    // Test access: the part of the label grid that holds valid values.
    const VoxelBox& initialisedBox() const { return m_initialisedBox; }

private:
    // 32-bit coordinates: a grid may be longer than 65,535 voxels on an axis.
    struct FloodEntry {
        int32_t x, y, z;
        uint8_t label;
    };

    void growWindow(int32_t n);
    void initialiseBox(const VoxelBox& box);
    void floodStep(const FloodEntry& entry);
    void expandActive();
    uint8_t takeLabel();
    uint8_t mergeLabels(uint8_t a, uint8_t b);
    void cutPiece(uint8_t label);
    bool isInside(const VoxelBox& box, int32_t x, int32_t y, int32_t z) const
    {
        return x >= box.min.x && x <= box.max.x && y >= box.min.y && y <= box.max.y && z >= box.min.z && z <= box.max.z;
    }

    TArray<SplitPiece> m_pieces;
    VoxelBox m_changedBox = VoxelBox::empty();
    VoxelObject* m_source = nullptr;
    TVec3 m_origin;
    TInlineArray<FloodEntry, 2048> m_active;
    TInlineArray<FloodEntry, 2048> m_deferred;
    TInlineByteBuffer<4096> m_labelGrid;
    VoxelBox m_initialisedBox = VoxelBox::empty();
    int32_t m_sizeX = 0, m_sizeY = 0, m_sizeZ = 0;
    int64_t m_strideY = 0, m_strideZ = 0;
    int32_t m_lastX = 0, m_lastY = 0, m_lastZ = 0;
    VoxelBox m_window = VoxelBox::empty();
    int32_t m_liveLabels = 0;
    bool m_warned = false;
    uint8_t m_labelInUse[256] = {};
    VoxelBox m_labelBoxes[256];
};

// The process-wide table of per-thread splitter scratch, made on first use (thread-safe) and
// kept until the process ends. Slot i belongs to worker i; threads outside the pool and the
// extra worker share the last slot.
class ShapeSplitWorkspace {
public:
    static ShapeSplitWorkspace& instance();
    // The calling thread's scratch objects, made on first use.
    VoxelComponentLabeller& labeller();
    VoxelFloodSplitter& floodSplitter();
    int32_t slotCount() const { return m_slotCount; }

private:
    ShapeSplitWorkspace();
    int32_t slotOfThread() const;

    int32_t m_slotCount;
    TArray<VoxelComponentLabeller*> m_labellers;
    TArray<VoxelFloodSplitter*> m_floodSplitters;
};

// The labeller of the calling thread over the whole grid. `pieces` must be empty. When `grow` is
// given and some component was cut out, it grows by the returned box.
VoxelBox splitVoxelComponents(VoxelObject& grid, const TVec3& origin, VoxelBox* grow, TArray<SplitPiece>& pieces);
// The same result from a window around `changed` (every voxel removed since the grid was last
// one piece), the whole grid only where the window cannot decide.
VoxelBox splitVoxelComponentsNear(VoxelObject& grid, const TVec3& origin, const VoxelBox& changed, VoxelBox* grow,
                                  TArray<SplitPiece>& pieces);
// The flood splitter of the calling thread from `box`; `pieces` is replaced by its pieces and
// `box` by the changed box. Returns the piece count.
int32_t splitVoxelRegion(VoxelObject& grid, const TVec3& origin, VoxelBox& box, TArray<SplitPiece>& pieces);
// Origin (0, 0, 0): the flood splitter from `box` (the whole grid when null) or the labeller.
void splitVoxelObject(VoxelObject& grid, VoxelBox* box, TArray<SplitPiece>& pieces, bool flood);
