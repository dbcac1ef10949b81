// The filtered heap: 4,800 bodies of one voxel (0.1 m) made at one point on a static ground, as a
// script that spawns them there makes them, whose collision filters (a shape's layer and mask, as
// SetShapeCollisionFilter sets them) reject the pairs among them but keep the ground. All their
// boxes overlap, so the broad phase's pairing of the awake bodies with themselves finds far more
// pairs than its bound and goes to the crowd walk, which must not test them pair by pair.
// Cases: every pair of the heap rejected (layer 2, mask 1); and a third of the bodies colliding
// among themselves (layer 4, mask 4), the rest as before.
// Reported over kHeapSteps steps of 1/60 s after the first (every body stays awake): ms per step
// by wall clock and by processor time, and the steps a second that makes, with one thread and
// with all of them; the heap's bodies asleep at the end (0: each timed step had them all awake);
// and the shape pairs the crowd walk of the awake bodies with themselves tests against the
// filter at the end (counter crowd_pairs_tested). No peer: the figure is the step itself, which
// took most of a second while the crowd walk tested every pair of such a heap.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/crowdpairs.h"
#include "world/physics/physics.h"
#include "world/scene/scene.h"
#include "bench_scene.h"

namespace {

constexpr int kHeapBodies = 4800;
constexpr int kHeapSteps = 16;
constexpr float kStep = 1.0f / 60.0f;
constexpr float kVoxel = 0.1f;

struct FilteredHeap {
    OwnPalettes palettes;
    Scene scene{nullptr};
    TArray<Body*> bodies;

    // `thirdCollides`: every third body is on a layer of its own that collides with itself.
    explicit FilteredHeap(bool thirdCollides)
    {
        setGameScene(&scene);
        scene.reset();
        // Two voxels of ground, 4 m wide, its top at 0.
        Body* ground = new Body(nullptr);
        ground->transform.pos = TVec3(-2.0f, -2.0f * kVoxel, -2.0f);
        Shape* floor = new Shape(ground);
        floor->grid = filledGrid(40, 2, 40);
        floor->updateWorldBounds(false, true);
        ground->updateMass();
        for (int i = 0; i < kHeapBodies; i++) {
            Body* body = new Body(nullptr);
            body->transform.pos = TVec3(0.0f, 0.0f, 0.0f);
            body->frameTransform = body->transform;
            Shape* shape = new Shape(body);
            shape->grid = filledGrid(1, 1, 1);
            const bool own = thirdCollides && i % 3 == 2;
            shape->collisionLayer = own ? 4 : 2;
            shape->collisionMask = own ? 4 : 1;
            body->setDynamic(true);
            body->updateMass();
            body->setTransform(body->transform);
            bodies.push(body);
        }
    }
    ~FilteredHeap()
    {
        scene.reset();
        setGameScene(nullptr);
    }

    void step()
    {
        for (Entity* e : scene.kindList(EntityKind::Body))
            static_cast<Body*>(e)->frameTransform = static_cast<Body*>(e)->transform;
        scene.physics()->step(kStep);
    }
};

void BM_FilteredHeap(benchmark::State& state)
{
    const int threads = state.range(0) > 0 ? int(state.range(0)) : TJobManager::processorCount();
    const bool thirdCollides = state.range(1) != 0;
    state.SetLabel(std::to_string(threads) + " threads, " + (thirdCollides ? "a third collides" : "all rejected"));
    TJobManager::create(threads - 1);
    double seconds = 0.0;
    std::clock_t cpu = 0;
    int asleep = 0;
    int64_t tested = 0;
    for (auto _ : state) {
        FilteredHeap heap(thirdCollides);
        heap.step();
        for (int i = 0; i < kHeapSteps; i++) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            heap.step();
            cpu += std::clock() - c0;
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        for (const Body* b : heap.bodies)
            asleep += b->activeCountdown == 0;
        // The awake tree with itself, the pairing the heap crowds.
        const Dbvt& awake = heap.scene.physics()->trees[Physics::kBroadPhaseTrees[3][0]];
        CrowdPairs crowd;
        TArray<ShapePair> pairs;
        crowd.collect(awake, awake, pairs);
        tested = crowd.pairsTested();
    }
    TJobManager::destroy();
    const double msPerStep = seconds * 1000.0 / kHeapSteps;
    state.counters["ms_per_step"] = msPerStep;
    state.counters["cpu_ms_per_step"] = double(cpu) * 1000.0 / CLOCKS_PER_SEC / kHeapSteps;
    state.counters["steps_per_s"] = msPerStep > 0.0 ? 1000.0 / msPerStep : 0.0;
    state.counters["asleep"] = asleep;
    state.counters["crowd_pairs_tested"] = double(tested);
}
// Threads (0: one per processor) by case (0: all rejected, 1: a third collides among itself).
BENCHMARK(BM_FilteredHeap)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"threads", "third_collides"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
