// The heaviest frame of the game's own content, which sizes the processor allowance of all mods'
// scripts together in a frame (TLuaGroupBudget::kFrameProcessorNs): the main menu's scripts, and
// every shipped level (data/level/*.xml) from its load through its first ten seconds of play.
// Each frame's main-thread processor time is read around the whole frame - an upper bound of
// what the frame's scripts took, since it holds the physics, the sound and the HUD as well.
// The docs' example mods (docs/examples: the first mod, the crate tool, the kart) are measured
// on the demo level, switched on as the Mods page switches them, with G pressed now and then
// for the first mod's explosion (the tools are registered, not used).
//   HeaviestFrame/0: the menu; HeaviestFrame/1-5: the levels; HeaviestFrame/6: the demo level
//   with the example mods.
// Counters: heaviest_ms (the slowest frame after the first, which loads), median_ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/support/recording_renderer.h"
#include "bench_game.h"
#include "app/game.h"
#include "game/input/tinput.h"
#include "platform/mods/mod_manager.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tjobs.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/trandom.h"
#include "tlib/base/tresource.h"

namespace {

const char* const kLevels[] = {"demo", "creative", "robot_test", "terrain", "winter"};
const char* const kExampleMods[] = {"first-mod", "crate-tool", "kart"};
constexpr int kWithExampleMods = 6;

// The example mods copied into a documents folder of the run's own under `root` (the player's is
// left alone), as README tells a player to copy them.
bool copyExampleMods(const TString& root)
{
    setenv("XDG_DOCUMENTS_DIR", (std::string(root.c_str()) + "/documents").c_str(), 1);
    setenv("XDG_DATA_HOME", (std::string(root.c_str()) + "/data").c_str(), 1);
    ResourceManager::get().initUserFolders();
    const TString mods = ResourceManager::get().getDocumentsPath("mods");
    for (const char* mod : kExampleMods) {
        const TString from = TString("docs/examples/") + mod, to = mods + "/" + mod;
        TArray<TString> files;
        listFilesRecursive(from, files);
        createFolder(to);
        for (const TString& file : files)
            if (!copyFile(from + "/" + file, to + "/" + file))
                return false;
    }
    return true;
}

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
    char pattern[] = "/tmp/skv-bench-XXXXXX";
    const char* root = which == kWithExampleMods ? mkdtemp(pattern) : nullptr;
    if (which == kWithExampleMods && (!root || !copyExampleMods(root))) {
        state.SkipWithError("the example mods could not be copied");
        return;
    }
    int keyG = 0;
    keyCodeFromName("g", keyG);
    for (auto _ : state) {
        auto game = std::make_unique<Game>(&device, TRendererSettings(), new NoGpu());
        game->setFrameClock(&clock);
        randomSeed(23);
        for (int i = 0; i < 10; i++)
            game->frame(input);  // the splash: scripts, fonts and sounds come in
        if (which == kWithExampleMods) {
            game->getModManager()->refresh();
            for (const char* mod : kExampleMods)
                game->getModManager()->setModActive(TString("local-") + mod, true);
        }
        if (which > 0) {
            const char* id = which == kWithExampleMods ? "demo" : kLevels[which - 1];
            LevelInfo level;
            level.id = id;
            level.path = TString("data/level/") + id + ".xml";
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
            if (which == kWithExampleMods && i % 100 == 50)
                input.onKeyDown(keyG);
            const double start = threadMs();
            game->frame(input);
            ms.push_back(threadMs() - start);
            if (which == kWithExampleMods && i % 100 == 50)
                input.onKeyUp(keyG);
        }
        if (which == kWithExampleMods && game->getModManager()->getActiveGlobalMods().count() != 3) {
            state.SkipWithError("the example mods are not active");
            break;
        }
        TLog::flushAll();
        game.reset();
    }
    TJobManager::destroy();
    if (root)
        deletePath(root, true);
    std::sort(ms.begin(), ms.end());
    state.counters["heaviest_ms"] = ms.empty() ? 0.0 : ms.back();
    state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
    state.SetLabel(which == 0 ? "menu" : which == kWithExampleMods ? "demo with the example mods" : kLevels[which - 1]);
}
BENCHMARK(HeaviestFrame)->DenseRange(0, kWithExampleMods)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
