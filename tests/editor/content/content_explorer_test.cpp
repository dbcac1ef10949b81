// The content explorer: what entity a file can become, the "inc, -exc" filter, the tree built and
// searched by the search thread over the checkout's data folder, dragging a model into the
// scene, and local copies of another mod's files (into the level's folder and nowhere else).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "../../support/test_data.h"
#include "../../support/working_folder.h"
#include "editor/content/content_explorer.h"
#include "editor/editor.h"
#include "editor/editor_host.h"
#include "editor/entities/entity.h"
#include "editor/view/editor_view.h"
#include "game/input/tinput.h"
#include "tlib/gfx/imgui/imgui_backend.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <cstring>
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "world/vox/palettemanager.h"

using namespace EditorEntities;

namespace {

// The least an editor needs from its host: always editing, no test play, and a mod list that a
// test fills before it asks for a rebuild.
class ContentHost : public EditorHost {
public:
    bool isEditing() const override { return true; }
    bool isTestPlaying() const override { return false; }
    TString testPlayFile() const override { return TString(); }
    void listMods(TArray<ModRef>& out) const override
    {
        for (const ModRef& m : mods)
            out.push(m);
    }
    TArray<ModRef> mods;
};

// An editor over the checkout's data folder with a level file in a scratch folder.
struct ContentFixture {
    // Members are built from the top down and destroyed from the bottom up, so the working folder
    // is entered before the rest is set up and left last.
    WorkingFolder inSource{sourceFolder()};
    ScratchFolder dir;
    PaletteManager palettes{nullptr};
    ContentHost host;
    std::unique_ptr<Editor> editor;

    ContentFixture()
    {
        // The palette manager is global and is set before the editor is made, so the editor finds
        // it from its constructor on.
        setPaletteManager(&palettes);
        editor = std::make_unique<Editor>(nullptr, &host);
    }
    ~ContentFixture()
    {
        // The editor has to go first. Left to its unique_ptr it would be destroyed after this
        // body, when the global palette manager is already null. The level folder sits in a shared
        // manager and would otherwise carry over into the next test.
        editor.reset();
        ResourceManager::get().setLevelFolder(TString());
        setPaletteManager(nullptr);
    }
    EditorContentExplorer& explorer() { return editor->contentExplorer(); }
    // Asks the search thread for a new tree and blocks until it is done, so a test can look up
    // nodes right after. Reading them still takes the explorer's lock.
    void rebuild()
    {
        explorer().askRebuild();
        explorer().waitIdle();
    }
    // Copies the names out while the lock is held, so the caller can compare them after it is
    // released and even across another rebuild.
    TArray<TString> rootNames()
    {
        TArray<TString> names;
        TScopedLock lock(explorer().lock());
        for (const ContentNode& n : explorer().roots())
            names.push(n.name);
        return names;
    }
};

} // namespace

TEST(ContentKinds, FileTypesByFolder)
{
    struct Case {
        const char* path;
        const char* category;
        const char* xmlRoot;
        // Compared as a vector, so the order of the kinds counts as well as the set.
        std::vector<int32_t> kinds;
    } cases[] = {
        {"table.vox", "vox", "", {VoxType}},
        {"walls/brick.vox", "brush", "", {VoxBoxType, VoxprismType}},
        {"LEVEL/props/chair.vox", "", "", {VoxType, VoxBoxType, VoxprismType}},
        {"BUILT-IN/brush/x.vox", "", "", {VoxBoxType, VoxprismType}},
        {"main.lua", "script", "", {ScriptType}},
        {"well.lua", "voxscript", "", {VoxScriptType}},
        {"MOD/tools/a.lua", "", "", {ScriptType, VoxScriptType}},
        {"crate.xml", "prefab", "", {InstanceType}},
        {"LEVEL/crate.xml", "", "prefab", {InstanceType}},
        {"LEVEL/parts/door.xml", "", "group", {InstanceType}},
        {"LEVEL/level.xml", "", "scene", {}},
        {"walk.xml", "animation", "prefab", {}},
        {"wind.ogg", "snd/ambience", "", {TriggerType}},
        {"hum.ogg", "snd/light", "", {LightType}},
        {"LEVEL/beep.ogg", "", "", {TriggerType, LightType}},
        {"LEVEL/notes.txt", "", "", {}},
        {"LEVEL/model.VOX", "", "", {}},
    };
    // The nodes are filled by hand and no such file need exist: path, category and XML root
    // decide. A category narrows the kinds, as "vox" leaves VoxType alone, while a .vox in the
    // level folder keeps all three. An "animation" XML gives none even with a prefab root, and the
    // ending ".VOX" in capitals gives none either.
    for (const Case& c : cases) {
        ContentNode n;
        n.path = c.path;
        n.category = c.category;
        n.xmlRoot = c.xmlRoot;
        const TArray<int32_t> kinds = n.entityKinds();
        EXPECT_EQ(std::vector<int32_t>(kinds.begin(), kinds.end()), c.kinds) << c.path;
    }
    // The property that receives the file name depends on the kind of entity: the same .ogg that a
    // light takes as "sound" would not go under "file".
    EXPECT_STREQ(propertyForKind(LightType), "sound");
    EXPECT_STREQ(propertyForKind(VoxprismType), "brush");
    EXPECT_STREQ(propertyForKind(InstanceType), "file");
}

// Words are tried in order and the first one found in the name decides. So "table, -old" lets
// table_old.vox through on "table", while "-old, table" stops it. When no word is found, the name
// passes only if the filter has no including word; blank words and a bare "-" count for nothing.
TEST(ContentFilter, IncludingAndExcludingWords)
{
    struct Case {
        const char* filter;
        const char* name;
        bool passes;
    } cases[] = {
        {"table", "obj_TABLE3b.vox", true}, {"table", "chair.vox", false},
        {"chair, table", "table.vox", true}, {" chair ,table ", "table.vox", true},
        {"-old", "table_old.vox", false},   {"-old", "table.vox", true},
        {"-old, table", "table_old.vox", false}, {"table, -old", "table_old.vox", true},
        {",,", "anything", true},           {"-", "anything", true},
    };
    for (const Case& c : cases) {
        ContentFilter f;
        f.set(c.filter);
        EXPECT_EQ(f.passes(c.name), c.passes) << "'" << c.filter << "' on " << c.name;
    }
}

TEST(ContentTree, RootsFollowTheLevelAndTheMods)
{
    ContentFixture f;
    // The mods are added out of order, two of them under one name, so that the sorting and the
    // role of the id both show.
    f.host.mods.push(EditorHost::ModRef{"b1", "Zeta", "/mods/z"});
    f.host.mods.push(EditorHost::ModRef{"a1", "Alpha", "/mods/a2"});
    f.host.mods.push(EditorHost::ModRef{"a0", "Alpha", "/mods/a1"});
    f.rebuild();
    TArray<TString> names = f.rootNames();
    ASSERT_EQ(names.count(), 10) << "eight categories, built-in data and the other mods";
    EXPECT_EQ(names[0], "vox") << "no level file and no mod";
    EXPECT_EQ(names[names.count() - 1], "OTHER-MODS");
    {
        TScopedLock lock(f.explorer().lock());
        const ContentNode& others = f.explorer().roots().last();
        ASSERT_EQ(others.children.count(), 3);
        // A label is the name, "##" and the id. ImGui does not display what follows "##" but uses
        // it to tell items apart, so two mods called Alpha remain separate nodes.
        EXPECT_EQ(others.children[0].name, "Alpha##a0") << "byte order of the whole label";
        EXPECT_EQ(others.children[1].name, "Alpha##a1");
        EXPECT_EQ(others.children[2].path, "RAW:/mods/z");
    }
    // The new path shows in the tree after the next rebuild, where the level's root goes in front
    // of the categories.
    f.editor->setFilePath(TString(f.dir.path().c_str()) + "/lvl.xml");
    f.rebuild();
    names = f.rootNames();
    EXPECT_EQ(names[0], "LEVEL");
    EXPECT_EQ(names[1], "vox");
}

TEST(ContentTree, SearchFindsTheTableAndOpensTheWayToIt)
{
    ContentFixture f;
    f.rebuild();
    f.explorer().askSearch("table");
    f.explorer().waitIdle();
    TScopedLock lock(f.explorer().lock());
    // A node belongs to the current search when its matchGeneration equals this number, so marks
    // from an earlier search go stale without being cleared. It is read under the same lock as the
    // nodes it is compared with.
    const int32_t g = f.explorer().generation;
    ContentNode* vox = f.explorer().findNode("vox");
    ASSERT_NE(vox, nullptr);
    ContentNode* table = f.explorer().findNode("vox/table.vox");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->matchGeneration, g);
    // A folder above a match carries the mark too, though its own name does not contain the word.
    EXPECT_EQ(vox->matchGeneration, g);
    EXPECT_EQ(vox->openCommand, OpenCommand::Open) << "the way to a match opens";
    ContentNode* bomb = f.explorer().findNode("vox/bomb.vox");
    ASSERT_NE(bomb, nullptr);
    EXPECT_NE(bomb->matchGeneration, g);
    ContentNode* script = f.explorer().findNode("script");
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->openCommand, OpenCommand::Close) << "folders without a match close";
    EXPECT_EQ(table->entityKinds().count(), 1);
}

TEST(ContentTree, ClearingTheFilterRestoresOpenStates)
{
    ContentFixture f;
    f.rebuild();
    {
        TScopedLock lock(f.explorer().lock());
        // Set before the search, so there is a state that the search has to remember and give
        // back.
        f.explorer().findNode("script")->isOpen = 1; // as the user left it
    }
    f.explorer().askSearch("table");
    f.explorer().waitIdle();
    {
        TScopedLock lock(f.explorer().lock());
        ContentNode* script = f.explorer().findNode("script");
        // The search thread only leaves a command on the node; isOpen changes when that command is
        // applied.
        script->applyOpenCommand();
        EXPECT_EQ(script->isOpen, 0);
    }
    // An empty filter asks for the states from before the search, not those the search set:
    // "script" was closed by it and must open again, "vox" was closed before it and must be closed
    // now.
    f.explorer().askSearch("");
    f.explorer().waitIdle();
    TScopedLock lock(f.explorer().lock());
    ContentNode* script = f.explorer().findNode("script");
    script->applyOpenCommand();
    EXPECT_EQ(script->isOpen, 1);
    ContentNode* vox = f.explorer().findNode("vox");
    vox->applyOpenCommand();
    EXPECT_EQ(vox->isOpen, 0);
}

TEST(ContentPlacement, DraggedModelFollowsThePointerAndIsPlaced)
{
    ContentFixture f;
    Editor& editor = *f.editor;
    editor.newScene();
    f.rebuild();
    editor.setCameraView(TVec3(0.0f, 0.0f, 0.0f), 0.0f, -0.8f, 10.0f);
    editor.view().setViewportSize(1280, 720);
    TInput input;
    editor.view().beginFrame(input); // the camera of this view
    // Projecting a known ground point gives the pixel to point at. The pixel is rounded to whole
    // numbers, so the way back to the ground lands near (1.23, 0, 2), not exactly on it.
    const TVec2 pixel = editor.view().viewCamera().projectToScreen(TVec3(1.23f, 0.0f, 2.0f), 1280, 720);
    input.onMousePos(int(std::lround(pixel.x)), int(std::lround(pixel.y)));
    editor.view().beginFrame(input);
    editor.view().beginFrame(input);

    EditorContentExplorer& x = f.explorer();
    ContentNode* table = nullptr;
    {
        TScopedLock lock(x.lock());
        // The pointer is used after the lock is released, which is sound as long as no rebuild
        // replaces the nodes; none is asked for until the drag is over.
        table = x.findNode("vox/table.vox");
    }
    ASSERT_NE(table, nullptr);
    // Counted before the drag starts, because the live entity may already hang in the scene while
    // it is dragged.
    const int32_t before = editor.root()->children.count();
    x.beginDrag(table);
    ASSERT_NE(x.liveEntity, nullptr) << "one kind: the entity exists while dragging";
    EXPECT_EQ(x.liveEntity->typeId, VoxType);
    // The argument tells whether the button is still held: true moves the entity along, false
    // drops it.
    x.dragFrame(true);
    // Off the scene's geometry the entity sits on the ground plane under the pointer, snapped.
    const TVec3 pos = x.liveEntity->localTransform.pos;
    // Accepts 1.149 to 1.251, which leaves room for the rounded pixel around the expected 1.2.
    EXPECT_NEAR(pos.x, 1.2f, 0.051f);
    EXPECT_NEAR(pos.z, 2.0f, 0.051f);
    EXPECT_NEAR(pos.y, 0.0f, 0.051f);
    // The release clears liveEntity, so the pointer is kept here to show that the very same object
    // stays in the scene and no copy is made.
    Entity* placed = x.liveEntity;
    // Taken after the entity was created and moved, so the change of serial found below comes from
    // the release.
    const int32_t serial = editor.currentSerial();
    x.dragFrame(false); // released
    EXPECT_EQ(x.liveEntity, nullptr);
    EXPECT_EQ(x.dragNode, nullptr);
    ASSERT_EQ(editor.root()->children.count(), before + 1);
    EXPECT_EQ(editor.root()->children.last(), placed);
    EXPECT_EQ(placed->props.getValue("file"), "table.vox");
    EXPECT_EQ(editor.current(), placed);
    EXPECT_NE(editor.currentSerial(), serial) << "one undo entry";

    // With a group selected, content goes into the group.
    Entity* group = editor.createEntity("group");
    editor.root()->addChild(group);
    // The parent is chosen from the selection when the drag begins, so the group must be selected
    // before beginDrag().
    editor.select(group, false);
    x.beginDrag(table);
    ASSERT_NE(x.liveEntity, nullptr);
    EXPECT_EQ(x.liveEntity->parent, group);
    x.dragFrame(true);
    x.dragFrame(false);
    EXPECT_EQ(group->children.count(), 1);
}

// An undo, a new scene or a delete while a model is dragged frees the entity that follows the
// pointer: the drag ends there, and neither the rest of the drag nor the release touches it.
TEST(ContentPlacement, DocumentChangesDuringADragEndIt)
{
    ContentFixture f;
    Editor& editor = *f.editor;
    f.rebuild();
    EditorContentExplorer& x = f.explorer();
    ContentNode* table = nullptr;
    {
        TScopedLock lock(x.lock());
        table = x.findNode("vox/table.vox");
    }
    ASSERT_NE(table, nullptr);
    // Three ways for the live entity to be freed by something other than the explorer; each runs
    // between two frames of a drag.
    const struct {
        const char* change;
        std::function<void()> run;
    } kChanges[] = {
        {"undo", [&] { editor.undoHistory().undo(); }},
        {"new scene", [&] { editor.newScene(); }},
        {"delete of its group", [&] { editor.deleteSelection(); }},
    };
    for (const auto& c : kChanges) {
        SCOPED_TRACE(c.change);
        // Starts each pass from an empty document, so a leftover of the previous change cannot be
        // taken for a placed model.
        editor.newScene();
        Entity* group = editor.createEntity("group");
        group->props.setValue("name", "holder");
        editor.root()->addChild(group);
        // Puts the group into the undo history, so that undo() has a step to act on while the drag
        // is under way.
        editor.pushUndo();
        editor.select(group, false);
        // With the group selected the live entity becomes its child, which is why deleting the
        // group frees it as well.
        x.beginDrag(table);
        ASSERT_NE(x.liveEntity, nullptr);
        x.dragFrame(true);
        c.run();
        // Checked before another drag frame runs: the change itself must have cleared the pointer,
        // as the next frame would otherwise use freed memory.
        EXPECT_EQ(x.liveEntity, nullptr) << "the freed entity is forgotten";
        EXPECT_EQ(x.dragNode, nullptr);
        x.dragFrame(true);
        x.dragFrame(false); // released
        TArray<Entity*> voxes;
        // Searches the whole document, not just the root's children, because a model dropped by
        // mistake could also lie inside the group.
        editor.collectEntitiesOfType(VoxType, voxes);
        EXPECT_TRUE(voxes.isEmpty()) << "nothing is placed";
    }
}

TEST(ContentCopy, LocalCopyGoesIntoTheLevelFolderOnly)
{
    ContentFixture f;
    // Another mod with a model, and a level in a scratch folder.
    const std::string modFolder = f.dir / "othermod";
    ASSERT_TRUE(createFolder(TString(modFolder.c_str())));
    ASSERT_TRUE(createFolder(TString((modFolder + "/props").c_str())));
    // A real model is used so that an entity can be made from it, and its bytes are kept to
    // compare with the copy at the end.
    const std::string model = ScratchFolder::readFile(sourceFolder() + "/data/vox/table.vox");
    ScratchFolder::writeFile(modFolder + "/props/desk.vox", model);
    f.host.mods.push(EditorHost::ModRef{"other", "Other", TString(modFolder.c_str())});
    Editor& editor = *f.editor;
    editor.newScene();
    // Makes "mylevel" beside the file the level folder. The folder itself does not exist yet; the
    // accepted copy creates it.
    editor.setFilePath(TString((f.dir / "mylevel.xml").c_str()));
    f.rebuild();

    EditorContentExplorer& x = f.explorer();
    ContentNode* desk = nullptr;
    {
        TScopedLock lock(x.lock());
        // Nodes are found by their names in the tree: the root, the mod's label with its id, then
        // the path inside the mod.
        desk = x.findNode("OTHER-MODS/Other##other/props/desk.vox");
    }
    ASSERT_NE(desk, nullptr);
    EXPECT_EQ(desk->modFolder, TString(modFolder.c_str()));
    x.beginDrag(desk);
    ASSERT_EQ(x.liveEntity, nullptr) << "a .vox outside the vox folder waits for the type popup";
    // Stands in for the type popup: the dragged node is named, then an entity of the picked kind
    // is created.
    x.dragNode = desk;
    Entity* e = x.createEntityForKind(VoxType);
    ASSERT_NE(e, nullptr);
    // The file belongs to another mod, so the placement does not end here but leaves a question
    // open: copy the file, or give up the entity.
    x.finishPlacement(desk, e, e, "file");
    ASSERT_TRUE(x.isCopyPending());
    const TArray<TString> destinations = x.copyDestinations();
    ASSERT_EQ(destinations.count(), 1) << "no current mod: only the level";
    // The path inside the mod is kept below the level folder: "props/desk.vox" becomes
    // "LEVEL/props/desk.vox".
    EXPECT_EQ(destinations[0], "LEVEL/props/desk.vox");
    // The index picks from the destinations listed above. Accepting copies the file and then
    // points the entity's property at the copy.
    ASSERT_TRUE(x.acceptCopy(0));
    EXPECT_EQ(ScratchFolder::readFile(f.dir / "mylevel/props/desk.vox"), model);
    EXPECT_EQ(e->props.getValue("file"), "LEVEL/props/desk.vox");
    // Nothing else appeared: the scratch folder holds the mod, the level folder and nothing more.
    TArray<TString> entries;
    listFolder(TString(f.dir.path().c_str()), entries, true);
    // These are "othermod" and "mylevel"; mylevel.xml was given as a path but the level is not
    // saved in this test.
    EXPECT_EQ(entries.count(), 2);
    TArray<TString> inLevel;
    listFilesRecursive(TString((f.dir / "mylevel").c_str()), inLevel);
    EXPECT_EQ(inLevel.count(), 1);

    // "No" removes the dropped entity.
    x.dragNode = desk;
    Entity* second = x.createEntityForKind(VoxType);
    x.finishPlacement(desk, second, second, "file");
    // Counted with the second entity already in the scene, so refusing must bring the number down
    // by one.
    const int32_t count = editor.root()->children.count();
    x.refuseCopy();
    EXPECT_EQ(editor.root()->children.count(), count - 1);
}

TEST(ContentCopy, NamesWithPathSeparatorsAreRefused)
{
    ContentFixture f;
    LogCapture log;
    Editor& editor = *f.editor;
    editor.newScene();
    editor.setFilePath(TString((f.dir / "lvl.xml").c_str()));
    const std::string modFolder = f.dir / "m";
    createFolder(TString(modFolder.c_str()));
    ScratchFolder::writeFile(modFolder + "/x.vox", ScratchFolder::readFile(sourceFolder() + "/data/vox/table.vox"));
    EditorContentExplorer& x = f.explorer();
    // One climbs straight out, one goes into a folder before climbing out, one uses the Windows
    // separator, and the last has no separator at all but still names the parent folder.
    const char* names[] = {"../x.vox", "a/../../x.vox", "sub\\x.vox", ".."};
    for (const char* name : names) {
        // Built by hand, since scanning a folder does not give names such as these.
        ContentNode bad;
        bad.name = name;
        bad.path = TString("RAW:") + modFolder.c_str() + "/" + name;
        bad.modFolder = modFolder.c_str();
        x.dragNode = &bad;
        Entity* e = x.createEntityForKind(VoxType);
        x.finishPlacement(&bad, e, e, "file");
        // The bad name does not stop the placement; the refusal comes from acceptCopy(), which
        // must also close the question.
        ASSERT_TRUE(x.isCopyPending());
        EXPECT_FALSE(x.acceptCopy(0)) << name;
        EXPECT_FALSE(x.isCopyPending());
    }
    EXPECT_TRUE(log.contains("path separators"));
    // This is where an unchecked copy would land: the level folder is "lvl", and both
    // "lvl/../x.vox" and "lvl/a/../../x.vox" lead to x.vox beside it.
    EXPECT_FALSE(fileExists(TString((f.dir / "x.vox").c_str())));
    // The name is checked before any folder is made, so a refused copy leaves no empty level
    // folder behind.
    EXPECT_FALSE(isFolder(TString((f.dir / "lvl").c_str())));
}

TEST(ContentCopy, PrefabScriptsBringTheirModFiles)
{
    ScratchFolder dir;
    const std::string mod = dir / "src";
    createFolder(TString((mod + "/scripts").c_str()));
    // The references come in different forms, an include and a string in single quotes here, a
    // call argument in the next script, and all have to be found.
    ScratchFolder::writeFile(mod + "/scripts/door.lua", "#include \"MOD/scripts/util.lua\"\nlocal s = 'MOD/snd/creak.ogg'\n");
    ScratchFolder::writeFile(mod + "/scripts/util.lua", "PlaySound(\"MOD/snd/bell.ogg\")\nx = \"MOD/missing.ogg\"\n");
    createFolder(TString((mod + "/snd").c_str()));
    ScratchFolder::writeFile(mod + "/snd/creak.ogg", "x");
    ScratchFolder::writeFile(mod + "/snd/bell.ogg", "x");
    const std::string current = dir / "current";
    createFolder(TString((current + "/snd").c_str()));
    // The same path as in the source mod but other contents, so copying over it would lose the
    // current mod's file.
    ScratchFolder::writeFile(current + "/snd/bell.ogg", "mine");
    ResourceManager& r = ResourceManager::get();
    const TString oldMod = r.getModFolder();
    // "MOD/" has two meanings here: references are read from sourceFolder, while the current mod
    // folder set here shows which of them already exist.
    r.setModFolder(TString(current.c_str()));
    DeepCopySet set;
    set.sourceFolder = mod.c_str();
    // One call follows the whole chain: door.lua names util.lua and creak.ogg, and util.lua in
    // turn names bell.ogg and missing.ogg.
    set.addModPath("MOD/scripts/door.lua");
    // The manager is shared by all tests, so its old folder is put back before the checks.
    r.setModFolder(oldMod);
    auto has = [](const TArray<TString>& l, const char* s) {
        for (const TString& t : l)
            if (t == s)
                return true;
        return false;
    };
    EXPECT_TRUE(has(set.toCopy, "MOD/scripts/door.lua"));
    EXPECT_TRUE(has(set.toCopy, "MOD/scripts/util.lua"));
    EXPECT_TRUE(has(set.toCopy, "MOD/snd/creak.ogg"));
    EXPECT_TRUE(has(set.conflicts, "MOD/snd/bell.ogg")) << "already in the current mod";
    // The source mod has no such file, so the reference is dropped instead of being listed for a
    // copy that could not work.
    EXPECT_FALSE(has(set.toCopy, "MOD/missing.ogg"));
    EXPECT_FALSE(has(set.toCopy, "MOD/snd/bell.ogg"));
}

// The whole road through the window: type "table" into the filter, hover the model (its preview
// shows), drag it out of the tree into the viewport and let go: a vox entity stands on the ground
// under the pointer.
TEST(ContentWindow, SearchHoverDragAndPlaceWithTheMouse)
{
    ContentFixture f;
    Editor& editor = *f.editor;
    editor.newScene();
    editor.windows().contentExplorer = true;
    editor.setCameraView(TVec3(0.0f, 0.0f, 0.0f), 0.0f, -0.8f, 10.0f);
    editor.view().setViewportSize(1920, 1080);
    EditorContentExplorer& x = f.explorer();
    x.requestRefresh();
    ImGuiBackend ui{nullptr, 1920, 1080, 1920, 1080, nullptr, "options.imgui", IMGUI_SCALE_OFF};
    ImGuiInput uiInput;
    TInput input;
    // One frame as the window sees it. ImGui and the editor get the same mouse position, the view
    // is updated before the explorer draws, and the typed characters are cleared at the end so
    // that each is delivered once.
    auto frame = [&] {
        ui.newFrame(uiInput);
        input.onMousePos(int(uiInput.mouseX), int(uiInput.mouseY));
        editor.view().beginFrame(input);
        x.draw();
        ui.render(nullptr);
        uiInput.characters.clear();
        input.clearFrameEdges();
    };
    // The first frame comes before the wait so that the refresh asked for above can start; the
    // second draws the finished tree.
    frame();
    x.waitIdle();
    frame();
    // The test calls ImGui itself from here on, and those calls work on the current context.
    ImGui::SetCurrentContext(ui.getContext());
    ImGuiWindow* window = ImGui::FindWindowByName("Content explorer");
    ASSERT_NE(window, nullptr);
    const float frameHeight = ImGui::GetFrameHeight();
    // Click into the filter field (right of the "X" button) and type.
    uiInput.mouseX = window->DC.CursorStartPos.x + frameHeight + 40.0f;
    uiInput.mouseY = window->DC.CursorStartPos.y + frameHeight * 0.5f;
    // Hovering, pressing and releasing get a frame each, because ImGui detects a click from the
    // change between frames.
    frame();
    uiInput.mouseDown[0] = true;
    frame();
    uiInput.mouseDown[0] = false;
    frame();
    for (char c : std::string("table"))
        uiInput.characters.push(uint32_t(c));
    frame();
    EXPECT_STREQ(x.filterText, "table");
    // The typed filter is searched on the other thread, so the result must be ready before the
    // frames that draw it.
    x.waitIdle();
    frame();
    frame();

    // The tree shows only the way to the match: "vox", then the model.
    ImGuiWindow* tree = nullptr;
    // ImGui builds the name of a child window from its parent's name and an id, so the tree is
    // found by a part of it.
    for (ImGuiWindow* w : GImGui->Windows)
        if (strstr(w->Name, "ContentExplorerTree"))
            tree = w;
    ASSERT_NE(tree, nullptr);
    // The height of a tree row: one line of text and the gap below it.
    const float step = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 row = tree->DC.CursorStartPos;
    uiInput.mouseX = row.x + 40.0f;
    // Row 0 is "vox" and row 1 the model, so one step down plus half a line of text hits the
    // middle of the model's row.
    uiInput.mouseY = row.y + step * 1.0f + ImGui::GetFontSize() * 0.5f;
    frame();
    frame();
    ASSERT_NE(x.previewEntity, nullptr) << "hovering the model previews it";
    EXPECT_EQ(x.previewEntity->props.getValue("file"), "table.vox");
    EXPECT_NE(ImGui::FindWindowByName("Preview"), nullptr);

    // Press on the model and drag it into the viewport.
    const int32_t before = editor.root()->children.count();
    uiInput.mouseDown[0] = true;
    frame();
    const TVec2 target = editor.view().viewCamera().projectToScreen(TVec3(0.5f, 0.0f, 1.0f), 1920, 1080);
    // Each step covers i/6 of the distance still left, not of the whole: after the first 5/6
    // remains, after the second 5/9, and the sixth covers all of it. The pointer thus moves over
    // several frames with the button held, which ImGui needs to see a drag.
    for (int i = 1; i <= 6; i++) {
        uiInput.mouseX = uiInput.mouseX + (target.x - uiInput.mouseX) * float(i) / 6.0f;
        uiInput.mouseY = uiInput.mouseY + (target.y - uiInput.mouseY) * float(i) / 6.0f;
        frame();
    }
    // Sets the exact target, free of the rounding that the steps add up.
    uiInput.mouseX = target.x;
    uiInput.mouseY = target.y;
    frame();
    ASSERT_NE(x.liveEntity, nullptr) << "the model follows the pointer";
    uiInput.mouseDown[0] = false;
    frame();
    frame();
    EXPECT_EQ(x.liveEntity, nullptr);
    ASSERT_EQ(editor.root()->children.count(), before + 1);
    Entity* placed = editor.root()->children.last();
    EXPECT_EQ(placed->typeId, VoxType);
    EXPECT_EQ(placed->props.getValue("file"), "table.vox");
    // A wider margin than in the drag test above, as frame() cuts the mouse position to whole
    // pixels where that test rounds it.
    EXPECT_NEAR(placed->localTransform.pos.x, 0.5f, 0.11f);
    EXPECT_NEAR(placed->localTransform.pos.z, 1.0f, 0.11f);
}
