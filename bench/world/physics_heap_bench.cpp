// The 5,000-body heap: bodies of one voxel (0.1 m) spawned 250 a step with their corner at one
// point 1 m above a static ground (80 × 2 × 80 voxels, its top at 0), as a script that spawns
// hundreds of bodies a tick at one spot makes them, until there are 5,000; then stepped on, 120
// steps of 1/60 s in all, with the calling thread alone (0 workers). Every new body is made
// inside the ones before it: they push one another apart into a column some 10 m tall that
// topples near the 60th step and spreads over the ground, every body awake throughout. It weighs
// what a step spends on crowded pairs, the solve of a heap and the sweep of strayed bodies.
// Reported: processor time of the whole process (fair on a busy machine, and what to compare
// between two builds) per step over the first 60 steps (the spawning and the burst), over the
// last 60 and over all 120, and the wall clock per step over all; and the work behind it, which
// no clock blurs: the broad phase's pairs, the contacts, the solver's rows and the awake bodies,
// each a mean per step over the first 60 and over all 120. Two builds whose steps differ in
// what they do send the heap along different paths, and these say whether a build spends more
// on the same work or does more work. No peer: the figures are compared with the same program
// built from an earlier commit (docs/physics.md says how).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/physics.h"
#include "world/physics/solver.h"
#include "world/scene/scene.h"
#include "bench_scene.h"

namespace {

constexpr int kHeapBodies = 5000;
constexpr int kSpawnPerStep = 250;
constexpr int kSteps = 120;
constexpr int kFirstSteps = 60;
constexpr float kStep = 1.0f / 60.0f;
constexpr float kVoxel = 0.1f;

// The step's work, summed over steps.
struct Work {
    double pairs = 0.0, contacts = 0.0, rows = 0.0, awake = 0.0;
};

struct Heap {
    OwnPalettes palettes;
    Scene scene{nullptr};
    int spawned = 0;

    Heap()
    {
        setGameScene(&scene);
        scene.reset();
        Body* ground = new Body(nullptr);
        ground->transform.pos = TVec3(-4.0f, -2.0f * kVoxel, -4.0f);
        Shape* floor = new Shape(ground);
        floor->grid = filledGrid(80, 2, 80);
        floor->updateWorldBounds(false, true);
        ground->updateMass();
    }
    ~Heap()
    {
        scene.reset();
        setGameScene(nullptr);
    }

    void spawn()
    {
        for (int i = 0; i < kSpawnPerStep && spawned < kHeapBodies; i++, spawned++) {
            Body* body = new Body(nullptr);
            body->transform.pos = TVec3(0.0f, 1.0f, 0.0f);
            body->frameTransform = body->transform;
            Shape* shape = new Shape(body);
            shape->grid = filledGrid(1, 1, 1);
            body->setDynamic(true);
            body->updateMass();
            body->setTransform(body->transform);
        }
    }
    void step()
    {
        for (Entity* e : scene.kindList(EntityKind::Body))
            static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
        scene.physics()->step(kStep);
    }
    void countWork(Work& work) const
    {
        Physics& physics = *scene.physics();
        for (const Physics::PairList& list : physics.pairLists)
            work.pairs += list.count();
        TArray<VoxelContact> contacts;
        physics.getContacts(contacts);
        work.contacts += contacts.count();
        work.rows += physics.solver().getRowCount();
        for (Entity* e : scene.kindList(EntityKind::Body))
            work.awake += static_cast<Body*>(e)->dynamic && static_cast<Body*>(e)->activeCountdown != 0;
    }
};

double processorSeconds(std::clock_t ticks)
{
    return double(ticks) / CLOCKS_PER_SEC;
}

void BM_HeapOfFiveThousandSpawned(benchmark::State& state)
{
    TJobManager::create(0);
    std::clock_t firstCpu = 0, lastCpu = 0;
    double wall = 0.0;
    Work first, all;
    for (auto _ : state) {
        Heap heap;
        for (int s = 0; s < kSteps; s++) {
            // The spawning is timed too: a script's Spawn is part of the frame it costs.
            const auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            heap.spawn();
            heap.step();
            (s < kFirstSteps ? firstCpu : lastCpu) += std::clock() - c0;
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            heap.countWork(all);
            if (s < kFirstSteps)
                heap.countWork(first);
        }
    }
    TJobManager::destroy();
    state.counters["cpu_ms_per_step_first_60"] = processorSeconds(firstCpu) * 1000.0 / kFirstSteps;
    state.counters["cpu_ms_per_step_last_60"] = processorSeconds(lastCpu) * 1000.0 / (kSteps - kFirstSteps);
    state.counters["cpu_ms_per_step"] = processorSeconds(firstCpu + lastCpu) * 1000.0 / kSteps;
    state.counters["ms_per_step"] = wall * 1000.0 / kSteps;
    auto report = [&state](const Work& work, int steps, const std::string& suffix) {
        state.counters["pairs_per_step" + suffix] = work.pairs / steps;
        state.counters["contacts_per_step" + suffix] = work.contacts / steps;
        state.counters["rows_per_step" + suffix] = work.rows / steps;
        state.counters["awake_per_step" + suffix] = work.awake / steps;
    };
    report(first, kFirstSteps, "_first_60");
    report(all, kSteps, "");
}
BENCHMARK(BM_HeapOfFiveThousandSpawned)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
