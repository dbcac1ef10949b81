// SpawnPreparation: what the spawn of one prefab keeps from one attempt to the next. A spawn is
// made whole in one frame or not at all: no half-made content (a vehicle without its wheels)
// ever stands in the world between frames. Its costly part is reading what the content names -
// the .vox models (a large one takes tens of milliseconds) and the pictures its voxel scripts
// load - and a share of the frame is 8 ms when twelve mods are on. Done again from its start at
// every ask, a large prefab was cut short at every ask and never spawned. So the models are read
// ahead of the walk in slices on a thread of their own (TResumableWork), a slice at each ask,
// and put into the model cache once all are read; the pictures go on decoding from one attempt
// to the next (VoxScriptImageLoads). Making a large model's shape costs about as much again as
// reading it, so the grids of the "vox" elements are then built ahead in slices too, with the
// steps that depend on a grid alone (SpawnGrids). Only then is the content made, at one go,
// from what is read and built: what is left of that per shape is small.
//
// The work is charged to the spawner's account with an allowance of its own, named by the
// prefab: a prefab whose models pass it is stopped with the meter's one WARNING and refused
// from then on, as any file too costly is. XML text a script built is made within the Spawn
// call; only text whose making the frame's share cut short there is kept in a preparation (named
// by its text, Ask::text), so that it is made in a later frame rather than lost. The preparation
// keeps what its last ask wanted made (Ask), so that a spawn asked for once (a script's init, a
// click in a menu) goes on in its caller's later frames and is made as that ask would have made
// it.
//
//   SpawnPreparation prep(account, file);            // kept while the spawn is under way
//   prep.beginAttempt(sliceNs);                      // at each ask
//   switch (prep.readModels(processed)) {            // then the walk, with grids(), inside
//                                                    // images()'s scope
#pragma once

#include <algorithm>
#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "world/scene/level_loader.h"
#include "world/scene/scene_spawn_grids.h"
#include "world/scene/scene_spawn_making.h"
#include "world/vox/voxscript_image_loads.h"

class TMemoryStream;
class TResumableWork;
class VoxFile;

class SpawnPreparation {
public:
    // The spawn of the prefab `file`, whose work is named by it.
    SpawnPreparation(TCostAccount* account, const TString& file);
    // Work not finished is told to stop and waited for; models read and not yet handed to the
    // model cache are freed.
    ~SpawnPreparation();
    SpawnPreparation(const SpawnPreparation&) = delete;
    SpawnPreparation& operator=(const SpawnPreparation&) = delete;

    const TString& file() const { return mFile; }
    // The frame and the fixed step of the last ask (the caller's counts): a spawn its caller
    // still asks for is made by an ask, one asked for once goes on without it.
    void markAsked(uint64_t frame, uint64_t step)
    {
        mAskedFrame = mWorkedFrame = frame;
        mAskedStep = step;
    }
    uint64_t askedFrame() const { return mAskedFrame; }
    uint64_t askedStep() const { return mAskedStep; }
    // The frame in which the spawn last went on, asked for or not, so that one nobody works on
    // any more can go.
    void markWorked(uint64_t frame) { mWorkedFrame = frame; }
    uint64_t workedFrame() const { return mWorkedFrame; }
    // The frame in which it was last kept or given a go at its making (its caller's count), so
    // that one left behind newer asks is not left waiting past a bound.
    void markWentOn(uint64_t frame) { mWentOnFrame = frame; }
    uint64_t wentOnFrame() const { return mWentOnFrame; }
    TCostAccount* account() const { return mAccount; }

    // What the last ask wanted made: the content, where, how, and the mod folder its paths are
    // read from. A spawn that goes on without being asked again is made as this ask would
    // have made it.
    struct Ask {
        TArray<char> content;
        TTransform at;
        bool keepStatic = false;
        bool joinExisting = false;
        TString modFolder;
        // XML text the script built rather than a prefab file: its work is named as text, never
        // remembered by a file's name.
        bool text = false;
    };
    // Keeps the ask, its content held on the account while it is kept; false (with the
    // account's one WARNING) when the account cannot hold it, the ask left with the caller.
    bool keepAsk(Ask&& ask);
    const Ask& ask() const { return mAsk; }

    // An attempt begins: its work in slices runs for about `sliceNs` at each step that goes on
    // (INT64_MAX or 0: at one go, on this thread).
    void beginAttempt(int64_t sliceNs);
    int64_t sliceNs() const { return mSliceNs; }
    // What is left of the attempt's slice (at least a step's worth; INT64_MAX: at one go).
    int64_t sliceLeftNs() const
    {
        return mSliceNs == INT64_MAX ? INT64_MAX : std::max<int64_t>(1, mSliceNs - spentNs());
    }
    // Processor time the attempt's slices took on their threads, for the caller to charge.
    int64_t spentNs() const { return mSpentNs + mImages.spentNs(); }

    enum class Models { Ready, UnderWay, Refused };
    // Reads the models the processed content names and the model cache does not hold yet, then
    // (for content whose grids are large) builds the grids of its "vox" elements, going on where
    // the last attempt left off. Ready: the cache holds every model (a file that failed to load
    // as a null entry, as a load of its own would leave it) and grids() what was built. Refused:
    // the work was stopped for its cost (the meter's WARNING named the prefab).
    Models readModels(TMemoryStream& processed);

    // Content whose grids hold fewer cells than this is made from its models at one go, as it
    // always was, and no thread is started for it: a shape costs some 20 ns a cell of its grid
    // to make on a busy core (25 ms for the million cells of a 1.7 MB model), so about 2.5 ms.
    static constexpr int64_t kGridCellsBuiltAhead = int64_t(1) << 17;

    // Processor time this attempt's slices of model reading and grid building took on their
    // thread (not the pictures').
    int64_t slicesSpentNs() const { return mSpentNs; }

    // What its asks learned of the cost of its making (SpawnMaking).
    SpawnMaking& making() { return mMaking; }

    VoxScriptImageLoads& images() { return mImages; }
    SpawnGrids& grids() { return mGrids; }

private:
    struct ModelRead {
        LevelLoader::ModelFile model;
        VoxFile* file = nullptr;
        bool loaded = false;
        bool cutShort = false;  // read at one go in a share that ran out: says nothing of the file
    };
    bool readAll();
    void handToCache();
    // Starts the building of the grids when they are large enough to be worth it; false when
    // there is nothing to build ahead.
    bool startGrids();
    bool buildGrids();
    // Runs the work under way for what is left of the attempt's slice; false while it goes on.
    bool resumeWork();

    TCostAccount* mAccount;
    TString mFile;
    TArray<ModelRead> mReads;
    TArray<LevelLoader::VoxElement> mElements;
    SpawnGrids mGrids;
    bool mModelsRead = false;
    bool mGridsStarted = false;
    bool mModelsReady = false;
    bool mStoppedForCost = false;
    uint64_t mAskedFrame = 0;
    uint64_t mAskedStep = 0;
    uint64_t mWorkedFrame = 0;
    uint64_t mWentOnFrame = 0;
    Ask mAsk;
    int64_t mAskBytes = 0;  // what the kept content holds on the account
    int64_t mSliceNs = INT64_MAX;
    int64_t mSpentNs = 0;
    SpawnMaking mMaking;
    VoxScriptImageLoads mImages;
    TResumableWork* mWork = nullptr;  // deleted first: work stopped half-way ends before what it fills
};
