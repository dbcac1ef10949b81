// Voxel edits on 256³ grids (solid, 8 separate blocks, 30 % random), single thread, in voxels/s
// (voxels written, or visited for the trims) with the ratio to a plain memcpy or memset of one
// grid's bytes measured in the same run ("vs_memcpy", "vs_memset"; 1.0 is as fast as the plain
// copy). Goal: resize and crop at least 0.5 of memcpy; rebuilding the caches of a nearly empty
// grid at least 0.1 of memset.
#include <benchmark/benchmark.h>

#include <cmath>

#include "voxel_bench_grids.h"

namespace {

using namespace voxelbench;

void BM_Memcpy(benchmark::State& state)
{
    const size_t n = size_t(kSide) * kSide * kSide;
    std::vector<uint8_t> src(n, 1), dst(n, 0);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_Memset(benchmark::State& state)
{
    memsetLoop(state, size_t(kSide) * kSide * kSide);
}
BENCHMARK(BM_Memset)->Unit(benchmark::kMillisecond);

// Runs `op` timed and `back` (which undoes it) untimed, after a few warm-up rounds: a block's
// first use costs page faults that the engine pays once (see voxel_bench_grids.h).
template <typename Op, typename Back>
void measure(benchmark::State& state, OpClock& clock, const Op& op, const Back& back)
{
    for (int i = 0; i < 3; i++) {
        op();
        back();
    }
    for (auto _ : state) {
        clock.run(op);
        state.PauseTiming();
        back();
        state.ResumeTiming();
    }
}

// Growing one empty layer on every side: 258³ voxels written. Cropping back undoes it.
void BM_ResizeGrowOneLayer(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    state.SetLabel(gridName(int(state.range(0))));
    OpClock clock;
    measure(state, clock, [&] { grid->resize(-1, -1, -1, kSide, kSide, kSide, false); },
            [&] { grid->resize(1, 1, 1, kSide, kSide, kSide, false); });
    reportVoxels(state, int64_t(kSide + 2) * (kSide + 2) * (kSide + 2), clock, "vs_memcpy", false);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_ResizeGrowOneLayer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Cropping to the middle half on every axis: 128³ voxels written.
void BM_CropToHalf(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    const GridCopy original(*grid);
    state.SetLabel(gridName(int(state.range(0))));
    OpClock clock;
    measure(state, clock, [&] { grid->resize(64, 64, 64, 191, 191, 191, false); },
            [&] {
                grid->resize(-64, -64, -64, 191, 191, 191, false);
                original.restore(*grid);
            });
    reportVoxels(state, int64_t(128) * 128 * 128, clock, "vs_memcpy", false);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_CropToHalf)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Trimming a grid whose content has a one-voxel empty border, so that the trim scans and
// crops: 258³ voxels visited. Growing back by the offset undoes it.
void BM_TrimToContent(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    grid->resize(-1, -1, -1, kSide, kSide, kSide, false);
    state.SetLabel(gridName(int(state.range(0))));
    TVec3 offset;
    OpClock clock;
    measure(state, clock,
            [&] {
                offset = TVec3();
                benchmark::DoNotOptimize(grid->trimToContent(offset));
            },
            [&] {
                const int32_t ox = int32_t(lroundf(offset.x / grid->voxelSize));
                const int32_t oy = int32_t(lroundf(offset.y / grid->voxelSize));
                const int32_t oz = int32_t(lroundf(offset.z / grid->voxelSize));
                grid->resize(-ox, -oy, -oz, kSide + 1 - ox, kSide + 1 - oy, kSide + 1 - oz, false);
            });
    reportVoxels(state, int64_t(kSide + 2) * (kSide + 2) * (kSide + 2), clock, "vs_memcpy", false);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_TrimToContent)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The trim after a 32³ corner was cleared: only the sides the corner touches are rescanned.
// Counted over the whole grid, so its ratio says how much a full scan it saves.
void BM_TrimAfterChange(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    for (int32_t z = 0; z < 32; z++)
        for (int32_t y = 0; y < 32; y++)
            memset(grid->voxels + grid->indexOf(0, y, z), 0, 32);
    const GridCopy original(*grid);
    VoxelBox box;
    state.SetLabel(gridName(int(state.range(0))));
    OpClock clock;
    measure(state, clock, [&] { benchmark::DoNotOptimize(grid->trimAfterChange(0, 0, 0, 31, 31, 31, box)); },
            [&] { original.restore(*grid); });
    reportVoxels(state, int64_t(kSide) * kSide * kSide, clock, "vs_memcpy", false);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_TrimAfterChange)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Replacing one index by another in every voxel, compared with a memset of the grid.
void BM_ReplaceIndex(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    state.SetLabel(gridName(int(state.range(0))));
    uint8_t from = 1, to = 9;
    OpClock clock;
    for (auto _ : state) {
        clock.run([&] { grid->replaceIndex(from, to, false); });
        std::swap(from, to);
        benchmark::DoNotOptimize(grid->voxels);
        benchmark::ClobberMemory();
    }
    reportVoxels(state, int64_t(kSide) * kSide * kSide, clock, "vs_memset", true);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_ReplaceIndex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Rebuilding every cache of a grid (row spans, collision bytes, counts), compared with a memset
// of the grid. The fourth grid holds two voxels at opposite corners, the box a few bytes of a
// .vox file can declare: it should rebuild at about the speed of clearing its bytes.
void BM_RebuildCaches(benchmark::State& state)
{
    const int kind = int(state.range(0));
    VoxelObject* grid = nullptr;
    if (kind < 3) {
        grid = makeGrid(kind);
    } else {
        grid = createVoxelObject();
        grid->setSize(kSide, kSide, kSide);
        grid->voxels[0] = 1;
        grid->voxels[grid->getVoxelTotal() - 1] = 1;
    }
    state.SetLabel(kind < 3 ? gridName(kind) : "two corners");
    OpClock clock;
    for (auto _ : state) {
        clock.run([&] { grid->rebuildCaches(); });
        benchmark::DoNotOptimize(grid->collisionFlags);
        benchmark::ClobberMemory();
    }
    reportVoxels(state, int64_t(kSide) * kSide * kSide, clock, "vs_memset", true);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_RebuildCaches)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
