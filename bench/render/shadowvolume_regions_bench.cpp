// The shadow volume's changed regions: 100 overlapping boxes (a volley's holes around one spot)
// merged and rebuilt, beside rebuilding each box on its own (bench/ratios.txt).
#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "render/shadowvolume.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/scene/dirty_regions.h"

namespace {

// The fixed seed gives both benchmarks the same boxes. Centres stay within 1.5 m of the axis in x
// and z and between 1 and 3 m high; half-sizes of 0.2 to 0.6 m make boxes 0.4 to 1.2 m wide, or 2
// to 6 texels at 0.2 m.
TArray<TAabb> volleyBoxes()
{
    randomSeed(4);
    TArray<TAabb> boxes;
    for (int i = 0; i < 100; i++) {
        const TVec3 c(randomFloat(-1.5f, 1.5f), 2.0f + randomFloat(-1.0f, 1.0f), randomFloat(-1.5f, 1.5f));
        const float r = randomFloat(0.2f, 0.6f);
        boxes.push(TAabb(c - TVec3(r, r, r), c + TVec3(r, r, r)));
    }
    return boxes;
}

void runRegions(benchmark::State& state, bool merge)
{
    TJobManager::destroy();
    TJobManager::create(-1);
    PaletteManager* palettes = new PaletteManager(nullptr);
    setPaletteManager(palettes);
    createVoxCache();
    Scene* scene = new Scene(nullptr);
    setGameScene(scene);
    scene->reset();
    buildSampleScene(benchPalette(*palettes));
    // 250 × 64 × 250 texels at 0.2 m cover 50 × 12.8 × 50 m.
    ShadowVolume* volume = ShadowVolume::create(nullptr, 250, 64, 250, 0.2f);
    const TArray<TAabb> boxes = volleyBoxes();
    int64_t regions = 0;
    for (auto _ : state) {
        if (merge) {
            for (const TAabb& b : boxes)
                scene->addDirtyRegion(b);
            // Runs once all 100 boxes are queued and before updateDirty, so that overlapping boxes
            // can be joined and shared texels rebuilt once.
            scene->renderShadowVolumePrepare(volume->getBounds());
            volume->updateDirty(scene);
            volume->generateMips();
            regions += scene->mergedDirtyRegions().count();
        } else {
            // Each box goes through the full cycle before the next is queued, so it has nothing to
            // merge with and the mips are built 100 times per iteration.
            for (const TAabb& b : boxes) {
                scene->addDirtyRegion(b);
                scene->renderShadowVolumePrepare(volume->getBounds());
                volume->updateDirty(scene);
                volume->generateMips();
                regions++;
            }
        }
    }
    // kAvgIterations divides the total by the iteration count, so the one-by-one run reports 100.
    state.counters["regions"] = benchmark::Counter(double(regions), benchmark::Counter::kAvgIterations);
    delete volume;
    // The scene is emptied while it is still the game scene and the voxel cache and palettes still
    // exist.
    scene->reset();
    setGameScene(nullptr);
    delete scene;
    destroyVoxCache();
    setPaletteManager(nullptr);
    delete palettes;
    TJobManager::destroy();
}

void ShadowRegions_Merged(benchmark::State& state)
{
    runRegions(state, true);
}
// Wall time, because the main thread's processor time would leave out work done on job threads.
BENCHMARK(ShadowRegions_Merged)->Unit(benchmark::kMillisecond)->UseRealTime();

void ShadowRegions_OneByOne(benchmark::State& state)
{
    runRegions(state, false);
}
BENCHMARK(ShadowRegions_OneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
