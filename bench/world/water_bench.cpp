// Water: the water step with 200 boxes of 8 × 8 × 8 voxels floating half under the surface of
// one pool (a figure to watch: ms per step, all workers), and triangulating a 1,000-point
// outline (a star with random radii) with our triangulator beside a plain ear-clipping loop
// written here, the textbook form: walk the corners, take the first convex one whose triangle
// holds no other point, cut it off, start over. Goal: ours at most 1.0 × the plain loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "tlib/base/tjobs.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/entity/water.h"
#include "world/physics/triangulator.h"
#include "world/scene/scene.h"
#include "bench_scene.h"

namespace {

TArray<TVec2> starOutline(int n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    TArray<TVec2> out;
    for (int i = 0; i < n; i++) {
        const float angle = (float(i) + 0.8f * unit(rng)) / float(n) * 6.2831853f;
        const float radius = 1.0f + 4.0f * unit(rng);
        out.push(TVec2(radius * std::cos(angle), radius * std::sin(angle)));
    }
    return out;
}

// The plain loop: counter-clockwise outline assumed (the star is), doubles, vector erase.
void plainEarClip(const TArray<TVec2>& outline, std::vector<int>& triangles)
{
    std::vector<int> v(size_t(outline.count()));
    for (size_t i = 0; i < v.size(); i++)
        v[i] = int(i);
    triangles.clear();
    auto cross = [&](int o, int a, int b) {
        const TVec2 &po = outline[o], &pa = outline[a], &pb = outline[b];
        return (double(pa.x) - po.x) * (double(pb.y) - po.y) - (double(pa.y) - po.y) * (double(pb.x) - po.x);
    };
    while (v.size() > 2) {
        bool cut = false;
        const size_t m = v.size();
        for (size_t i = 0; i < m && !cut; i++) {
            const int a = v[(i + m - 1) % m], b = v[i], c = v[(i + 1) % m];
            if (cross(a, b, c) <= 0.0)
                continue;
            bool empty = true;
            for (size_t k = 0; k < m && empty; k++) {
                const int p = v[k];
                if (p == a || p == b || p == c)
                    continue;
                empty = !(cross(a, b, p) >= 0.0 && cross(b, c, p) >= 0.0 && cross(c, a, p) >= 0.0);
            }
            if (!empty)
                continue;
            triangles.insert(triangles.end(), {a, b, c});
            v.erase(v.begin() + long(i));
            cut = true;
        }
        if (!cut)
            break;
    }
}

void Water_Triangulate1000_Ours(benchmark::State& state)
{
    const TArray<TVec2> outline = starOutline(1000);
    TArray<int32_t> indices;
    for (auto _ : state) {
        triangulatePolygonMesh(outline, indices);
        benchmark::DoNotOptimize(indices.data());
    }
    state.counters["triangles"] = double(indices.count() / 3);
}
BENCHMARK(Water_Triangulate1000_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void Water_Triangulate1000_PlainEarClip(benchmark::State& state)
{
    const TArray<TVec2> outline = starOutline(1000);
    std::vector<int> triangles;
    for (auto _ : state) {
        plainEarClip(outline, triangles);
        benchmark::DoNotOptimize(triangles.data());
    }
    state.counters["triangles"] = double(triangles.size() / 3);
}
BENCHMARK(Water_Triangulate1000_PlainEarClip)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 boxes of 8³ voxels (0.8 m) in a 20 × 10 lattice, each with its middle at the surface.
struct FloatingPool {
    OwnPalettes palettes;
    Scene scene{nullptr};
    Water* water = nullptr;

    FloatingPool()
    {
        setGameScene(&scene);
        scene.reset();
        water = new Water(nullptr);
        water->transform.pos = TVec3(0.0f, 10.0f, 0.0f);
        water->depth = 8.0f;
        TArray<TVec2> pool;
        pool.push(TVec2(-1.0f, -1.0f));
        pool.push(TVec2(31.0f, -1.0f));
        pool.push(TVec2(31.0f, 16.0f));
        pool.push(TVec2(-1.0f, 16.0f));
        water->polygon = pool;
        water->rebuildMesh();
        for (int z = 0; z < 10; z++)
            for (int x = 0; x < 20; x++) {
                Body* body = new Body(nullptr);
                body->transform.pos = TVec3(float(x) * 1.5f, 9.6f, float(z) * 1.5f);
                body->frameTransform = body->transform;
                Shape* shape = new Shape(body);
                VoxelObject* g = createVoxelObject();
                g->setSize(8, 8, 8);
                for (int64_t i = 0; i < g->getVoxelTotal(); i++)
                    g->voxels[i] = 1;
                g->rebuildCaches();
                shape->grid = g;
                body->setDynamic(true);
                body->updateMass();
                body->setTransform(body->transform);
            }
    }
    ~FloatingPool()
    {
        scene.reset();
        setGameScene(nullptr);
    }
};

void Water_Step200FloatingBodies(benchmark::State& state)
{
    TJobManager::create();
    {
        FloatingPool pool;
        int bodies = 0;
        for (auto _ : state) {
            // Keep every box awake and where it was, so that each step measures the same.
            for (Entity* e : pool.scene.kindList(EntityKind::Body)) {
                Body* b = static_cast<Body*>(e);
                b->velocity = TVec3();
                b->angularVelocity = TVec3();
                b->wake();
            }
            updateWaters(pool.scene, 1.0f / 60.0f);
        }
        TArray<Body*> in;
        collectWaterBodies(pool.scene, *pool.water, in);
        bodies = in.count();
        state.counters["bodies"] = double(bodies);
        state.counters["workers"] = double(TJobManager::workerCount());
    }
    TJobManager::destroy();
}
BENCHMARK(Water_Step200FloatingBodies)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
