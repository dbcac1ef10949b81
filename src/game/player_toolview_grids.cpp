// The grids of a script tool's held view, built ahead under the account of the script that
// registered the tool (Player::ToolViewGrids), and the body the view makes of a ready set.
#include "game/player.h"

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "world/entity/voxelobject.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxfile.h"

namespace {

// Work units of the meter for the caches of a grid's voxels (its row spans, solid flags and
// faces): about 7 ns a voxel on an idle core, so some 40 ns for every kCachedVoxelsPerUnit.
constexpr int64_t kCachedVoxelsPerUnit = 4;

}  // namespace

Player::ToolViewGrids::~ToolViewGrids()
{
    for (VoxelObject* grid : grids)
        destroyVoxelObject(grid);
}

bool Player::buildToolViewGrids(const TString& file, ToolViewGrids& out)
{
    // The file names the work: a build stopped for its cost is told in its name and refused
    // from then on for the account, whoever asks again.
    TWorkOn on(file);
    if (on.refused())
        return false;
    VoxCache* cache = getVoxCache();
    const VoxFile* model = cache ? cache->get(file, kToolModelScale) : nullptr;
    if (!model)
        return false;
    if (model->getModelCount() > kMaxToolViewShapes) {
        TLog::printf(LOG_WARNING, "Tool model %s is not shown: it has %d parts, and a held tool shows at most %d",
                     file.c_str(), model->getModelCount(), kMaxToolViewShapes);
        return false;
    }
    if (!loadVoxObjects(file, TString(), out.grids, out.placements, nullptr, kToolModelScale))
        return false;
    for (VoxelObject* grid : out.grids) {
        const int64_t voxels = int64_t(grid->sizeX) * grid->sizeY * grid->sizeZ;
        if (!TCostAccount::spendWork(1 + voxels / kCachedVoxelsPerUnit)) {
            for (VoxelObject* made : out.grids)
                destroyVoxelObject(made);
            out.grids.clear();
            out.placements.clear();
            return false;
        }
        grid->rebuildCaches();
    }
    return true;
}

bool Player::showsToolModel(const TString& file) const
{
    if (file.isEmpty())
        return false;
    for (const ScriptTool& tool : mScriptTools)
        if (tool.file == file)
            return true;
    return false;
}

bool Player::toolViewWanted(const TString& file) const
{
    return !mToolViews.contains(file) && showsToolModel(file);
}

void Player::toolViewBuilt(const TString& file, ToolViewGrids* built)
{
    // Another script's set came first, or no tool shows the file any more (registered again
    // with another model while the set was being built).
    if (mToolViews.contains(file) || !showsToolModel(file)) {
        delete built;
        return;
    }
    mToolViews.set(file, built);
    // A held tool that waited for its grids is built now; one already shown keeps its body,
    // and this set waits for the next time it is shown.
    if (!mToolBody && !mBuiltToolId.isEmpty() && toolModelFile(mBuiltToolId) == file)
        mBuiltToolId = TString();
}

void Player::clearToolViews()
{
    for (auto& entry : mToolViews)
        delete entry.second;
    mToolViews.clear();
}

bool Player::buildScriptToolBody(const TString& file)
{
    ToolViewGrids* const* ready = mToolViews.findValue(file);
    if (!ready || !*ready)
        return false;
    ToolViewGrids* built = *ready;
    // Taken: the script that registered the tool builds the next set.
    mToolViews.remove(file);
    const bool made = !built->grids.isEmpty();
    if (made)
        makeToolBody(*built);
    delete built;
    return made;
}
