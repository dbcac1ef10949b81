// The path planner: a path around a house no longer than the plain grid search finds, a path
// that appears once a hole is cut through a wall, the walkability rules that decide a cell,
// and the planning jobs the frame update queues and the render starts.
#include <cmath>
#include <string>

#include "../../support/scratch_folder.h"
#include "grid_dijkstra.h"
#include "level_test_support.h"
#include "tlib/base/tjobs.h"
#include "world/destruction/destruction.h"
#include "world/entity/script.h"
#include "world/scene/path_planner.h"

namespace {

// A 12 m square of rock ground, its top at y = 0, with whatever stands on it.
std::string groundLevel(const std::string& content)
{
    return R"(<scene shadowVolume="20 10 20"><voxbox name="ground" pos="-6 -0.4 -6" size="120 4 120" material="rock"/>)" +
           content + "</scene>";
}

class PathPlannerTest : public LevelFixture {
protected:
    void load(const std::string& xml)
    {
        ScratchFolder::writeFile(folder / "path.xml", xml);
        SceneLevelRequest request;
        request.path = TString((folder / "path.xml").c_str());
        ASSERT_EQ(scene.loadLevel(request), SCENE_LOAD_OK);
    }
    // Runs the search to its end as the frames would, 256 iterations at a time.
    void run(PathPlanner& planner, const TVec3& from, const TVec3& to, float targetRadius)
    {
        PathQuery q;
        q.start = from;
        q.end = to;
        q.targetRadius = targetRadius;
        planner.setQuery(q);
        for (int frame = 0; frame < 400 && !planner.done; frame++)
            planner.step(PathPlanner::kStepsPerFrame);
    }
    ScratchFolder folder;
};

} // namespace

TEST_F(PathPlannerTest, APathAroundTheHouseIsNoLongerThanTheShortestGridPathByATenth)
{
    // A solid 3 m block: the way from one side to the other goes round it.
    load(groundLevel(R"(<voxbox name="house" pos="-1.5 0 -1.5" size="30 30 30" material="masonry"/>)"));
    PathPlanner planner(&scene);
    const TVec3 from(-3.0f, 0.0f, 0.1f), to(3.0f, 0.0f, 0.1f);
    run(planner, from, to, 0.0f);
    ASSERT_TRUE(planner.done);
    ASSERT_FALSE(planner.failed);
    ASSERT_GE(planner.pathPoints.count(), 2);
    EXPECT_EQ(PathPlanner::cellOf(planner.pathPoints[planner.pathPoints.count() - 1]), planner.goalCell);
    for (const TVec3& p : planner.pathPoints)
        EXPECT_FALSE(std::fabs(p.x) < 1.5f && std::fabs(p.z) < 1.5f) << "through the house at " << p.x << ", " << p.z;

    const PathCell start = PathPlanner::cellOf(planner.pathPoints[0]);
    PathCell lo, hi;
    lo.x = lo.z = -29;
    lo.y = -1;
    hi.x = hi.z = 29;
    hi.y = 2;
    const GridDijkstraResult shortest = gridDijkstra(planner, start, planner.goalCell, lo, hi);
    ASSERT_GT(shortest.length, 6.0f);
    EXPECT_LE(planner.pathLength, 1.1f * shortest.length) << "grid " << shortest.length;

    // The point along the path: the ends below 0 and beyond the length, in between on it.
    EXPECT_TRUE(vecNear(planner.getPointAt(-1.0f), planner.pathPoints[0], 1e-6f));
    EXPECT_TRUE(vecNear(planner.getPointAt(planner.pathLength + 1.0f),
                        planner.pathPoints[planner.pathPoints.count() - 1], 1e-6f));
    const TVec3 half = planner.getPointAt(planner.pathLength * 0.5f);
    EXPECT_GT(std::fabs(half.z), 1.5f) << "half way lies beside the house";
}

TEST_F(PathPlannerTest, APathThroughAWallAppearsOnceAHoleIsCut)
{
    ASSERT_TRUE(TJobManager::create(2));
    // A wooden wall from edge to edge, 3 m high.
    load(groundLevel(R"(<voxbox name="wall" pos="-6 0 0" size="120 30 3" material="wood"/>)"));
    PathPlanner planner(&scene);
    const TVec3 from(0.0f, 0.0f, -3.0f), to(0.0f, 0.0f, 3.0f);
    run(planner, from, to, 2.0f);
    ASSERT_TRUE(planner.done);
    EXPECT_TRUE(planner.failed) << "the wall closes the way";
    // The partial result ends at the wall, on the near side.
    ASSERT_FALSE(planner.pathPoints.isEmpty());
    EXPECT_LT(planner.pathPoints[planner.pathPoints.count() - 1].z, 0.0f);

    scene.destruction()->makeHole(nullptr, TVec3(0.0f, 1.2f, 0.15f), 1.5f, 1.5f, 0.0f, false, nullptr);
    run(planner, from, to, 2.0f);
    ASSERT_TRUE(planner.done);
    EXPECT_FALSE(planner.failed);
    ASSERT_GE(planner.pathPoints.count(), 2);
    EXPECT_GT(planner.pathPoints[planner.pathPoints.count() - 1].z, 0.5f) << "through the hole";
    EXPECT_LT(planner.pathLength, 7.0f);
    scene.reset();
    TJobManager::destroy();
}

TEST_F(PathPlannerTest, WalkabilityNeedsGroundHeadroomAndDryFeet)
{
    // A low roof 1.8 m over the ground's top on the +x side, a pond on the -x side.
    load(groundLevel(R"(<voxbox name="roof" pos="1 1.8 -1" size="20 2 20" material="rock"/>
        <water pos="-3 0.5 0" type="rect" size="2 2" depth="2"/>)"));
    struct Case {
        const char* what;
        TVec3 point;
        int32_t standard;
        bool walkable;
    };
    const Case cases[] = {
        {"open ground", {0.1f, 0.1f, -4.1f}, 1, true},
        {"in the air", {0.1f, 1.1f, -4.1f}, 1, false},
        {"inside the ground", {0.1f, -0.1f, -4.1f}, 1, false},
        {"under the low roof, standing", {2.1f, 0.1f, 0.1f}, 1, false},
        {"under the low roof, crouching", {2.1f, 0.1f, 0.1f}, 0, true},
        {"in the pond", {-3.1f, 0.1f, 0.1f}, 1, false},
    };
    PathPlanner planner(&scene);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        planner.query.standardHeight = c.standard;
        EXPECT_EQ(planner.isWalkableAt(c.point, nullptr), c.walkable);
    }
    // A start inside the ground takes the first walkable cell on the cube around it: dz, then
    // dy, then dx from -1 up, so the one a cell up and back on x and z. A point with nothing
    // walkable within 1.8 m fails the search at once.
    planner.query.standardHeight = 1;
    PathCell found;
    ASSERT_TRUE(planner.findWalkableCell(TVec3(0.1f, -0.3f, -4.1f), found));
    EXPECT_EQ(found.x, -1);
    EXPECT_EQ(found.y, 0);
    EXPECT_EQ(found.z, -21);
    EXPECT_FALSE(planner.findWalkableCell(TVec3(0.1f, 5.0f, -4.1f), found));
    run(planner, TVec3(0.1f, 5.0f, -4.1f), TVec3(0.1f, 0.0f, 4.0f), 2.0f);
    EXPECT_TRUE(planner.done && planner.failed);
}

TEST_F(PathPlannerTest, AbortKeepsThePartialPathAndCellsFollowTheGrid)
{
    load(groundLevel(""));
    PathPlanner planner(&scene);
    PathQuery q;
    q.start = TVec3(-5.0f, 0.0f, 0.1f);
    q.end = TVec3(5.0f, 0.0f, 0.1f);
    q.targetRadius = 0.0f;
    planner.setQuery(q);
    planner.step(10);
    EXPECT_FALSE(planner.done);
    planner.abort();
    EXPECT_TRUE(planner.done);
    EXPECT_FALSE(planner.failed);
    EXPECT_FALSE(planner.pathPoints.isEmpty());
    EXPECT_LT(planner.pathLength, 10.0f);

    // Cells truncate toward zero: -0.1 and 0.1 share cell 0; the centre is half a cell in.
    EXPECT_EQ(PathPlanner::cellOf(TVec3(-0.1f, 0.1f, 0.39f)), PathPlanner::cellOf(TVec3(0.1f, 0.0f, 0.2f)));
    EXPECT_TRUE(vecNear(PathPlanner::cellCentre(PathPlanner::cellOf(TVec3(-0.3f, 0, 0))), TVec3(-0.1f, 0.1f, 0.1f),
                        1e-6f));
}
