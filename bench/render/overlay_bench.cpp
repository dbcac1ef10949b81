// The overlays' CPU side in the renderer, per frame.
//   OverlayQueue: queueing 10,000 world lines, 10,000 developer lines and 1,000 sprites and
//     building the world lines' vertices (six per line), as a frame's requests and the line
//     pass cost on the CPU.
//   OverlayFrame: a whole empty frame on a context that stands in for the GPU, with nothing
//     queued (0) and with 10,000 lines of each kind and 1,000 sprites (1); the difference is
//     what the overlays cost a frame.
#include <benchmark/benchmark.h>

#include "bench_scene.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"

namespace {

struct OverlayWorld {
    NullGpu* gpu;
    PaletteManager* palettes;
    Scene* scene;
    Renderer* renderer;
    TCamera camera;
    TTexture* sprite;

    OverlayWorld()
    {
        TJobManager::destroy();
        TJobManager::create(-1);
        gpu = new NullGpu(1280, 720);
        palettes = new PaletteManager(gpu);
        setPaletteManager(palettes);
        createVoxCache();
        scene = new Scene(gpu);
        setGameScene(scene);
        scene->reset();
        setVoxelRendererContext(gpu);
        renderer = new Renderer(gpu, GraphicsSettings());
        palettes->updateTextures();
        camera.setPerspective(16.0f / 9.0f, 90.0f, 0.1f, 500.0f);
        camera.setView(TVec3(0.0f, 1.5f, 0.0f), TQuat());
        sprite = renderer->glareTexture();
    }
    ~OverlayWorld()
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
    void queue()
    {
        randomSeed(9);
        for (int i = 0; i < 10000; i++) {
            const TVec3 a(randomFloat(-20.0f, 20.0f), randomFloat(0.0f, 5.0f), randomFloat(-40.0f, -1.0f));
            const TVec3 b = a + TVec3(randomFloat(-1.0f, 1.0f), randomFloat(-1.0f, 1.0f), randomFloat(-1.0f, 1.0f));
            renderer->drawLine(a, b, TColor(1, 1, 1, 1), TColor(1, 0.5f, 0, 1), (i & 1) != 0);
            renderer->debugLine(a, b, TColor(0, 1, 0, 1));
        }
        for (int i = 0; i < 1000; i++) {
            SpriteRequest r;
            r.texture = sprite;
            r.transform.pos = TVec3(randomFloat(-20.0f, 20.0f), randomFloat(0.0f, 5.0f), randomFloat(-40.0f, -1.0f));
            r.additive = uint8_t(i & 1);
            renderer->drawSprite(r);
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

void OverlayQueue(benchmark::State& state)
{
    OverlayWorld world;
    world.frame();
    for (auto _ : state) {
        world.queue();
        world.renderer->buildLineMeshes();
        state.PauseTiming();
        world.renderer->clearDebugDraw();
        state.ResumeTiming();
    }
    state.counters["lines"] = 20000;
    state.counters["sprites"] = 1000;
}
BENCHMARK(OverlayQueue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void OverlayFrame(benchmark::State& state)
{
    OverlayWorld world;
    for (int i = 0; i < 3; i++)
        world.frame();
    for (auto _ : state) {
        if (state.range(0))
            world.queue();
        world.frame();
    }
    state.counters["lines"] = double(world.renderer->drawnLineCount());
    state.counters["sprites"] = double(world.renderer->drawnSpriteCount());
}
BENCHMARK(OverlayFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
