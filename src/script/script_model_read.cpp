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
    const int64_t slice = ScriptCore::loadSliceNs();
    int64_t spent = 0;
    const TResumableWork::State state = mWork->resume(slice > 0 ? slice : INT64_MAX, &spent);
    // The slice ran on a thread of its own while the script waited: its share pays for it.
    TLuaScript::chargeProcessorToCurrent(spent);
    if (state == TResumableWork::State::Working)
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

bool ScriptToolModelReads::add(TCostAccount* account, const TString& file)
{
    mAccount = account;
    for (const ScriptModelRead* read : mReads)
        if (read->file() == file)
            return true;
    if (mWaiting.contains(file))
        return true;
    if (mReads.count() + mWaiting.count() >= Player::kMaxToolsPerOwner)
        return false;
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
        if (Player* player = scriptPlayer())
            player->toolModelRead(mReads[i]->file());
        delete mReads[i];
        mReads.removeAt(i);
    }
}

void ScriptToolModelReads::clear()
{
    for (ScriptModelRead* read : mReads)
        delete read;
    mReads.clear();
    mWaiting.clear();
}
