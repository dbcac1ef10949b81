// Scene lights in the renderer.
//   LightCulling: the light jobs sorting 1,000 lights of every type scattered around the camera
//     into their far and near lists (begin and finish, no shapes), all workers and one.
//   LightingPass: the CPU cost of a whole frame of the sample-model scene with 0 and with 100
//     visible lights on a context that stands in for the GPU; the difference is what the lights
//     cost. A figure to watch beside the 10,000-shape frame benchmark's plain loop.
#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "render/frustumculling.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/entity/light.h"

namespace {

struct LightWorld {
    NullGpu* gpu;
    PaletteManager* palettes;
    Scene* scene;
    Renderer* renderer;
    TCamera camera;

    LightWorld(int workers, bool shapes)
    {
        TJobManager::destroy();
        TJobManager::create(workers);
        gpu = new NullGpu(1280, 720);
        palettes = new PaletteManager(gpu);
        setPaletteManager(palettes);
        createVoxCache();
        scene = new Scene(gpu);
        setGameScene(scene);
        scene->reset();
        setVoxelRendererContext(gpu);
        renderer = new Renderer(gpu, GraphicsSettings());
        if (shapes)
            buildSampleScene(benchPalette(*palettes));
        palettes->updateTextures();
        camera.setPerspective(16.0f / 9.0f, 90.0f, 0.1f, 500.0f);
        camera.setView(TVec3(0.0f, 1.5f, 0.0f), TQuat::fromAxisAngle(kAxisX, -0.05f));
    }
    ~LightWorld()
    {
        delete renderer;
        scene->reset();
        setGameScene(nullptr);
        delete scene;
        destroyVoxCache();
        setPaletteManager(nullptr);
        delete palettes;
        setVoxelRendererContext(nullptr);
        delete gpu;
        TJobManager::destroy();
    }
    // `count` lights of the four types; `inView` places them all ahead of the camera.
    void addLights(int count, bool inView)
    {
        randomSeed(5);
        for (int i = 0; i < count; i++) {
            Light* light = new Light(nullptr);
            light->type = 1 + i % 4;
            light->reach = randomFloat(1.0f, 5.0f);
            light->coneCos = 0.7f;
            light->areaSize = TVec2(0.5f, 0.5f);
            const TVec3 at = inView ? TVec3(randomFloat(-8, 8), randomFloat(0, 4), randomFloat(-30, -6))
                                    : TVec3(randomFloat(-60, 60), randomFloat(-5, 10), randomFloat(-60, 60));
            light->transform = TTransform(at, randomRotation());
            light->rebuildVolume();
        }
    }
    void frame()
    {
        gpu->beginRender();
        renderer->render(nullptr, scene, camera);
        renderer->endFrame();
        gpu->finishFrame();
    }
};

void LightCulling(benchmark::State& state)
{
    LightWorld world(int(state.range(0)), false);
    world.addLights(1000, false);
    FrustumCulling& culling = world.renderer->culling();
    for (auto _ : state) {
        culling.begin(world.scene, world.camera, world.camera.view(), CullFrameState());
        culling.finish(world.scene);
    }
    int visible = 0;
    for (int t = 0; t < FrustumCulling::kLightTypeCount; t++)
        visible += culling.getLightCount(t);
    state.counters["visible"] = double(visible);
}
BENCHMARK(LightCulling)->Arg(-1)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void LightingPass(benchmark::State& state)
{
    LightWorld world(-1, true);
    world.addLights(int(state.range(0)), true);
    for (int i = 0; i < 3; i++)
        world.frame();
    for (auto _ : state)
        world.frame();
    int visible = 0;
    for (int t = 0; t < FrustumCulling::kLightTypeCount; t++)
        visible += world.renderer->culling().getLightCount(t);
    state.counters["lights"] = double(visible);
}
BENCHMARK(LightingPass)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
