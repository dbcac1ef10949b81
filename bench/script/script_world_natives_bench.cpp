// World natives from Lua beside the engine call they wrap, in one run: QueryRaycast against
// Scene::raycast and GetBodyTransform against the body lookup and transform read, each called
// 100,000 times (the script from a loop in one chunk). The "Ratio" benchmarks report Lua time /
// C++ time per call in the counter "ratio", in processor time of this thread, so that other
// programs on a shared machine do not tilt it. GetBodyTransform is also set beside a script that
// builds the same tables itself ({pos = {x, y, z}, rot = {x, y, z, w}}): the native can do no
// better than the tables it must hand back, so that is its goal ("ratio_plain").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/palettemanager.h"

namespace {

constexpr int kCalls = 100000;

// Processor seconds of the calling thread: each side runs on this one thread.
double threadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A scene of a static wall (2 x 20 x 20 voxels) five metres ahead and a dynamic crate in
// front of it at two metres, and a script host whose script keeps the crate's handle.
struct WorldHost {
    WorldHost() : scene(nullptr)
    {
        palettes = std::make_unique<PaletteManager>(nullptr);
        setPaletteManager(palettes.get());
        setGameScene(&scene);
        scene.reset();
        Palette p;
        p.entries[1].kind = MATERIAL_WOOD;
        p.entries[1].color = TColor(0.5f, 0.4f, 0.3f, 1.0f);
        const int32_t palette = palettes->addPalette(p);
        wall = makeBody(false, TVec3(5.0f, 0.0f, -1.0f), 2, 20, 20, palette);
        crate = makeBody(true, TVec3(2.0f, 0.0f, -0.2f), 4, 4, 4, palette);

        char path[] = "/tmp/skv-bench-world-XXXXXX.lua";
        const int fd = mkstemps(path, 4);
        if (fd >= 0) {
            FILE* f = fdopen(fd, "w");
            fprintf(f, "crate = %d\n", crate->handle);
            fclose(f);
            host.load(path);
            remove(path);
        }
    }
    ~WorldHost()
    {
        host.unload();
        scene.reset();
        setGameScene(nullptr);
        setPaletteManager(nullptr);
    }
    Body* makeBody(bool dynamic, const TVec3& at, int sx, int sy, int sz, int32_t palette)
    {
        Body* body = new Body(nullptr);
        body->transform = body->frameTransform = TTransform(at, TQuat());
        body->setDynamic(dynamic);
        Shape* shape = new Shape(body);
        VoxelObject* grid = createVoxelObject();
        grid->setSize(sx, sy, sz);
        grid->paletteId = palette;
        for (int64_t i = 0; i < grid->getVoxelTotal(); i++)
            grid->voxels[i] = 1;
        grid->rebuildCaches();
        shape->grid = grid;
        shape->updateWorldBounds(false, true);
        body->updateMass();
        return body;
    }
    double runLua(const char* call)
    {
        const std::string code = std::string("local QueryRaycast, GetBodyTransform = QueryRaycast, GetBodyTransform\n"
                                             "local o, d, c = {0, 0.1, 0}, {1, 0, 0}, crate\n"
                                             "local x, y, z, qx, qy, qz, qw = 2, 0, -0.2, 0, 0, 0, 1\n"
                                             "for i = 1, ") +
                                 std::to_string(kCalls) + " do " + call + " end";
        const double start = threadSeconds();
        host.mLua.runSource("bench", code.c_str());
        return threadSeconds() - start;
    }

    std::unique_ptr<PaletteManager> palettes;
    Scene scene;
    Body* wall = nullptr;
    Body* crate = nullptr;
    ScriptCore host;
};

double raycastCpp(WorldHost& w)
{
    const double start = threadSeconds();
    float sum = 0.0f;
    for (int i = 0; i < kCalls; i++) {
        Filter filter;
        float distance = 10.0f;
        TVec3 normal;
        Shape* shape = nullptr;
        if (w.scene.raycast(TVec3(0.0f, 0.1f, 0.0f), TVec3(1.0f, 0.0f, 0.0f), 10.0f, filter, &distance, &normal, &shape,
                            nullptr, nullptr))
            sum += distance + float(shape->handle);
    }
    benchmark::DoNotOptimize(sum);
    return threadSeconds() - start;
}

double transformCpp(WorldHost& w)
{
    const double start = threadSeconds();
    float sum = 0.0f;
    const int32_t handle = w.crate->handle;
    for (int i = 0; i < kCalls; i++) {
        benchmark::DoNotOptimize(handle);
        if (const Body* body = scriptBody(handle))
            sum += body->transform.pos.x + body->transform.rot.w;
    }
    benchmark::DoNotOptimize(sum);
    return threadSeconds() - start;
}

void report(benchmark::State& state, double ours, double peer)
{
    state.counters["ratio"] = peer > 0.0 ? ours / peer : 0.0;
    state.counters["ns_per_call"] = ours / double(state.iterations()) / kCalls * 1e9;
    state.counters["peer_ns_per_call"] = peer / double(state.iterations()) / kCalls * 1e9;
}

void BM_QueryRaycast_Lua(benchmark::State& state)
{
    WorldHost w;
    for (auto _ : state)
        w.runLua("QueryRaycast(o, d, 10)");
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_QueryRaycast_Cpp(benchmark::State& state)
{
    WorldHost w;
    for (auto _ : state)
        raycastCpp(w);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_QueryRaycast_Ratio(benchmark::State& state)
{
    WorldHost w;
    double lua = 0.0, cpp = 0.0;
    for (auto _ : state) {
        lua += w.runLua("QueryRaycast(o, d, 10)");
        cpp += raycastCpp(w);
    }
    report(state, lua, cpp);
}

void BM_GetBodyTransform_Lua(benchmark::State& state)
{
    WorldHost w;
    for (auto _ : state)
        w.runLua("GetBodyTransform(c)");
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_GetBodyTransform_Cpp(benchmark::State& state)
{
    WorldHost w;
    for (auto _ : state)
        transformCpp(w);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

const char kPlainTransform[] = "local t = {pos = {x, y, z}, rot = {qx, qy, qz, qw}}";

void BM_GetBodyTransform_PlainLua(benchmark::State& state)
{
    WorldHost w;
    for (auto _ : state)
        w.runLua(kPlainTransform);
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_GetBodyTransform_Ratio(benchmark::State& state)
{
    WorldHost w;
    double lua = 0.0, cpp = 0.0, plain = 0.0;
    for (auto _ : state) {
        lua += w.runLua("GetBodyTransform(c)");
        cpp += transformCpp(w);
        plain += w.runLua(kPlainTransform);
    }
    report(state, lua, cpp);
    state.counters["ratio_plain"] = plain > 0.0 ? lua / plain : 0.0;
    state.counters["plain_ns_per_call"] = plain / double(state.iterations()) / kCalls * 1e9;
}

BENCHMARK(BM_QueryRaycast_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryRaycast_Cpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryRaycast_Ratio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBodyTransform_Lua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBodyTransform_Cpp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBodyTransform_PlainLua)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetBodyTransform_Ratio)->Unit(benchmark::kMillisecond);

}  // namespace
