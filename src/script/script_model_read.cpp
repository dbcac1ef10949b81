#include "script/script_model_read.h"

#include "script/script_natives.h"
#include "game/player.h"
#include "script/script_world_host.h"
#include "script/scriptcore.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresumable_work.h"
#include "tlib/script/tluascript.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxfile.h"

namespace {

// Resumes the work for half of what the running script has left of its share (at one go
// outside a script's call, or in a frame without a share) and charges the script the processor
// time the slice took: it ran on a thread of its own while the script waited.
TResumableWork::State resumeInScriptShare(TResumableWork& work)
{
    const int64_t slice = ScriptCore::loadSliceNs();
    int64_t spent = 0;
    const TResumableWork::State state = work.resume(slice > 0 ? slice : INT64_MAX, &spent);
    TLuaScript::chargeProcessorToCurrent(spent);
    return state;
}

}  // namespace

ScriptModelRead::ScriptModelRead(TCostAccount* account, const TString& file, float scale)
    : mAccount(account), mFile(file), mScale(scale)
{
}

ScriptModelRead::~ScriptModelRead()
{
    delete mWork;
    delete mRead;
}

ScriptModelRead::State ScriptModelRead::goOn()
{
    if (mState != State::UnderWay)
        return mState;
    VoxCache* cache = getVoxCache();
    if (!cache)
        return mState = State::Refused;
    if (!mWork) {
        if (cache->holds(mFile, mScale))
            return mState = State::Ready;
        mWork = new TResumableWork(mAccount, [this] { return read(); });
    }
    if (resumeInScriptShare(*mWork) == TResumableWork::State::Working)
        return State::UnderWay;
    delete mWork;
    mWork = nullptr;
    if (mStoppedForCost) {
        delete mRead;
        mRead = nullptr;
        return mState = State::Refused;
    }
    handToCache();
    return mState = State::Ready;
}

bool ScriptModelRead::read()
{
    // The file names the work: a stop for its cost is told in its name and refuses it from then
    // on for the account, whoever asks again.
    TWorkOn on(mFile);
    if (on.refused()) {
        mStoppedForCost = true;
        return false;
    }
    mRead = new VoxFile();
    mLoaded = mRead->load(mFile, mScale, nullptr);
    if (!mLoaded && TCostAccount::workRefused()) {
        mStoppedForCost = true;
        return false;
    }
    return true;
}

void ScriptModelRead::handToCache()
{
    bool existed = true;
    TPair<TString, VoxFile*>* entry = getVoxCache()->insert(VoxCache::makeKey(mFile, mScale), &existed);
    if (!existed) {
        // A file that failed to load as a null entry, as the cache's own load leaves it.
        entry->second = mLoaded ? mRead : nullptr;
        if (!mLoaded)
            delete mRead;
    } else {
        delete mRead;
    }
    mRead = nullptr;
}

int32_t ScriptPaletteReads::paletteFor(TCostAccount* account, const TString& file, int32_t shapeHandle,
                                       TString& refusal)
{
    for (Waiting& waiting : mFiles)
        if (waiting.read->file() == file) {
            waiting.shapes.push(shapeHandle);
            goOn();
            return 0;  // goOn has painted the shape if the read is done
        }
    Waiting waiting{new ScriptModelRead(account, file, 1.0f), account, {}};
    const ScriptModelRead::State state = waiting.read->goOn();
    if (state != ScriptModelRead::State::UnderWay) {
        const int32_t palette = paletteOf(waiting, state);
        delete waiting.read;
        return palette;
    }
    if (mFiles.count() >= kMaxFilesUnderWay) {
        delete waiting.read;
        refusal = TString::format("reads at most %d model files at once for the palettes of its shapes", kMaxFilesUnderWay);
        return 0;
    }
    waiting.shapes.push(shapeHandle);
    mFiles.push(waiting);
    return 0;
}

void ScriptPaletteReads::goOn()
{
    for (int32_t i = 0; i < mFiles.count();) {
        const ScriptModelRead::State state = mFiles[i].read->goOn();
        if (state == ScriptModelRead::State::UnderWay) {
            i++;
            continue;
        }
        const int32_t palette = paletteOf(mFiles[i], state);
        for (int32_t shape : mFiles[i].shapes)
            paint(shape, palette);
        delete mFiles[i].read;
        mFiles.removeAt(i);
    }
}

void ScriptPaletteReads::clear()
{
    for (Waiting& waiting : mFiles)
        delete waiting.read;
    mFiles.clear();
}

int32_t ScriptPaletteReads::paletteOf(const Waiting& waiting, ScriptModelRead::State state)
{
    if (state != ScriptModelRead::State::Ready)
        return 0;
    // From the model cache now; the grid made to learn the palette is charged while it lives.
    TChargeTo charge(waiting.account);
    VoxelObject* model = loadVoxObject(waiting.read->file(), TString(), 1.0f);
    const int32_t palette = model ? model->paletteId : 0;
    destroyVoxelObject(model);
    return palette;
}

void ScriptPaletteReads::paint(int32_t shapeHandle, int32_t palette)
{
    // A shape gone, or one the script has given another palette since, is left as it is.
    Shape* shape = dynamic_cast<Shape*>(scriptEntityOfKind(shapeHandle, EntityKind::Shape));
    if (shape && shape->grid && shape->grid->paletteId == 0)
        shape->grid->paletteId = palette;
}

ScriptToolViewBuild::ScriptToolViewBuild(TCostAccount* account, const TString& file)
    : mFile(file), mBuilt(new Player::ToolViewGrids())
{
    mWork = new TResumableWork(account, [this] {
        mOutcome = Player::buildToolViewGrids(mFile, *mBuilt);
        return mOutcome == Player::ToolViewBuild::Built;
    });
}

ScriptToolViewBuild::~ScriptToolViewBuild()
{
    delete mWork;
    delete mBuilt;
}

bool ScriptToolViewBuild::goOn()
{
    const TResumableWork::State state = resumeInScriptShare(*mWork);
    if (state == TResumableWork::State::Working)
        return false;
    // The account had no room for the set now: nothing is remembered, and the set is built
    // when the account has room (ScriptToolModelReads).
    if (mOutcome == Player::ToolViewBuild::NoRoomNow)
        return true;
    // The work has the whole allowance of a charged block, its time paused not counted: a
    // failed build is one too costly in itself (or a model the view cannot show), never one cut
    // short by the frame, so the player remembers it as refused.
    Player::ToolViewGrids* built = state == TResumableWork::State::Done ? mBuilt : nullptr;
    if (built)
        mBuilt = nullptr;
    if (Player* player = scriptPlayer())
        player->toolViewBuilt(mFile, built);
    else
        delete built;
    return true;
}

bool ScriptToolModelReads::add(TCostAccount* account, const TString& file)
{
    mAccount = account;
    if (!mFiles.contains(file)) {
        // Room is made first of the files no tool shows any more (a tool registered again with
        // another model).
        Player* player = scriptPlayer();
        for (int32_t i = mFiles.count() - 1; i >= 0 && mFiles.count() >= Player::kMaxToolsPerOwner; i--)
            if (!player || !player->showsToolModel(mFiles[i]))
                mFiles.removeAt(i);
        if (mFiles.count() >= Player::kMaxToolsPerOwner)
            return false;
        mFiles.push(file);
    }
    bool underWay = mWaiting.contains(file);
    for (const ScriptModelRead* read : mReads)
        underWay = underWay || read->file() == file;
    if (!underWay)
        mWaiting.push(file);
    goOn();
    return true;
}

void ScriptToolModelReads::goOn()
{
    while (mReads.count() < kMaxFilesUnderWay && !mWaiting.isEmpty()) {
        mReads.push(new ScriptModelRead(mAccount, mWaiting[0], Player::kToolModelScale));
        mWaiting.removeAt(0);
    }
    for (int32_t i = 0; i < mReads.count();) {
        if (mReads[i]->goOn() == ScriptModelRead::State::UnderWay) {
            i++;
            continue;
        }
        delete mReads[i];
        mReads.removeAt(i);
    }
    goOnWithBuilds();
}

void ScriptToolModelReads::goOnWithBuilds()
{
    Player* player = scriptPlayer();
    VoxCache* cache = getVoxCache();
    if (!player || !cache)
        return;
    // A file whose read is done (the cache holds it) and whose view the player wants, once the
    // account has room for the set: a set that cannot fit now waits for a frame with room, told
    // once and then counted, where one larger than the account itself is built to be refused.
    for (const TString& file : mFiles) {
        if (mBuilds.count() >= kMaxFilesUnderWay || building(file) || !player->toolViewWanted(file) ||
            !cache->holds(file, Player::kToolModelScale))
            continue;
        if (Player::toolViewRoom(file, mAccount) == Player::ToolViewRoom::NotNow) {
            if (!mWaitingForRoom.contains(file)) {
                mWaitingForRoom.push(file);
                mAccount->warnRefused(TString::format(
                    "Tool model %s is not shown yet: its grids wait for room in the account of %s", file.c_str(),
                    mAccount->owner().c_str()));
            }
            continue;
        }
        if (mWaitingForRoom.contains(file))
            mWaitingForRoom.removeAt(mWaitingForRoom.indexOf(file));
        mBuilds.push(new ScriptToolViewBuild(mAccount, file));
    }
    for (int32_t i = 0; i < mBuilds.count();) {
        if (!mBuilds[i]->goOn()) {
            i++;
            continue;
        }
        delete mBuilds[i];
        mBuilds.removeAt(i);
    }
}

bool ScriptToolModelReads::building(const TString& file) const
{
    for (const ScriptToolViewBuild* build : mBuilds)
        if (build->file() == file)
            return true;
    return false;
}

void ScriptToolModelReads::clear()
{
    for (ScriptToolViewBuild* build : mBuilds)
        delete build;
    mBuilds.clear();
    for (ScriptModelRead* read : mReads)
        delete read;
    mReads.clear();
    mWaiting.clear();
    mFiles.clear();
    mWaitingForRoom.clear();
}
