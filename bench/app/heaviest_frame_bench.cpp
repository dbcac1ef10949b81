// The heaviest frame of the game's own content, which sizes the processor allowance of all mods'
// scripts together in a frame (TLuaGroupBudget::kFrameProcessorNs): the main menu's scripts, and
// every shipped level (data/level/*.xml) from its load through its first ten seconds of play.
// Each frame's main-thread processor time is read around the whole frame - an upper bound of
// what the frame's scripts took, since it holds the physics, the sound and the HUD as well.
//   HeaviestFrame/0: the menu; HeaviestFrame/n: the n'th level.
// Counters: heaviest_ms (the slowest frame after the first, which loads), median_ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "../../tests/support/recording_renderer.h"
#include "bench_game.h"
#include "app/game.h"
#include "game/input/tinput.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/trandom.h"

namespace {

const char* const kLevels[] = {"demo", "creative", "robot_test", "terrain", "winter"};

class NoGpu : public RecordingRenderer {
public:
    NoGpu() { mD3DConventions = 0; }
    bool present(int, uint32_t, uint32_t) override { return true; }
};

double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

void HeaviestFrame(benchmark::State& state)
{
    const int which = int(state.range(0));
    TJobManager::create(-1);
    BenchDevice device{1280, 720};
    StepClock clock;
    TInput input;
    std::vector<double> ms;
    for (auto _ : state) {
        auto game = std::make_unique<Game>(&device, TRendererSettings(), new NoGpu());
        game->setFrameClock(&clock);
        randomSeed(23);
        for (int i = 0; i < 10; i++)
            game->frame(input);  // the splash: scripts, fonts and sounds come in
        if (which > 0) {
            LevelInfo level;
            level.id = kLevels[which - 1];
            level.path = TString("data/level/") + kLevels[which - 1] + ".xml";
            game->startLevel(level, true);
            for (int i = 0; i < 200 && game->getState() != GAME_STATE_PLAY; i++)
                game->frame(input);
            if (game->getState() != GAME_STATE_PLAY) {
                state.SkipWithError("the level did not start");
                break;
            }
        }
        // Ten seconds of frames (the menu's, or the level's play).
        for (int i = 0; i < 600; i++) {
            const double start = threadMs();
            game->frame(input);
            ms.push_back(threadMs() - start);
        }
        TLog::flushAll();
        game.reset();
    }
    TJobManager::destroy();
    std::sort(ms.begin(), ms.end());
    state.counters["heaviest_ms"] = ms.empty() ? 0.0 : ms.back();
    state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
    state.SetLabel(which == 0 ? "menu" : kLevels[which - 1]);
}
BENCHMARK(HeaviestFrame)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
