// The CPU cost of one editor frame on one thread, without the GPU: the camera and the mouse
// ray, the viewport input, and the viewport pass (the voxel ray cast under the pointer, the walk
// over the entity tree that draws every visual as lines and picks them, and the gizmo of the
// selection). The GPU's work (the ray march, the lines) is not in it.
//   DemoLevel: the checkout's demo level (data/level/demo.xml) with the crate selected; goal
//     below 4 ms.
//   TenThousandEntities: a generated scene of 10,000 bodies, each with a small voxel box, one of
//     them selected (reported only).
#include <benchmark/benchmark.h>

#include <string>

#include "editor/editor.h"
#include "editor/editor_host.h"
#include "editor/entities/entity.h"
#include "editor/view/editor_view.h"
#include "game/input/tinput.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "world/vox/brushcache.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

class BenchHost : public EditorHost {
public:
    bool isEditing() const override { return true; }
    bool isTestPlaying() const override { return false; }
    TString testPlayFile() const override { return TString(); }
};

// The process-wide caches an editor with voxels needs, for one benchmark.
struct EditorBench {
    PaletteManager palettes{nullptr};
    BrushCache brushes;
    BenchHost host;
    Editor* editor = nullptr;
    TInput input;

    EditorBench()
    {
        createVoxCache();
        setPaletteManager(&palettes);
        setBrushCache(&brushes);
        editor = new Editor(nullptr, &host);
        editor->view().setViewportSize(1920, 1080);
        input.onMousePos(960, 540);
    }
    ~EditorBench()
    {
        delete editor;
        setBrushCache(nullptr);
        setPaletteManager(nullptr);
        destroyVoxCache();
        ResourceManager::get().setLevelFolder(TString());
    }
    void frame()
    {
        EditorView& view = editor->view();
        view.beginFrame(input);
        view.viewportInput(input);
        view.render(nullptr);
        input.clearFrameEdges();
    }
};

// Selects the named child of the root, frames it, and times the frames.
void timeFrames(benchmark::State& state, EditorBench& bench, const char* selected)
{
    for (EditorEntities::Entity* e : bench.editor->root()->children)
        if (e->props.getValue("name") == selected)
            bench.editor->select(e, false);
    bench.editor->focusSelection(false);
    bench.frame();
    for (auto _ : state)
        bench.frame();
}

void DemoLevel(benchmark::State& state)
{
    EditorBench bench;
    if (!bench.editor->openLevel("data/level/demo.xml")) {
        state.SkipWithError("run from the checkout: data/level/demo.xml not found");
        return;
    }
    timeFrames(state, bench, "crate");
    state.counters["shapes"] = double(bench.editor->view().shapeCount());
}
BENCHMARK(DemoLevel)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void TenThousandEntities(benchmark::State& state)
{
    EditorBench bench;
    std::string text = "<scene version=\"1.5.4\" shadowVolume=\"200 20 200\">";
    for (int i = 0; i < 10000; i++) {
        const int x = i % 100 - 50, z = i / 100 - 50;
        text += "<body name=\"b" + std::to_string(i) + "\" pos=\"" + std::to_string(x * 2) + " 0 " +
                std::to_string(z * 2) + "\"><voxbox size=\"4 4 4\"/></body>";
    }
    text += "</scene>";
    TMemoryStream in;
    in.write(text.data(), text.size());
    if (!bench.editor->restoreState(in, int32_t(text.size()))) {
        state.SkipWithError("the generated scene did not load");
        return;
    }
    timeFrames(state, bench, "b5050");
    state.counters["entities"] = 10000.0 * 2.0;
}
BENCHMARK(TenThousandEntities)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
