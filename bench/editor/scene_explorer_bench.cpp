// The scene explorer's CPU cost per UI frame on one thread with 10,000 entities in the tree:
//  - every node open (the worst case: the whole tree is laid out each frame);
//  - the groups closed (the usual view: only the top level and the selected path);
//  - the search window listing all 10,000 entities (results checked against the tree each
//    frame, only the rows in view laid out).
// Headless UI without a renderer: the figure is the panels' own work, not drawing.
#include <benchmark/benchmark.h>

#include <string>

#include "editor/editor.h"
#include "editor/panels/editor_panels.h"
#include "tlib/base/tstream.h"
#include "tlib/gfx/imgui/imgui_backend.h"

namespace {

// 1,000 groups of a body with 8 shapes: 10,000 entities below the scene.
std::string levelText()
{
    std::string text = "<scene>";
    for (int g = 0; g < 1000; g++) {
        text += "<group name=\"g" + std::to_string(g) + "\" layer=\"night\"><body tags=\"loot\">";
        for (int s = 0; s < 8; s++)
            text += "<voxbox name=\"s" + std::to_string(s) + "\" size=\"2 2 2\"/>";
        text += "</body></group>";
    }
    return text + "</scene>";
}

struct ExplorerBench {
    ImGuiBackend ui{nullptr, 1920, 1080, 1920, 1080, nullptr, "options.imgui", IMGUI_SCALE_OFF};
    ImGuiInput input;
    Editor editor;
    EditorPanels panels;

    explicit ExplorerBench(bool open)
    {
        const std::string text = levelText();
        TMemoryStream in;
        in.write(text.data(), text.size());
        editor.restoreState(in, int32_t(text.size()));
        editor.layers().set("night", true);
        TArray<EditorEntities::Entity*> all;
        editor.root()->collectAll(all);
        for (EditorEntities::Entity* e : all)
            e->open = open;
        editor.root()->open = true;
    }
    void frame(bool search)
    {
        ui.newFrame(input);
        drawSceneExplorer(panels, editor);
        if (search)
            drawSearchWindow(panels, editor);
        ui.render(nullptr);
    }
};

void BM_SceneExplorerAllOpen(benchmark::State& state)
{
    ExplorerBench b(true);
    for (auto _ : state)
        b.frame(false);
    state.counters["entities"] = 10000;
}
BENCHMARK(BM_SceneExplorerAllOpen)->Unit(benchmark::kMillisecond);

void BM_SceneExplorerGroupsClosed(benchmark::State& state)
{
    ExplorerBench b(false);
    for (auto _ : state)
        b.frame(false);
}
BENCHMARK(BM_SceneExplorerGroupsClosed)->Unit(benchmark::kMillisecond);

void BM_SearchResults10000(benchmark::State& state)
{
    ExplorerBench b(false);
    b.editor.windows().search = true;
    b.panels.search.searchHidden = true;
    runEntitySearch(b.editor, b.panels.search);
    for (auto _ : state)
        b.frame(true);
    state.counters["results"] = double(b.panels.search.results.count());
}
BENCHMARK(BM_SearchResults10000)->Unit(benchmark::kMillisecond);

} // namespace
