// Undo in the editor. Every finished edit pushes a snapshot of the whole document; the editor
// keeps them as trees that share what did not change, so a push and a restore cost what the edit
// changed. The peer, measured in the same run, is the plain form: each snapshot the document's
// XML, each restore a rebuild of the whole tree from it.
//  - one property edit pushed, undone and redone in a document of 10,000 entities
//    (goal: the undo and the redo in at most 1 ms; the counter "vs_goal" is their time over the
//    goal's, the push is timed apart);
//  - 1,000 such edits in a row in the same document (goal: at most 0.2 s);
//  - 1,000 property edits pushed and undone on a level of about 1,800 entities;
//  - one move of a voxel-object entity (a real .vox model loaded through the editor's cache),
//    pushed and undone, with the entity updates that the EDIT state runs on a restore.
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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

// The peer: the editor's document kept as its XML, restored by reading the whole of it again.
class WholeDocumentSnapshots : public TUndoable {
public:
    explicit WholeDocumentSnapshots(Editor& editor) : mEditor(editor) {}
    bool saveState(TOutputStream& out, TMemoryStream* previous) override { return mEditor.saveState(out, previous); }
    bool restoreState(TInputStream& in, int32_t byteCount) override { return mEditor.restoreState(in, byteCount); }

private:
    Editor& mEditor;
};

// Groups of four dynamic bodies with a voxel box each: nine entities a group.
std::string levelText(int groups, const char* voxFile)
{
    std::string text = "<scene version=\"1.5.4\">";
    for (int g = 0; g < groups; g++) {
        text += "<group name=\"g" + std::to_string(g) + "\" pos=\"" + std::to_string(g % 100) + " 0 " +
                std::to_string(g / 100) + "\">";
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

int32_t entityCount(EditorEntities::Entity* e)
{
    int32_t n = 1;
    for (EditorEntities::Entity* c : e->children)
        n += entityCount(c);
    return n;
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

// An editor in the EDIT state (entity updates run) on a document of 10,000 entities.
struct LargeDocument {
    PaletteManager palettes{nullptr};
    EditingHost host;
    std::unique_ptr<Editor> editor;
    LargeDocument()
    {
        setPaletteManager(&palettes);
        createVoxCache();
        editor = std::make_unique<Editor>(nullptr, &host);
        openText(*editor, levelText(1111, nullptr));
    }
    ~LargeDocument()
    {
        editor.reset();
        destroyVoxCache();
        setPaletteManager(nullptr);
    }
    // The entity an edit changes: a body in the middle of the document.
    EditorEntities::Entity* target() { return editor->root()->children[555]->children[2]; }
};

// One property edit, pushed, undone and redone, `edits` times; with `whole` through the peer.
void undoRedoEdits(benchmark::State& state, int edits, bool whole)
{
    LargeDocument doc;
    Editor& editor = *doc.editor;
    WholeDocumentSnapshots plain(editor);
    TUndoHistory plainHistory(&plain, 64);
    TUndoHistory& history = whole ? plainHistory : editor.undoHistory();
    if (whole)
        history.push();
    int serial = 0;
    double pushSeconds = 0.0;
    double undoRedoSeconds = 0.0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        for (int i = 0; i < edits; i++) {
            doc.target()->props.setValue("tags", TString::format("edit%d", serial++));
            const auto start = Clock::now();
            history.push();
            const auto pushed = Clock::now();
            history.undo();
            history.redo();
            const auto end = Clock::now();
            pushSeconds += std::chrono::duration<double>(pushed - start).count();
            undoRedoSeconds += std::chrono::duration<double>(end - pushed).count();
        }
    }
    const double rounds = double(state.iterations());
    state.counters["entities"] = double(entityCount(editor.root()));
    // The goal is for the undo and the redo; the push that the edit itself made is shown apart,
    // and with them both in "round_vs_goal". At most 1 for a goal met.
    const double goal = edits == 1 ? 0.001 : 0.2;
    state.counters["push_ms"] = pushSeconds / rounds * 1000.0;
    state.counters["undo_redo_ms"] = undoRedoSeconds / rounds * 1000.0;
    state.counters["vs_goal"] = undoRedoSeconds / rounds / goal;
    state.counters["round_vs_goal"] = (pushSeconds + undoRedoSeconds) / rounds / goal;
}

void BM_UndoRedoOneEdit10k_Ours(benchmark::State& state)
{
    undoRedoEdits(state, 1, false);
}
void BM_UndoRedoOneEdit10k_WholeDocument(benchmark::State& state)
{
    undoRedoEdits(state, 1, true);
}
void BM_UndoRedo1000Edits10k_Ours(benchmark::State& state)
{
    undoRedoEdits(state, 1000, false);
}
BENCHMARK(BM_UndoRedoOneEdit10k_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoOneEdit10k_WholeDocument)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UndoRedo1000Edits10k_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000 edits pushed and undone on a level of about 1,800 entities outside the EDIT state.
void undoOfPropertyEdits(benchmark::State& state, bool whole)
{
    Editor editor;
    openText(editor, levelText(200, nullptr));
    WholeDocumentSnapshots plain(editor);
    TUndoHistory plainHistory(&plain, 64);
    TUndoHistory& history = whole ? plainHistory : editor.undoHistory();
    if (whole)
        history.push();
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++) {
            editor.root()->children[100]->props.setValue("tags", TString::format("edit%d", i));
            history.push();
            history.undo();
        }
    }
    // items/s: edits pushed and undone per second.
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["entities"] = double(entityCount(editor.root()));
}
void BM_UndoOfPropertyEdits(benchmark::State& state)
{
    undoOfPropertyEdits(state, false);
}
void BM_UndoOfPropertyEdits_WholeDocument(benchmark::State& state)
{
    undoOfPropertyEdits(state, true);
}
BENCHMARK(BM_UndoOfPropertyEdits)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_UndoOfPropertyEdits_WholeDocument)->Unit(benchmark::kMillisecond)->Iterations(2);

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
