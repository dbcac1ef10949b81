// Reported without a goal, single thread: mass properties of the 256³ grids in voxels/s, and
// raycasts and closest-point queries per second on the largest sample model.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_samples.h"
#include "tlib/base/tmat.h"
#include "voxel_bench_grids.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

using namespace voxelbench;

// The query leaves the grid as it was, so nothing is restored between iterations and the
// benchmark's own timer is enough, without an OpClock.
void BM_ComputeMassProperties(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    state.SetLabel(gridName(int(state.range(0))));
    float mass;
    TVec3 centre;
    TMat3 inertia;
    const TTransform placement(TVec3(1, 2, 3), TQuat::fromAxisAngle(kAxisY, 0.5f));
    for (auto _ : state) {
        grid->computeMassProperties(placement, 500.0f, mass, centre, inertia);
        benchmark::DoNotOptimize(mass);
    }
    // Counts every cell, empty ones too: 256³ = 16,777,216 per iteration for each kind, so the
    // rate is per cell and not per filled voxel.
    state.SetItemsProcessed(int64_t(state.iterations()) * grid->getVoxelTotal());
    destroyVoxelObject(grid);
}
BENCHMARK(BM_ComputeMassProperties)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The sample model with the most voxels, its caches built; null when there are no samples.
struct LargestSample {
    // Set only when no manager existed yet. The global then points at this object, so it has to
    // live as long as the sample does.
    std::unique_ptr<PaletteManager> palettes;
    // Shared by both query benchmarks, which only read it and must not destroy it.
    VoxelObject* grid = nullptr;
    std::string name;

    LargestSample()
    {
        if (!getPaletteManager()) {
            palettes = std::make_unique<PaletteManager>(nullptr);
            setPaletteManager(palettes.get());
        }
        if (!getVoxCache())
            createVoxCache();
        const std::string folder = sampleFolder();
        TArray<TString> names;
        // With no folder the list stays empty, the loop below does nothing and grid stays null,
        // which the benchmarks report as a skip.
        if (!folder.empty())
            listFolder(folder.c_str(), names, false);
        for (const TString& n : names) {
            if (!n.endsWith(".vox"))
                continue;
            TArray<VoxelObject*> grids;
            TArray<TTransform> placements;
            loadVoxObjects((folder + "/" + n.c_str()).c_str(), "", grids, placements, nullptr, 1.0f);
            // Each loaded grid is either kept or destroyed here, so one at most survives. The
            // comparison is strict: with counts of 10, 40 and 40 the second replaces the first and
            // the third is destroyed.
            for (VoxelObject* g : grids) {
                if (!grid || g->countNonEmptyVoxels() > grid->countNonEmptyVoxels()) {
                    destroyVoxelObject(grid);
                    grid = g;
                    name = n.c_str();
                } else {
                    destroyVoxelObject(g);
                }
            }
        }
        if (grid)
            grid->rebuildCaches();
    }
};

const LargestSample& largestSample()
{
    // Built on the first call and then reused, so the files are loaded once. Both benchmarks call
    // this before their timed loop, which keeps loading out of the figures.
    static LargestSample sample;
    return sample;
}

void BM_RaycastLargestSample(benchmark::State& state)
{
    const VoxelObject* grid = largestSample().grid;
    if (!grid) {
        // SkipWithError does not leave the function, so the return is needed before grid is used.
        state.SkipWithError("no sample models found");
        return;
    }
    // Rays from points around the grid toward random points inside it.
    randomSeed(3);
    const TAabb box = grid->getLocalBounds();
    // Drawn before the timed loop so that it measures queries alone. The count is a power of two
    // for the mask below.
    std::vector<std::pair<TVec3, TVec3>> rays(4096);
    for (auto& r : rays) {
        TVec3 target(randomFloat(box.min.x, box.max.x), randomFloat(box.min.y, box.max.y), randomFloat(box.min.z, box.max.z));
        TVec3 from = box.center() + randomDirection(box.extent().length());
        r = {from, normalize(target - from)};
    }
    size_t i = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        // The mask wraps the index: 4095 is the last ray and 4096 gives 0 again.
        const auto& r = rays[i++ & 4095];
        float d;
        hits += grid->raycast(r.first, r.second, 100.0f, &d, nullptr, false, nullptr, nullptr, false);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(largestSample().name + ", " + std::to_string(grid->voxelCount) + " voxels");
    // A mean over iterations, repeats included: 3,000 hits in 4,000 queries give 0.75.
    state.counters["hit share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_RaycastLargestSample);

void BM_ClosestPointLargestSample(benchmark::State& state)
{
    const VoxelObject* grid = largestSample().grid;
    if (!grid) {
        state.SkipWithError("no sample models found");
        return;
    }
    randomSeed(4);
    // The margin lets points fall outside the model. Even at a corner they are about 0.87 from the
    // box (0.5 × √3), within the search radius of 1, though the nearest voxel may be farther.
    const TAabb box = grid->getLocalBounds().grown(0.5f);
    std::vector<TVec3> points(4096);
    for (TVec3& p : points)
        p = TVec3(randomFloat(box.min.x, box.max.x), randomFloat(box.min.y, box.max.y), randomFloat(box.min.z, box.max.z));
    size_t i = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        float d;
        hits += grid->getClosestPoint(points[i++ & 4095], 1.0f, &d, nullptr, nullptr, false, nullptr, nullptr);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(largestSample().name + ", search radius 1 m");
    state.counters["hit share"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_ClosestPointLargestSample);

} // namespace
