// Where a frame of the demo level goes on the software OpenGL driver: the game drawn headless at
// 640 x 360 with four driver threads, the GPU waited for after every stage of the scene
// renderer, and each stage's share of the processor time of a frame printed, for the full
// image chain (quality 3, depth of field, motion blur, lens) beside the lowest settings
// (quality 1, the optional passes off), in one run.
//   FrameStages/3: the full chain; FrameStages/1: the lowest settings.
// Waiting for the GPU between stages adds a little to the frame; the shares are of the frame so
// measured. The last frame is compared with the reference picture of the same settings in
// bench/app/reference (SKV_BENCH_WRITE_REFERENCE=1 writes it): work that speeds up a stage must
// leave the picture as it was, within the tolerance printed beside the figures.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/game.h"
#include "bench_game.h"
#include "game/input/tinput.h"
#include "render/renderer.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tregistry.h"
#include "tlib/gfx/timagecoder_png.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kWarmFrames = 40;  // the level settles, exposure and the history fill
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

// Benchmarks run from the checkout (scripts/bench), where the game finds its data folder too.
std::string referencePath(int quality)
{
    return "bench/app/reference/demo_640x360_quality" + std::to_string(quality) + ".png";
}

// The mean difference of the channels in 1/255 and the share of pixels with a channel more
// than 8/255 apart; false when the reference cannot be read.
bool compareWithReference(const std::vector<uint8_t>& rgb, const std::string& path, double& mean, double& offShare)
{
    TFileInputStream in;
    if (!in.open(path.c_str()))
        return false;
    TPngDecoder png(&in, in.getSize(), false);
    if (!png.isOpen() || png.width() != kWidth || png.height() != kHeight)
        return false;
    std::vector<uint8_t> reference(rgb.size());
    if (!png.decode(reference.data(), true))
        return false;
    double sum = 0.0;
    size_t off = 0;
    for (size_t p = 0; p < rgb.size(); p += 3) {
        int worst = 0;
        for (size_t c = 0; c < 3; c++) {
            const int d = std::abs(int(rgb[p + c]) - int(reference[p + c]));
            sum += d;
            worst = std::max(worst, d);
        }
        off += worst > 8;
    }
    mean = sum / double(rgb.size());
    offShare = double(off) / double(rgb.size() / 3);
    return true;
}

void writeReference(const std::vector<uint8_t>& rgb, const std::string& path)
{
    TFileOutputStream out(path.c_str(), false);
    TPngEncoder png;
    png.setAlpha(false);
    if (png.begin(&out, kWidth, kHeight) && png.encode(rgb.data(), true))
        printf("wrote %s\n", path.c_str());
}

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
    Registry& registry = *game->getRegistry();
    registry.setInt("options.gfx.quality", quality);
    const int extras = quality == 1 ? 0 : 1;
    registry.setInt("options.gfx.dof", extras);
    registry.setInt("options.gfx.motionblur", extras);
    registry.setInt("options.gfx.barrel", extras);

    LevelInfo demo;
    demo.id = "demo";
    demo.path = "data/level/demo.xml";
    game->startLevel(demo, true);
    for (int i = 0; i < 100 && game->getState() != GAME_STATE_PLAY; i++)
        game->frame(input);
    if (game->getState() != GAME_STATE_PLAY) {
        state.SkipWithError("the demo level did not start");
        return;
    }
    for (int i = 0; i < kWarmFrames; i++)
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

    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    gl->setFbo(game->getMainTarget(), -1, nullptr);
    gl->readPixels(0, 0, kWidth, kHeight, rgb.data());
    const std::string reference = referencePath(quality);
    double mean = 0.0, offShare = 0.0;
    if (getenv("SKV_BENCH_WRITE_REFERENCE")) {
        writeReference(rgb, reference);
    } else if (compareWithReference(rgb, reference, mean, offShare)) {
        // The tolerance: frames differ by the driver's rounding, not by what they show.
        const bool same = mean < 1.0 && offShare < 0.01;
        printf("  picture against %s: mean difference %.2f / 255, %.2f %% of pixels over 8 / 255: %s\n",
               reference.c_str(), mean, offShare * 100.0, same ? "the same" : "DIFFERENT");
        state.counters["picture_mean_diff"] = mean;
        if (!same)
            state.SkipWithError("the picture differs from the reference");
    } else {
        printf("  no reference picture at %s\n", reference.c_str());
    }
    state.counters["frame_ms"] = total / frames * 1000.0;
    game.reset();  // the game owns the context
    TJobManager::destroy();
}
BENCHMARK(FrameStages)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
