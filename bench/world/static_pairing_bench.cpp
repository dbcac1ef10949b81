// The pairing of static shapes' boxes that the carve of overlapping shapes runs when a level
// loads (overlappingBoxPairs): n one-voxel boxes beside n plates of 20 x 1 x 20 voxels tiled on
// the ground, or beside n beams of 160 voxels laid side by side; or n beams of 160 voxels alone,
// stacked two voxels apart in a square wall (side by side and one over another), with or without
// one voxel beside them. Reported: ms per pairing and the box pairs compared (counter
// pairs_compared), which grow with n. Peer: the grid sized from the median box that it replaced
// compared 0.375 (2n)^2 pairs of the mixes (600 million and 2.3 s at 40,000 shapes); cells sized
// from the smallest box of all compared every pair of the wall, n(n-1)/2 (50 million and 1.6 s
// at 10,000 beams), and 2.2 pairs a beam with the voxel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "world/physics/boxoverlaps.h"

namespace {

void BM_StaticPairing(benchmark::State& state)
{
    const int64_t mix = state.range(0);
    const bool beams = mix != 0;
    const int n = int(state.range(1));
    static const char* const kLabels[] = {"cubes and plates", "cubes and beams", "stacked beams", "stacked beams and a voxel"};
    state.SetLabel(kLabels[mix]);
    std::mt19937 rng{uint32_t(n)};
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const int side = int(std::ceil(std::sqrt(float(n))));
    TArray<TAabb> boxes;
    TArray<uint8_t> present;
    for (int i = 0; mix >= 2 && i < n; i++) {
        const TVec3 lo(0.0f, 0.2f * float(i / side), 0.2f * float(i % side));
        boxes.push(TAabb(lo, lo + TVec3(16.0f, 0.1f, 0.1f)).grown(0.01f));
        present.push(1);
    }
    if (mix == 3) {
        boxes.push(TAabb(TVec3(-1.0f, 0.0f, 0.0f), TVec3(-0.9f, 0.1f, 0.1f)).grown(0.01f));
        present.push(1);
    }
    for (int i = 0; mix < 2 && i < n; i++) {
        const TVec3 lo = beams ? TVec3(16.5f * float(i / side), 0.0f, 0.3f * float(i % side))
                               : TVec3(2.1f * float(i % side), 0.0f, 2.1f * float(i / side));
        const TVec3 size = beams ? TVec3(16.0f, 0.1f, 0.1f) : TVec3(2.0f, 0.1f, 2.0f);
        const TVec3 field = beams ? TVec3(16.5f * float(side), 0.0f, 0.3f * float(side))
                                  : TVec3(2.1f * float(side), 0.0f, 2.1f * float(side));
        const TVec3 at(uniform(0.0f, field.x), 0.1f, uniform(0.0f, field.z));
        boxes.push(TAabb(at, at + TVec3(0.1f, 0.1f, 0.1f)).grown(0.01f));
        boxes.push(TAabb(lo, lo + size).grown(0.01f));
        present.push(1);
        present.push(1);
    }
    int64_t compared = 0;
    for (auto _ : state) {
        TArray<uint64_t> pairs;
        compared = overlappingBoxPairs(boxes, present, pairs);
        benchmark::DoNotOptimize(pairs.count());
    }
    state.counters["pairs_compared"] = double(compared);
}
// Mix (0: cubes and plates, 1: cubes and beams, 2: stacked beams, 3: stacked beams and a voxel)
// by the count of each.
BENCHMARK(BM_StaticPairing)
    ->ArgsProduct({{0, 1, 2, 3}, {1000, 10000, 40000}})
    ->ArgNames({"mix", "n"})
    ->Unit(benchmark::kMillisecond);

} // namespace
