// The per-thread scratch table of the splitters and the split entry points.
#include "tlib/base/tjobs.h"
#include "world/destruction/voxelsplit.h"

namespace {

// Slots beyond the job manager's own count, so that a manager made again with more workers
// (tests do this) still finds a slot per worker. Workers past the table fall back to scratch
// of their own thread.
constexpr int32_t kMinWorkerSlots = 64;

thread_local VoxelComponentLabeller* tSpareLabeller = nullptr;
thread_local VoxelFloodSplitter* tSpareFloodSplitter = nullptr;

} // namespace

ShapeSplitWorkspace::ShapeSplitWorkspace()
{
    int32_t workers = TJobManager::workerCount();
    if (workers < kMinWorkerSlots)
        workers = kMinWorkerSlots;
    m_slotCount = workers + 2;
    m_labellers.resize(m_slotCount);
    m_floodSplitters.resize(m_slotCount);
    for (int32_t i = 0; i < m_slotCount; i++) {
        m_labellers[i] = nullptr;
        m_floodSplitters[i] = nullptr;
    }
}

ShapeSplitWorkspace& ShapeSplitWorkspace::instance()
{
    // Made once under the language's thread-safe static initialisation; lives until exit.
    static ShapeSplitWorkspace* workspace = new ShapeSplitWorkspace();
    return *workspace;
}

int32_t ShapeSplitWorkspace::slotOfThread() const
{
    const int32_t index = TJobManager::currentWorkerIndex();
    // Outside the pool (-1) and the extra worker share the last slot: the extra worker runs
    // only while such a thread waits.
    if (index < 0)
        return m_slotCount - 1;
    if (index == TJobManager::workerCount() + 1)
        return m_slotCount - 1;
    return index < m_slotCount - 1 ? index : -1;
}

VoxelComponentLabeller& ShapeSplitWorkspace::labeller()
{
    const int32_t slot = slotOfThread();
    if (slot < 0) {
        if (!tSpareLabeller)
            tSpareLabeller = new VoxelComponentLabeller();
        return *tSpareLabeller;
    }
    if (!m_labellers[slot])
        m_labellers[slot] = new VoxelComponentLabeller();
    return *m_labellers[slot];
}

VoxelFloodSplitter& ShapeSplitWorkspace::floodSplitter()
{
    const int32_t slot = slotOfThread();
    if (slot < 0) {
        if (!tSpareFloodSplitter)
            tSpareFloodSplitter = new VoxelFloodSplitter();
        return *tSpareFloodSplitter;
    }
    if (!m_floodSplitters[slot])
        m_floodSplitters[slot] = new VoxelFloodSplitter();
    return *m_floodSplitters[slot];
}

VoxelBox splitVoxelComponents(VoxelObject& grid, const TVec3& origin, VoxelBox* grow, TArray<SplitPiece>& pieces)
{
    const VoxelBox cut = ShapeSplitWorkspace::instance().labeller().split(grid, origin, pieces);
    if (grow && cut.isValid())
        growVoxelBox(*grow, cut);
    return cut;
}

VoxelBox splitVoxelComponentsNear(VoxelObject& grid, const TVec3& origin, const VoxelBox& changed, VoxelBox* grow,
                                  TArray<SplitPiece>& pieces)
{
    VoxelComponentLabeller& labeller = ShapeSplitWorkspace::instance().labeller();
    VoxelBox cut;
    if (!labeller.splitNear(grid, origin, changed, pieces, cut))
        cut = labeller.split(grid, origin, pieces);
    if (grow && cut.isValid())
        growVoxelBox(*grow, cut);
    return cut;
}

int32_t splitVoxelRegion(VoxelObject& grid, const TVec3& origin, VoxelBox& box, TArray<SplitPiece>& pieces)
{
    VoxelFloodSplitter& splitter = ShapeSplitWorkspace::instance().floodSplitter();
    const int32_t count = splitter.split(grid, origin, box);
    pieces.clear();
    for (const SplitPiece& piece : splitter.pieces())
        pieces.push(piece);
    splitter.pieces().clear();
    box = splitter.changedBox();
    return count;
}

void splitVoxelObject(VoxelObject& grid, VoxelBox* box, TArray<SplitPiece>& pieces, bool flood)
{
    if (flood) {
        VoxelBox start = box ? *box : VoxelBox{Int3(0, 0, 0), Int3(grid.sizeX - 1, grid.sizeY - 1, grid.sizeZ - 1)};
        splitVoxelRegion(grid, TVec3(), start, pieces);
        if (box)
            *box = start;
    } else {
        splitVoxelComponents(grid, TVec3(), box, pieces);
    }
}
