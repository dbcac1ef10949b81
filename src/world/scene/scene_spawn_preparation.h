// SpawnPreparation: what the spawn of one prefab keeps from one attempt to the next. A spawn is
// made whole in one frame or not at all: no half-made content (a vehicle without its wheels)
// ever stands in the world between frames. Its costly part is reading what the content names -
// the .vox models (a large one takes tens of milliseconds) and the pictures its voxel scripts
// load - and a share of the frame is 8 ms when twelve mods are on. Done again from its start at
// every ask, a large prefab was cut short at every ask and never spawned. So the models are read
// ahead of the walk in slices on a thread of their own (TResumableWork), a slice at each ask,
// and put into the model cache once all are read; the pictures go on decoding from one attempt
// to the next (VoxScriptImageLoads). Only then is the content made, at one go, from what is
// read.
//
// The reading is charged to the spawner's account with an allowance of its own, named by the
// prefab: a prefab whose models pass it is stopped with the meter's one WARNING and refused
// from then on, as any file too costly is.
//
//   SpawnPreparation prep(account, file);            // kept while the spawn is under way
//   prep.beginAttempt(sliceNs);                      // at each ask
//   switch (prep.readModels(processed, byteCount)) { // then the walk, inside images()'s scope
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "world/scene/level_loader.h"
#include "world/vox/voxscript_image_loads.h"

class TCostAccount;
class TMemoryStream;
class TResumableWork;
class VoxFile;

class SpawnPreparation {
public:
    SpawnPreparation(TCostAccount* account, const TString& file);
    // Work not finished is told to stop and waited for; models read and not yet handed to the
    // model cache are freed.
    ~SpawnPreparation();
    SpawnPreparation(const SpawnPreparation&) = delete;
    SpawnPreparation& operator=(const SpawnPreparation&) = delete;

    const TString& file() const { return mFile; }
    // The frame of the last ask (the caller's count), so that one no longer asked for can go.
    void markAsked(uint64_t frame) { mAskedFrame = frame; }
    uint64_t askedFrame() const { return mAskedFrame; }
    TCostAccount* account() const { return mAccount; }

    // An attempt begins: its work in slices runs for about `sliceNs` at each step that goes on
    // (INT64_MAX or 0: at one go, on this thread).
    void beginAttempt(int64_t sliceNs);
    int64_t sliceNs() const { return mSliceNs; }
    // Processor time the attempt's slices took on their threads, for the caller to charge.
    int64_t spentNs() const { return mSpentNs + mImages.spentNs(); }

    enum class Models { Ready, UnderWay, Refused };
    // Reads the models the processed content names and the model cache does not hold yet, going
    // on where the last attempt left off. Ready: the cache holds every one (a file that failed
    // to load as a null entry, as a load of its own would leave it). Refused: the reading was
    // stopped for its cost (the meter's WARNING named the prefab).
    Models readModels(TMemoryStream& processed);

    VoxScriptImageLoads& images() { return mImages; }

private:
    struct ModelRead {
        LevelLoader::ModelFile model;
        VoxFile* file = nullptr;
        bool loaded = false;
        bool cutShort = false;  // read at one go in a share that ran out: says nothing of the file
    };
    bool readAll();
    void handToCache();

    TCostAccount* mAccount;
    TString mFile;
    TArray<ModelRead> mReads;
    bool mModelsReady = false;
    bool mStoppedForCost = false;
    uint64_t mAskedFrame = 0;
    int64_t mSliceNs = INT64_MAX;
    int64_t mSpentNs = 0;
    VoxScriptImageLoads mImages;
    TResumableWork* mModelWork = nullptr;  // deleted first: work stopped half-way ends before what it fills
};
