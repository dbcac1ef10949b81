// Fire: one step of a large fire (200 fires on two wooden walls, every stage busy: heat between
// crowded neighbours, lights, positioning, scorch, spreading, flames, sparks and smoke) on all
// workers and on one thread (the stages then run one after another on the extra worker). The
// fires and particles are put back before each step, so every step does the same work.
#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/fire/firesystem.h"
#include "world/particles/particlesystem.h"

namespace {

Shape* woodWall(int pid, const TVec3& at)
{
    VoxelObject* grid = createVoxelObject();
    grid->setSize(120, 40, 2);
    grid->paletteId = pid;
    for (int64_t i = 0; i < grid->getVoxelTotal(); i++)
        grid->voxels[i] = 1;
    grid->rebuildCaches();
    Body* body = new Body(nullptr);
    body->transform = TTransform(at, TQuat());
    body->frameTransform = body->transform;
    Shape* shape = new Shape(body);
    shape->grid = grid;
    shape->updateWorldBounds(false, true);
    return shape;
}

void FireStep(benchmark::State& state)
{
    BenchScene world(int(state.range(0)), MATERIAL_WOOD, TColor(0.6f, 0.4f, 0.2f, 1.0f));
    Scene* scene = world.scene;
    const int pid = world.paletteId;
    woodWall(pid, TVec3(-6, 0, -1));
    woodWall(pid, TVec3(-6, 0, 1));
    const TAabb bounds(TVec3(-20, -2, -20), TVec3(20, 20, 20));
    scene->particles->setup(bounds);
    scene->fire->setup(bounds);
    scene->fire->setSeed(3);
    // 200 fires 0.55 m apart on the outer faces, at every age of a life; past their scorch and
    // hole already except one in ten, which scorches again each step.
    for (int wall = 0; wall < 2 && scene->fire->count() < 200; wall++)
        for (int y = 0; y < 7 && scene->fire->count() < 200; y++)
            for (int x = 0; x < 21 && scene->fire->count() < 200; x++)
                scene->fire->spawnFire(TVec3(-5.8f + 0.55f * float(x), 0.3f + 0.55f * float(y), wall ? 1.25f : -1.05f));
    TArray<Fire>& fires = scene->fire->fires();
    for (int32_t i = 0; i < fires.count(); i++) {
        fires[i].age = 9.0f * float(i) / float(fires.count());
        fires[i].painted = fires[i].age > 3.0f && i % 10 != 0;
        fires[i].holed = 1;
    }
    const TArray<Fire> start = fires;
    for (auto _ : state) {
        state.PauseTiming();
        fires = start;
        for (int key = 0; key < 3; key++)
            scene->particles->getSystem(key)->clear();
        state.ResumeTiming();
        scene->fire->update(1.0f / 60.0f);
    }
    state.counters["fires"] = double(start.count());
    state.counters["workers"] = double(TJobManager::workerCount());
    state.counters["jobSteps"] = double(scene->fire->jobSteps);
}
BENCHMARK(FireStep)->ArgName("workers")->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
