// Undo in the editor: every finished edit pushes a snapshot of the whole document, and undo
// rebuilds the whole tree from the one before. Two figures to watch:
//  - 1,000 property edits on a level of about 1,000 entities, each pushed and undone;
//  - one move of a voxel-object entity (a real .vox model loaded through the editor's cache),
//    pushed and undone, with the entity updates that the EDIT state runs on a restore.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <climits>

#include "editor/editor.h"
#include "editor/editor_host.h"
#include "editor/entities/entity.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"

namespace {

class EditingHost : public EditorHost {
public:
    bool isEditing() const override { return true; }
    bool isTestPlaying() const override { return false; }
    TString testPlayFile() const override { return TString(); }
};

std::string levelText(int groups, const char* voxFile)
{
    std::string text = "<scene version=\"1.5.4\">";
    for (int g = 0; g < groups; g++) {
        text += "<group name=\"g" + std::to_string(g) + "\" pos=\"" + std::to_string(g) + " 0 0\">";
        for (int b = 0; b < 4; b++)
            text += "<body dynamic=\"true\" pos=\"0 " + std::to_string(b) + " 0\"><voxbox size=\"2 2 2\"/></body>";
        text += "</group>";
    }
    if (voxFile)
        text += std::string("<vox name=\"model\" file=\"") + voxFile + "\"/>";
    return text + "</scene>";
}

void openText(Editor& editor, const std::string& text)
{
    TMemoryStream in;
    in.write(text.data(), text.size());
    editor.restoreState(in, int32_t(text.size()));
    editor.undoHistory().clear();
    editor.pushUndo();
}

// The folder of the real .vox files beside the checkout, "" when there is none.
std::string voxFolder()
{
    const char* env = getenv("SKV_TESTDATA");
    // Benchmarks run from the checkout, as the tests do.
    std::string folder = env ? std::string(env) + "/vox" : std::string("../shared/testdata/vox");
    // Resource paths do not climb with "..": the folder goes in resolved.
    char resolved[PATH_MAX];
    return realpath(folder.c_str(), resolved) ? std::string(resolved) : std::string();
}

void BM_UndoOfPropertyEdits(benchmark::State& state)
{
    Editor editor;
    openText(editor, levelText(200, nullptr));
    EditorEntities::Entity* target = editor.root()->children[100];
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++) {
            target->props.setValue("tags", TString::format("edit%d", i));
            editor.pushUndo();
            editor.undoHistory().undo();
            target = editor.root()->children[100];
        }
    }
    // items/s: edits pushed and undone per second.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_UndoOfPropertyEdits)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_UndoOfVoxObjectMove(benchmark::State& state)
{
    const std::string folder = voxFolder();
    if (folder.empty()) {
        state.SkipWithError("no .vox test data beside the checkout");
        return;
    }
    auto palettes = std::make_unique<PaletteManager>(nullptr);
    setPaletteManager(palettes.get());
    createVoxCache();
    ResourceManager::get().setLevelFolder(folder.c_str());
    {
        EditingHost host;
        Editor editor(nullptr, &host);
        openText(editor, levelText(20, "LEVEL/obj_house2b.vox"));
        if (editor.root()->children.last()->error)
            state.SkipWithError("the model did not load");
        for (auto _ : state) {
            EditorEntities::Entity* model = editor.root()->children.last();
            model->setLocalPosition(TVec3{1.0f, 0.0f, 0.0f});
            editor.pushUndo();
            editor.undoHistory().undo();
        }
    }
    ResourceManager::get().setLevelFolder(TString());
    destroyVoxCache();
    setPaletteManager(nullptr);
}
BENCHMARK(BM_UndoOfVoxObjectMove)->Unit(benchmark::kMillisecond);

} // namespace
