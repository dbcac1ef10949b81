// Test play from the editor through the real game: a mod's level opens in EDIT with its "MOD/"
// prefab content, an edit is made, F5 plays the edited document and F4 brings the editor back
// to the very document it left, history and unsaved state included.
#include <gtest/gtest.h>

#include <cstring>

#include <string>

#include "app/game.h"
#include "editor/editor.h"
#include "editor/panels/editor_panels.h"
#include "platform/mods/mod_info.h"
#include "platform/mods/mod_manager.h"
#include "game_test_support.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "world/entity/entity.h"
#include "tlib/base/tresource.h"
#include "world/scene/scene.h"

namespace {

std::string editorDocument(Editor& editor)
{
    TMemoryStream out;
    editor.saveState(out, nullptr);
    return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

void writeText(const TString& path, const char* text)
{
    TFileOutputStream out(path, false);
    out.write(text, strlen(text));
}

// One frame with the key going down, then one with it up; edges cleared as the window does.
void tapEditorKey(GameFixture& f, int code)
{
    f.input.onKeyDown(code);
    f.frame(0.05);
    f.input.clearFrameEdges();
    f.input.onKeyUp(code);
    f.frame(0.05);
    f.input.clearFrameEdges();
}

} // namespace

TEST(PlayFromEditorTest, F5PlaysTheEditedModLevelAndF4ReturnsToTheSameDocument)
{
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders();
    const TString mods = ResourceManager::get().getDocumentsPath("mods");
    const TString mod = mods + "/editmod";
    ASSERT_TRUE(createFolder(mod + "/prefab"));
    writeText(mod + "/info.txt", "name = Edit mod\nauthor = tests\n");
    writeText(mod + "/prefab/crate.xml", "<prefab version=\"1.5.4\"><group><body name=\"inside\"/></group></prefab>");
    writeText(mod + "/main.xml", "<scene version=\"1.5.4\"><spawnpoint pos=\"0 1 0\"/>"
                                 "<instance name=\"crate\" file=\"MOD/prefab/crate.xml\"/>"
                                 "<body name=\"plank\"><voxbox size=\"4 1 1\"/></body>"
                                 "<script name=\"logic\" file=\"MOD/logic.lua\"/></scene>");
    writeText(mod + "/logic.lua", "local count = GetIntParam(\"count\", 3)\nfunction tick() end\n");

    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
    f.game->requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
    f.game->setEditorLevelPath(mod + "/main.xml");
    f.game->requestState(GAME_STATE_EDIT, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_EDIT));

    Editor& editor = *f.game->getEditor();
    EditorEntities::Entity* crate = editor.root()->children[1];
    EXPECT_FALSE(crate->error);
    EXPECT_EQ(crate->children.count(), 1) << "the mod's prefab loads in the editor";
    EXPECT_EQ(ResourceManager::get().getModFolder(), mod);
    TArray<EditorEntities::ScriptParam>* params = editor.root()->children[3]->getScriptParams();
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(), 1) << "the script's parameters are listed by running its top level";
    EXPECT_EQ((*params)[0].name, "count");
    EXPECT_EQ((*params)[0].defaultValue, "3");

    EditorEntities::Entity* plank = editor.root()->children[2];
    editor.select(plank, false);
    plank->props.setValue("tags", "edited");
    editor.pushUndo();
    const std::string before = editorDocument(editor);
    ASSERT_TRUE(editor.isModified());

    tapEditorKey(f, TInput::kKeyF1 + 4);
    ASSERT_TRUE(f.runUntil(GAME_STATE_PLAY));
    EXPECT_TRUE(f.game->isTestPlaying());
    EXPECT_TRUE(f.log.contains("Loading: " + std::string(mod.c_str()) + "/main.xml"));
    bool edited = false;
    for (Entity* e : f.game->getScene()->kindList(EntityKind::Body))
        edited = edited || e->hasTag("edited");
    EXPECT_TRUE(edited) << "the played level is the edited document";

    tapEditorKey(f, TInput::kKeyF1 + 3);
    ASSERT_TRUE(f.runUntil(GAME_STATE_EDIT));
    EXPECT_FALSE(f.game->isTestPlaying());
    // The scene explorer keeps which rows are open in the document; the content is the same.
    auto withoutOpenRows = [](std::string text) {
        for (size_t at; (at = text.find(" open_=\"true\"")) != std::string::npos;)
            text.erase(at, strlen(" open_=\"true\""));
        return text;
    };
    EXPECT_EQ(withoutOpenRows(editorDocument(*f.game->getEditor())), withoutOpenRows(before));
    EXPECT_TRUE(f.game->getEditor()->isModified());
    EXPECT_TRUE(f.game->getEditor()->undoHistory().canUndo()) << "the edits before the play can still be undone";
    Editor& back = *f.game->getEditor();
    EXPECT_NE(back.findPlayTransform(back.root()->children[2]->persistentId), nullptr)
        << "where the plank rested in the play is known to \"Arrange from last run\"";

    // Out of the editor as the player leaves it: back to the menu, which lets the mod go.
    f.game->requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
    EXPECT_TRUE(ResourceManager::get().getModFolder().isEmpty());
    ResourceManager::get().setLevelFolder(TString());
}

// The editor's panels use the game's own services: a mod made in "Create mod" is known to the
// game's mod manager at once, a name that is a path is refused, and closing the window with
// nothing unsaved ends the run.
TEST(PlayFromEditorTest, CreateModGoesThroughTheGamesModsAndTheCloseButtonEndsTheRun)
{
    if (ResourceManager::get().getSettingsFolder().isEmpty())
        ResourceManager::get().initUserFolders();
    GameFixture f(TRendererContext::kApiOpenGL);
    ASSERT_TRUE(f.runUntil(GAME_STATE_SPLASH));
    f.game->requestState(GAME_STATE_MENU, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_MENU));
    f.game->setEditorLevelPath(TString());
    f.game->requestState(GAME_STATE_EDIT, false, false);
    ASSERT_TRUE(f.runUntil(GAME_STATE_EDIT));

    EditorPanels& panels = *f.game->getEditorPanels();
    ASSERT_NE(panels.services, nullptr);
    TString folder;
    ASSERT_TRUE(panels.services->createMod(folder, false, "Editor made mod", "tests", "made in a test", "map"));
    EXPECT_TRUE(fileExists(folder + "/info.txt"));
    const ModInfo* made = f.game->getModManager()->findModByPath(folder + "/main.xml");
    ASSERT_NE(made, nullptr) << "the game knows the new mod without a restart";
    EXPECT_EQ(made->name, "Editor made mod");
    TString refused;
    EXPECT_FALSE(panels.services->createMod(refused, false, "../outside", "", "", ""));
    EXPECT_FALSE(isFolder(ResourceManager::get().getDocumentsPath("outside")));
    deletePath(folder, true);

    panels.closeRequested = true;
    ASSERT_TRUE(f.runUntil(GAME_STATE_QUIT));
}
