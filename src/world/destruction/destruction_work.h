// The working records of one Destruction::makeHoles call and the stages that pass them along.
// Everything here lives on the stack of the call (nothing survives it) and belongs to the
// destruction folder alone; jobs of the fan-outs get pointers into these records and each
// writes only its own grid, body, counter or slot.
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "world/destruction/carveregion.h"
#include "world/destruction/destruction.h"
#include "world/destruction/voxelsplit.h"
#include "world/physics/geometry.h"

class Body;
class Scene;
class Shape;
struct VoxelObject;

// One hole in one candidate shape.
struct HoleCut {
    VoxelObject* debrisGrid = nullptr;  // the carved-out voxels kept as debris, until split
    TVec3 debrisOrigin;                 // the debris grid's origin in the shape's frame
    TArray<SplitPiece> debrisPieces;    // connected parts of the debris grid, itself last
    CarveRegion carve;
    TArray<Body*> debrisBodies;         // per debris piece (null where the piece was dropped)
    TArray<Shape*> debrisShapes;
};

// One candidate shape of the call.
struct ShapeDamage {
    VoxelObject* grid = nullptr;  // null: the shape is skipped by every stage
    int32_t removedCount = 0;     // carve counts of all holes plus isolated voxels
    int32_t movedCount = 0;       // voxels cut out of the grid into split pieces
    int32_t soundGroup = 0;
    Int3 oldSize;
    VoxelBox changedBox = VoxelBox::empty();
    VoxelBox contentBox = VoxelBox::empty();
    VoxelBox localChangedBox = VoxelBox::empty();
    TArray<HoleCut> holeCuts;     // one per hole, in hole order
    TArray<SplitPiece> splitPieces;
    TArray<Shape*> splitShapes;   // per split piece (null where the piece was dropped)
    TArray<Shape*> keptSplitShapes;
    bool cropped = false;
    bool growDirtyBox = false;

    bool isDamaged() const { return grid && removedCount > 0; }
};

// A grid, where to add the isolated voxels it loses, and the box to sweep.
struct IsolatedSweep {
    VoxelObject* grid;
    int32_t* removedCount; // may be null
    VoxelBox box;
};

// The grouping scratch of the detached-piece pass; one per Destruction.
struct DestructionScratch {
    static constexpr int32_t kMaxGroup = 254;
    static constexpr uint8_t kNoGroup = 255;

    DestructionScratch();

    Scene* scene = nullptr;
    Body* body = nullptr;
    TAabb window;
    int32_t liveGroups = 0;
    bool warned = false;
    uint8_t groupInUse[256] = {};
    TArray<Shape*> groups[256];
    TArray<Shape*> stack;
    TArray<Shape*> windowShapes;
    TArray<Shape*> frontier;
    TArray<Body*> newBodies;
    Destruction* owner = nullptr;

    // Leaves the groups still open in place (on the old body) until releaseGroups.
    void findGroups(Body* body, const TAabb& box);
    // Grows the open groups to every touching shape of the body, however far.
    void closeKeptGroups();
    void releaseGroups();
    void detachCompleteGroups();
    void floodGroup(Shape* shape);
    // Floods again every shape of an open group whose box reached out of the window.
    void floodFrontier();
    void queryWindowShapes(const TAabb& window, TArray<Shape*>& out);
    uint8_t takeGroup();
    void freeGroup(int32_t group);
};

// The stages of makeHoles, in call order. Static functions with access to the service.
struct DestructionStages {
    using Damage = TArray<ShapeDamage>;
    using Shapes = TArray<Shape*>;

    static void damageShapes(Destruction& d, Shapes& shapes, const TArray<HoleRequest>& holes, TArray<Body*>* newBodies,
                             TAabb& dirtyBox, bool playSound, TArray<Body*>& splitBodies);
    static int64_t prepareHole(Shapes& shapes, Damage& damage, const HoleRequest& hole, int32_t holeIndex,
                               CarveDistanceTable* table);
    static void carveHoleSerial(Shapes& shapes, Damage& damage, const HoleRequest& hole, int32_t holeIndex);
    static void carveHoleJobs(Shapes& shapes, Damage& damage, const HoleRequest& hole, int32_t holeIndex);
    static void collectDebris(Damage& damage, int32_t holeIndex);
    static void removeIsolatedVoxels(Damage& damage);
    static void cropCollisionFlags(Damage& damage);
    static void refreshChangedShapes(Damage& damage);

    // Shapes and bodies from pieces.
    static void makeDebrisBodies(Destruction& d, Shapes& shapes, Damage& damage);
    static void trimDebrisShapes(Damage& damage);
    static void finishDebrisBodies(Damage& damage, TArray<Body*>* newBodies);
    static void splitBrokenShapes(Destruction& d, Shapes& shapes, Damage& damage, TArray<Body*>& splitBodies);
    static void rebuildPieceShapeCaches(Damage& damage);
    static Shape* makePieceShape(const Shape& source, Body* parent, VoxelObject* grid, const TVec3& offset);

    // Joints move with the voxels that hold them, or come loose; lights would follow (see the .cpp).
    static void reattachJointsAndLights(Shape* shape, const TArray<Shape*>& keptSplitShapes);
    // The light half (destruction_lights.cpp): lights on emissive voxels go with the piece
    // that now holds their voxel.
    static void reattachLights(Shape* shape, const TArray<Shape*>& keptSplitShapes);

    // Fan-outs: the parallel forms of the stages above.
    static void splitBrokenShapesJobs(Shapes& shapes, Damage& damage);
    static void removeIsolatedVoxelsJobs(const TArray<IsolatedSweep>& sweeps);
    static void rebuildVoxelCachesJobs(const TArray<VoxelObject*>& grids);
    static void updateBodyMassJobs(const TArray<Body*>& bodies);
    static void trimShapesJobs(const TArray<Shape*>& shapes);
    static void refreshChangedShapesJobs(const TArray<VoxelObject*>& grids, const TArray<VoxelBox>& boxes,
                                         const TArray<bool>& wholeSpans);
};

// Clears every filled voxel of the box (x and y over the box, z in [zFrom, zTo)) none of whose
// six face neighbours is filled; a neighbour outside the grid counts as empty. Returns the count.
int32_t removeIsolatedVoxels(VoxelObject& grid, const VoxelBox& box, int32_t zFrom, int32_t zTo);

// k jobs for n items, never 0: min(n-derived limits, workers), at least 1.
int32_t fanOutCount(int64_t limitA, int64_t limitB);
