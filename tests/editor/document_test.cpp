// The editor's document: the folders a file sets, deep files, the entity model shared with a
// pass on another thread, undo and redo of every edit operation, the clipboard across levels,
// menu shortcuts and the editor's voxel objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "editor/editor.h"
#include "editor/editor_host.h"
#include "editor/entities/entitytypes.h"
#include "editor/entities/voxobj.h"
#include "editor_test_support.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tthread.h"
#include "world/entity/voxelobject.h"
#include "world/vox/palettemanager.h"
#include "world/vox/voxcache.h"
#include "../support/log_capture.h"
#include "../support/scratch_folder.h"
#include "../support/test_data.h"
#include "../world/vox_test_support.h"

using namespace EditorEntities;

namespace {

// The game as the editor sees it: editing, with one mod folder.
class DocHost : public EditorHost {
public:
    bool editing = true;
    bool testPlaying = false;
    TString playFile;
    TString modFolder;
    TString otherModFolder; // a second mod, "othermod"
    int starts = 0;
    EditorPlayRequest lastRequest;
    bool isEditing() const override { return editing; }
    bool isTestPlaying() const override { return testPlaying; }
    TString testPlayFile() const override { return playFile; }
    bool findModOfPath(const TString& path, TString& folder, TString& id) const override
    {
        if (!otherModFolder.isEmpty() && path.startsWith(otherModFolder + "/")) {
            folder = otherModFolder;
            id = "othermod";
            return true;
        }
        if (modFolder.isEmpty() || !path.startsWith(modFolder + "/"))
            return false;
        folder = modFolder;
        id = "testmod";
        return true;
    }
    void setTestPlaying(bool playing) override { testPlaying = playing; }
    bool startTestPlay(const EditorPlayRequest& request) override
    {
        starts++;
        lastRequest = request;
        return true;
    }
};

std::string documentXml(Editor& editor)
{
    TMemoryStream out;
    editor.saveState(out, nullptr);
    return streamText(out);
}

// The document without the scene explorer's open rows: which rows are open is the user's view,
// which an undo of an edit leaves as he has it.
std::string withoutOpenRows(std::string text)
{
    const std::string open = " open_=\"true\"";
    for (size_t at; (at = text.find(open)) != std::string::npos;)
        text.erase(at, open.size());
    return text;
}

Entity* byName(Entity* from, const char* name)
{
    if (!from)
        return nullptr;
    if (from->props.getValue("name") == name)
        return from;
    for (Entity* c : from->children)
        if (Entity* e = byName(c, name))
            return e;
    return nullptr;
}

void selectNames(Editor& editor, const std::vector<const char*>& names)
{
    TArray<Entity*> list;
    for (const char* n : names) {
        Entity* e = byName(editor.root(), n);
        EXPECT_NE(e, nullptr) << n;
        if (e)
            list.push(e);
    }
    editor.setSelection(list);
}

std::string childNames(Entity* e)
{
    std::string out;
    for (Entity* c : e->children)
        out += std::string(c->props.getValue("name").c_str()) + " ";
    return out;
}

// One frame of the editor's menus with the key (and Ctrl, Shift) going down.
void pressShortcut(Editor& e, bool ctrl, bool shift, int key)
{
    e.input() = TInput();
    if (ctrl)
        e.input().onKeyDown(TInput::kKeyCtrl);
    if (shift)
        e.input().onKeyDown(TInput::kKeyShift);
    e.input().onKeyDown(key);
    e.mainMenu();
}

// An editor on a scratch level, with the settings folder (the clipboard's) ready.
struct DocFixture {
    ScratchFolder scratch;
    DocHost host;
    std::unique_ptr<Editor> editor;

    explicit DocFixture(const std::string& level)
    {
        if (ResourceManager::get().getSettingsFolder().isEmpty())
            ResourceManager::get().initUserFolders();
        host.playFile = (scratch / "temp.xml").c_str();
        editor = std::make_unique<Editor>(nullptr, &host);
        open(level, "level.xml");
    }
    ~DocFixture()
    {
        editor.reset();
        ResourceManager::get().setLevelFolder(TString());
        ResourceManager::get().setModFolder(TString());
    }
    void open(const std::string& level, const std::string& name)
    {
        ScratchFolder::writeFile(scratch / name, level);
        ASSERT_TRUE(editor->openLevel((scratch / name).c_str()));
    }
};

const char* const kLevel =
    "<scene name=\"root\">"
    "<group name=\"P\" pos=\"1 0 0\" rot=\"0 90 0\">"
    "<body name=\"A\" pos=\"0 0 2\"><vox name=\"A1\" pos=\"0.5 0 0\"/></body>"
    "<body name=\"B\" pos=\"0 1 0\" dynamic=\"true\"/>"
    "<group name=\"G1\" pos=\"0 0 1\"><body name=\"B1\" pos=\"1 0 0\"/></group>"
    "</group>"
    "<instance name=\"I\" file=\"missing.xml\"/>"
    "<light name=\"L\" pos=\"3 3 3\"/>"
    "</scene>";

} // namespace

// ---- Folders ---------------------------------------------------------------------------------------

// A new editor used to empty the running level's folders; opening a mod's level used to empty
// the mod folder, so "MOD/" prefab instances loaded nothing.
TEST(EditorDocument, FoldersFollowTheFileAndItsMod)
{
    ResourceManager& resources = ResourceManager::get();
    resources.setLevelFolder("levels/running");
    resources.setModFolder("mods/running");
    {
        Editor editor;
        EXPECT_STREQ(resources.getModFolder().c_str(), "mods/running");
        EXPECT_STREQ(resources.getLevelFolder().c_str(), "levels/running");
    }

    ScratchFolder scratch;
    const std::string mod = scratch / "mymod";
    ASSERT_EQ(mkdir(mod.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((mod + "/prefab").c_str(), 0755), 0);
    ScratchFolder::writeFile(mod + "/prefab/crate.xml", "<prefab><group><body name=\"inside\"/></group></prefab>");
    ScratchFolder::writeFile(mod + "/main.xml", "<scene><instance file=\"MOD/prefab/crate.xml\"/></scene>");
    DocHost host;
    host.modFolder = mod.c_str();
    Editor editor(nullptr, &host);
    ASSERT_TRUE(editor.openLevel((mod + "/main.xml").c_str()));
    Entity* instance = editor.root()->children[0];
    EXPECT_FALSE(instance->error);
    ASSERT_EQ(instance->children.count(), 1);
    EXPECT_STREQ(resources.getModFolder().c_str(), mod.c_str());
    EXPECT_STREQ(editor.currentModId().c_str(), "testmod");
    EXPECT_STREQ(resources.getLevelFolder().c_str(), (mod + "/main").c_str());

    editor.newScene();
    EXPECT_TRUE(resources.getModFolder().isEmpty());
    EXPECT_TRUE(resources.getLevelFolder().isEmpty());
    EXPECT_TRUE(editor.currentModId().isEmpty());
}

// A level saved under another name takes the files of its level folder along (every file, as
// scripts name theirs in their own text), so that its "LEVEL/" paths find them in the new
// folder. A file of the player's own already there is kept, and named; a link that leads out of
// the old folder is not followed; a new folder inside the old one is not copied into itself.
TEST(EditorDocument, SavingUnderAnotherNameTakesTheLevelFolderAlong)
{
    ScratchFolder scratch;
    for (const char* folder : {"a", "a/main", "a/main/sub", "b", "b/level"})
        ASSERT_EQ(mkdir((scratch / folder).c_str(), 0755), 0) << folder;
    ScratchFolder::writeFile(scratch / "a/main.xml", "<scene><script file=\"LEVEL/s.lua\"/></scene>");
    ScratchFolder::writeFile(scratch / "a/main/s.lua", "-- the level's script\n");
    ScratchFolder::writeFile(scratch / "a/main/sub/crate.xml", "<prefab/>");
    ScratchFolder::writeFile(scratch / "secret.txt", "not the level's");
    ASSERT_EQ(symlink((scratch / "secret.txt").c_str(), (scratch / "a/main/link.txt").c_str()), 0);
    ScratchFolder::writeFile(scratch / "b/level/s.lua", "-- the player's own script\n");

    LogCapture log;
    Editor editor;
    ASSERT_TRUE(editor.openLevel((scratch / "a/main.xml").c_str()));
    EXPECT_TRUE(editor.saveLevel((scratch / "b/level.xml").c_str(), true));
    EXPECT_EQ(ScratchFolder::readFile(scratch / "b/level/sub/crate.xml"), "<prefab/>");
    EXPECT_EQ(ScratchFolder::readFile(scratch / "b/level/s.lua"), "-- the player's own script\n") << "never replaced";
    EXPECT_TRUE(log.contains((scratch / "b/level/s.lua") + " is kept as it is"));
    EXPECT_FALSE(fileExists((scratch / "b/level/link.txt").c_str())) << "a link out of the folder is not followed";
    EXPECT_TRUE(log.contains("leads out of the level's folder"));
    EXPECT_EQ(editor.lastSavedPath(), TString((scratch / "b/level.xml").c_str()));

    // Saved again in the same place, nothing is copied; saved into a folder inside its own level
    // folder, that folder is not copied into itself.
    log.take();
    EXPECT_TRUE(editor.saveLevel((scratch / "b/level.xml").c_str(), true));
    EXPECT_FALSE(log.contains("copied"));
    ASSERT_TRUE(editor.openLevel((scratch / "a/main.xml").c_str()));
    EXPECT_TRUE(editor.saveLevel((scratch / "a/main/inner.xml").c_str(), true));
    ASSERT_TRUE(editor.openLevel((scratch / "a/main.xml").c_str()));
    EXPECT_TRUE(editor.saveLevel((scratch / "a/main/inner.xml").c_str(), true));
    EXPECT_EQ(ScratchFolder::readFile(scratch / "a/main/inner/s.lua"), "-- the level's script\n");
    EXPECT_FALSE(isFolder((scratch / "a/main/inner/inner").c_str()));
    EXPECT_EQ(log.errorCount(), 0u);
}

// A level saved from one mod into another takes along what its "MOD/" paths name, and what the
// prefabs and scripts it copies name in turn, so that they are found in the mod that now holds
// it. A file of the new mod already there is kept; a path that leaves the old mod is not
// followed; saved outside any mod, each such path is named, since it will not be found.
TEST(EditorDocument, SavingIntoAnotherModTakesWhatItsModPathsNameAlong)
{
    ScratchFolder scratch;
    for (const char* folder : {"a", "a/prefab", "a/script", "a/vox", "b", "b/script", "loose"})
        ASSERT_EQ(mkdir((scratch / folder).c_str(), 0755), 0) << folder;
    ScratchFolder::writeFile(scratch / "a/main.xml",
                             "<scene><instance file=\"MOD/prefab/crate.xml\"/><script file=\"MOD/script/s.lua\"/>"
                             "<script file=\"MOD/../loose/out.lua\"/><script file=\"MOD/script/mine.lua\"/></scene>");
    ScratchFolder::writeFile(scratch / "a/prefab/crate.xml",
                             "<prefab><group><body name=\"inside\"><vox file=\"MOD/vox/crate.vox\"/></body></group></prefab>");
    ScratchFolder::writeFile(scratch / "a/vox/crate.vox", "not really a model");
    ScratchFolder::writeFile(scratch / "a/script/s.lua", "#include \"MOD/script/lib.lua\"\nlocal m = 'MOD/vox/crate.vox'\n");
    ScratchFolder::writeFile(scratch / "a/script/lib.lua", "-- the library\n");
    ScratchFolder::writeFile(scratch / "a/script/mine.lua", "-- mod a's\n");
    ScratchFolder::writeFile(scratch / "b/script/mine.lua", "-- the player's own\n");
    ScratchFolder::writeFile(scratch / "loose/out.lua", "-- outside both\n");

    DocHost host;
    host.modFolder = (scratch / "a").c_str();
    host.otherModFolder = (scratch / "b").c_str();
    LogCapture log;
    Editor editor(nullptr, &host);
    ASSERT_TRUE(editor.openLevel((scratch / "a/main.xml").c_str()));
    log.take(); // the stand-in model does not load
    EXPECT_TRUE(editor.saveLevel((scratch / "b/level.xml").c_str(), true));
    EXPECT_STREQ(editor.currentModId().c_str(), "othermod");
    EXPECT_EQ(ScratchFolder::readFile(scratch / "b/prefab/crate.xml"), ScratchFolder::readFile(scratch / "a/prefab/crate.xml"));
    EXPECT_EQ(ScratchFolder::readFile(scratch / "b/vox/crate.vox"), "not really a model") << "named by the prefab";
    EXPECT_EQ(ScratchFolder::readFile(scratch / "b/script/lib.lua"), "-- the library\n") << "named by the script";
    EXPECT_EQ(ScratchFolder::readFile(scratch / "b/script/mine.lua"), "-- the player's own\n") << "never replaced";
    EXPECT_TRUE(log.contains((scratch / "b/script/mine.lua") + " is kept as it is"));
    EXPECT_TRUE(log.contains("MOD/../loose/out.lua leads out of the folder of mod"));
    std::string lines;
    for (const std::string& line : log.lines())
        lines += line + "\n";
    EXPECT_EQ(log.errorCount(), 0u) << lines;

    // Saved outside any mod: the paths are named, nothing is copied.
    log.take();
    ASSERT_TRUE(editor.openLevel((scratch / "a/main.xml").c_str()));
    EXPECT_TRUE(editor.saveLevel((scratch / "loose/level.xml").c_str(), true));
    EXPECT_TRUE(log.contains("MOD/prefab/crate.xml names a file of"));
    EXPECT_TRUE(log.contains("it will not be found"));
    EXPECT_FALSE(fileExists((scratch / "loose/prefab/crate.xml").c_str()));
}

// ---- Deep files --------------------------------------------------------------------------------------

// Past the editor's nesting bound only the deep part goes, with the line named; past the XML
// reader's bound the file is refused, again naming the line, and the document is an empty scene.
TEST(EditorDocument, DeepNestingKeepsWhatItCanAndNamesTheLine)
{
    struct Case {
        int groups;
        int keptDepth; // entities on the deepest path, the scene included
        const char* message;
    };
    const Case cases[] = {
        {100, 101, nullptr},
        {200, Editor::kMaxTreeDepth, "deeper than 128 entities at line 129"},
        {300, 1, "Line: 257"},
    };
    for (const Case& c : cases) {
        std::string text = "<scene>\n";
        for (int i = 0; i < c.groups; i++)
            text += "<group>\n";
        for (int i = 0; i < c.groups; i++)
            text += "</group>\n";
        text += "</scene>\n";
        Editor editor;
        LogCapture log(LOG_ERROR);
        Entity* root = loadText(editor, text);
        int depth = 1;
        for (Entity* e = root; !e->children.isEmpty(); e = e->children[0])
            depth++;
        EXPECT_EQ(depth, c.keptDepth) << c.groups;
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message)) << c.groups;
        }
        editor.deleteEntity(root);
    }
}

// ---- The entity model between threads -----------------------------------------------------------------

// A pass on a loading thread while the main thread opens levels, reloads templates and lets
// editors go (which frees every schema): the race checker sees every shared list guarded.
TEST(EditorDocument, PassAndEditorShareTheEntityModelSafely)
{
    ScratchFolder scratch;
    const std::string level = scratch / "level.xml";
    ScratchFolder::writeFile(level, "<scene><group name=\"g\"><body><vox/></body></group><light/></scene>");
    class PassThread : public TThread {
    public:
        PassThread() : TThread("SceneLoadingThread") {}
        int parsed = 0;
        void run() override
        {
            Editor editor;
            for (int i = 0; i < 40; i++) {
                const std::string text = "<scene><group><body><vox/><voxbox/></body></group><water/></scene>";
                TMemoryStream in, out;
                in.write(text.data(), text.size());
                parsed += editor.processLevel(in, int64_t(text.size()), TString(), out, false) ? 1 : 0;
            }
        }
    } pass;
    pass.start();
    for (int i = 0; i < 40; i++) {
        Editor editor;
        editor.openLevel(level.c_str());
        editor.loadTemplates(true);
    }
    pass.join();
    EXPECT_EQ(pass.parsed, 40);
    ResourceManager::get().setLevelFolder(TString());
}

// ---- Voxel script parameters ---------------------------------------------------------------------------

TEST(EditorDocument, VoxelScriptParameterValues)
{
    VoxScript script;
    script.params.push(ScriptParam{"size", "8", "", 0});
    script.params.push(ScriptParam{"color", "red", "", 0});
    script.paramValues.set("size", "32");
    script.paramValues.set("stale", "1"); // left by another script file
    struct Case {
        const char* name;
        const char* value;
    };
    for (const Case& c : {Case{"size", "32"}, Case{"color", "red"}, Case{"stale", ""}, Case{"none", ""}})
        EXPECT_STREQ(script.getParamValue(c.name).c_str(), c.value) << c.name;
}

// ---- Undo history ---------------------------------------------------------------------------------------

namespace {
class Counter : public TUndoable {
public:
    int value = 0;
    bool saveState(TOutputStream& out, TMemoryStream*) override { return out.write(&value, sizeof value); }
    bool restoreState(TInputStream& in, int32_t) override { return in.read(&value, sizeof value); }
};
} // namespace

TEST(UndoHistory, BoundedListSerialsAndDroppedRedo)
{
    Counter c;
    TUndoHistory h(&c, 2);
    for (int v : {1, 2, 3, 4}) { // A, B, C, D
        c.value = v;
        h.push();
    }
    EXPECT_EQ(h.count(), 3);
    EXPECT_EQ(h.currentSerial(), 4);
    EXPECT_TRUE(h.undo());
    EXPECT_TRUE(h.undo());
    EXPECT_EQ(c.value, 2);
    EXPECT_FALSE(h.undo());
    EXPECT_TRUE(h.redo());
    EXPECT_EQ(c.value, 3);
    c.value = 9;
    h.push();
    EXPECT_FALSE(h.canRedo());
    EXPECT_EQ(h.currentSerial(), 5) << "serials of dropped redo states are not reused";
    h.clear();
    h.push();
    EXPECT_EQ(h.currentSerial(), 1);
}

// Every edit operation pushes one snapshot; undo gives back the document as it was (the saved
// XML, ids and flags included), redo the edited one, and the selection comes back by id.
TEST(EditorDocument, UndoAndRedoOfEveryEditOperation)
{
    struct Op {
        const char* name;
        std::function<void(Editor&)> select;
        std::function<bool(Editor&)> run;
    };
    auto pick = [](std::initializer_list<const char*> names) {
        return [list = std::vector<const char*>(names)](Editor& e) { selectNames(e, list); };
    };
    const Op ops[] = {
        {"property", pick({"A"}), [](Editor& e) { e.current()->props.setValue("tags", "heavy"); e.pushUndo(); return true; }},
        {"cut", pick({"A", "B"}), [](Editor& e) { return e.cutSelection(); }},
        {"paste", pick({"A"}), [](Editor& e) { e.copySelection(); selectNames(e, {"G1"}); return e.pasteClipboard(false); }},
        {"paste in place", pick({"A"}), [](Editor& e) { e.copySelection(); selectNames(e, {"L"}); return e.pasteClipboard(true); }},
        {"delete", pick({"B", "G1"}), [](Editor& e) { return e.deleteSelection(); }},
        {"duplicate", pick({"A"}), [](Editor& e) { return e.duplicateSelection(); }},
        {"delete keeping children", pick({"G1"}), [](Editor& e) { return e.deleteKeepChildren(); }},
        {"move out of parent", pick({"A", "B"}), [](Editor& e) { return e.moveOutOfParent(); }},
        {"flatten", pick({"P"}), [](Editor& e) { return e.flattenContent(); }},
        {"put in body", pick({"A", "B"}), [](Editor& e) { return e.putSelectionIn("body"); }},
        {"center pivot", pick({"P"}), [](Editor& e) { e.centerPivot(e.current()); e.pushUndo(); return true; }},
        {"arrange from last run", pick({"P"}), [](Editor& e) {
             e.storePlayTransform(byName(e.root(), "B")->persistentId, TTransform(TVec3{5, 6, 7}, TQuat()));
             return e.arrangeFromLastRun(); }},
        {"convert to group", pick({"I"}), [](Editor& e) { return e.convertToGroup("prefab/missing.xml"); }},
    };
    for (const Op& op : ops) {
        DocFixture f(kLevel);
        Editor& e = *f.editor;
        op.select(e);
        const std::string before = documentXml(e);
        const TArray<Entity*> selected = e.selection();
        TArray<int32_t> ids;
        for (Entity* s : selected)
            ids.push(s->persistentId);
        ASSERT_TRUE(op.run(e)) << op.name;
        const std::string after = documentXml(e);
        EXPECT_NE(after, before) << op.name;
        EXPECT_TRUE(e.isModified()) << op.name;
        ASSERT_TRUE(e.undoHistory().canUndo()) << op.name;
        // Select again what still exists of the selection before; undo selects it by id.
        TArray<Entity*> again;
        for (int32_t id : ids)
            if (Entity* s = findEntityById(id, e.root()))
                again.push(s);
        const bool reselected = !ids.isEmpty() && again.count() == ids.count();
        if (reselected)
            e.setSelection(again);
        while (e.undoHistory().canUndo())
            e.undoHistory().undo();
        EXPECT_EQ(withoutOpenRows(documentXml(e)), withoutOpenRows(before)) << op.name;
        EXPECT_FALSE(e.isModified()) << op.name;
        if (reselected) {
            ASSERT_EQ(e.selection().count(), ids.count()) << op.name;
            for (int32_t i = 0; i < ids.count(); i++)
                EXPECT_EQ(e.selection()[i]->persistentId, ids[i]) << op.name;
        }
        while (e.undoHistory().canRedo())
            e.undoHistory().redo();
        EXPECT_EQ(withoutOpenRows(documentXml(e)), withoutOpenRows(after)) << op.name;
    }
}

// Undo keeps snapshots that share what did not change. Over the game's own levels, sixty edits
// of every kind (properties, flags, layers, deletes, copies, moves into and out of groups,
// reordering, script parameters, polygon points) each push one; undoing them one by one gives
// back every document on the way byte for byte, in the saved XML and in the effective values
// the export writes, with every cached transform following its properties; redoing them gives
// the edited documents back the same way.
TEST(EditorDocument, UndoAndRedoWalkBackAndForthByteForByte)
{
    const auto exportXml = [](Editor& e) {
        TXmlWriter xml;
        e.writeEntityTree(xml, e.root(), true, true);
        TMemoryStream out;
        xml.save(out);
        return streamText(out);
    };
    const auto transformsFollowProperties = [](Editor& e) {
        TArray<Entity*> all;
        e.root()->collectAll(all);
        for (Entity* x : all) {
            const TTransform t = x->transformFromProperties();
            if ((t.pos - x->localTransform.pos).length() > 1e-4f)
                return false;
        }
        return true;
    };
    // The levels' voxel scripts make palettes.
    PaletteManager palettes(nullptr);
    setPaletteManager(&palettes);
    for (const char* name : {"demo.xml", "winter.xml", "terrain.xml"}) {
        SCOPED_TRACE(name);
        const std::string level = ScratchFolder::readFile(sourceFolder() + "/data/level/" + name);
        ASSERT_FALSE(level.empty());
        DocFixture f(level);
        Editor& e = *f.editor;
        std::mt19937 random(61);
        const auto pickEntity = [&](bool rootToo) -> Entity* {
            TArray<Entity*> all;
            e.root()->collectAll(all);
            TArray<Entity*> candidates;
            for (Entity* x : all)
                if (x->findAncestorOfType(InstanceType) == nullptr)
                    candidates.push(x);
            if (rootToo)
                candidates.push(e.root());
            return candidates.isEmpty() ? nullptr : candidates[int32_t(random() % uint32_t(candidates.count()))];
        };
        std::vector<std::string> saved{documentXml(e)}, exported{exportXml(e)};
        for (int step = 0; step < 60; step++) {
            Entity* x = pickEntity(false);
            if (!x)
                break;
            e.select(x, false);
            bool pushed = true;
            switch (random() % 12) {
            case 0: x->props.setValue("tags", TString::format("step%d", step)); e.pushUndo(); break;
            case 1: x->setLocalPosition(x->localTransform.pos + TVec3{0.1f, 0.0f, float(step) * 0.01f}); e.pushUndo(); break;
            case 2: x->hidden = !x->hidden; e.pushUndo(); break;
            case 3: pushed = e.deleteSelection(); break;
            case 4: pushed = e.duplicateSelection(); break;
            case 5: pushed = x->parent != e.root() && e.moveOutOfParent(); break;
            case 6: pushed = e.putSelectionIn("group"); break;
            case 7: {
                Entity* p = x->parent;
                if (!p || p->children.count() < 2) { pushed = false; break; }
                const int32_t i = p->children.indexOf(x), j = (i + 1) % p->children.count();
                std::swap(p->children[i], p->children[j]);
                e.pushUndo();
                break;
            }
            case 8: e.layers().set(TString::format("layer%d", step % 3), step % 2 == 0); e.pushUndo(); break;
            case 9: {
                TArray<Entity*> groups;
                e.collectEntitiesOfType(GroupType, groups);
                if (groups.isEmpty()) { pushed = false; break; }
                // A value the group's shapes do not set themselves: they inherit it.
                groups[0]->props.setValue("prop0", TString::format("density=%d", step));
                e.updateEntities(groups[0]);
                e.pushUndo();
                break;
            }
            case 10: {
                TArray<Entity*> scripts;
                e.collectEntitiesOfType(VoxScriptType, scripts);
                e.collectEntitiesOfType(ScriptType, scripts);
                if (scripts.isEmpty()) { pushed = false; break; }
                Entity* s = scripts[int32_t(random() % uint32_t(scripts.count()))];
                auto& values = s->typeId == ScriptType ? static_cast<Script*>(s)->paramValues
                                                       : static_cast<VoxScript*>(s)->paramValues;
                values.set("extra", TString::format("%d", step));
                e.pushUndo();
                break;
            }
            default: {
                TArray<Entity*> all;
                e.root()->collectAll(all);
                Entity* shaped = nullptr;
                for (Entity* y : all)
                    if (y->getPolygon() && !y->getPolygon()->isEmpty())
                        shaped = y;
                if (!shaped) { pushed = false; break; }
                (*shaped->getPolygon())[0].x += 0.5f;
                e.pushUndo();
                break;
            }
            }
            if (!pushed)
                continue;
            saved.push_back(documentXml(e));
            exported.push_back(exportXml(e));
        }
        ASSERT_GT(saved.size(), 30u) << "most steps made an edit";
        for (size_t i = saved.size() - 1; i > 0; i--) {
            ASSERT_TRUE(e.undoHistory().undo());
            ASSERT_TRUE(withoutOpenRows(documentXml(e)) == withoutOpenRows(saved[i - 1])) << "undo to step " << i - 1;
            ASSERT_TRUE(exportXml(e) == exported[i - 1]) << "effective values at step " << i - 1;
            ASSERT_TRUE(transformsFollowProperties(e)) << "step " << i - 1;
        }
        EXPECT_FALSE(e.isModified());
        for (size_t i = 1; i < saved.size(); i++) {
            ASSERT_TRUE(e.undoHistory().redo());
            ASSERT_TRUE(withoutOpenRows(documentXml(e)) == withoutOpenRows(saved[i])) << "redo to step " << i;
            ASSERT_TRUE(exportXml(e) == exported[i]) << "effective values at step " << i;
        }
    }
    setPaletteManager(nullptr);
}

// ---- Edit operations -------------------------------------------------------------------------------------

TEST(EditorDocument, EditOperationsKeepOrderAndWorldPlacement)
{
    {
        DocFixture f(kLevel);
        Editor& e = *f.editor;
        selectNames(e, {"A", "B"});
        ASSERT_TRUE(e.moveOutOfParent());
        EXPECT_EQ(childNames(e.root()), "P B A I L ");
        // A was at P's (1 0 0), turned 90 degrees about y, then (0 0 2): world (3 0 0).
        Entity* a = byName(e.root(), "A");
        EXPECT_NEAR(PropertyRef(&a->props, "pos").getVec3().x, 3.0f, 1e-4f);
        EXPECT_NEAR(PropertyRef(&a->props, "pos").getVec3().z, 0.0f, 1e-4f);
    }
    {
        DocFixture f(kLevel);
        Editor& e = *f.editor;
        Entity* b1 = byName(e.root(), "B1");
        const TVec3 world = b1->getWorldTransform().pos;
        selectNames(e, {"P"});
        ASSERT_TRUE(e.flattenContent());
        EXPECT_EQ(byName(e.root(), "G1"), nullptr);
        EXPECT_EQ(childNames(byName(e.root(), "P")), "A A1 B B1 ") << "every descendant comes up, in order";
        e.updateEntities(e.root());
        const TVec3 now = byName(e.root(), "B1")->getWorldTransform().pos;
        EXPECT_NEAR(now.x, world.x, 1e-4f);
        EXPECT_NEAR(now.y, world.y, 1e-4f);
        EXPECT_NEAR(now.z, world.z, 1e-4f);
    }
    {
        DocFixture f(kLevel);
        Editor& e = *f.editor;
        selectNames(e, {"A"});
        ASSERT_TRUE(e.duplicateSelection());
        EXPECT_EQ(childNames(byName(e.root(), "P")), "A A B G1 ") << "one copy goes right after it";
        selectNames(e, {"B", "G1"});
        ASSERT_TRUE(e.duplicateSelection());
        EXPECT_EQ(childNames(byName(e.root(), "P")), "A A B G1 B G1 ") << "copies of siblings go to the end";
        EXPECT_NE(byName(e.root(), "P")->children[4]->persistentId, byName(e.root(), "B")->persistentId);

        selectNames(e, {"A1"});
        e.select(byName(e.root(), "A1"), false);
        ASSERT_TRUE(e.putSelectionIn("body"));
        Entity* body = e.current();
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->typeId, BodyType);
        EXPECT_STREQ(body->props.getValue("dynamic").c_str(), "true");
        EXPECT_EQ(body->children.count(), 1);
    }
    {
        DocFixture f(kLevel);
        Editor& e = *f.editor;
        selectNames(e, {"G1", "B1"}); // a selected entity inside another selected one
        EXPECT_TRUE(e.deleteSelection());
        EXPECT_EQ(byName(e.root(), "B1"), nullptr);
        selectNames(e, {"root"});
        EXPECT_FALSE(e.copySelection()) << "the root has no parent";
        EXPECT_FALSE(e.deleteSelection());
        EXPECT_FALSE(e.moveOutOfParent());
    }
}

// Copy in one level, open another (or start again), paste: the entities arrive with new ids, and
// each paste gives another set.
TEST(EditorDocument, CopyAndPasteAcrossTwoLevels)
{
    DocFixture f(kLevel);
    selectNames(*f.editor, {"A", "L"});
    const int32_t idA = byName(f.editor->root(), "A")->persistentId;
    ASSERT_TRUE(f.editor->copySelection());

    f.open("<scene><group name=\"target\" pos=\"0 5 0\"/></scene>", "other.xml");
    selectNames(*f.editor, {"target"});
    ASSERT_TRUE(f.editor->pasteClipboard(false));
    Entity* target = byName(f.editor->root(), "target");
    EXPECT_EQ(childNames(target), "A L ");
    EXPECT_EQ(target->children[0]->children.count(), 1);
    EXPECT_NE(target->children[0]->persistentId, idA);
    EXPECT_EQ(f.editor->selection().count(), 2);

    selectNames(*f.editor, {"target"});
    ASSERT_TRUE(f.editor->pasteClipboard(false));
    EXPECT_EQ(target->children.count(), 4);
    EXPECT_NE(target->children[0]->persistentId, target->children[2]->persistentId);

    // A later run pastes the same file. The new editor comes before the old one goes: the
    // schemas its tree uses must outlive the old editor.
    f.editor = std::make_unique<Editor>(nullptr, &f.host);
    f.editor->select(f.editor->root(), false);
    ASSERT_TRUE(f.editor->pasteClipboard(false));
    EXPECT_EQ(childNames(f.editor->root()), "A L ");

    // An unreadable clipboard pastes nothing and leaves the document alone.
    ScratchFolder::writeFile(f.editor->clipboardPath().c_str(), "<group><body>");
    const std::string before = documentXml(*f.editor);
    f.editor->select(f.editor->root(), false);
    LogCapture log(LOG_ERROR);
    EXPECT_FALSE(f.editor->pasteClipboard(false));
    EXPECT_EQ(documentXml(*f.editor), before);
    EXPECT_TRUE(log.contains("XML error"));
}

// ---- Shortcuts -----------------------------------------------------------------------------------------

TEST(EditorDocument, ShortcutsRunTheirCommands)
{
    DocFixture f(kLevel);
    Editor& e = *f.editor;
    auto press = [&](bool ctrl, bool shift, int key) { pressShortcut(e, ctrl, shift, key); };
    const std::string original = documentXml(e);
    press(false, false, 'h'); // nothing selected: Hide is disabled
    EXPECT_EQ(documentXml(e), original);

    selectNames(e, {"B"});
    press(false, false, 'h');
    EXPECT_TRUE(byName(e.root(), "B")->hidden);
    press(true, false, 'z');
    EXPECT_FALSE(byName(e.root(), "B")->hidden) << "Ctrl+Z undoes";
    press(true, true, 'z');
    EXPECT_TRUE(byName(e.root(), "B")->hidden) << "Ctrl+Shift+Z redoes";
    press(false, false, 'z');
    EXPECT_FLOAT_EQ(e.cameraYaw(), 0.0f);
    press(false, true, 'z');
    EXPECT_FLOAT_EQ(e.cameraYaw(), 3.1415927f) << "Shift turns Z into -Z";
    EXPECT_TRUE(byName(e.root(), "B")->hidden) << "Z alone does not undo";

    selectNames(e, {"A"});
    press(true, false, 'd');
    EXPECT_EQ(childNames(byName(e.root(), "P")), "A A B G1 ");
    press(false, false, TInput::kKeyDelete);
    EXPECT_EQ(childNames(byName(e.root(), "P")), "A B G1 ");
}

// A chord held over several frames as the window delivers it: the system repeats the held key
// (a press event on a key already down) until it goes up, and the keys go up in any order. The
// chord runs its own command once and nothing else, whichever key the user lets go first, and
// whether the frames are quick (one event each) or slow (several events in one).
TEST(EditorDocument, AChordRunsOnlyItsOwnCommandWhateverOrderItsKeysGoUp)
{
    enum Command { kRedo, kUndo, kShow };
    struct Case {
        bool shift;
        int key;
        Command command;
        const char* name;
    };
    // Each chord with Ctrl has commands on the same key without Ctrl: Z and Shift+Z align the
    // camera, H and Shift+H hide.
    static const Case kCases[] = {{true, 'z', kRedo, "Ctrl+Shift+Z"}, {false, 'z', kUndo, "Ctrl+Z"}, {false, 'h', kShow, "Ctrl+H"}};
    std::mt19937 random(109);
    for (const Case& c : kCases) {
        for (int trial = 0; trial < 16; trial++) {
            DocFixture f(kLevel);
            Editor& e = *f.editor;
            selectNames(e, {"B"});
            pressShortcut(e, false, false, 'h');
            selectNames(e, {"G1"});
            pressShortcut(e, false, false, 'h');
            if (c.command == kRedo) {  // two steps to redo: the chord takes one
                e.undoHistory().undo();
                e.undoHistory().undo();
            }
            selectNames(e, {"B"});  // hidden for Show, visible for Hide
            if (c.command == kRedo) {
                ASSERT_FALSE(byName(e.root(), "B")->hidden);
            }
            e.setCameraView(TVec3(1.0f, 2.0f, 3.0f), 0.7f, 0.3f, 12.0f);
            const float yaw = e.cameraYaw(), pitch = e.cameraPitch();
            const std::string before = documentXml(e);

            // Ctrl, Shift and the key go down; then whatever is held repeats a few times (a press
            // event of a key already down) before each release, the key going up first or last.
            std::vector<int> modifiers = {TInput::kKeyCtrl};
            if (c.shift)
                modifiers.push_back(TInput::kKeyShift);
            std::vector<std::pair<bool, int>> events;  // (down, key)
            for (int m : modifiers)
                events.push_back({true, m});
            events.push_back({true, c.key});
            std::shuffle(modifiers.begin(), modifiers.end(), random);
            const bool keyFirst = trial % 2 == 0;
            std::vector<int> releases = modifiers;
            releases.insert(keyFirst ? releases.begin() : releases.end(), c.key);
            std::vector<int> down = releases;
            for (int k : releases) {
                for (int r = int(random() % 3); r > 0; r--)
                    for (int d : down)
                        events.push_back({true, d});
                events.push_back({false, k});
                down.erase(std::find(down.begin(), down.end(), k));
            }
            // Frames of one event or of several (a slow frame).
            TInput run;
            for (size_t i = 0; i < events.size(); i++) {
                if (events[i].first)
                    run.onKeyDown(events[i].second);
                else
                    run.onKeyUp(events[i].second);
                if (i + 1 == events.size() || random() % 2 == 0) {
                    e.input() = run;
                    e.mainMenu();
                    run.clearFrameEdges();
                }
            }
            const std::string label = std::string(c.name) + (keyFirst ? ", key up first" : ", key up last") +
                                      ", trial " + std::to_string(trial);
            EXPECT_FLOAT_EQ(e.cameraYaw(), yaw) << label;
            EXPECT_FLOAT_EQ(e.cameraPitch(), pitch) << label;
            ASSERT_NE(documentXml(e), before) << label << ": the chord ran its command";
            // Once: one step the other way gives the document back.
            if (c.command == kUndo)
                e.undoHistory().redo();
            else
                e.undoHistory().undo();
            EXPECT_EQ(documentXml(e), before) << label << ": the chord ran its command once";
        }
    }
}

// ---- Test play -----------------------------------------------------------------------------------------

// Play writes the unsaved document to the test-play file and asks the game for the level; the
// user's file stays as it was and the document stays modified.
TEST(EditorDocument, PlayWritesTheTestPlayFileAndStartsTheLevel)
{
    DocFixture f(kLevel);
    Editor& e = *f.editor;
    e.layers().set("night", true);
    selectNames(e, {"A"});
    e.current()->props.setValue("tags", "heavy");
    e.pushUndo();
    e.input() = TInput();
    e.input().onKeyDown(TInput::kKeyCtrl);
    e.playFromEditor();
    ASSERT_EQ(f.host.starts, 1);
    EXPECT_TRUE(f.host.testPlaying);
    EXPECT_STREQ(f.host.lastRequest.levelFile.c_str(), (f.scratch / "level.xml").c_str());
    EXPECT_STREQ(f.host.lastRequest.layers.c_str(), "night");
    EXPECT_TRUE(f.host.lastRequest.hasSpawn && f.host.lastRequest.hasSpawnRotation) << "Ctrl spawns at the camera";
    EXPECT_NE(ScratchFolder::readFile(f.scratch / "temp.xml").find("tags=\"heavy\""), std::string::npos);
    EXPECT_EQ(ScratchFolder::readFile(f.scratch / "level.xml").find("tags=\"heavy\""), std::string::npos);
    EXPECT_TRUE(e.isModified());
}

// ---- Voxel objects -------------------------------------------------------------------------------------

namespace {
class VoxModels {
public:
    VoxModels() : palettes(std::make_unique<PaletteManager>(nullptr))
    {
        setPaletteManager(palettes.get());
        createVoxCache();
    }
    ~VoxModels()
    {
        destroyVoxCache();
        setPaletteManager(nullptr);
    }
    std::unique_ptr<PaletteManager> palettes;
};
} // namespace

// The editor's objects hold the voxels the level loader's call gives; equal requests share one
// object and another scale makes another.
TEST(EditorDocument, VoxObjectsHoldTheLoadersVoxelsAndAreShared)
{
    const std::string folder = testDataFolder("vox");
    ASSERT_FALSE(folder.empty());
    LevelFolder level(folder);
    const TString file = "LEVEL/obj_arcade2.vox";
    VoxModels models;
    Editor editor;
    VoxObj* obj = editor.getVoxObject(file, "", 1.0f, nullptr);
    ASSERT_FALSE(obj->shapes.isEmpty());
    TArray<VoxelObject*> grids;
    TArray<TTransform> placements;
    ASSERT_TRUE(loadVoxObjects(resolveResourcePath(file, "vox"), "", grids, placements, nullptr, 1.0f));
    ASSERT_EQ(grids.count(), obj->shapes.count());
    for (int32_t i = 0; i < grids.count(); i++) {
        const VoxelObject* a = obj->shapes[i];
        const VoxelObject* b = grids[i];
        ASSERT_EQ(a->getVoxelTotal(), b->getVoxelTotal());
        EXPECT_EQ(a->sizeX, b->sizeX);
        EXPECT_EQ(memcmp(a->voxels, b->voxels, size_t(a->getVoxelTotal())), 0);
        EXPECT_EQ(obj->placements[i].pos, placements[i].pos);
        destroyVoxelObject(grids[i]);
    }
    EXPECT_EQ(editor.getVoxObject(file, "", 1.0f, nullptr), obj);
    VoxObj* bigger = editor.getVoxObject(file, "", 2.0f, nullptr);
    EXPECT_NE(bigger, obj);
    Material plain;
    EXPECT_NE(editor.getVoxObject(file, "", 1.0f, &plain), obj) << "material settings are part of the key";
    EXPECT_TRUE(editor.getVoxObject("missing.vox", "", 1.0f, nullptr)->shapes.isEmpty());
    EXPECT_EQ(editor.voxObjectCount(), 4);
    editor.clearVoxObjectCache(false);
    EXPECT_EQ(editor.voxObjectCount(), 0);
}

// ---- Entity behaviour ----------------------------------------------------------------------------------

TEST(EditorDocument, TriggerShapesAndBounds)
{
    DocFixture f("<scene><trigger name=\"t\" type=\"box\" size=\"5\"/>"
                 "<light name=\"area\" type=\"area\" size=\"2 1\"/><light name=\"cap\" type=\"capsule\" size=\"2 0.5\"/>"
                 "<group name=\"empty\"/><voxbox name=\"box\" size=\"0 4 0\"/></scene>");
    EXPECT_STREQ(byName(f.editor->root(), "box")->props.getValue("size").c_str(), "1 4 1");
    Entity* t = byName(f.editor->root(), "t");
    EXPECT_STREQ(t->props.getValue("size").c_str(), "10 10 10");
    t->props.setValue("type", "sphere");
    t->update();
    EXPECT_STREQ(t->props.getValue("size").c_str(), "10");
    t->props.setValue("type", "polygon");
    t->update();
    EXPECT_EQ(t->getPolygon()->count(), 4);

    struct Case {
        const char* name;
        TVec3 min, max;
    };
    const Case cases[] = {
        {"area", {-1, -0.5f, 0}, {1, 0.5f, 0}},
        {"cap", {-0.5f, -0.5f, -1.5f}, {0.5f, 0.5f, 1.5f}},
        {"empty", {-0.2f, -0.2f, -0.2f}, {0.2f, 0.2f, 0.2f}},
    };
    for (const Case& c : cases) {
        TAabb b = byName(f.editor->root(), c.name)->getBounds();
        EXPECT_EQ(b.min, c.min) << c.name;
        EXPECT_EQ(b.max, c.max) << c.name;
    }
}

// A model of three named objects split into three vox entities, each in the place its object
// had in the whole model; undo brings the single entity back.
TEST(EditorDocument, SplittingAVoxIntoItsNamedObjects)
{
    VoxBytes b;
    for (int m = 0; m < 3; m++)
        b.size(2, 2, 2).xyzi({{0, 0, 0, uint8_t(1 + m)}});
    b.transform(0, 1, "", "", "");
    b.group(1, {2, 4, 6});
    b.transform(2, 3, "left", "", "-10 0 0").shape(3, 0);
    b.transform(4, 5, "middle", "", "0 0 0").shape(5, 1);
    b.transform(6, 7, "right", "", "10 0 4").shape(7, 2);
    const std::string path = writeScratchFile("three.vox", b.file());
    const std::string folder = path.substr(0, path.rfind('/'));

    VoxModels models;
    DocFixture f("<scene><body name=\"b\"><vox name=\"v\" file=\"LEVEL/three.vox\" pos=\"1 0 0\"/></body></scene>");
    LevelFolder level(folder);
    Editor& e = *f.editor;
    VoxObj* whole = e.getVoxObject("LEVEL/three.vox", "", 1.0f, nullptr);
    ASSERT_EQ(whole->shapes.count(), 3);
    e.select(byName(e.root(), "v"), false);
    const std::string before = documentXml(e);
    e.input() = TInput();
    ASSERT_TRUE(e.splitVoxIntoObjects(e.current()));
    Entity* body = byName(e.root(), "b");
    ASSERT_EQ(body->children.count(), 3);
    for (Entity* part : body->children) {
        const TString object = part->props.getValue("object");
        int32_t i = 0;
        while (i < 3 && whole->names[i] != object)
            i++;
        ASSERT_LT(i, 3) << object.c_str();
        VoxObj* alone = e.getVoxObject("LEVEL/three.vox", object, 1.0f, nullptr);
        ASSERT_EQ(alone->shapes.count(), 1);
        const TVec3 world = PropertyRef(&part->props, "pos").getVec3() + alone->placements[0].pos;
        const TVec3 expected = TVec3{1, 0, 0} + whole->placements[i].pos;
        EXPECT_NEAR(world.x, expected.x, 1e-4f) << object.c_str();
        EXPECT_NEAR(world.y, expected.y, 1e-4f) << object.c_str();
        EXPECT_NEAR(world.z, expected.z, 1e-4f) << object.c_str();
        EXPECT_NE(part->persistentId, 0);
    }
    e.undoHistory().undo();
    EXPECT_EQ(documentXml(e), before);
}

// The View menu's hide and show family through its shortcuts.
TEST(EditorDocument, HideShowAndCollapse)
{
    DocFixture f("<scene><group name=\"night\" layer=\"night\"><body name=\"n\"/></group>"
                 "<group name=\"notday\" layer=\"-day\"><body name=\"d\"/></group>"
                 "<group name=\"deep\"><group name=\"mid\"><body name=\"leaf\"/></group></group></scene>");
    Editor& e = *f.editor;
    auto press = [&](bool ctrl, bool shift, int key) { pressShortcut(e, ctrl, shift, key); };
    selectNames(e, {"deep"});
    press(false, false, 'h');
    EXPECT_TRUE(byName(e.root(), "leaf")->hidden);
    EXPECT_TRUE(e.selection().isEmpty());
    selectNames(e, {"leaf"});
    press(true, false, 'h'); // Show: the ancestors come back too
    EXPECT_FALSE(byName(e.root(), "leaf")->hidden);
    EXPECT_FALSE(byName(e.root(), "mid")->hidden);
    EXPECT_FALSE(byName(e.root(), "deep")->hidden);

    e.layers().set("night", true);
    e.layers().set("day", false);
    press(true, false, 'l'); // Show only visible layers
    EXPECT_FALSE(byName(e.root(), "n")->hidden);
    EXPECT_TRUE(byName(e.root(), "d")->hidden) << "a group of only excluding words is never shown";
    EXPECT_TRUE(byName(e.root(), "leaf")->hidden);

    selectNames(e, {"mid", "n"});
    press(false, true, 'c'); // Collapse all
    EXPECT_EQ(e.current(), e.root());
    EXPECT_EQ(e.selection().count(), 2) << "the selection list stays";
    EXPECT_TRUE(e.root()->open);
    EXPECT_FALSE(byName(e.root(), "deep")->open);
}

// Undo and redo of an edit leave the explorer's rows as the user has them, also rows he opened
// after the step he undoes; a step that only opened or closed rows (Collapse) is undone as any.
TEST(EditorDocument, UndoOfAnEditKeepsTheOpenRowsAndUndoOfACollapseReopensThem)
{
    DocFixture f("<scene><group name=\"deep\"><group name=\"mid\"><body name=\"leaf\"/></group></group>"
                 "<body name=\"other\"/></scene>");
    Editor& e = *f.editor;
    auto rename = [&](const char* name, const char* to) {
        byName(e.root(), name)->props.setValue("name", to);
        e.pushUndo();
    };
    rename("other", "other2");
    byName(e.root(), "deep")->open = true; // the user opens rows: no step of their own
    byName(e.root(), "mid")->open = true;
    rename("leaf", "leaf2");
    byName(e.root(), "other2")->open = true;
    ASSERT_TRUE(e.undoHistory().undo());
    ASSERT_TRUE(e.undoHistory().undo());
    EXPECT_NE(byName(e.root(), "leaf"), nullptr);
    EXPECT_NE(byName(e.root(), "other"), nullptr);
    for (const char* name : {"deep", "mid", "other"})
        EXPECT_TRUE(byName(e.root(), name)->open) << name << " was closed by the undo";
    ASSERT_TRUE(e.undoHistory().redo());
    EXPECT_TRUE(byName(e.root(), "mid")->open) << "closed by the redo";

    // A step records the rows as they are; undoing a Collapse after it opens them again.
    rename("other2", "other3");
    selectNames(e, {"leaf"});
    pressShortcut(e, false, true, 'c'); // Collapse all
    ASSERT_FALSE(byName(e.root(), "mid")->open);
    ASSERT_TRUE(e.undoHistory().undo());
    EXPECT_TRUE(byName(e.root(), "deep")->open) << "the collapse is undone";
    EXPECT_TRUE(byName(e.root(), "mid")->open) << "the collapse is undone";
}

// Undo rebuilds the tree; a voxel script whose file and parameters did not change takes back
// the voxels it had instead of generating them again, a changed one generates anew.
TEST(EditorDocument, UndoKeepsUnchangedVoxelScriptResults)
{
    DocFixture f("<scene><voxscript name=\"same\" file=\"gen.lua\"><parameters size=\"4\"/></voxscript>"
                 "<voxscript name=\"changed\" file=\"gen.lua\"><parameters size=\"4\"/></voxscript></scene>");
    Editor& e = *f.editor;
    auto voxelsOf = [&](const char* name) { return static_cast<VoxScript*>(byName(e.root(), name))->voxels; };
    VoxObj* same = voxelsOf("same");
    ASSERT_NE(same, nullptr);
    static_cast<VoxScript*>(byName(e.root(), "changed"))->paramValues.set("size", "9");
    e.pushUndo();
    VoxObj* changed = voxelsOf("changed");
    e.undoHistory().undo();
    EXPECT_EQ(voxelsOf("same"), same);
    EXPECT_NE(voxelsOf("changed"), changed);
}

// A voxel script entity runs its script when the level opens, as the level loader does: the grid
// it draws voxel by voxel, the parameters it asks for, and a clear failure when it cannot run.
TEST(EditorDocument, VoxelScriptsRunAndShowWhatTheyDraw)
{
    VoxModels models;
    DocFixture f("<scene/>");
    const std::string folder = f.scratch / "level";
    mkdir(folder.c_str(), 0755);
    // A 10x10x10 box with a 4x4 hole through it along z, sized by a parameter.
    ScratchFolder::writeFile(folder + "/holed.lua", "local n = GetInt('size', 4)\n"
                                                    "local solid = GetBool('solid', false)\n"
                                                    "function init()\n"
                                                    "  Vox(10, 0, 0)\n"
                                                    "  Box(0, 0, 0, n, n, n)\n"
                                                    "  if not solid then Material(0) Box(3, 3, 0, 7, 7, n) end\n"
                                                    "end\n");
    ScratchFolder::writeFile(folder + "/broken.lua", "local n = GetInt('count', 2)\nerror('no way')\n");
    LogCapture log(LOG_WARNING);
    f.open("<scene><voxscript name=\"holed\" file=\"LEVEL/holed.lua\"><parameters size=\"10\"/></voxscript>"
           "<voxscript name=\"broken\" file=\"LEVEL/broken.lua\"/>"
           "<voxscript name=\"missing\" file=\"LEVEL/missing.lua\"/></scene>",
           "level.xml");

    auto* holed = static_cast<VoxScript*>(byName(f.editor->root(), "holed"));
    ASSERT_NE(holed->voxels, nullptr);
    EXPECT_FALSE(holed->error);
    EXPECT_FALSE(holed->heightMap) << "no image read: nothing for the map editor";
    ASSERT_EQ(holed->params.count(), 2);
    EXPECT_EQ(holed->params[0].name, "size");
    EXPECT_EQ(holed->params[0].defaultValue, "4");
    EXPECT_EQ(holed->params[1].kind, 4u);
    ASSERT_EQ(holed->voxels->shapes.count(), 1);
    const VoxelObject& g = *holed->voxels->shapes[0];
    ASSERT_TRUE(g.sizeX == 10 && g.sizeY == 10 && g.sizeZ == 10);
    for (int z = 0; z < 10; z++)
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 10; x++) {
                const bool hole = x >= 3 && x < 7 && y >= 3 && y < 7;
                ASSERT_EQ(g.voxels[x + 10 * (y + 10 * z)] == 0, hole) << x << " " << y << " " << z;
            }
    EXPECT_NEAR(holed->voxels->placements[0].pos.x, 1.0f, 1e-5f);
    EXPECT_NEAR(holed->getBounds().max.x, 2.0f, 1e-4f) << "the bounds hold the drawn grid";

    // Another parameter value runs the script again on the next update.
    holed->paramValues.set("solid", "true");
    f.editor->updateEntities(holed);
    ASSERT_NE(holed->voxels, nullptr);
    EXPECT_NE(holed->voxels->shapes[0]->voxels[5 + 10 * (5 + 10 * 5)], 0) << "the hole is filled";

    for (const char* name : {"broken", "missing"}) {
        auto* failed = static_cast<VoxScript*>(byName(f.editor->root(), name));
        SCOPED_TRACE(name);
        EXPECT_TRUE(failed->error);
        ASSERT_NE(failed->voxels, nullptr);
        EXPECT_TRUE(failed->voxels->shapes.isEmpty());
    }
    // What the failing script asked for before its error is still listed.
    auto* broken = static_cast<VoxScript*>(byName(f.editor->root(), "broken"));
    ASSERT_EQ(broken->params.count(), 1);
    EXPECT_EQ(broken->params[0].name, "count");
    EXPECT_GT(log.count("no way"), 0u);
}
