// Particles: one simulated update of 10,000 particles in the smoke system (grid, contacts and
// fluid step) and in the colliding system, on all workers and on one; the frame's render mesh of
// 10,000 particles (list, sort and the pyramids), on all workers and on one; and the proximity grid's
// neighbour pairs beside a brute-force loop over every pair at 10,000 particles (goal: the grid
// at most a tenth of the loop, bench/ratios.txt).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_scene.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/particles/particlesystem.h"
#include "world/particles/proximitygrid.h"
#include "world/scene/scene.h"
#include "world/vox/palettemanager.h"

namespace {

const TAabb kBounds(TVec3(-25, -2, -25), TVec3(25, 20, 25));

struct Sphere {
    TVec3 p;
    float r;
};

std::vector<Sphere> cloud(int n)
{
    randomSeed(9);
    std::vector<Sphere> out;
    // A smoke-like cloud: 10,000 spheres of 0.1..0.4 m in a 20 x 8 x 20 m box.
    for (int i = 0; i < n; i++)
        out.push_back({TVec3(randomFloat(-10, 10), randomFloat(0, 8), randomFloat(-10, 10)), randomFloat(0.1f, 0.4f)});
    return out;
}

void ParticlesStep(benchmark::State& state)
{
    const int key = int(state.range(0));
    BenchScene world(int(state.range(1)), MATERIAL_MASONRY, TColor(0.5f, 0.5f, 0.5f, 1.0f));
    Scene* scene = world.scene;
    const int pid = world.paletteId;
    // A floor the particles rest on and collide with.
    VoxelObject* grid = createVoxelObject();
    grid->setSize(200, 2, 200);
    grid->paletteId = pid;
    for (int64_t i = 0; i < grid->getVoxelTotal(); i++)
        grid->voxels[i] = 1;
    grid->rebuildCaches();
    Body* ground = new Body(nullptr);
    ground->transform = TTransform(TVec3(-10, -0.2f, -10), TQuat());
    Shape* shape = new Shape(ground);
    shape->grid = grid;
    shape->updateWorldBounds(false, true);

    scene->particles->setup(kBounds);
    ParticleSystem& system = *scene->particles->getSystem(key);
    ParticleSpawnParams settings;
    settings.radius = {PARTICLE_CONSTANT, 0, 0, 0.2f, 0.2f};
    settings.gravity = {PARTICLE_CONSTANT, 0, 0, -2.0f, -2.0f};
    settings.drag = {PARTICLE_CONSTANT, 0, 0, 0.2f, 0.2f};
    for (const Sphere& s : cloud(10000))
        system.spawn(settings, s.p, TVec3(), 1e6f);
    for (auto _ : state) {
        scene->particles->addTime(1.0f / 60.0f);
        scene->particles->update(scene, TVec3(0, -10, 0));
    }
    state.counters["particles"] = double(system.count());
    state.counters["workers"] = double(TJobManager::workerCount());
}
BENCHMARK(ParticlesStep)
    ->ArgNames({"system", "workers"})
    ->Args({0, -1})
    ->Args({0, 1})
    ->Args({1, -1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The render mesh of one frame: every particle listed and sorted for the camera, then written
// as five vertices and twelve indices by the mesh jobs.
void ParticlesMesh(benchmark::State& state)
{
    TJobManager::destroy();
    TJobManager::create(int(state.range(0)));
    ParticleManager manager;
    manager.setup(kBounds);
    ParticleSystem& system = *manager.getSystem(2);
    ParticleSpawnParams settings;
    for (const Sphere& s : cloud(10000)) {
        system.spawn(settings, s.p, TVec3(randomFloat(-3, 3), randomFloat(-3, 3), 0), 1e6f);
        Particle& p = system.particles()[system.count() - 1];
        p.radius = s.r;
        p.stepsSincePrevious = 1;
        p.previousPosition = s.p;
        p.previousRadius = s.r;
    }
    ParticleMeshFrame frame;
    frame.camera = TVec3(0, 4, 30);
    frame.forward = TVec3(0, 0, -1);
    frame.interpolation = 0.5f;
    for (auto _ : state) {
        manager.submitMeshTasks(frame);
        manager.waitMeshJobs();
    }
    state.counters["listed"] = double(system.drawList().count());
    state.counters["workers"] = double(TJobManager::workerCount());
    TJobManager::destroy();
}
BENCHMARK(ParticlesMesh)
    ->ArgNames({"workers"})
    ->Arg(-1)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Our grid: build from every sphere, then every overlapping pair.
void ProximityPairs_Grid(benchmark::State& state)
{
    const std::vector<Sphere> spheres = cloud(int(state.range(0)));
    ProximityGrid grid(kBounds, 1.0f, true);
    TArray<int32_t> pairs;
    for (auto _ : state) {
        grid.clear();
        for (int32_t i = 0; i < int32_t(spheres.size()); i++)
            grid.insert(spheres[i].p, spheres[i].r, i);
        grid.finalize();
        pairs.clear();
        grid.collectAllPairs(pairs);
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["pairs"] = double(pairs.count() / 2);
}
BENCHMARK(ProximityPairs_Grid)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: every pair tested.
void ProximityPairs_BruteForce(benchmark::State& state)
{
    const std::vector<Sphere> spheres = cloud(int(state.range(0)));
    std::vector<int32_t> pairs;
    for (auto _ : state) {
        pairs.clear();
        const int32_t n = int32_t(spheres.size());
        for (int32_t a = 0; a < n; a++)
            for (int32_t b = a + 1; b < n; b++) {
                const float r = spheres[a].r + spheres[b].r;
                if (r * r > (spheres[a].p - spheres[b].p).lengthSquared()) {
                    pairs.push_back(a);
                    pairs.push_back(b);
                }
            }
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["pairs"] = double(pairs.size() / 2);
}
BENCHMARK(ProximityPairs_BruteForce)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
