// The editor document: deleting entities with the selection, the modified test, opening and
// saving through the test-play file, saves that never truncate, prefab saving and updates.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <sys/stat.h>

#include "editor/editor.h"
#include "editor/editor_host.h"
#include "editor/entities/entitytypes.h"
#include "editor_test_support.h"
#include "../support/log_capture.h"
#include "../support/scratch_folder.h"

using namespace EditorEntities;

namespace {

class FakeGame : public EditorHost {
public:
    bool editing = false;
    bool testPlaying = false;
    TString playFile;
    bool isEditing() const override { return editing; }
    bool isTestPlaying() const override { return testPlaying; }
    TString testPlayFile() const override { return playFile; }
};

bool openText(Editor& editor, const std::string& text)
{
    TMemoryStream in;
    in.write(text.data(), text.size());
    return editor.restoreState(in, int32_t(text.size()));
}

} // namespace

TEST(Editor, DeletingKeepsTheSelectionConsistent)
{
    Editor editor;
    ASSERT_TRUE(openText(editor, "<scene><group><body/><body/></group><body/></scene>"));
    Entity* group = editor.root()->children[0];
    Entity* a = group->children[0];
    Entity* b = group->children[1];
    Entity* c = editor.root()->children[1];

    TArray<Entity*> one;
    one.push(c);
    editor.setSelection(one);
    EXPECT_EQ(editor.current(), c);
    editor.deleteEntity(c);
    EXPECT_EQ(editor.current(), nullptr);
    EXPECT_TRUE(editor.selection().isEmpty());
    EXPECT_EQ(editor.root()->children.count(), 1);

    TArray<Entity*> both;
    both.push(a);
    both.push(b);
    editor.setSelection(both);
    editor.deleteEntity(group); // a parent of selected entities
    EXPECT_TRUE(editor.selection().isEmpty());
    EXPECT_TRUE(editor.root()->children.isEmpty());
    editor.deleteEntity(nullptr);
}

// Unsaved means the document is not the one saved or opened, whatever steps the undo history
// holds: a step that changed nothing (a click that selected, a drag that moved nothing) or an
// edit taken back by hand leaves nothing unsaved once every edit is undone.
TEST(Editor, ModifiedFollowsTheDocumentNotTheStepCount)
{
    struct Case {
        const char* what;
        std::vector<const char*> names;  // "name" of the root after each step; "" undoes one
        bool modified;
    } cases[] = {
        {"an edit", {"a"}, true},
        {"an edit undone", {"a", ""}, false},
        {"a step that changed nothing, then an edit undone", {nullptr, "a", ""}, false},
        {"an edit taken back by hand", {"a", nullptr}, false},
        {"two edits, one undone", {"a", "b", ""}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editor editor;
        editor.newScene();
        const TString original = editor.root()->props.getOwnValue("name");
        for (const char* name : c.names) {
            if (name && !*name) {
                ASSERT_TRUE(editor.undoHistory().undo());
                continue;
            }
            // nullptr: the name the scene was opened with.
            editor.root()->props.setValue("name", name ? TString(name) : original);
            editor.pushUndo();
        }
        EXPECT_EQ(editor.isModified(), c.modified);
    }
}

TEST(Editor, ModifiedTestAndCollect)
{
    Editor editor;
    EXPECT_FALSE(editor.isModified());
    ASSERT_NE(editor.root(), nullptr);
    EXPECT_EQ(editor.root()->typeId, SceneType);
    editor.root()->props.setValue("name", TString("edited"));
    editor.pushUndo();
    EXPECT_TRUE(editor.isModified());
    editor.newScene();
    EXPECT_FALSE(editor.isModified());

    ASSERT_TRUE(openText(editor, "<scene><body name=\"1\"><body name=\"2\"/></body><body name=\"3\"/></scene>"));
    TArray<Entity*> bodies;
    editor.collectEntitiesOfType(BodyType, bodies);
    ASSERT_EQ(bodies.count(), 3);
    // Later siblings first, each subtree right after its entity.
    EXPECT_STREQ(bodies[0]->props.getValue("name").c_str(), "3");
    EXPECT_STREQ(bodies[1]->props.getValue("name").c_str(), "1");
    EXPECT_STREQ(bodies[2]->props.getValue("name").c_str(), "2");
    EXPECT_EQ(findEntityById(bodies[2]->persistentId, editor.root()), bodies[2]);
    EXPECT_EQ(findEntityById(-5, editor.root()), nullptr);
}

// A failed save used to write straight into the level: here the old file stays whole, an ERROR
// is logged and the document stays modified.
TEST(Editor, FailedSaveLeavesTheOldFileAndTheDocumentModified)
{
    ScratchFolder scratch;
    const std::string path = scratch / "level.xml";
    const std::string old = "<scene><body name=\"old\"/></scene>";
    ScratchFolder::writeFile(path, old);
    Editor editor;
    ASSERT_TRUE(editor.openLevel(path.c_str()));
    editor.root()->children[0]->props.setValue("name", "new");
    editor.pushUndo();

    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0); // the temporary file cannot be made
    {
        LogCapture log(LOG_ERROR);
        EXPECT_FALSE(editor.saveLevel(path.c_str(), true));
        EXPECT_TRUE(log.contains("Could not save level: " + path));
    }
    EXPECT_EQ(ScratchFolder::readFile(path), old);
    EXPECT_TRUE(editor.isModified());

    rmdir((path + ".tmp").c_str());
    EXPECT_TRUE(editor.saveLevel(path.c_str(), true));
    EXPECT_NE(ScratchFolder::readFile(path).find("name=\"new\""), std::string::npos);
    EXPECT_FALSE(editor.isModified());
    struct stat st;
    EXPECT_NE(stat((path + ".tmp").c_str(), &st), 0);
    editor.setFilePath(TString());
}

// While test-playing, open and save use the test-play file; saving then leaves the modified
// state alone, and reopening keeps the document's history.
TEST(Editor, TestPlayFileStandsInForTheLevel)
{
    ScratchFolder scratch;
    FakeGame game;
    game.playFile = (scratch / "temp.xml").c_str();
    const std::string level = scratch / "level.xml";
    ScratchFolder::writeFile(level, "<scene><body name=\"level\"/></scene>");
    Editor editor(nullptr, &game);
    ASSERT_TRUE(editor.openLevel(level.c_str()));
    editor.root()->children[0]->props.setValue("name", TString("edited"));
    editor.pushUndo();

    game.testPlaying = true;
    ASSERT_TRUE(editor.saveLevel(level.c_str(), false));
    EXPECT_TRUE(editor.isModified());
    std::string temp = ScratchFolder::readFile(scratch / "temp.xml");
    EXPECT_NE(temp.find("id_="), std::string::npos);
    EXPECT_NE(ScratchFolder::readFile(level).find("\"level\""), std::string::npos);

    ScratchFolder::writeFile(scratch / "temp.xml", "<scene><body name=\"played\"/></scene>");
    ASSERT_TRUE(editor.openLevel(level.c_str()));
    EXPECT_STREQ(editor.root()->children[0]->props.getValue("name").c_str(), "played");
    EXPECT_TRUE(editor.isModified()) << "a test play keeps the history";
    EXPECT_STREQ(editor.filePath().c_str(), level.c_str());

    game.testPlaying = false;
    EXPECT_FALSE(editor.openLevel((scratch / "missing.xml").c_str()));
    EXPECT_TRUE(editor.root()->children.isEmpty());
    EXPECT_FALSE(editor.isModified());
    editor.setFilePath(TString());
}

// Entity updates build editor state only in EDIT.
TEST(Editor, UpdatesRunOnlyWhileEditing)
{
    FakeGame game;
    Editor editor(nullptr, &game);
    ASSERT_TRUE(openText(editor, "<scene><body pos=\"1 2 3\"><vox pos=\"0 1 0\"/></body></scene>"));
    EXPECT_EQ(editor.root()->children[0]->localTransform.pos, (TVec3{0, 0, 0}));
    game.editing = true;
    ASSERT_TRUE(openText(editor, "<scene><body pos=\"1 2 3\"><vox pos=\"0 1 0\"/></body><layers/></scene>"));
    Entity* body = editor.root()->children[0];
    EXPECT_EQ(body->localTransform.pos, (TVec3{1, 2, 3}));
    EXPECT_FLOAT_EQ(body->children[0]->getWorldTransform().pos.y, 3.0f);
}

TEST(Editor, SaveAsPrefabReplacesTheEntityByAnInstance)
{
    Editor editor; // before the level folder: a new editor's empty scene clears the folders
    ScratchFolder scratch;
    LevelFolder folder(scratch.path());
    ASSERT_TRUE(openText(editor, "<scene><group name=\"kiosk\" pos=\"3 0 4\" open_=\"true\"><body dynamic=\"true\"/></group>"
                                 "<instance file=\"LEVEL/kiosk.xml\" pos=\"9 0 0\"/></scene>"));
    Entity* group = editor.root()->children[0];
    ASSERT_TRUE(editor.saveAsPrefab(group, "LEVEL/kiosk.xml"));
    std::string saved = ScratchFolder::readFile(scratch / "kiosk.xml");
    EXPECT_NE(saved.find("<prefab version=\"1.5.4\">"), std::string::npos);
    EXPECT_EQ(saved.find("id_"), std::string::npos);
    EXPECT_EQ(saved.find("open_"), std::string::npos);

    ASSERT_EQ(editor.root()->children.count(), 2);
    Entity* instance = editor.root()->children[0];
    EXPECT_EQ(instance->typeId, InstanceType);
    EXPECT_STREQ(instance->props.getValue("file").c_str(), "LEVEL/kiosk.xml");
    EXPECT_STREQ(instance->props.getValue("pos").c_str(), "3.0 0.0 4.0");
    ASSERT_EQ(editor.selection().count(), 1);
    EXPECT_EQ(editor.selection()[0], instance);
    // Both instances of the file now show its content.
    for (Entity* e : editor.root()->children) {
        ASSERT_EQ(e->children.count(), 1);
        EXPECT_STREQ(e->children[0]->props.getValue("dynamic").c_str(), "true");
    }

    // Document paths stay inside their folder: a climbing path is refused and nothing changes.
    LogCapture log(LOG_ERROR);
    EXPECT_FALSE(editor.saveAsPrefab(instance, "LEVEL/../escaped.xml"));
    EXPECT_TRUE(log.contains("Could not save to prefab: LEVEL/../escaped.xml"));
    EXPECT_EQ(editor.root()->children[0], instance);
    struct stat st;
    EXPECT_NE(stat((scratch.path() + "/../escaped.xml").c_str(), &st), 0);
}
