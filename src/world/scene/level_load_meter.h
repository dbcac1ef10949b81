// LevelLoadMeter: the steps a level's load takes with each body and loose shape once its elements
// are made - disconnected pieces, collision data, broad-phase entries, textures, masses - run
// while the load's one allowance lasts. A piece is a body (or a vehicle, with all it holds) or a
// shape of the world body; each step goes over the pieces a batch at a time and spends what the
// batch did. Where the allowance runs out, the pieces the step has not reached are removed whole
// before the level's joints are attached (they hold what is kept), so the scene never holds a
// body without its collision data, and the level plays with the rest.
//
//   LevelLoadMeter meter(scene, levelPath);           // inside the load's TChargeTo block
//   meter.run([](const TArray<Shape*>& shapes, const TArray<Body*>& bodies) { ... });
//   ...                                               // later steps: the pieces kept only
#pragma once

#include <cstdint>
#include <functional>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"

class Body;
class Entity;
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

    // A batch holds about this many shapes or grid cells, whichever comes first: the allowance
    // is passed by one batch at most, and the batches of a shipped level are few.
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
};
