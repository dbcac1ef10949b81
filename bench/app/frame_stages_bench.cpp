// Where a frame of the demo level goes on the software OpenGL driver: the game drawn headless at
// 640 x 360 with four driver threads, the GPU waited for after every stage of the scene
// renderer, and each stage's share of the processor time of a frame printed, for the full
// image chain (quality 3, depth of field, motion blur, lens) beside the lowest settings
// (quality 1, the optional passes off), in one run.
//   FrameStages/3: the full chain; FrameStages/1: the lowest settings.
// Waiting for the GPU between stages adds a little to the frame; the shares are of the frame so
// measured. Early in the warm-up, a frame is compared with the reference picture of the same
// settings in bench/app/reference (frame_reference.h; SKV_BENCH_WRITE_REFERENCE=1 writes it):
// work that speeds up a stage must leave the picture as it was, within the tolerance printed
// beside the figures, and a run whose picture differs reports no figure.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/game.h"
#include "bench_game.h"
#include "frame_reference.h"
#include "game/input/tinput.h"
#include "render/renderer.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"

namespace {

using framereference::kHeight;
using framereference::kWidth;
constexpr int kWarmFrames = 40;  // from the level's start: it settles, exposure and the history fill
constexpr int kFrames = 12;

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor time per stage, summed over the frames measured, in the order the stages came.
struct StageClock {
    std::vector<std::string> order;
    std::map<std::string, double> seconds;
    double last = 0.0;
    bool measuring = false;

    void add(const std::string& stage, double now)
    {
        if (!seconds.count(stage))
            order.push_back(stage);
        seconds[stage] += now - last;
        last = now;
    }
    static void onStage(void* user, const char* stage)
    {
        auto* clock = static_cast<StageClock*>(user);
        if (!clock->measuring)
            return;
        glFinish();
        clock->add(stage, processSeconds());
    }
};

// Arg: the quality (3 with every optional pass, 1 with none).
void FrameStages(benchmark::State& state)
{
    const int quality = int(state.range(0));
    setenv("LP_NUM_THREADS", "4", 1);
    TRendererContext* gl = headlessGl(kWidth, kHeight);
    if (!gl) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    TJobManager::destroy();
    TJobManager::create(-1);
    BenchDevice device(kWidth, kHeight);
    StepClock clock;
    TInput input;
    auto game = std::make_unique<Game>(&device, TRendererSettings(), gl);
    game->setFrameClock(&clock);
    randomSeed(23);
    framereference::applySettings(*game->getRegistry(), quality);
    if (!framereference::playToPicture(*game, input)) {
        state.SkipWithError("the demo level did not start");
        return;
    }

    // The picture, before the stage listener's waits: benchmarks run from the checkout.
    const std::vector<uint8_t> rgb = framereference::readPicture(*game, *gl);
    const std::string reference = framereference::referencePath(".", quality);
    framereference::Difference difference;
    bool same = true;
    if (getenv("SKV_BENCH_WRITE_REFERENCE")) {
        if (framereference::writeReference(rgb, reference))
            printf("wrote %s\n", reference.c_str());
    } else if (framereference::compareWithReference(rgb, reference, difference)) {
        same = difference.same();
        printf("\n  picture against %s: mean difference %.2f / 255, %.2f %% of pixels over 8 / 255: %s\n",
               reference.c_str(), difference.mean, difference.offShare * 100.0, same ? "the same" : "DIFFERENT");
        state.counters["picture_mean_diff"] = difference.mean;
    } else {
        printf("\n  no reference picture at %s\n", reference.c_str());
    }
    for (int i = framereference::kPictureFrames; i < kWarmFrames; i++)
        game->frame(input);

    StageClock stages;
    game->getRenderer()->setStageListener(&StageClock::onStage, &stages);
    double total = 0.0;
    int frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; i++) {
            glFinish();
            const double start = processSeconds();
            stages.last = start;
            stages.measuring = true;
            game->frame(input);
            glFinish();
            const double end = processSeconds();
            stages.add("after the scene (interface, output)", end);
            stages.measuring = false;
            total += end - start;
            frames++;
        }
    }
    game->getRenderer()->setStageListener(nullptr, nullptr);

    printf("\nquality %d at %d x %d, %d frames: %.1f ms of processor time a frame\n", quality, kWidth, kHeight, frames,
           total / frames * 1000.0);
    for (const std::string& name : stages.order) {
        const double s = stages.seconds[name];
        printf("  %-38s %7.2f ms  %5.1f %%\n", name.c_str(), s / frames * 1000.0, s / total * 100.0);
    }

    if (!same)
        state.SkipWithError("the picture differs from the reference");
    state.counters["frame_ms"] = total / frames * 1000.0;
    game.reset();  // the game owns the context
    TJobManager::destroy();
}
BENCHMARK(FrameStages)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
