// LevelLoadMeter: the steps a level's load takes with each body and loose shape once its elements
// are made - disconnected pieces, collision data, broad-phase entries, textures, masses - run
// while the load's one allowance lasts. A piece is a body (or a vehicle, with all it holds) or a
// shape of the world body; each step goes over the pieces a batch at a time and spends what the
// batch did. Where the allowance runs out, the pieces the step has not reached are removed whole
// before the level's joints are attached (they hold what is kept), so the scene never holds a
// body without its collision data, and the level plays with the rest. The joints and ropes that
// would look for their shapes among the pieces left out go with them (kept, they would hold
// whatever else lies there, or hang loose), and the level's scripts are not started: the one
// WARNING of the stop counts both. A joint of a kept body held to one left out goes too: the
// body is kept free rather than held to the wrong shape.
//
//   LevelLoadMeter meter(scene, levelPath);           // inside the load's TChargeTo block
//   meter.setJoints(searches);                        // the joints the load attaches after
//   meter.setScripts(levelScripts);                   // the scripts it starts after
//   meter.run([](const TArray<Shape*>& shapes, const TArray<Body*>& bodies) { ... });
//   ...                                               // later steps: the pieces kept only
//   meter.layWhileAllowed(snowStep, "snow on");       // a finish that may stop short instead
//   loader.forgetJoints(meter.jointsLeftOut());       // deleted by the meter
#pragma once

#include <cstdint>
#include <functional>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "world/scene/level_loader.h"

class Body;
class Entity;
class Joint;
class Scene;
class Shape;

class LevelLoadMeter {
public:
    // One step over a batch: its shapes, and its bodies (never the world body, whose loose shapes
    // are pieces of their own).
    using Step = std::function<void(const TArray<Shape*>& shapes, const TArray<Body*>& bodies)>;

    LevelLoadMeter(Scene& scene, const TString& levelName);

    // Runs `step` over every piece kept, a batch at a time, each batch's processor time counted
    // against the allowance and a unit spent for every kCellsPerUnit cells of its grids (the
    // walk paid a price for each shape it made: what the price cannot know is metered here).
    // Once the allowance has run out (in an earlier step, or in the walk, which then made only
    // what it paid for) the step goes over the pieces kept at one go: they are to be finished,
    // not left half made.
    void run(const Step& step);
    // Runs `step` over the pieces kept a batch at a time while the allowance lasts, as run does,
    // for work the level plays without (snow): where the allowance runs out the pieces not
    // reached are kept as they are, told by the one WARNING as `what` the last of them. Once the
    // allowance has run out before, the step is not run at all.
    void layWhileAllowed(const Step& step, const char* what);

    // The joints and ropes the load attaches once its steps are done, and where they look for
    // their shapes; and the count of the level's scripts it starts then (told with the pieces
    // left out, as they are not started after a stop).
    void setJoints(const TArray<LevelLoader::JointSearch>& joints) { mJoints = joints; }
    void setScripts(int32_t count) { mScripts = count; }
    // The joints and ropes that looked for a shape among the pieces left out: they are dropped,
    // not attached to whatever else lies there.
    const TArray<Joint*>& jointsLeftOut() const { return mJointsLeftOut; }
    // The name of work whose stop leaves out the pieces from `firstLeftOut` on (none: from the
    // end), prefixed by `what` when given, for the stop's one WARNING.
    TString nameOfStop(int32_t firstLeftOut, const char* what) const;

    // A batch holds about this many shapes or grid cells, whichever comes first: the allowance
    // is passed by one batch at most (a step may also stop inside it, as the carve does), and
    // the batches of a shipped level are few.
    static constexpr int32_t kBatchShapes = 256;
    static constexpr int64_t kBatchCells = int64_t(1) << 22;
    // Grid cells walked for one work unit by each step (a cell costs a nanosecond or so).
    static constexpr int64_t kCellsPerUnit = 64;

private:
    struct Piece {
        Entity* root;
        int32_t handle;
    };
    void collectPieces();
    // The shapes and bodies of the pieces of a batch from `first` on (to the last piece when
    // `toTheEnd`), and their grid cells; returns the piece after the batch.
    int32_t gatherBatch(int32_t first, bool toTheEnd, TArray<Shape*>& shapes, TArray<Body*>& bodies,
                        int64_t& cells) const;
    // The piece each joint reaches last (in the pieces' order): it is dropped with that piece.
    void findPiecesOfJoints();
    int32_t jointsReaching(int32_t firstLeftOut) const;
    // Removes the pieces from `first` on, with everything they hold.
    void leaveOutFrom(int32_t first);
    void putLeavingPiecesFirst(int32_t first);
    bool isPiece(const Entity* entity) const;
    static void gather(Entity* root, TArray<Shape*>& shapes, TArray<Body*>& bodies);

    Scene& mScene;
    TString mLevelName;
    TArray<Piece> mPieces;
    bool mStopped = false;
    int32_t mMade = 0;  // pieces when the first step began
    TArray<LevelLoader::JointSearch> mJoints;
    bool mJointsPlaced = false;
    TArray<int32_t> mLastPieceHandleOfJoint;  // per joint of mJoints: -1 when it reaches none
    TArray<int32_t> mLastPieceHandlesSorted;
    TArray<Joint*> mJointsLeftOut;
    int32_t mScripts = 0;
};
