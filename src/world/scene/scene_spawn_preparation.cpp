#include "world/scene/scene_spawn_preparation.h"

#include "tlib/base/tcost_account.h"
#include "tlib/base/tresumable_work.h"
#include "tlib/base/tstream.h"
#include "world/vox/voxcache.h"
#include "world/vox/voxfile.h"

SpawnPreparation::SpawnPreparation(TCostAccount* account, const TString& file)
    : mAccount(account), mFile(file), mImages(account)
{
}

SpawnPreparation::~SpawnPreparation()
{
    delete mModelWork;
    for (ModelRead& read : mReads)
        delete read.file;
}

void SpawnPreparation::beginAttempt(int64_t sliceNs)
{
    mSliceNs = sliceNs > 0 ? sliceNs : INT64_MAX;
    mSpentNs = 0;
}

SpawnPreparation::Models SpawnPreparation::readModels(TMemoryStream& processed)
{
    if (mModelsReady)
        return Models::Ready;
    if (!mModelWork) {
        // Listed here, at each attempt until the reading starts: the walk parses the same text,
        // and content whose models the cache holds already (most spawns) needs no thread.
        TArray<LevelLoader::ModelFile> models;
        processed.setReadPos(0);
        LevelLoader lister;
        const bool listed = lister.listModelFiles(processed, int64_t(processed.getSize()), models);
        processed.setReadPos(0);
        // Text cut short or refused is told by the walk, which stops at the same place.
        if (!listed)
            return Models::Ready;
        VoxCache* cache = getVoxCache();
        for (const LevelLoader::ModelFile& model : models)
            if (cache && !cache->holds(model.path, model.scale)) {
                ModelRead read;
                read.model = model;
                mReads.push(read);
            }
        if (mReads.isEmpty()) {
            mModelsReady = true;
            return Models::Ready;
        }
        mModelWork = new TResumableWork(mAccount, [this] { return readAll(); });
    }
    int64_t spent = 0;
    const TResumableWork::State state = mModelWork->resume(mSliceNs, &spent);
    mSpentNs += spent;
    if (state == TResumableWork::State::Working)
        return Models::UnderWay;
    delete mModelWork;
    mModelWork = nullptr;
    if (mStoppedForCost) {
        for (ModelRead& read : mReads)
            delete read.file;
        mReads.clear();
        return Models::Refused;
    }
    handToCache();
    mModelsReady = true;
    return Models::Ready;
}

bool SpawnPreparation::readAll()
{
    // The prefab names the work: a stop for its cost is told in its name and refuses it from
    // then on, as well as the model being read then.
    TWorkOn on(mFile);
    if (on.refused()) {
        mStoppedForCost = true;
        return false;
    }
    for (ModelRead& read : mReads) {
        read.file = new VoxFile();
        read.loaded = read.file->load(read.model.path, read.model.scale, nullptr);
        if (read.loaded)
            continue;
        if (TCostAccount::workCutShort()) {
            read.cutShort = true;
        } else if (TCostAccount::workRefused()) {
            mStoppedForCost = true;
            return false;
        }
    }
    return true;
}

void SpawnPreparation::handToCache()
{
    VoxCache* cache = getVoxCache();
    for (ModelRead& read : mReads) {
        VoxFile* file = read.loaded ? read.file : nullptr;
        if (!read.loaded)
            delete read.file;
        read.file = nullptr;
        bool existed = true;
        TPair<TString, VoxFile*>* entry =
            cache && !read.cutShort ? cache->insert(VoxCache::makeKey(read.model.path, read.model.scale), &existed)
                                    : nullptr;
        if (entry && !existed)
            entry->second = file;  // a failed file as a null entry, as the cache's own load leaves it
        else
            delete file;
    }
    mReads.clear();
}
