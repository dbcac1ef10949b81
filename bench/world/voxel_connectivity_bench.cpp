// Labelling the face-connected pieces of 256³ grids (solid, 8 separate blocks, 30 % random),
// single thread, with and without dropping fragments; voxels/s and the ratio to a memcpy of one
// grid's bytes ("vs_memcpy"). Goal: at least 100 M voxels/s on the solid grid.
#include <benchmark/benchmark.h>

#include <string>

#include "voxel_bench_grids.h"

namespace {

using namespace voxelbench;

void BM_FindDisconnectedPieces(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const bool drop = state.range(1) != 0;
    VoxelObject* grid = makeGrid(kind);
    const GridCopy original(*grid);
    state.SetLabel(std::string(gridName(kind)) + (drop ? ", dropping fragments" : ""));
    OpClock clock;
    grid->findDisconnectedPieces(); // the scratch block's first use (see voxel_bench_grids.h)
    for (auto _ : state) {
        if (drop) {
            // Dropping erases fragments: every run starts from the same grid.
            state.PauseTiming();
            original.restore(*grid);
            state.ResumeTiming();
        }
        grid->dropFragments = drop;
        clock.run([&] { grid->findDisconnectedPieces(); });
        benchmark::DoNotOptimize(grid->disconnected);
    }
    reportVoxels(state, int64_t(kSide) * kSide * kSide, clock, "vs_memcpy", false);
    destroyVoxelObject(grid);
}
BENCHMARK(BM_FindDisconnectedPieces)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace
