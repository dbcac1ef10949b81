// A full shadow-volume rebuild (every slice rasterised, levels 1 and 2 built, no upload) of a
// 100 × 25 × 100 m volume at 0.2 m for the sample-model scene and the 10,000-shape scene, in
// level-0 texels per second (reported only).
#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "render/shadowvolume.h"
#include "tlib/base/tjobs.h"

namespace {

void ShadowVolumeRebuild(benchmark::State& state)
{
    TJobManager::destroy();
    TJobManager::create(int(state.range(1)));
    PaletteManager* palettes = new PaletteManager(nullptr);
    setPaletteManager(palettes);
    createVoxCache();
    Scene* scene = new Scene(nullptr);
    setGameScene(scene);
    scene->reset();
    const int pid = benchPalette(*palettes);
    if (state.range(0))
        buildManyShapes(pid);
    else
        buildSampleScene(pid);
    ShadowVolume* volume = ShadowVolume::create(nullptr, 500, 125, 500, 0.2f);
    int64_t texels = 0;
    for (auto _ : state) {
        volume->updateAll(scene);
        volume->generateMips();
        texels += 500LL * 128 * 500;
    }
    state.counters["texels/s"] = benchmark::Counter(double(texels), benchmark::Counter::kIsRate);
    state.counters["workers"] = double(TJobManager::workerCount());
    delete volume;
    scene->reset();
    setGameScene(nullptr);
    delete scene;
    destroyVoxCache();
    setPaletteManager(nullptr);
    delete palettes;
    TJobManager::destroy();
}
BENCHMARK(ShadowVolumeRebuild)
    ->ArgNames({"manyShapes", "workers"})
    ->Args({0, -1})
    ->Args({1, -1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
