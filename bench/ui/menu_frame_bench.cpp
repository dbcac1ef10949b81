// The CPU time of one frame of the game's own menu: the menu script's draw with its logo,
// title and three buttons through the script UI (layout, text, images, navigation), on a
// renderer context that draws nothing, at a 1920 x 1080 output. Run from the source folder, where
// the menu script, its images and the UI fonts lie under data/.
//   BM_MenuFrame   - tick, frame start, draw and the navigation update of one frame
#include <benchmark/benchmark.h>

#include "game/input/gameinput.h"
#include "tests/support/null_context.h"
#include "script/scriptcore.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_navigation.h"
#include "script/ui/ui_pipelines.h"
#include "tlib/base/tcamera.h"
#include "tlib/base/tpath.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/tlocalization.h"

namespace {

NullContext* gContext = nullptr;

class BenchLink : public UiGameLink {
public:
    const UiPipelines* pipelines() const override { return set; }
    FontRegistry* fonts() const override { return registry; }
    int32_t frameNumber() const override { return frame; }

    const UiPipelines* set = nullptr;
    FontRegistry* registry = nullptr;
    int32_t frame = 0;
};

void BM_MenuFrame(benchmark::State& state)
{
    if (!fileExists("data/ui/menu.lua") || !checkUiFontFiles()) {
        state.SkipWithError("run from the source folder with the UI fonts in data/ui/font");
        return;
    }
    NullContext context;
    gContext = &context;
    UiPipelineSet pipelines(context);
    FontRegistry fonts;
    Localization localization(kLanguageEnglish);
    setLocalization(&localization);
    BenchLink link;
    link.set = &pipelines.get();
    link.registry = &fonts;
    setUiGameLink(&link);
    ScriptHostHooks hooks;
    hooks.createUi = [](ScriptCore& host) -> ScriptUiLayer* { return new ScriptUi(host, *gContext); };
    hooks.frameTime = [] { return 1.0f / 60.0f; };
    setScriptHostHooks(hooks);
    {
        Hud menu;
        if (!menu.load("data/ui/menu.lua")) {
            state.SkipWithError("the menu script did not load");
        } else {
            TCamera camera;
            camera.setOrthographic(1920, 1080, -1.0f, 1.0f);
            GameInput input;
            input.mouseX = 100;
            input.mouseY = 100;
            const auto frame = [&] {
                context.beginRender();
                menu.tick(1.0f / 60.0f, input);
                menu.draw(nullptr, nullptr, 1920, 1080, camera);
                ScriptUiNavigation::instance().update(input);
                link.frame++;
                context.endRender();
            };
            for (int i = 0; i < 10; i++)  // fonts, glyphs and images made before timing
                frame();
            const int64_t drawsBefore = context.draws;
            for (auto _ : state)
                frame();
            state.counters["draws_per_frame"] =
                benchmark::Counter(double(context.draws - drawsBefore) / double(state.iterations()));
        }
    }
    setScriptHostHooks(ScriptHostHooks());
    setUiGameLink(nullptr);
    setLocalization(nullptr);
}
BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
