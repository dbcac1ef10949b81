// 200 impact events in one fixed step through the sound manager, as the scene's impact responses
// make them when a pile collapses: each a hit of a material and size class at a position with a
// volume and pitch, offered as the loudest sound, and a slide loop request; then the frame's
// update. A figure to watch (no goal): the cost per step and its allocations.
#include <benchmark/benchmark.h>

#include "../../tests/support/silent_audio_device.h"
#include "alloc_counter.h"
#include "audio/soundmanager.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/trandom.h"

namespace {

struct Impact {
    int group, size;
    TVec3 at;
    float volume, pitch, slide;
};

void BM_TwoHundredImpactsPerStep(benchmark::State& state)
{
    TJobManager::create(2);
    {
        SoundManager sound(new SilentAudioDevice());
        sound.loadBanks();
        sound.finishLoads();
        randomSeed(9);
        Impact impacts[200];
        for (Impact& e : impacts)
            e = {randomInt(0, SoundManager::kMaterials), randomInt(0, SoundManager::kSizes),
                 TVec3(randomFloat(-20, 20), randomFloat(0, 5), randomFloat(-20, 20)), randomFloat(0.02f, 1.0f),
                 randomFloat(0.9f, 1.5f), randomFloat(0.0f, 0.5f)};
        int64_t allocs = 0;
        int32_t step = 0;
        for (auto _ : state) {
            sound.game.stepCount = ++step;
            sound.tick();
            const int64_t before = gAllocations.load();
            for (const Impact& e : impacts) {
                sound.hitBanks[e.group][e.size].playAt(e.at, e.volume, e.pitch, true);
                if (e.slide > 0.01f)
                    sound.slideLoops[e.group][e.size].playAt(e.at, e.slide, 1.0f, true);
            }
            sound.update();
            allocs += gAllocations.load() - before;
        }
        state.counters["allocs/step"] = double(allocs) / double(state.iterations());
    }
    TJobManager::destroy();
}

BENCHMARK(BM_TwoHundredImpactsPerStep)->Unit(benchmark::kMicrosecond);

}  // namespace
