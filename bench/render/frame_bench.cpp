// The scene renderer's frame.
//   FrameCpu: the CPU cost of one frame with 10,000 visible shapes (culling jobs, the voxel
//     records and their submission, every other pass's calls) on a context that stands in for
//     the GPU, with all worker threads and with one; goal below 2 ms with all of them.
//   PlainCullAndFill: the peer, one thread testing the same 10,000 boxes against the frustum and
//     filling their 240-byte records, nothing else.
//   FrameCpuRatio: both in turns on one world, all workers and one; prints our time over the
//     peer's, of the means and of the fastest turns (goal at most 1.2).
//   GlFrame: whole frames, the image chain included, on the software OpenGL driver (llvmpipe)
//     at 320 × 180, 640 × 360 and 1280 × 720 for the sample-model scene and at 320 × 180 and
//     1280 × 720 for the 10,000-shape scene (reported only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_scene.h"
#include "render/frustumculling.h"
#include "render/shadowvolume.h"
#include "shaders/hlsl/gbuffervoxbuffer.h"
#include "tlib/base/tjobs.h"
#include "tlib/gfx/tgpu_deleter.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"

namespace {

// One world for a benchmark run: the job manager with `workers` threads (-1: one per
// processor but one), a palette store, a scene and its renderer on `gpu`.
struct World {
    TRendererContext* gpu = nullptr;
    PaletteManager* palettes = nullptr;
    Scene* scene = nullptr;
    Renderer* renderer = nullptr;
    ShadowVolume* shadow = nullptr;
    TCamera camera;

    World(TRendererContext* context, int workers, bool manyShapes)
    {
        TJobManager::destroy();
        TJobManager::create(workers);
        gpu = context;
        palettes = new PaletteManager(gpu);
        setPaletteManager(palettes);
        createVoxCache();
        scene = new Scene(gpu);
        setGameScene(scene);
        scene->reset();
        setVoxelRendererContext(gpu);
        renderer = new Renderer(gpu, GraphicsSettings());
        const int pid = benchPalette(*palettes);
        if (manyShapes)
            buildManyShapes(pid);
        else
            buildSampleScene(pid);
        palettes->updateTextures();
        camera.setPerspective(float(gpu->getOutputWidth()) / float(gpu->getOutputHeight()), 90.0f, 0.1f, 500.0f);
        camera.setView(TVec3(0.0f, 1.5f, 0.0f), TQuat::fromAxisAngle(kAxisX, -0.05f));
        renderer->environment().sunColor = TVec3(1.0f, 0.95f, 0.9f);
        renderer->environment().sunDirection = normalize(TVec3(0.4f, 0.8f, 0.3f));
        shadow = ShadowVolume::create(gpu, 500, 125, 500, 0.2f);
        shadow->updateAll(scene);
        shadow->generateMips();
        renderer->setShadowVolume(shadow);
    }
    ~World()
    {
        delete shadow;
        delete renderer;
        scene->reset();
        setGameScene(nullptr);
        delete scene;
        destroyVoxCache();
        setPaletteManager(nullptr);
        delete palettes;
        setVoxelRendererContext(nullptr);
        TJobManager::destroy();
    }

    void frame(TFbo* target)
    {
        gpu->beginRender();
        renderer->render(target, scene, camera);
        renderer->endFrame();
    }
};

void FrameCpu(benchmark::State& state)
{
    NullGpu* gpu = new NullGpu(1280, 720);
    {
        World world(gpu, int(state.range(0)), true);
        for (int i = 0; i < 3; i++) {  // textures made, history settled
            world.frame(nullptr);
            gpu->finishFrame();  // ends the frame and frees what it released
        }
        for (auto _ : state) {
            world.frame(nullptr);
            gpu->finishFrame();  // ends the frame and frees what it released
        }
        state.counters["visible"] = double(world.renderer->culling().visibleShapeCount);
        state.counters["workers"] = double(TJobManager::workerCount());
    }
    delete gpu;
}
BENCHMARK(FrameCpu)->Arg(-1)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The culling jobs alone (begin and finish), for where the frame's time goes.
void Culling(benchmark::State& state)
{
    NullGpu* gpu = new NullGpu(1280, 720);
    {
        World world(gpu, int(state.range(0)), true);
        FrustumCulling& culling = world.renderer->culling();
        for (auto _ : state) {
            culling.begin(world.scene, world.camera, world.camera.view(), CullFrameState());
            culling.finish(world.scene);
        }
        state.counters["visible"] = double(culling.visibleShapeCount);
    }
    delete gpu;
}
BENCHMARK(Culling)->Arg(-1)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: one thread tests every shape's eight corners against the frustum and fills the
// visible ones' records, nothing else. Returns the number filled.
int32_t plainCullAndFill(World& world, std::vector<GBufferVoxObject>& records)
{
    const TMat4 vp = world.camera.viewProjection();
    const TArray<Entity*>& shapes = world.scene->kindList(EntityKind::Shape);
    records.resize(size_t(shapes.count()));
    int32_t n = 0;
    for (Entity* e : shapes) {
        Shape* shape = static_cast<Shape*>(e);
        TVec3 corners[8];
        shape->worldBounds.getCorners(corners);
        int outside[6] = {};
        for (const TVec3& c : corners) {
            const TVec4 p = vp * TVec4(c, 1.0f);
            outside[0] += p.x > p.w;
            outside[1] += p.x < -p.w;
            outside[2] += p.y > p.w;
            outside[3] += p.y < -p.w;
            outside[4] += p.z > p.w;
            outside[5] += p.z < -p.w;
        }
        if (outside[0] == 8 || outside[1] == 8 || outside[2] == 8 || outside[3] == 8 || outside[4] == 8 || outside[5] == 8)
            continue;
        const VoxelObject* grid = shape->grid;
        GBufferVoxObject& o = records[size_t(n++)];
        const TTransform t = shape->getRenderTransform();
        Renderer::fillVolumeRows(t, reinterpret_cast<float(*)[4]>(&o.volMatrix[0]));
        Renderer::fillVolumeRows(t, reinterpret_cast<float(*)[4]>(&o.oldVolMatrix[0]));
        o.textureTile = TVec4(float(shape->texture), float(shape->blendTexture), shape->textureWeight,
                              shape->blendTextureWeight);
        o.voxelSize = TVec4(4.0f, 4.0f, 4.0f, grid->voxelSize);
        o.textureParams = shape->textureOffset / 0.1f;
        o.emmisive = shape->emissiveScale;
        o.objSize = TVec3(float(grid->sizeX), float(grid->sizeY), float(grid->sizeZ));
        o.invVoxelSize = 1.0f / grid->voxelSize;
        o.clipDist = o.clipHeight = o.highlight = 0.0f;
        o.alpha = 1.0f;
        o.voxUIntData = {0, 0, uint32_t(grid->paletteId), 0};
        o.excludeDisocclusion = {0, 0, 0, 0};
    }
    benchmark::DoNotOptimize(records.data());
    return n;
}

void PlainCullAndFill(benchmark::State& state)
{
    NullGpu* gpu = new NullGpu(1280, 720);
    {
        World world(gpu, -1, true);
        std::vector<GBufferVoxObject> records;
        int32_t n = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(n = plainCullAndFill(world, records));
        state.counters["visible"] = double(n);
    }
    delete gpu;
}
BENCHMARK(PlainCullAndFill)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our frame and the peer taken in turns on the same world, so that the machine's load and the
// scene's place in memory weigh on both alike: "ratio" is our frame's wall time over the peer's.
void FrameCpuRatio(benchmark::State& state)
{
    NullGpu* gpu = new NullGpu(1280, 720);
    {
        World world(gpu, int(state.range(0)), true);
        std::vector<GBufferVoxObject> records;
        for (int i = 0; i < 3; i++) {
            world.frame(nullptr);
            gpu->finishFrame();
            plainCullAndFill(world, records);
        }
        double ours = 0.0, peer = 0.0, oursBest = 1e9, peerBest = 1e9;
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            world.frame(nullptr);
            gpu->finishFrame();
            const auto t1 = std::chrono::steady_clock::now();
            plainCullAndFill(world, records);
            const auto t2 = std::chrono::steady_clock::now();
            const double a = std::chrono::duration<double>(t1 - t0).count();
            const double b = std::chrono::duration<double>(t2 - t1).count();
            ours += a;
            peer += b;
            oursBest = std::min(oursBest, a);
            peerBest = std::min(peerBest, b);
        }
        const double n = double(state.iterations());
        state.counters["ratio"] = peer > 0.0 ? ours / peer : 0.0;
        // The fastest of each: what the code costs when nothing else on the machine interrupts.
        state.counters["best_ratio"] = peerBest > 0.0 ? oursBest / peerBest : 0.0;
        state.counters["ours_ms"] = ours / n * 1e3;
        state.counters["peer_ms"] = peer / n * 1e3;
        state.counters["workers"] = double(TJobManager::workerCount());
    }
    delete gpu;
}
BENCHMARK(FrameCpuRatio)->Arg(-1)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void GlFrame(benchmark::State& state)
{
    setenv("LP_NUM_THREADS", "8", 0);
    TRendererWindow window;
    window.width = int32_t(state.range(0));
    window.height = int32_t(state.range(1));
    TRendererSettings settings;
    settings.graphicsApi = TRendererContext::kApiOpenGL;
    TRendererContext* gl = createRendererContext(window, settings);
    if (!gl) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    {
        World world(gl, -1, state.range(2) != 0);
        TFboDesc desc;
        desc.width = uint32_t(window.width);
        desc.height = uint32_t(window.height);
        desc.colourCount = 1;
        desc.colourFormats[0] = TF_RGBA8_UNORM;
        TFbo* target = gl->createFbo(&desc, "Bench::mTarget");
        for (int i = 0; i < 2; i++) {
            world.frame(target);
            gl->endRender();
            gl->present(0, 0, 0);
        }
        gl->waitForGpu();
        for (auto _ : state) {
            world.frame(target);
            gl->endRender();
            gl->present(0, 0, 0);
            gl->waitForGpu();
        }
        state.counters["visible"] = double(world.renderer->culling().visibleShapeCount);
        releaseFbo(target);
    }
    delete gl;
}
BENCHMARK(GlFrame)
    ->ArgNames({"w", "h", "manyShapes"})
    ->Args({320, 180, 0})
    ->Args({640, 360, 0})
    ->Args({1280, 720, 0})
    ->Args({320, 180, 1})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace
