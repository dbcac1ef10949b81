// The convex hull of 10,000 random points in a ball beside Debian's qhull (libqhull_r, the
// re-entrant library) on the same points in the same run; goal: no slower than twice qhull.
// Also the 512-point capsule volume a light builds. The ratio is printed after the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include "tlib/base/trandom.h"
#include "world/physics/convexhull.h"

namespace {

// Rejection sampling: points are drawn in the cube from -1 to 1, those outside the unit ball are
// dropped, and the rest are scaled to radius 5. The loop runs until n are kept.
std::vector<TVec3> ballPoints(int n)
{
    // The fixed seed gives both hull benchmarks the same points.
    randomSeed(9);
    std::vector<TVec3> points;
    while (int(points.size()) < n) {
        const TVec3 p(randomFloat(-1, 1), randomFloat(-1, 1), randomFloat(-1, 1));
        if (p.lengthSquared() <= 1.0f)
            points.push_back(p * 5.0f);
    }
    return points;
}

// Slot 0 is TConvexHull, slot 1 qhull. Both add up over every call the benchmark library makes,
// trial runs included, so a total means something only when divided by its run count.
double gSeconds[2] = {0, 0};
int64_t gRuns[2] = {0, 0};

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void HullOurs(benchmark::State& state)
{
    const std::vector<TVec3> points = ballPoints(int(state.range(0)));
    int faces = 0;
    for (auto _ : state) {
        const double t0 = now();
        TConvexHull hull(points.data(), int(points.size()));
        gSeconds[0] += now() - t0;
        gRuns[0]++;
        faces = hull.getTriangleCount();
        benchmark::DoNotOptimize(hull.getIndices());
    }
    state.counters["faces"] = faces;
}
BENCHMARK(HullOurs)->Arg(10000)->Unit(benchmark::kMillisecond);

void HullQhull(benchmark::State& state)
{
    const std::vector<TVec3> points = ballPoints(int(state.range(0)));
    std::vector<coordT> coords;
    for (const TVec3& p : points)
        coords.insert(coords.end(), {coordT(p.x), coordT(p.y), coordT(p.z)});
    int faces = 0;
    for (auto _ : state) {
        const double t0 = now();
        qhT context;
        qhT* qh = &context;
        // The macro brings its own semicolon; it checks that the header and the linked library
        // agree.
        QHULL_LIB_CHECK
        qh_zero(qh, stderr);
        // Qt triangulates the facets, so num_facets compares with getTriangleCount.
        char options[] = "qhull Qt";
        // False leaves coords owned by the vector, so each iteration can reuse it.
        const int exitcode = qh_new_qhull(qh, 3, int(points.size()), coords.data(), False, options, nullptr, stderr);
        faces = exitcode == 0 ? int(qh->num_facets) : -1;
        int curlong = 0, totlong = 0;
        // Long memory goes first, then the short-memory pools.
        qh_freeqhull(qh, !qh_ALL);
        qh_memfreeshort(qh, &curlong, &totlong);
        gSeconds[1] += now() - t0;
        gRuns[1]++;
    }
    state.counters["faces"] = faces;
}
BENCHMARK(HullQhull)->Arg(10000)->Unit(benchmark::kMillisecond);

// The volume of a capsule light: 512 points on two spheres.
void HullCapsuleVolume(benchmark::State& state)
{
    std::vector<TVec3> points;
    const TVec3* u = sphereDirections256();
    // Each direction gives one point per sphere.
    for (int i = 0; i < 256; i++) {
        points.push_back(u[i] * 3.0f - kAxisZ * 0.5f);
        points.push_back(u[i] * 3.0f + kAxisZ * 0.5f);
    }
    for (auto _ : state) {
        TConvexHull hull(points.data(), int(points.size()));
        benchmark::DoNotOptimize(hull.getIndices());
    }
}
BENCHMARK(HullCapsuleVolume)->Unit(benchmark::kMicrosecond);

// The destructor runs at program exit and prints only if both sides ran. Example: 2 s over 400
// runs against 1.5 s over 500 is 5 ms / 3 ms = 1.67.
struct Report {
    ~Report()
    {
        if (gRuns[0] && gRuns[1])
            printf("convex hull of 10,000 points: ours / qhull = %.2f (goal <= 2)\n",
                   (gSeconds[0] / double(gRuns[0])) / (gSeconds[1] / double(gRuns[1])));
    }
} gReport;

} // namespace
