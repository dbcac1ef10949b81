// The grids the voxel benchmarks share: 256³ solid, split into 8 separate blocks, and a 30 %
// random fill; and the plain memory peers (memcpy and memset of the same bytes) that the
// benchmarks compare themselves with in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tlib/base/trandom.h"
#include "world/entity/voxelobject.h"

namespace voxelbench {

constexpr int32_t kSide = 256;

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

// Bytes per second of a plain copy (or fill) of n bytes between buffers that already exist.
inline double peerBytesPerSecond(int64_t n, bool fill)
{
    std::vector<uint8_t> src(size_t(n), 1), dst(size_t(n), 0);
    double best = 1e30;
    for (int rep = 0; rep < 7; rep++) {
        auto t0 = std::chrono::steady_clock::now();
        if (fill)
            memset(dst.data(), rep, size_t(n));
        else
            memcpy(dst.data(), src.data(), size_t(n));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = s < best ? s : best;
    }
    return double(n) / best;
}

// Voxels/s of the measured loop and its ratio to the peer over the same voxels (one byte each).
inline void reportVoxels(benchmark::State& state, int64_t voxelsPerIteration, const char* peerName, bool fillPeer)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * voxelsPerIteration);
    state.SetBytesProcessed(int64_t(state.iterations()) * voxelsPerIteration);
    const double peer = peerBytesPerSecond(voxelsPerIteration, fillPeer);
    state.counters[peerName] = benchmark::Counter(double(voxelsPerIteration) / peer, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace voxelbench
