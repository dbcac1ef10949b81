// Path planning across a 100 m × 100 m level: a ground of 0.1 m voxels with 24 walls standing in
// the way, a query from one corner to the other. Ours (the A* with its weighted heuristic and
// penalties, run to the end as the frames would) beside the plain Dijkstra of the planner's
// test over the same cells with the same walkability test, in the same run.
// Goal: ours at most 0.2 × the plain search.
#include <benchmark/benchmark.h>

#include "../../tests/world/scene/grid_dijkstra.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/path_planner.h"
#include "world/scene/scene.h"

namespace {

struct WalledField {
    Scene scene{nullptr};
    TVec3 from{-45.0f, 0.0f, -45.0f};
    TVec3 to{45.0f, 0.0f, 45.0f};

    // A static box of solid voxels with its minimum corner at `at`.
    void addBox(Body* world, const TVec3& at, int32_t x, int32_t y, int32_t z)
    {
        Shape* shape = new Shape(world);
        VoxelObject* g = createVoxelObject();
        g->setSize(x, y, z);
        for (int64_t i = 0; i < g->getVoxelTotal(); i++)
            g->voxels[i] = 1;
        g->rebuildCaches();
        shape->grid = g;
        shape->localTransform = TTransform(at, TQuat());
        shape->updateWorldBounds(false, true);
    }

    WalledField()
    {
        setGameScene(&scene);
        scene.reset();
        Body* world = new Body(nullptr);
        world->setDynamic(false);
        scene.worldBody = world;
        addBox(world, TVec3(-50.0f, -0.2f, -50.0f), 1000, 2, 1000);
        // Walls 12 m long and 2.5 m high, alternately along x and z on a 4 × 6 lattice.
        for (int i = 0; i < 24; i++) {
            const float cx = -37.5f + 25.0f * float(i % 4), cz = -40.0f + 16.0f * float(i / 4);
            if (i % 2 == 0)
                addBox(world, TVec3(cx - 6.0f, 0.0f, cz), 120, 25, 3);
            else
                addBox(world, TVec3(cx, 0.0f, cz - 6.0f), 3, 25, 120);
        }
        world->updateMass();
    }
    ~WalledField()
    {
        scene.reset();
        setGameScene(nullptr);
    }
};

WalledField& field()
{
    static WalledField f;
    return f;
}

void Path_Query100m_Ours(benchmark::State& state)
{
    WalledField& f = field();
    PathPlanner planner(&f.scene);
    int64_t nodes = 0;
    for (auto _ : state) {
        PathQuery q;
        q.start = f.from;
        q.end = f.to;
        q.targetRadius = 0.0f;
        planner.setQuery(q);
        while (!planner.done)
            planner.step(PathPlanner::kStepsPerFrame);
        nodes = planner.nodes.count();
        // Through a copy: the read-write form of DoNotOptimize may hand a float through an
        // integer register and back, and the reported length came back as garbage.
        const float length = planner.pathLength;
        benchmark::DoNotOptimize(length);
    }
    state.counters["nodes"] = double(nodes);
    state.counters["length_m"] = double(planner.pathLength);
    state.counters["failed"] = planner.failed ? 1.0 : 0.0;
}

void Path_Query100m_PlainDijkstra(benchmark::State& state)
{
    WalledField& f = field();
    PathPlanner planner(&f.scene);
    PathCell start, goal;
    planner.findWalkableCell(f.from, start);
    planner.findWalkableCell(f.to, goal);
    PathCell lo, hi;
    lo.x = lo.z = -250;
    lo.y = -2;
    hi.x = hi.z = 249;
    hi.y = 3;
    GridDijkstraResult r;
    for (auto _ : state) {
        r = gridDijkstra(planner, start, goal, lo, hi);
        benchmark::DoNotOptimize(r.length);
    }
    state.counters["cells_tested"] = double(r.cellsTested);
    state.counters["length_m"] = double(r.length);
}

} // namespace

BENCHMARK(Path_Query100m_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Path_Query100m_PlainDijkstra)->Unit(benchmark::kMillisecond)->Iterations(1);
