#include "script/script_model_read.h"

#include "script/scriptcore.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tresumable_work.h"
#include "tlib/script/tluascript.h"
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
