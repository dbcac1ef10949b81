// The demo level through the real game object and the checkout's data folder.
//   FixedStep: one fixed step of the level (sound tick, scene step with physics, destruction and
//     scripts, player, HUD), at rest and while the pieces of three holes fall; median ms at one
//     worker and at all of them; goal below 4 ms with all threads.
//   FrameCpu: the CPU side of a whole PLAY frame (one fixed step, the scene renderer's culling
//     and submission, the HUD) on a context that stands in for the GPU; goal below 4 ms.
//   LevelStart: from Play (the level start) to the first PLAY frame, on the software OpenGL
//     driver; goal below 1 s.
//   GlFrame: a whole PLAY frame on the software OpenGL driver at 1280 x 720 (reported only).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "../../tests/support/recording_renderer.h"
#include "bench_game.h"
#include "app/device.h"
#include "app/game.h"
#include "audio/soundmanager.h"
#include "game/input/tinput.h"
#include "game/player.h"
#include "script/scriptcore.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/trenderer_factory.h"
#include "tlib/gfx/trenderer_settings.h"
#include "world/scene/scene.h"

namespace {

// A context that takes every call and draws nothing: the GPU's side left out.
class NoGpu : public RecordingRenderer {
public:
    NoGpu() { mD3DConventions = 0; }
    bool present(int, uint32_t, uint32_t) override { return true; }
};

// A game in the demo level's PLAY state, the workers given, on the context given (the stand-in
// when null).
struct DemoGame {
    BenchDevice device{1280, 720};
    StepClock clock;
    TInput input;
    std::unique_ptr<Game> game;
    std::vector<double> frameMs;  // the frames of the last start

    DemoGame(int workers, TRendererContext* context)
    {
        TJobManager::destroy();
        TJobManager::create(workers);
        game = std::make_unique<Game>(&device, TRendererSettings(), context ? context : new NoGpu());
        game->setFrameClock(&clock);
        randomSeed(23);
    }
    ~DemoGame()
    {
        game.reset();
        TJobManager::destroy();
    }
    static LevelInfo demo()
    {
        LevelInfo level;
        level.id = "demo";
        level.path = "data/level/demo.xml";
        return level;
    }
    // Play pressed: the level starts without the fade, as far as its first PLAY frame.
    bool start()
    {
        game->startLevel(demo(), true);
        frameMs.clear();
        for (int i = 0; i < 100 && game->getState() != GAME_STATE_PLAY; i++) {
            const auto begin = std::chrono::steady_clock::now();
            game->frame(input);
            frameMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
        TLog::flushAll();
        if (game->getState() != GAME_STATE_PLAY)
            fprintf(stderr, "state %s, pending %s\n", gameStateName(game->getState()), gameStateName(game->getPendingState()));
        return game->getState() == GAME_STATE_PLAY;
    }
    // What the fixed-step loop of the PLAY frame runs once.
    void fixedStep()
    {
        const float dt = game->fixedStep();
        game->getSoundManager()->tick();
        game->getScene()->update(dt);
        game->syncPlayerState();
        game->getPlayer()->update(dt);
        game->getHudScreen()->update(dt);
    }
    // Three holes in the wooden front wall, at the height of a sledge's blow.
    void cutHoles()
    {
        TArray<Body*> debris;
        for (int i = 0; i < 3; i++)
            game->getScene()->makeHole(TVec3(-1.0f + float(i), 1.0f, 5.0f), 0.8f, 0.6f, 0.3f, &debris);
    }
};

// Milliseconds since `start`.
double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Warnings and errors of the runs on the console, as a player's log would hold them.
struct ConsoleLog {
    TLogStdout out;
    ConsoleLog()
    {
        TLog::init();
        out.minLevel = LOG_WARNING;
        TLog::addListener(&out);
    }
    ~ConsoleLog() { TLog::removeListener(&out); }
};
ConsoleLog gConsole;

double median(std::vector<double>& v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Arg 0: workers (-1 all, 0 one thread). Arg 1: 0 at rest, 1 with falling pieces.
void FixedStep(benchmark::State& state)
{
    DemoGame g(int(state.range(0)), nullptr);
    if (!g.start()) {
        state.SkipWithError("the demo level did not start");
        return;
    }
    for (int i = 0; i < 120; i++)  // the awake props come to rest
        g.fixedStep();
    const bool busy = state.range(1) != 0;
    std::vector<double> ms;
    int stepsSinceHoles = 0;
    for (auto _ : state) {
        if (busy && stepsSinceHoles++ % 180 == 0) {
            state.PauseTiming();
            g.cutHoles();
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        g.fixedStep();
        ms.push_back(msSince(start));
    }
    state.counters["median_ms"] = median(ms);
    state.counters["threads"] = double(TJobManager::workerCount() + 1);
}
BENCHMARK(FixedStep)->Args({-1, 0})->Args({0, 0})->Args({-1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond)->Iterations(540);

// The CPU side of a PLAY frame: one fixed step, the view drawn into the stand-in, the HUD.
void FrameCpu(benchmark::State& state)
{
    DemoGame g(int(state.range(0)), nullptr);
    if (!g.start()) {
        state.SkipWithError("the demo level did not start");
        return;
    }
    for (int i = 0; i < 60; i++)
        g.game->frame(g.input);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        g.game->frame(g.input);
        ms.push_back(msSince(start));
    }
    state.counters["median_ms"] = median(ms);
    state.counters["shapes"] = double(g.game->getScene()->kindList(EntityKind::Shape).count());
}
BENCHMARK(FrameCpu)->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(300);

// Play to the first PLAY frame: the load runs inside the switch. Arg 1: on the software
// driver, whose first frame of the level alone takes most of a second at 1280 x 720; arg 0: on
// the stand-in, the CPU's part.
void LevelStart(benchmark::State& state)
{
    TRendererContext* gl = nullptr;
    if (state.range(0) != 0 && !(gl = headlessGl(1280, 720))) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    DemoGame g(-1, gl);
    for (int i = 0; i < 5; i++)
        g.game->frame(g.input);  // the splash is up: scripts, fonts and sounds are in
    std::vector<double> ms, playFrameMs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!g.start()) {
            state.SkipWithError("the demo level did not start");
            return;
        }
        ms.push_back(msSince(start));
        state.PauseTiming();
        playFrameMs.push_back(g.frameMs.back());
        g.game->switchState(GAME_STATE_MENU);
        state.ResumeTiming();
    }
    state.counters["median_ms"] = median(ms);
    state.counters["switch_frame_ms"] = median(playFrameMs);  // the load and the first PLAY frame
}
BENCHMARK(LevelStart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Whole frames on llvmpipe at 1280 x 720, the GPU's work waited for.
void GlFrame(benchmark::State& state)
{
    TRendererContext* gl = headlessGl(1280, 720);
    if (!gl) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    DemoGame g(-1, gl);
    if (!g.start()) {
        state.SkipWithError("the demo level did not start");
        return;
    }
    for (int i = 0; i < 10; i++)
        g.game->frame(g.input);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        g.game->frame(g.input);
        gl->waitForGpu();
        ms.push_back(msSince(start));
    }
    state.counters["median_ms"] = median(ms);
}
BENCHMARK(GlFrame)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace
