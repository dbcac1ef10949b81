// The acoustic probe's share of a PLAY frame on the demo level: SoundManager::updateAcoustics
// with the game's scene queries, two rays of up to ten bounces each, the reverb set up from the
// smoothed room values. Two listeners: at the spawn point under the open sky and inside the
// house. Goal: below 0.2 ms a frame on one thread.
#include <benchmark/benchmark.h>

#include <memory>

#include "../../tests/support/silent_audio_device.h"
#include "audio/soundmanager.h"
#include "game/scene_world_queries.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"
#include "world/scene/scene.h"
#include "world/scene/scene_levels.h"
#include "world/vox/brushcache.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

struct DemoLevel {
    DemoLevel() : scene(nullptr)
    {
        TJobManager::create(2);
        createVoxCache();
        palettes = std::make_unique<PaletteManager>(nullptr);
        setPaletteManager(palettes.get());
        setBrushCache(&brushes);
        setGameScene(&scene);
        scene.reset();
        SceneLevelRequest request;
        request.id = "demo";
        request.path = "data/level/demo.xml";
        ok = scene.loadLevel(request) == SCENE_LOAD_OK;
    }
    ~DemoLevel()
    {
        scene.reset();
        setGameScene(nullptr);
        setBrushCache(nullptr);
        setPaletteManager(nullptr);
        destroyVoxCache();
        TJobManager::destroy();
    }
    BrushCache brushes;
    std::unique_ptr<PaletteManager> palettes;
    Scene scene;
    bool ok = false;
};

void probeAt(benchmark::State& state, const TVec3& listener)
{
    DemoLevel level;
    if (!level.ok) {
        state.SkipWithError("data/level/demo.xml did not load (run from the checkout)");
        return;
    }
    SceneWorldQueries queries(&level.scene);
    SoundManager sound(new SilentAudioDevice());
    sound.game.world = &queries;
    sound.game.play = true;
    sound.game.listenerPosition = listener;
    randomSeed(5);
    for (auto _ : state)
        sound.updateAcoustics();
    state.counters["enclosure"] = 0.5 * double(sound.acoustics[0] + sound.acoustics[1]);
}

void BM_AcousticProbeAtTheSpawnPoint(benchmark::State& state)
{
    probeAt(state, TVec3(0.0f, 1.7f, 0.0f));
}

void BM_AcousticProbeInsideTheHouse(benchmark::State& state)
{
    probeAt(state, TVec3(0.0f, 1.5f, 7.0f));
}

BENCHMARK(BM_AcousticProbeAtTheSpawnPoint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AcousticProbeInsideTheHouse)->Unit(benchmark::kMicrosecond);

}  // namespace
