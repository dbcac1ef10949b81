#include "world/scene/scene_spawn_preparation.h"

#include <utility>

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
    delete mWork;
    for (ModelRead& read : mReads)
        delete read.file;
    if (mAccount)
        mAccount->release(mAskBytes);
}

bool SpawnPreparation::keepAsk(Ask&& ask)
{
    if (mAccount) {
        mAccount->release(mAskBytes);
        mAskBytes = 0;
        const int64_t bytes = ask.content.count();
        if (!mAccount->admit(bytes, mFile,
                             TString::format("%lld bytes kept until the prefab is made", (long long)bytes)))
            return false;
        mAskBytes = bytes;
    }
    mAsk = std::move(ask);
    return true;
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
    if (!mWork && !mModelsRead) {
        // Listed here, at each attempt until the reading starts: the walk parses the same text,
        // and content whose models the cache holds already (most spawns) needs no thread.
        TArray<LevelLoader::ModelFile> models;
        processed.setReadPos(0);
        LevelLoader lister;
        const bool listed = lister.listModelFiles(processed, int64_t(processed.getSize()), models, &mElements);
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
            mModelsRead = true;
        } else {
            mWork = new TResumableWork(mAccount, [this] { return readAll(); });
        }
    }
    if (mWork && !resumeWork())
        return Models::UnderWay;
    if (mStoppedForCost) {
        for (ModelRead& read : mReads)
            delete read.file;
        mReads.clear();
        return Models::Refused;
    }
    if (!mModelsRead) {
        handToCache();
        mModelsRead = true;
    }
    // The grids are built in what is left of this ask's slice, if anything (a prefab read in a
    // frame with room is made in the same ask, as it always was), else from the next ask on.
    if (!mGridsStarted && startGrids() && (mSpentNs >= mSliceNs || !resumeWork()))
        return Models::UnderWay;
    mModelsReady = true;
    // An ask whose slice the work spent makes the content at the next one: the walk decodes its
    // pictures in a slice of its own.
    return mSpentNs >= mSliceNs ? Models::UnderWay : Models::Ready;
}

bool SpawnPreparation::resumeWork()
{
    int64_t spent = 0;
    const int64_t left = mSliceNs == INT64_MAX ? INT64_MAX : mSliceNs - mSpentNs;
    const TResumableWork::State state = mWork->resume(left > 0 ? left : 1, &spent);
    mSpentNs += spent;
    if (state == TResumableWork::State::Working)
        return false;
    delete mWork;
    mWork = nullptr;
    return true;
}

bool SpawnPreparation::startGrids()
{
    mGridsStarted = true;
    // The cells of every grid the elements make, from their models' boxes.
    VoxCache* cache = getVoxCache();
    int64_t cells = 0;
    for (const LevelLoader::VoxElement& element : mElements) {
        // A model whose reading was cut short is not in the cache: the walk reads it itself.
        const VoxFile* file = cache && cache->holds(element.model.path, element.model.scale)
                                  ? cache->get(element.model.path, element.model.scale)
                                  : nullptr;
        for (int32_t m = 0; file && m < file->getModelCount(); m++) {
            const VoxModel* model = file->getModel(m, nullptr);
            if (element.object.isEmpty() || model->name == element.object)
                cells += int64_t(model->sizeX) * model->sizeY * model->sizeZ;
        }
    }
    if (cells < kGridCellsBuiltAhead)
        return false;
    mWork = new TResumableWork(mAccount, [this] { return buildGrids(); });
    return true;
}

bool SpawnPreparation::buildGrids()
{
    TWorkOn on(mFile);
    if (on.refused()) {
        mStoppedForCost = true;
        return false;
    }
    if (!mGrids.build(mElements)) {
        // A grid refused by the account, or a stop told to it, says nothing of the content:
        // only a spent allowance stops it for its cost.
        mStoppedForCost = TCostAccount::workRefused();
        return false;
    }
    return true;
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
