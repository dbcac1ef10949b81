// The grids the voxel benchmarks share: 256³ solid, split into 8 separate blocks, and a 30 %
// random fill; and the plain memory peers (memcpy and memset of one grid's bytes) that the
// benchmarks compare themselves with in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <mimalloc.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tlib/base/trandom.h"
#include "world/entity/voxelobject.h"

namespace voxelbench {

constexpr int32_t kSide = 256;

// A 256³ grid is a "huge" block for the allocator (mimalloc), which maps it fresh from the
// kernel and unmaps it on free: on this machine every first touch of a page then costs about
// 30 µs, over 100 ms per grid, which would swamp the copy being measured. The benchmarks give
// the allocator an arena to keep such blocks in, so that they measure the edit itself, as a
// game whose allocator keeps its memory would see it; the page faults are the OS's cost.
inline const bool kArenaReady = [] {
    mi_option_disable(mi_option_allow_decommit);
    return mi_reserve_os_memory(size_t(512) << 20, true, false) == 0;
}();

enum GridKind { kSolid = 0, kBlocks = 1, kRandom = 2 };

inline const char* gridName(int kind)
{
    static const char* const names[] = {"solid", "8 blocks", "30% random"};
    return names[kind];
}

// One voxel of the kind's grid.
inline uint8_t voxelOf(int kind, int32_t x, int32_t y, int32_t z)
{
    switch (kind) {
    case kSolid:
        return 1;
    case kBlocks: {
        // Blocks of 127 voxels with an empty gap of two between them on every axis.
        auto inside = [](int32_t c) { return c < 127 || c >= 129; };
        return inside(x) && inside(y) && inside(z) ? 2 : 0;
    }
    default:
        return randomInt(0, 100) < 30 ? uint8_t(1 + randomInt(0, 8)) : 0;
    }
}

// A fresh grid of the kind with its caches built; the caller destroys it.
inline VoxelObject* makeGrid(int kind, int32_t side = kSide)
{
    randomSeed(99);
    VoxelObject* g = createVoxelObject();
    g->setSize(side, side, side);
    for (int32_t z = 0; z < side; z++)
        for (int32_t y = 0; y < side; y++)
            for (int32_t x = 0; x < side; x++)
                g->voxels[g->indexOf(x, y, z)] = voxelOf(kind, x, y, z);
    g->rebuildCaches();
    return g;
}

// The same grid, kept to restore a working copy between timed runs.
struct GridCopy {
    std::vector<uint8_t> voxels;
    int32_t sx, sy, sz;

    explicit GridCopy(const VoxelObject& g) : voxels(g.voxels, g.voxels + g.getVoxelTotal()), sx(g.sizeX), sy(g.sizeY), sz(g.sizeZ) {}
    void restore(VoxelObject& g) const
    {
        if (g.sizeX != sx || g.sizeY != sy || g.sizeZ != sz)
            g.setSize(sx, sy, sz);
        memcpy(g.voxels, voxels.data(), voxels.size());
    }
};

// A memset of n bytes per iteration into a buffer that already exists (items: the bytes); the
// fill peer of goals in bench/ratios.txt.
inline void memsetLoop(benchmark::State& state, size_t n)
{
    std::vector<uint8_t> dst(n, 0);
    int v = 0;
    for (auto _ : state) {
        memset(dst.data(), ++v, n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// CPU time of the calling thread, in seconds: on a shared machine the wall clock also counts
// the time other programs held the core.
inline double threadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Bytes per second of a plain copy (or fill) of one 256³ grid's bytes between buffers that
// already exist: the peer every edit is compared with. Measured once per run, as a mean of
// CPU time like the operations themselves.
inline double peerBytesPerSecond(bool fill)
{
    static double rates[2] = {0.0, 0.0};
    double& rate = rates[fill ? 1 : 0];
    if (rate > 0.0)
        return rate;
    const size_t n = size_t(kSide) * kSide * kSide;
    std::vector<uint8_t> src(n, 1), dst(n, 0);
    const int reps = 50;
    const double t0 = threadSeconds();
    for (int rep = 0; rep < reps; rep++) {
        if (fill)
            memset(dst.data(), rep, n);
        else
            memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    rate = double(n) * reps / (threadSeconds() - t0);
    return rate;
}

// CPU time of the measured operation alone, for the ratio to the peer (the benchmark's own
// timer also runs, and pauses around the set-up between runs).
struct OpClock {
    double seconds = 0.0;

    template <typename F>
    void run(const F& op)
    {
        const double t0 = threadSeconds();
        op();
        seconds += threadSeconds() - t0;
    }
};

// Voxels/s of the measured operation (voxels written or visited per run, one byte each) and
// its ratio to the peer's bytes/s: 1.0 is as fast as the plain copy or fill.
inline void reportVoxels(benchmark::State& state, int64_t voxelsPerRun, const OpClock& clock, const char* peerName,
                         bool fillPeer)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * voxelsPerRun);
    if (clock.seconds > 0.0)
        state.counters[peerName] = double(voxelsPerRun) * double(state.iterations()) / clock.seconds /
                                   peerBytesPerSecond(fillPeer);
}

} // namespace voxelbench
