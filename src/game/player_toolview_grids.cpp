// The grids of a script tool's held view, built ahead under the account of the script that
// registered the tool (Player::ToolViewGrids), and the body the view makes of a ready set.
#include <algorithm>

#include "game/player.h"

#include "tlib/base/tcost_account.h"
#include "tlib/base/tlog.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelobject_walk_meter.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxfile.h"

namespace {

// Work units of the meter for the walks that make a grid's caches (its row spans, solid flags
// and faces): about 7 ns a voxel for the three on an idle core, so some 40 ns for every
// kCellsPerUnit cells of one walk.
constexpr int64_t kCellsPerUnit = 12;

bool spendOnCells(int64_t cells)
{
    return TCostAccount::spendWork(1 + cells / kCellsPerUnit);
}

// Makes a grid's caches a step of the meter at a time: a largest model's grid (256^3) is over a
// hundred milliseconds of walking, which one step would hold past the end of any share. Each walk
// pauses at its rows, the faces at bands of rows (a slice of such a grid is a step in itself).
// False when the meter stopped it part-way: the caches are then unfit for use.
bool rebuildCachesInSteps(VoxelObject& grid)
{
    GridWalkMeter meter(spendOnCells);
    if (!grid.rebuildRowSpans(&meter) || !grid.rebuildSolidFlagsAndCount(&meter))
        return false;
    if (grid.isEmpty())
        return true;
    const int32_t rowsPerStep =
        int32_t(std::clamp<int64_t>(GridWalkMeter::kCellsPerStep / grid.sizeX, 1, grid.sizeY));
    for (int32_t z = 0; z < grid.sizeZ; z++)
        for (int32_t y = 0; y < grid.sizeY; y += rowsPerStep) {
            const int32_t end = grid.sizeY - y < rowsPerStep ? grid.sizeY : y + rowsPerStep;
            if (!meter.walked(int64_t(grid.sizeX) * (end - y)))
                return false;
            // A voxel's faces are read from its neighbours' solid bits alone, which the pass keeps:
            // the bands may be made in any order.
            grid.updateFaceFlagsBox(z, z + 1, 0, y, grid.sizeX - 1, end - 1);
        }
    return meter.spendPending();
}

// The bytes a set of the model's grids is charged, as loadVoxObjects charges them.
int64_t toolViewBytes(const VoxFile& model)
{
    int64_t cells = 0;
    for (int32_t m = 0; m < model.getModelCount(); m++) {
        const VoxModel* part = model.getModel(m, nullptr);
        cells += int64_t(part->sizeX) * part->sizeY * part->sizeZ;
    }
    return cells * kVoxGridBytesPerVoxel;
}

}  // namespace

Player::ToolViewGrids::~ToolViewGrids()
{
    for (VoxelObject* grid : grids)
        destroyVoxelObject(grid);
}

Player::ToolViewRoom Player::toolViewRoom(const TString& file, const TCostAccount* account)
{
    // Asked of a file read already: a file the cache does not hold is not read here.
    VoxCache* cache = getVoxCache();
    const VoxFile* model = cache && cache->holds(file, kToolModelScale) ? cache->get(file, kToolModelScale) : nullptr;
    if (!account || !model)
        return ToolViewRoom::Now;
    const int64_t bytes = toolViewBytes(*model);
    if (bytes > account->limit() || bytes > TCostAccount::all().limit())
        return ToolViewRoom::Never;
    return account->hasRoom(bytes) ? ToolViewRoom::Now : ToolViewRoom::NotNow;
}

Player::ToolViewBuild Player::buildToolViewGrids(const TString& file, ToolViewGrids& out)
{
    // The file names the work: a build stopped for its cost is told in its name and refused
    // from then on for the account, whoever asks again.
    TWorkOn on(file);
    if (on.refused())
        return ToolViewBuild::Refused;
    VoxCache* cache = getVoxCache();
    const VoxFile* model = cache ? cache->get(file, kToolModelScale) : nullptr;
    if (!model)
        return ToolViewBuild::Refused;
    if (model->getModelCount() > kMaxToolViewShapes) {
        TLog::printf(LOG_WARNING, "Tool model %s is not shown: it has %d parts, and a held tool shows at most %d",
                     file.c_str(), model->getModelCount(), kMaxToolViewShapes);
        return ToolViewBuild::Refused;
    }
    // Other loads of the owner may hold the room only for now: nothing is refused for that.
    if (toolViewRoom(file, TCostAccount::current()) == ToolViewRoom::NotNow)
        return ToolViewBuild::NoRoomNow;
    if (!loadVoxObjects(file, TString(), out.grids, out.placements, nullptr, kToolModelScale))
        return ToolViewBuild::Refused;
    for (VoxelObject* grid : out.grids)
        if (!rebuildCachesInSteps(*grid)) {
            for (VoxelObject* made : out.grids)
                destroyVoxelObject(made);
            out.grids.clear();
            out.placements.clear();
            return ToolViewBuild::Refused;
        }
    return ToolViewBuild::Built;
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
    return !mToolViews.contains(file) && !(mToolBody && mToolBodyFile == file) && showsToolModel(file);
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

void Player::dropToolView(const TString& file)
{
    ToolViewGrids* const* ready = mToolViews.findValue(file);
    if (!ready)
        return;
    delete *ready;
    mToolViews.remove(file);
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
    // Taken: the set comes back when the tool is put away.
    mToolViews.remove(file);
    const bool made = !built->grids.isEmpty();
    if (made) {
        makeToolBody(*built);
        mToolBodyFile = file;
    }
    delete built;
    return made;
}

void Player::putToolAway()
{
    if (mToolBody && !mToolBodyFile.isEmpty() && !mToolViews.contains(mToolBodyFile) &&
        showsToolModel(mToolBodyFile)) {
        ToolViewGrids* spare = new ToolViewGrids();
        for (Entity* child = mToolBody->firstChild; child; child = child->nextSibling) {
            if (child->kind != EntityKind::Shape)
                continue;
            Shape* shape = static_cast<Shape*>(child);
            if (!shape->grid)
                continue;
            // The texture is made again when the set is next shown.
            shape->grid->releaseTexture();
            spare->grids.push(shape->grid);
            spare->placements.push(shape->localTransform);
            shape->grid = nullptr;
        }
        mToolViews.set(mToolBodyFile, spare);
    }
    deleteOwnedBody(mToolBody);
    mToolBodyFile = TString();
}
