// The editor's input as a user meets it, through the real game: typing in a text field is
// typing and nothing else, a drag from the content explorer survives the keys pressed during
// it, the right button with F5 starts the test play at the pointed voxel, the Windows menu
// opens the log, and the camera does what the help page promises.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "editor/content/content_explorer.h"
#include "editor/view/editor_view.h"
#include "game/player.h"
#include "platform/mods/mod_manager.h"
#include "script/scriptcore.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tregistry.h"
#include "tlib/base/tresource.h"
#include "play_editor_support.h"

namespace {

std::string fileBytes(const TString& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class PlayEditorInputTest : public EditorPlayTest {
protected:
    using DocEntity = EditorEntities::Entity;

    // The user keeps the graphics README advises for a software driver (quality Low, a render
    // scale of 25 %) in his options file: the editor's own view is drawn at the window's size
    // whatever they say, and a level played from the editor or the Mods page draws in a fraction
    // of the time.
    void writePlayersFiles() override
    {
        Registry file;
        file.setInt("options.gfx.renderscale", 25);
        file.setInt("options.gfx.quality", 1);
        file.saveXml("options", gameUserFile(false, "options.xml"));
    }

    // Clicks the first of the named entities that the view shows unhidden at its centre; the
    // entity the click selected (null when none of them could be clicked).
    DocEntity* clickVisibleEntity(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            DocEntity* e = findNamed(editor().root(), name);
            if (!e)
                continue;
            const TVec3 centre = e->getBounds().transformed(e->getWorldTransform()).center();
            const TVec2 p = screenOf(centre);
            if (p.x < 160.0f || p.x > 790.0f || p.y < 40.0f || p.y > kHeight - 10.0f)
                continue; // under the panels or off the view
            DocEntity* hit = nullptr;
            float t = 0.0f;
            const TVec3 eye = editor().cameraTransform().pos;
            const TVec3 dir = editor().view().viewCamera().screenToDirection(p.x, p.y, kWidth, kHeight);
            if (!editor().view().raycastVoxels(eye, dir, hit, t) || hit != e)
                continue;
            clickPoint(p.x, p.y);
            return editor().current();
        }
        return nullptr;
    }
    // The properties panel's row of a declared property, where its text field is (the field's
    // left part: the label column is on the right).
    ImVec2 propertyField(int32_t row)
    {
        ImGuiWindow* w = uiWindow("Properties");
        if (!w)
            return ImVec2(-1.0f, -1.0f);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float frameHeight = ImGui::GetFrameHeight();
        return ImVec2(w->DC.CursorStartPos.x + 70.0f,
                      w->DC.CursorStartPos.y + float(row) * (frameHeight + style.ItemSpacing.y) + frameHeight * 0.5f);
    }
    // The ray of the view through a pixel, and what it hits.
    bool voxelUnder(const TVec2& p, TVec3& point)
    {
        DocEntity* hit = nullptr;
        float t = 0.0f;
        const TVec3 eye = editor().cameraTransform().pos;
        const TVec3 dir = editor().view().viewCamera().screenToDirection(p.x, p.y, kWidth, kHeight);
        if (!editor().view().raycastVoxels(eye, dir, hit, t))
            return false;
        point = eye + dir * t;
        return true;
    }

    // Ctrl+S on the shipped level open in the editor, after an edit (one of `pickable` hidden):
    // the edit goes the "Save as" way into a new mod of the player's own named `modName`, which
    // is then played from the Mods page as the player finds it.
    void saveIntoOwnModAndPlay(std::initializer_list<const char*> pickable, const char* modName)
    {
        EXPECT_FALSE(log.contains("Refused resource path")) << "a level of no mod has no \"MOD\" folder to ask for";
        const TString shipped = editor().filePath();
        ASSERT_TRUE(isInstalledDataPath(shipped)) << shipped.c_str();
        const std::string original = fileBytes(shipped);
        ASSERT_FALSE(original.empty());
        DocEntity* target = clickVisibleEntity(pickable);
        ASSERT_NE(target, nullptr);
        chord('h');
        ASSERT_TRUE(editor().isModified()) << "hiding the selection is an edit";

        chord('s', {TInput::kKeyCtrl});
        frames(2);
        const std::string after = fileBytes(shipped);
        if (after != original) {
            // The checkout's level goes back as it was, whatever this test finds.
            std::ofstream restore(shipped.c_str(), std::ios::binary | std::ios::trunc);
            restore << original;
        }
        ASSERT_EQ(after, original) << "the level that came with the game is not written";
        EXPECT_TRUE(log.contains("came with the game and is not overwritten"));
        EXPECT_EQ(log.errorCount(), 0u);
        ImGuiWindow* dialog = uiWindow("Create mod");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->Active) << "saving a level of no mod asks for a mod of the player's own first";
        EXPECT_TRUE(panels().dialogNote.contains("came with the game")) << "the dialog says why";
        dumpScreen("shipped_save");

        // A content mod named in the dialog receives the level; the dialog says where it goes.
        const TString mods = ResourceManager::get().getDocumentsPath("mods");
        // The name field found on the line of its label, the button by the pointer moved up from
        // the dialog's bottom in steps of half a line (a button is a line high and more).
        const float half = 0.5f * ImGui::GetFontSize();
        const float x = dialog->Pos.x + dialog->Size.x * 0.3f;
        ASSERT_TRUE(hoverLabelledItem(dialog, uiItemId(dialog->ID, "Name"), "Name", x, ImVec2(x, dialog->Pos.y),
                                      ImVec2(x, dialog->Pos.y + dialog->Size.y), half));
        clickPoint(float(input.getMouseX()), float(input.getMouseY()));
        type(modName);
        dumpScreen("shipped_save_named");
        EXPECT_NE(uiText(uiWindow("Create mod")).find((mods + "/" + modName + "/").c_str()), std::string::npos)
            << "the dialog names the mod's folder:\n" << uiText(uiWindow("Create mod"));
        const float okX = dialog->Pos.x + 40.0f;
        ASSERT_TRUE(hoverItem(uiItemId(dialog->ID, "OK"), ImVec2(okX, dialog->Pos.y + dialog->Size.y),
                              ImVec2(okX, dialog->Pos.y), half));
        clickPoint(float(input.getMouseX()), float(input.getMouseY()));
        frames(2);
        const TString saved = mods + "/" + modName + "/main.xml";
        EXPECT_TRUE(fileExists(saved));
        EXPECT_EQ(editor().filePath(), saved);
        EXPECT_FALSE(editor().isModified());
        EXPECT_EQ(fileBytes(shipped), original);
        dumpScreen("shipped_saved");
        EXPECT_NE(uiText(uiWindow("##MainMenuBar")).find(std::string("Saved mods/") + modName + "/main.xml"),
                  std::string::npos)
            << "the menu bar confirms the save:\n" << uiText(uiWindow("##MainMenuBar"));
        // The files the level's "LEVEL/" paths name went along, unchanged.
        TArray<TString> files;
        const TString levelFolder = getPathFolder(shipped) + "/" + getPathBaseName(shipped);
        listFilesRecursive(levelFolder, files);
        ASSERT_FALSE(files.isEmpty());
        for (const TString& file : files)
            EXPECT_TRUE(fileBytes(mods + "/" + modName + "/main/" + file) == fileBytes(levelFolder + "/" + file))
                << file.c_str() << " is in the mod's level folder as it came";

        // Played as the player finds it: back to the menu, the Mods page (its rows sorted by name)
        // and the Play button of his mod's row.
        const ModInfo* mine = game->getModManager()->findMod(TString("local-") + modName);
        ASSERT_NE(mine, nullptr) << "the mod is listed";
        int row = 0;
        for (const auto& entry : game->getModManager()->getMods()) {
            const ModInfo& other = *entry.second;
            const int byName = strcmp(other.name.c_str(), mine->name.c_str());
            row += byName < 0 || (byName == 0 && strcmp(other.id.c_str(), mine->id.c_str()) < 0);
        }
        ASSERT_TRUE(chooseMenuItem("File", "Quit"));
        ASSERT_TRUE(runUntil(GAME_STATE_MENU, 60));
        settleFade();
        log.take();
        ScriptCore* menu = game->getMenuScreen();
        const auto global = [menu](const char* name) { return menu->mLua.getGlobalFloat(name); };
        clickLayout(960.0f + global("PAGE_BUTTON_OFFSET") + global("PAGE_BUTTON_STEP"), global("BUTTONS_Y") + 2.0f * global("BUTTON_STEP"));
        frame();
        ASSERT_EQ(std::string(menu->mLua.getGlobalString("menuPage").c_str()), "mods");
        ASSERT_LT(row, int(global("MODS_SHOWN")));
        clickLayout(global("MODS_SWITCH_X"), global("MODS_ROWS_Y") + float(row) * global("MODS_ROW_STEP"));
        ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 60)) << "the mod's Play button starts its level";
        settleFade();
        for (int i = 0; i < 60; i++)
            frame();
        EXPECT_EQ(game->currentLevel().path, saved);
        dumpScreen("shipped_copy_played");
        for (const std::string& line : log.lines())
            EXPECT_TRUE(line.find("not found") == std::string::npos && line.find("Refused resource path") == std::string::npos &&
                        line.find("ould not") == std::string::npos)
                << line;
        EXPECT_EQ(log.errorCount(), 0u);
        deletePath(getPathFolder(saved), true);
    }
};

// The document without the scene explorer's open rows (view state, kept outside the undo steps).
std::string withoutOpenRows(std::string text)
{
    for (size_t at; (at = text.find(" open_=\"true\"")) != std::string::npos;)
        text.erase(at, 14);
    return text;
}

} // namespace

// With every edit undone the document is the one opened, whatever else the user did that the
// undo history keeps (a click that selects an entity in the view): File > Open asks nothing and
// opens its dialog. With an edit left it asks.
TEST_F(PlayEditorInputTest, UndoingEveryEditLeavesNothingUnsaved)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    ASSERT_NE(clickVisibleEntity({"crate", "front wall", "roof", "ground"}), nullptr);
    chord('a', {TInput::kKeyCtrl});       // Show all
    chord('c', {TInput::kKeyLeftShift});  // Collapse all
    ASSERT_TRUE(editor().isModified());
    chord('z', {TInput::kKeyCtrl});
    EXPECT_TRUE(editor().isModified()) << "one edit is left";
    chord('z', {TInput::kKeyCtrl});
    EXPECT_FALSE(editor().isModified()) << "every edit is undone";
    chord('o', {TInput::kKeyCtrl});
    frames(2);
    ImGuiWindow* confirm = uiWindow("Confirm");
    ImGuiWindow* open = uiWindow("Open level");
    EXPECT_FALSE(confirm && confirm->Active) << "nothing is unsaved to ask about";
    EXPECT_TRUE(open && open->Active);
}

// With the cursor in the "name" field, letters, Delete and F5 are text and editing keys: they
// never hide, collapse or delete the selection, nor start a test play. Enter applies the name as
// one undoable edit, and once the field lets the keyboard go Ctrl+Z takes it back.
TEST_F(PlayEditorInputTest, KeysTypedInANameFieldAreTextNotShortcuts)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    DocEntity* target = clickVisibleEntity({"crate", "front wall", "roof", "ground"});
    ASSERT_NE(target, nullptr) << "a click on an entity of the demo level selects it";
    ASSERT_NE(target, editor().root());
    const std::string name = target->props.getOwnValue("name").c_str();
    const std::string before = documentText();
    const int32_t serial = editor().currentSerial();

    clickAt(propertyField(0));
    ASSERT_EQ(panels().buffers.active, 0) << "the click puts the cursor into the name field";
    type("hc");
    chord(TInput::kKeyDelete);
    chord(TInput::kKeyF1 + 4);
    frames(2);
    EXPECT_EQ(game->getState(), GAME_STATE_EDIT) << "F5 in a text field starts no test play";
    EXPECT_FALSE(game->isTestPlaying());
    ASSERT_TRUE(treeContains(editor().root(), target)) << "Delete in a text field deletes no entity";
    EXPECT_FALSE(target->hidden) << "\"h\" in a text field hides nothing";
    EXPECT_EQ(editor().current(), target);
    EXPECT_TRUE(target->parent->open) << "\"c\" in a text field collapses nothing";
    EXPECT_STREQ(panels().buffers.property[0].c_str(), (name + "hc").c_str());
    dumpScreen("typed_name");
    EXPECT_EQ(editor().currentSerial(), serial) << "typing alone changes nothing in the document";

    chord(TInput::kKeyReturn);
    frames(2);
    EXPECT_EQ(target->props.getOwnValue("name"), TString((name + "hc").c_str()));
    EXPECT_EQ(editor().currentSerial(), serial + 1) << "the applied name is one undo step";
    chord('z', {TInput::kKeyCtrl});
    dumpScreen("undone_name");
    EXPECT_TRUE(withoutOpenRows(documentText()) == withoutOpenRows(before)) << "Ctrl+Z in the view takes the rename back";
}

// Ctrl+S on the demo level, which came with the game, leaves its file as it is: the edit goes the
// "Save as" way into a mod of the player's own, and the dialog and the log say why. The dialog
// names the folder the mod goes into, the menu bar confirms the save, and the copy plays as the
// demo does: started from the Mods page, every model and script its "LEVEL/" paths name is found.
TEST_F(PlayEditorInputTest, CtrlSOnAShippedLevelSavesIntoAModOfThePlayersOwn)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    saveIntoOwnModAndPlay({"crate", "front wall", "roof", "ground"}, "mydemo");
}

// The robot test level saved the same way plays from the player's mod as it does shipped: its
// robot and radio scripts, now a local mod's, call nothing that a local mod is refused.
TEST_F(PlayEditorInputTest, TheRobotLevelSavedIntoAModOfThePlayersOwnPlaysAsShipped)
{
    enterMenu();
    if (HasFatalFailure())
        return;
    // The way the menu's Editor button opens the demo.
    ASSERT_TRUE(game->openEditor(TString("robot_test.xml")));
    ASSERT_TRUE(runUntil(GAME_STATE_EDIT, 60));
    settleFade();
    frames(3);
    ASSERT_NE(editor().root(), nullptr);
    ASSERT_TRUE(editor().filePath().endsWith("robot_test.xml")) << editor().filePath().c_str();
    saveIntoOwnModAndPlay({"patrol wall", "radio wall", "ground"}, "myrobots");
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(log.contains("only for internal usage")) << log.text();
}

// At a low frame rate a chord is down and up again within one frame. Ctrl with each letter that
// is also a plain shortcut does the Ctrl command and never the plain one: Ctrl+F opens the search
// and does not focus, Ctrl+T the type filter and no tags, Ctrl+C copies and collapses nothing,
// Ctrl+V pastes and keeps the hidden entities hidden, Ctrl+Z undoes and leaves the camera,
// Ctrl+X cuts and does not turn the camera, Ctrl+H shows and hides nothing.
TEST_F(PlayEditorInputTest, CtrlChordsWithinOneFrameAreChords)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    DocEntity* target = clickVisibleEntity({"crate", "front wall", "roof", "ground"});
    ASSERT_NE(target, nullptr);
    const std::string name = target->props.getValue("name").c_str();
    auto quickChord = [this](int key) {
        input.onKeyDown(TInput::kKeyCtrl);
        input.onKeyDown(key);
        input.onKeyUp(key);
        input.onKeyUp(TInput::kKeyCtrl);
        frame();
        frame();
    };
    auto countNamed = [this](const std::string& n) {
        int count = 0;
        std::function<void(DocEntity*)> walk = [&](DocEntity* e) {
            count += e->props.getValue("name") == n.c_str();
            for (DocEntity* c : e->children)
                walk(c);
        };
        walk(editor().root());
        return count;
    };
    const TVec3 pivot = editor().cameraPivot();
    const float yaw = editor().cameraYaw(), pitch = editor().cameraPitch();
    auto cameraStayed = [&] {
        return (editor().cameraPivot() - pivot).length() < 1e-4f && std::fabs(editor().cameraYaw() - yaw) < 1e-5f &&
               std::fabs(editor().cameraPitch() - pitch) < 1e-5f;
    };

    quickChord('f');
    EXPECT_TRUE(editor().windows().search) << "Ctrl+F opens the search";
    EXPECT_TRUE(cameraStayed()) << "Ctrl+F is not F (focus)";
    quickChord('t');
    EXPECT_TRUE(editor().windows().typeFilter) << "Ctrl+T opens the type filter";
    EXPECT_FALSE(editor().showTags()) << "Ctrl+T is not T (tags)";
    const int32_t serial = editor().currentSerial();
    quickChord('c');
    EXPECT_EQ(editor().currentSerial(), serial) << "Ctrl+C copies and is not C (collapse, an undo step)";
    const int before = countNamed(name);
    quickChord('v');
    EXPECT_EQ(countNamed(name), before + 1) << "Ctrl+V pastes";
    EXPECT_FALSE(editor().showHidden()) << "Ctrl+V is not V";
    quickChord('z');
    EXPECT_EQ(countNamed(name), before) << "Ctrl+Z undoes the paste";
    EXPECT_TRUE(cameraStayed()) << "Ctrl+Z is not Z (align camera)";
    target = clickVisibleEntity({name.c_str()});
    ASSERT_NE(target, nullptr);
    quickChord('x');
    EXPECT_EQ(countNamed(name), before - 1) << "Ctrl+X cuts";
    EXPECT_TRUE(cameraStayed()) << "Ctrl+X is not X (align camera)";
    quickChord('z');
    target = clickVisibleEntity({name.c_str()});
    ASSERT_NE(target, nullptr);
    quickChord('h');
    EXPECT_FALSE(target->hidden) << "Ctrl+H is not H (hide)";
    EXPECT_TRUE(editor().selection().isEmpty()) << "Ctrl+H shows the selection and lets it go";
}

// At the default window size the content explorer is as wide as its rows of controls: nothing of
// them is cut off at its right edge, and it stands against the window's right edge.
TEST_F(PlayEditorInputTest, TheContentExplorerIsAsWideAsItsControls)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    dumpScreen("content_explorer");
    EXPECT_FALSE(log.contains("Refused resource path")) << "a level of no mod has no \"MOD\" folder to ask for";
    ImGuiWindow* explorer = uiWindow("Content explorer");
    ASSERT_NE(explorer, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_LE(explorer->ContentSize.x + 2.0f * style.WindowPadding.x, explorer->Size.x + 0.5f)
        << "the controls need " << explorer->ContentSize.x << " pixels of a window " << explorer->Size.x << " wide";
    EXPECT_NEAR(explorer->Pos.x + explorer->Size.x, float(kWidth), 1.0f);
}

// Clicks as short as a frame on the menu bar: each title opens its menu, and an item over the
// scene explorer does its work without the click reaching the tree behind it.
TEST_F(PlayEditorInputTest, QuickClicksOpenEachMenuAndStayInIt)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    auto quickClick = [this] {
        input.onButtonDown(1);
        input.onButtonUp(1);
        frame();
        frame();
    };
    ImGuiWindow* bar = uiWindow("##MainMenuBar");
    ASSERT_NE(bar, nullptr);
    static const char* const kMenus[] = {"File", "Edit", "View", "Tools", "Windows", "Help"};
    const ImGuiStyle& style = ImGui::GetStyle();
    float x = bar->Pos.x + std::max(std::max(bar->WindowPadding.x, style.ItemSpacing.x), style.DisplaySafeAreaPadding.x);
    const float y = bar->Pos.y + bar->Size.y * 0.5f;
    for (const char* menu : kMenus) {
        const float w = ImGui::CalcTextSize(menu).x + 2.0f * style.ItemSpacing.x;
        const ImGuiID id = uiItemId(ImHashStr("##menubar", 0, bar->ID), menu);
        ASSERT_TRUE(hoverItem(id, ImVec2(x + 2.0f, y), ImVec2(x + w - 2.0f, y))) << menu;
        quickClick();
        ImGuiWindow* popup = uiWindow("##Menu_00");
        EXPECT_TRUE(popup && popup->Active) << menu << " opens with a quick click";
        frame();
        dumpScreen((std::string("menu_") + menu).c_str());
        chord(TInput::kKeyEscape);
        frame();
        x += w;
    }

    // View > Show all lies over the scene explorer's rows.
    DocEntity* current = editor().current();
    const int32_t serial = editor().currentSerial();
    x = bar->Pos.x + std::max(std::max(bar->WindowPadding.x, style.ItemSpacing.x), style.DisplaySafeAreaPadding.x);
    for (const char* menu : {"File", "Edit"})
        x += ImGui::CalcTextSize(menu).x + 2.0f * style.ItemSpacing.x;
    ASSERT_TRUE(hoverItem(uiItemId(ImHashStr("##menubar", 0, bar->ID), "View"), ImVec2(x + 2.0f, y), ImVec2(x + 40.0f, y)));
    quickClick();
    ImGuiWindow* popup = uiWindow("##Menu_00");
    ASSERT_TRUE(popup && popup->Active);
    const float left = popup->Pos.x + 20.0f;
    ASSERT_TRUE(hoverItem(uiItemId(popup->ID, "Show all"), ImVec2(left, popup->DC.CursorStartPos.y),
                          ImVec2(left, popup->Pos.y + popup->Size.y), ImGui::GetFontSize() * 0.5f));
    ImGuiWindow* explorer = uiWindow("Scene explorer");
    ASSERT_NE(explorer, nullptr);
    EXPECT_TRUE(explorer->Rect().Contains(ImVec2(float(input.getMouseX()), float(input.getMouseY()))))
        << "the item lies over the tree: " << input.getMouseX() << "," << input.getMouseY() << " explorer "
        << explorer->Pos.x << "," << explorer->Pos.y << " " << explorer->Size.x << "x" << explorer->Size.y;
    quickClick();
    frames(2);
    EXPECT_EQ(editor().currentSerial(), serial + 1) << "the item did its work";
    EXPECT_EQ(editor().current(), current) << "the click did not reach the tree behind";
    EXPECT_FALSE(uiWindow("##Menu_00")->Active);
}

// A model dragged from the content explorer into the view follows the pointer; Ctrl+Z pressed
// during the drag touches neither the dragged model nor anything else of the document, and the
// release places the model where the pointer is.
TEST_F(PlayEditorInputTest, KeysDuringAContentDragLeaveTheDocumentWhole)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    // An edit first, so that there is something to undo: Shift+C collapses the tree.
    chord('c', {TInput::kKeyLeftShift});
    ASSERT_TRUE(editor().undoHistory().canUndo());
    const TString housePos = findNamed(editor().root(), "house")->props.getOwnValue("pos");

    // The explorer lists its roots on its own thread.
    EditorContentExplorer& explorer = editor().contentExplorer();
    int32_t voxRoot = -1;
    for (int i = 0; i < 100 && voxRoot < 0; i++) {
        frame();
        explorer.lock().lock();
        for (int32_t r = 0; r < explorer.roots().count(); r++)
            if (explorer.roots()[r].name == "vox")
                voxRoot = r;
        explorer.lock().unlock();
    }
    ASSERT_GE(voxRoot, 0) << "the content explorer lists the \"vox\" category";
    ImGuiWindow* tree = uiChildWindow("Content explorer", "ContentExplorerTree");
    ASSERT_NE(tree, nullptr);
    const float pitch = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    const float x = tree->Pos.x + 40.0f;
    const float top = tree->Pos.y + pitch * 0.5f;
    clickPoint(x, top + float(voxRoot) * pitch);
    // The first model of the category, below the folders.
    int32_t row = -1;
    TString path;
    explorer.lock().lock();
    const ContentNode& vox = explorer.roots()[voxRoot];
    for (int32_t i = 0; i < vox.children.count() && row < 0; i++)
        if (vox.children[i].name.endsWith(".vox") && vox.children[i].entityKinds().count() == 1) {
            row = voxRoot + 1 + i;
            path = vox.children[i].path;
        }
    explorer.lock().unlock();
    ASSERT_GE(row, 0) << "the \"vox\" category opens on a model";

    // Press on the model, drag it past the drag threshold, then into the view.
    moveMouse(x, top + float(row) * pitch);
    input.onButtonDown(1);
    frame();
    moveMouse(x - 20.0f, top + float(row) * pitch);
    ASSERT_NE(explorer.liveEntity, nullptr) << "the drag made the entity that follows the pointer";
    for (int i = 1; i <= 8; i++)
        moveMouse(x - 20.0f - float(i) * (x - 480.0f) / 8.0f, top + float(row) * pitch + float(i) * 20.0f);
    chord('z', {TInput::kKeyCtrl});
    moveMouse(490.0f, 320.0f);
    dumpScreen("dragged_model");
    moveMouse(500.0f, 330.0f);
    input.onButtonUp(1);
    frames(3);
    dumpScreen("placed_model");
    // The drop is one undo step: Ctrl+Z takes the model away again.
    chord('z', {TInput::kKeyCtrl});
    frames(2);
    dumpScreen("undone_drop");
    TArray<DocEntity*> afterUndo;
    editor().collectEntitiesOfType(EditorEntities::VoxType, afterUndo);
    for (DocEntity* v : afterUndo)
        EXPECT_NE(v->props.getOwnValue("file"), path) << "the undo took the placed model away";
    chord('z', {TInput::kKeyCtrl, TInput::kKeyLeftShift});
    frames(2);

    DocEntity* house = findNamed(editor().root(), "house");
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(house->props.getOwnValue("pos"), housePos) << "the house stays where it was";
    int32_t placed = 0;
    TArray<DocEntity*> voxes;
    editor().collectEntitiesOfType(EditorEntities::VoxType, voxes);
    for (DocEntity* v : voxes)
        placed += v->props.getOwnValue("file") == path ? 1 : 0;
    EXPECT_EQ(placed, 1) << "the release places the dragged model once";
    EXPECT_EQ(explorer.liveEntity, nullptr);
    EXPECT_EQ(explorer.dragNode, nullptr);
}

// F5 with the right button held starts the test play with the player at the voxel under the
// pointer; Ctrl+F5 at the editor camera.
TEST_F(PlayEditorInputTest, RightButtonAndF5SpawnAtThePointedVoxel)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    // A point of the ground in the middle of the view.
    TVec3 pointed;
    TVec2 pixel{480.0f, 380.0f};
    for (; pixel.y > 150.0f && !voxelUnder(pixel, pointed); pixel.y -= 20.0f) {
    }
    ASSERT_TRUE(voxelUnder(pixel, pointed)) << "some voxel lies under the middle of the view";
    moveMouse(pixel.x, pixel.y);
    input.onButtonDown(3);
    frame();
    chord(TInput::kKeyF1 + 4);
    input.onButtonUp(3);
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 120));
    frame();
    const TVec3 feet = game->getPlayer()->mTransform.pos;
    EXPECT_NEAR(feet.x, pointed.x, 0.3f);
    EXPECT_NEAR(feet.z, pointed.z, 0.3f);
    EXPECT_NEAR(feet.y, pointed.y, 0.6f);

    chord(TInput::kKeyF1 + 3);
    ASSERT_TRUE(runUntil(GAME_STATE_EDIT, 120));
    settleFade();
    frames(2);
    const TTransform eye = editor().cameraTransform();
    chord(TInput::kKeyF1 + 4, {TInput::kKeyCtrl});
    ASSERT_TRUE(runUntil(GAME_STATE_PLAY, 120));
    frame();
    const TVec3 there = game->getPlayer()->mTransform.pos;
    EXPECT_NEAR(there.x, eye.pos.x, 0.3f) << "Ctrl+F5 spawns at the editor camera";
    EXPECT_NEAR(there.z, eye.pos.z, 0.3f);
}

// Windows > Log opens the game's log window and closes it again; Tools > Enable Luau Analyze
// keeps the choice with the options (the log says once that no analysis runs in this build), and
// the item then offers to disable it.
TEST_F(PlayEditorInputTest, WindowsAndToolsMenusReachTheGame)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(chooseMenuItem("Windows", "Log")) << "the Windows menu holds \"Log\"";
    frame();
    ImGuiWindow* logWindow = uiWindow("Log");
    ASSERT_NE(logWindow, nullptr) << "the log window is drawn";
    EXPECT_TRUE(logWindow->Active);
    ASSERT_TRUE(chooseMenuItem("Windows", "Log"));
    frame();
    EXPECT_FALSE(uiWindow("Log")->Active) << "choosing it again closes it";

    Registry& registry = *game->getRegistry();
    EXPECT_FALSE(registry.getBool("options.editor.luau_analyze"));
    ASSERT_TRUE(chooseMenuItem("Tools", "Enable Luau Analyze"));
    EXPECT_TRUE(registry.getBool("options.editor.luau_analyze"));
    ASSERT_TRUE(chooseMenuItem("Tools", "Disable Luau Analyze"));
    EXPECT_FALSE(registry.getBool("options.editor.luau_analyze"));
    ASSERT_TRUE(chooseMenuItem("Tools", "Enable Luau Analyze"));
    EXPECT_EQ(log.count("no script analysis to run"), 1u) << "said once";
}

// The camera as the help page tells: the right button orbits around the pivot, Ctrl with the
// right button turns the view around the eye, the middle button moves the view and four times
// as fast with Shift, and a notch of the wheel brings the camera a fifth closer.
TEST_F(PlayEditorInputTest, CameraControlsOfTheHelpPage)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    Editor& e = editor();
    auto drag = [this](int button, int dx, int dy, std::initializer_list<int> modifiers) {
        moveMouse(480.0f, 270.0f);
        for (int m : modifiers)
            input.onKeyDown(m);
        input.onButtonDown(button);
        frame();
        moveMouse(480.0f + float(dx), 270.0f + float(dy));
        input.onButtonUp(button);
        frame();
        for (int m : modifiers)
            input.onKeyUp(m);
        frame();
    };

    // Orbit: the pivot stays, yaw and pitch turn by 0.004 rad a pixel.
    const TVec3 pivot = e.cameraPivot();
    const float yaw = e.cameraYaw(), pitch = e.cameraPitch();
    drag(3, 50, 20, {});
    EXPECT_NEAR(e.cameraYaw(), yaw - 0.2f, 1e-4f);
    EXPECT_NEAR(e.cameraPitch(), pitch - 0.08f, 1e-4f);
    EXPECT_NEAR((e.cameraPivot() - pivot).length(), 0.0f, 1e-4f);

    // Free rotate: the eye stays where it is.
    const TVec3 eye = e.cameraTransform().pos;
    drag(3, -60, 10, {TInput::kKeyCtrl});
    EXPECT_NEAR(e.cameraYaw(), yaw - 0.2f + 0.24f, 1e-4f);
    EXPECT_NEAR((e.cameraTransform().pos - eye).length(), 0.0f, 1e-3f);
    EXPECT_GT((e.cameraPivot() - pivot).length(), 0.01f);

    // Move: 0.001 of the distance a pixel, 0.004 with Shift.
    const float distance = e.cameraDistance();
    TVec3 before = e.cameraPivot();
    drag(2, 100, 0, {});
    const float slow = (e.cameraPivot() - before).length();
    EXPECT_NEAR(slow, 0.1f * distance, 1e-3f * distance);
    before = e.cameraPivot();
    drag(2, 100, 0, {TInput::kKeyLeftShift});
    EXPECT_NEAR((e.cameraPivot() - before).length(), 4.0f * slow, 1e-3f * distance);

    // Zoom.
    moveMouse(480.0f, 270.0f);
    input.onMouseWheel(1);
    frame();
    EXPECT_NEAR(e.cameraDistance(), distance * 0.8f, 1e-4f * distance);
}
