// Voxel edits on 256³ grids (solid, 8 separate blocks, 30 % random), single thread, in voxels/s
// with the ratio to a plain memcpy or memset of the same bytes measured in the same run
// ("vs_memcpy", "vs_memset"; 1.0 means as fast as the plain copy). Goal: resize and crop at
// least 0.5 of memcpy.
#include <benchmark/benchmark.h>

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
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_Memset(benchmark::State& state)
{
    const size_t n = size_t(kSide) * kSide * kSide;
    std::vector<uint8_t> dst(n, 0);
    int v = 0;
    for (auto _ : state) {
        memset(dst.data(), ++v, n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Memset)->Unit(benchmark::kMillisecond);

// Growing one empty layer on every side: 258³ voxels written.
void BM_ResizeGrowOneLayer(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    const GridCopy original(*grid);
    state.SetLabel(gridName(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        original.restore(*grid);
        state.ResumeTiming();
        grid->resize(-1, -1, -1, kSide, kSide, kSide, false);
        benchmark::DoNotOptimize(grid->voxels);
    }
    reportVoxels(state, int64_t(kSide + 2) * (kSide + 2) * (kSide + 2), "vs_memcpy", false);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_ResizeGrowOneLayer)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Cropping to the middle half on every axis: 128³ voxels written.
void BM_CropToHalf(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    const GridCopy original(*grid);
    state.SetLabel(gridName(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        original.restore(*grid);
        state.ResumeTiming();
        grid->resize(64, 64, 64, 191, 191, 191, false);
        benchmark::DoNotOptimize(grid->voxels);
    }
    reportVoxels(state, int64_t(128) * 128 * 128, "vs_memcpy", false);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_CropToHalf)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Trimming a grid whose content has a one-voxel empty border (so the trim scans and crops).
void BM_TrimToContent(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    TVec3 offset;
    grid->resize(-1, -1, -1, kSide, kSide, kSide, false);
    const GridCopy original(*grid);
    state.SetLabel(gridName(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        original.restore(*grid);
        state.ResumeTiming();
        benchmark::DoNotOptimize(grid->trimToContent(offset));
    }
    reportVoxels(state, int64_t(kSide + 2) * (kSide + 2) * (kSide + 2), "vs_memcpy", false);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_TrimToContent)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The trim after a 32³ corner was cleared: only the sides the corner touches are rescanned.
void BM_TrimAfterChange(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    for (int32_t z = 0; z < 32; z++)
        for (int32_t y = 0; y < 32; y++)
            memset(grid->voxels + grid->indexOf(0, y, z), 0, 32);
    const GridCopy original(*grid);
    VoxelBox box;
    state.SetLabel(gridName(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        original.restore(*grid);
        state.ResumeTiming();
        benchmark::DoNotOptimize(grid->trimAfterChange(0, 0, 0, 31, 31, 31, box));
    }
    reportVoxels(state, int64_t(kSide) * kSide * kSide, "vs_memcpy", false);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_TrimAfterChange)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_ReplaceIndex(benchmark::State& state)
{
    VoxelObject* grid = makeGrid(int(state.range(0)));
    state.SetLabel(gridName(int(state.range(0))));
    uint8_t from = 1, to = 9;
    for (auto _ : state) {
        grid->replaceIndex(from, to, false);
        std::swap(from, to);
        benchmark::DoNotOptimize(grid->voxels);
        benchmark::ClobberMemory();
    }
    reportVoxels(state, int64_t(kSide) * kSide * kSide, "vs_memset", true);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_ReplaceIndex)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
