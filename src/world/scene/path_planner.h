// PathPlanner: a walkable path for a script's character (a robot, a guard) from a start point
// to an end point. No navigation mesh is stored: the search walks a virtual grid of 0.2 m cells
// and decides for each cell, when it first reaches it, whether a character of the asked height
// could stand there, by asking the voxel shapes and waters around it. A* over 26 neighbours
// with a weighted distance heuristic, bounded by a length budget, with a best-effort partial
// result; the found cells are smoothed into a polyline.
//
// A script host owns one planner and sets queries on the main thread; the scene's planning jobs
// advance it on a worker (step) while the main thread renders, and the game waits for them
// (Scene::waitPathPlanning) before scripts run again, so the two never overlap. A step only
// reads the scene.
//
//   PathPlanner planner(&scene);
//   PathQuery q; q.start = a; q.end = b;
//   planner.setQuery(q);
//   while (!planner.done) planner.step(256);      // the scene's jobs do this, 256 a frame
//   if (!planner.failed) walkTo(planner.getPointAt(distanceWalked));
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tvec.h"
#include "world/physics/geometry.h"
#include "world/scene/filter.h"

class Scene;
class Shape;
class Water;

// One grid cell: world point / 0.2 truncated toward zero on each axis.
struct PathCell {
    int16_t x = 0, y = 0, z = 0;
    bool operator==(const PathCell& o) const { return x == o.x && y == o.y && z == o.z; }
};

// A cell the search has accepted.
struct PathNode {
    PathCell cell;
    float length = 0.0f;     // metres from the start along the parents
    float cost = 0.0f;       // length plus the penalties on the way
    float heuristic = 0.0f;  // 2 × straight distance from the cell centre to the end point
    float penalty = 0.0f;    // 0 to 2: how close to walls and edges the cell lies
    int32_t parent = -1;     // -1 for the start
    int32_t next = -1;       // next open node; -1 at the end of the list, -2 once closed
};

// What a script asks for.
struct PathQuery {
    PathQuery() = default;
    PathQuery(const PathQuery& o) { *this = o; }
    PathQuery& operator=(const PathQuery& o);
    Filter filter;                // which shapes count
    TVec3 start;
    TVec3 end;
    float targetRadius = 2.0f;    // metres from the goal cell that count as arrived; 0: the cell itself
    float maxLength = 3.4028235e38f;
    int32_t standardHeight = 1;   // 1: a standing character ("standard"), 0: a low one ("low")
};

// The obstacles around one cell: the filtered shapes there and the waters.
struct NavObstacles {
    TInlineArray<Shape*, 64> shapes;
    TInlineArray<Water*, 4> waters;
    void gather(const Scene& scene, const TAabb& box, const Filter& filter);
    // Some listed shape of a body at least 800 kg heavy (or static) has a voxel within radius.
    bool isSolid(const TVec3& point, float radius) const;
    bool isInWater(const TVec3& point) const;
    // The distance to the nearest voxel of any listed shape, when below maxDistance.
    bool closestDistance(const TVec3& point, float maxDistance, float& distance) const;
};

class PathPlanner {
public:
    static constexpr float kCellSize = 0.2f;
    // Iterations one planning job runs per frame.
    static constexpr int32_t kStepsPerFrame = 256;

    explicit PathPlanner(const Scene* scene);

    // A new search; the previous result stays readable until this one ends.
    void setQuery(const PathQuery& query);
    // The same without a new query.
    void reset();
    // Seeds when needed, then runs up to n iterations while not done.
    void step(int32_t iterations);
    // Ends the search with the partial path to the best node so far (not failed).
    void abort();
    // The point that far along the path; the first point at 0 or less, the last beyond it.
    TVec3 getPointAt(float distance) const;
    void copyPoints(TArray<TVec3>& out) const { out = pathPoints; }

    // Walkability at a point, with the penalty of standing there (when asked for).
    bool isWalkableAt(const TVec3& point, float* penalty) const;
    bool isCellWalkable(const PathCell& cell, float* penalty) const;
    // The point's cell, or the nearest walkable cell on cubes around it up to 9 cells out.
    bool findWalkableCell(const TVec3& point, PathCell& out) const;
    bool testWalkable(const NavObstacles& obstacles, const TVec3& point, float* penalty) const;

    static PathCell cellOf(const TVec3& point);
    static TVec3 cellCentre(const PathCell& cell);

    // ---- State (read by the script functions and tests) -------------------------------------
    bool done = true;
    bool failed = false;
    TArray<int32_t> pathCells;    // node indexes of the result, start first
    TArray<TVec3> pathPoints;     // the smoothed polyline
    float pathLength = 0.0f;
    PathQuery query;
    PathCell goalCell;
    int32_t bestIndex = -1;
    float bestDistance = 3.4028235e38f;
    TArray<PathNode> nodes;
    int32_t openHead = -1;
    bool seeded = false;

private:
    void seed();
    int32_t popBest();
    void iterate();
    void buildPath(int32_t index);
    void smoothPath();
    int32_t findNode(const PathCell& cell) const;
    void insertNode(const PathCell& cell, int32_t index);

    const Scene* mScene;
    // Open addressing from a cell to its node index; keys of empty slots are -1.
    TArray<int64_t> mSlotKeys;
    TArray<int32_t> mSlotNodes;
    int32_t mSlotsUsed = 0;
};
