// A whole level load, end to end: a generated level of about 10 M voxels (250 distinct models
// of about 20 k voxels, each placed twice, half of them as props, plus brush-filled boxes and a
// few compounds) through Scene::loadLevel with the editor's pre-processing pass, on one thread
// and on all of them. Next to it the floor: the plain model-cache load of the same model files.
// Figures: seconds per load, MB/s of XML and model bytes, voxels/s of the loaded shapes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "generated_level.h"
#include "editor/editor.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/scene.h"
#include "world/scene/scene_levels.h"
#include "world/vox/brushcache.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

using namespace bench_level;

int64_t loadedVoxels(const Scene& scene)
{
    int64_t n = 0;
    for (Entity* e : scene.kindList(EntityKind::Shape))
        if (const VoxelObject* g = static_cast<Shape*>(e)->grid)
            n += g->voxelCount;
    return n;
}

// Argument 0: no job pool, every job on the loading thread; 1: the pool on every processor.
void BM_LevelLoad(benchmark::State& state)
{
    const GeneratedLevel& level = generatedLevel();
    LoadWorld& world = loadWorld();
    const bool pool = state.range(0) != 0;
    if (pool)
        TJobManager::create();
    SceneLevelRequest request;
    request.id = "bench";
    request.path = level.levelPath.c_str();
    int64_t voxels = 0;
    for (auto _ : state) {
        if (world.scene.loadLevel(request) != SCENE_LOAD_OK)
            state.SkipWithError("the level did not load");
        voxels = loadedVoxels(world.scene);
    }
    state.SetBytesProcessed(state.iterations() * level.bytes);
    state.counters["voxels"] = double(voxels);
    state.counters["voxels/s"] = benchmark::Counter(double(voxels) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["threads"] = double(pool ? TJobManager::processorCount() : 1);
    world.scene.reset();
    if (pool)
        TJobManager::destroy();
}
BENCHMARK(BM_LevelLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor: every model file through the model cache into grids, as the loader's vox elements
// start, without anything else a level load does.
void BM_LevelModelCacheFloor(benchmark::State& state)
{
    const GeneratedLevel& level = generatedLevel();
    loadWorld();
    int64_t voxels = 0;
    for (auto _ : state) {
        clearVoxCache();
        voxels = 0;
        for (const std::string& path : level.modelPaths) {
            TArray<VoxelObject*> grids;
            TArray<TTransform> placements;
            loadVoxObjects(path.c_str(), TString(), grids, placements, nullptr, 1.0f);
            for (VoxelObject* g : grids) {
                voxels += g->countNonEmptyVoxels();
                destroyVoxelObject(g);
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * level.bytes);
    state.counters["voxels/s"] = benchmark::Counter(double(voxels) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LevelModelCacheFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
