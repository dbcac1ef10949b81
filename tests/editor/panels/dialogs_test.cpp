// The help pages, the layers window's model, applying one property to the selection, and every
// window, dialog and the menu bar drawn headless without errors.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "../../support/log_capture.h"
#include "../../support/scratch_folder.h"
#include "editor/entities/entitytypes.h"
#include "editor/mapeditor/map_editor.h"
#include "editor/view/editor_view.h"
#include "panels_test_support.h"

using namespace EditorEntities;

TEST(EditorHelp, PagesComeInOrderWithShapeTagsOnShapePages)
{
    HelpPages help;
    std::vector<std::string> keys;
    for (const HelpPage& p : help.pages())
        keys.push_back(p.key.c_str());
    const std::vector<std::string> expected = {
        "general", "controls", "nodes", "paths", "bodiesshapes", "layers", "", "scene", "body", "boundary",
        "compound", "environment", "group", "instance", "joint", "light", "location", "rope", "screen", "script",
        "spawnpoint", "trigger", "vehicle", "vox", "voxbox", "voxprism", "voxscript", "water", "wheel"};
    EXPECT_EQ(keys, expected);
    for (const char* key : {"compound", "vox", "voxbox", "voxprism", "voxscript"}) {
        const HelpPage* page = help.find(key);
        ASSERT_NE(page, nullptr) << key;
        EXPECT_TRUE(page->body.endsWith("nocull: Disable distance culling\ninvisible: Disable rendering\n")) << key;
    }
    EXPECT_EQ(help.find(""), nullptr);          // the separator is no page
    EXPECT_EQ(help.find("postprocessing"), nullptr); // a type without a page
    // Every type the explorer can make has its page, except these two.
    for (const char* element : kNewEntityTypes) {
        const bool pageless = strcmp(element, "postprocessing") == 0 || strcmp(element, "comment") == 0;
        EXPECT_EQ(help.find(element) != nullptr, !pageless) << element;
    }
}

TEST(LayersWindow, LayersFollowTheGroupsSortedAndNewOnesHidden)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene>
      <group name="g1" layer="night -day"><body name="b1"/></group>
      <group name="g2" layer="Zeta"/>
      <group name="outer"><group name="g3" layer="-day"><body name="b3"/></group></group>
    </scene>)"));
    editor.layers().set("stale", true);
    TArray<TString> names = synchronizeLayers(editor);
    ASSERT_EQ(names.count(), 3);
    EXPECT_STREQ(names[0].c_str(), "Zeta"); // upper case first
    EXPECT_STREQ(names[1].c_str(), "day");
    EXPECT_STREQ(names[2].c_str(), "night");
    EXPECT_EQ(editor.layers().findValue("stale"), nullptr);
    EXPECT_FALSE(*editor.layers().findValue("day"));

    // Only the groups that remove "day", with their contents and parents.
    showOnlyGroupsWithLayerWord(editor, "-day");
    Entity* g1 = findNamed(editor.root(), "g1");
    Entity* g2 = findNamed(editor.root(), "g2");
    Entity* g3 = findNamed(editor.root(), "g3");
    EXPECT_FALSE(g1->hidden);
    EXPECT_FALSE(g1->children[0]->hidden);
    EXPECT_TRUE(g2->hidden);
    EXPECT_FALSE(g3->hidden);
    EXPECT_FALSE(g3->parent->hidden);
    EXPECT_FALSE(editor.root()->hidden);

    hideGroupsWithLayerWord(editor, "night");
    EXPECT_TRUE(g1->hidden);
    EXPECT_TRUE(g1->children[0]->hidden);
    EXPECT_FALSE(g3->hidden); // "-day" and "night" are other words

    // The last group naming a layer goes: so does the layer.
    editor.deleteEntity(g2);
    names = synchronizeLayers(editor);
    EXPECT_EQ(names.count(), 2);
}

TEST(ApplyProperties, RecursiveStopsAtInstances)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene><group name="g"><body name="b"><vox name="v"/></body>
      <instance name="i" file="prefab/none.xml"/></group><body name="other"/></scene>)"));
    Entity* g = findNamed(editor.root(), "g");
    Entity* instance = findNamed(editor.root(), "i");
    Entity* inside = editor.createEntity("vox");
    instance->addChild(inside); // what a loaded prefab would hold
    editor.select(g, false);
    const int32_t serial = editor.currentSerial();
    applyPropertyToSelection(editor, "tags", "red", true);
    EXPECT_STREQ(g->props.getOwnValue("tags").c_str(), "red");
    EXPECT_STREQ(findNamed(editor.root(), "v")->props.getOwnValue("tags").c_str(), "red");
    EXPECT_STREQ(instance->props.getOwnValue("tags").c_str(), "red");
    EXPECT_STREQ(inside->props.getOwnValue("tags").c_str(), "");
    EXPECT_STREQ(findNamed(editor.root(), "other")->props.getOwnValue("tags").c_str(), "");
    EXPECT_EQ(editor.currentSerial(), serial + 1);
    // An undeclared name changes nothing, yet it is one finished edit.
    applyPropertyToSelection(editor, "nosuchproperty", "1", false);
    EXPECT_EQ(editor.currentSerial(), serial + 2);
}

TEST(EditorPanelsDraw, EveryWindowAndDialogDrawsHeadless)
{
    HeadlessUi ui;
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene><group name="yard" layer="night" open_="true">
      <vox name="crate" file="props/crate.vox" color="1 0 0"/><voxbox name="wall" brush="brush/brick.vox"/>
      <comment name="note" text="hello"/><script name="s" file="script/none.lua"/></group>
      <light name="lamp"/><water name="pond"/></scene>)"));
    EditorPanels panels;
    attachEditorPanels(panels, editor);
    panels.roots.documents = "/nonexistent-documents";
    LogCapture log(LOG_ERROR);

    // Each entity type's properties, one frame each, plus a multiple selection.
    TArray<Entity*> all;
    editor.root()->collectAll(all);
    for (Entity* e : all) {
        editor.select(e, false);
        ui.frame([&] { drawEditorPanels(panels, editor); });
    }
    editor.select(all[0], false);
    editor.select(all[1], true);
    ui.frame([&] { drawEditorPanels(panels, editor); });

    // Every window and dialog at once.
    editor.windows().search = true;
    snprintf(panels.search.type, sizeof panels.search.type, "vox*");
    panels.search.searchHidden = true; // the yard's layer is off
    runEntitySearch(editor, panels.search);
    editor.setLayersWindowOpen(true);
    panels.helpOpen = true;
    panels.helpPage = "voxbox";
    panels.applyOpen = true;
    panels.openLevelDialog(true);
    panels.prefabDialogOpen = true;
    panels.prefabDialogKind = "instance";
    for (int i = 0; i < 3; i++)
        ui.frame([&] { drawEditorPanels(panels, editor); });
    ImGui::SetCurrentContext(ui.ui.getContext()); // the backend sets it only within its own calls
    for (const char* name : {"Scene explorer", "Properties", "Search", "Layers", "Help", "Apply properties",
                             "Open level", "Save prefab"}) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->WasActive) << name;
    }
    EXPECT_FALSE(panels.search.results.isEmpty());

    // The modal dialogs, one after the other (one modal is shown at a time).
    panels.levelDialogOpen = false;
    panels.prefabDialogOpen = false;
    panels.openLevelDialog(false); // saving a document of no mod asks for a mod first
    for (int i = 0; i < 2; i++)
        ui.frame([&] { drawEditorPanels(panels, editor); });
    EXPECT_TRUE(panels.createModOpen);
    ImGui::SetCurrentContext(ui.ui.getContext());
    EXPECT_NE(ImGui::FindWindowByName("Create mod"), nullptr);
    panels.createModOpen = false;
    panels.createModDeclined = true;
    panels.levelDialogOpen = false;
    editor.pushUndo();
    panels.pendingAction = "new";
    for (int i = 0; i < 2; i++)
        ui.frame([&] { drawEditorPanels(panels, editor); });
    EXPECT_TRUE(panels.confirmOpen);
    ImGui::SetCurrentContext(ui.ui.getContext());
    EXPECT_NE(ImGui::FindWindowByName("Confirm"), nullptr);

    // The menu bar holds the editor's menus and the help pages.
    ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->WasActive);
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

TEST(EditorPanelsDraw, MenuShortcutsReachThePanels)
{
    HeadlessUi ui;
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, "<scene><body name='b'/></scene>"));
    EditorPanels panels;
    attachEditorPanels(panels, editor);
    // Without the editor's update this frame, the panels run the menus (and their shortcuts).
    editor.input().onKeyDown(TInput::kKeyCtrl);
    editor.input().onKeyDown('f');
    ui.frame([&] { drawEditorPanels(panels, editor); });
    EXPECT_TRUE(editor.windows().search);
    // Ctrl+Shift+S: "Save as" opens the level dialog for saving.
    editor.input() = TInput();
    editor.input().onKeyDown(TInput::kKeyCtrl);
    editor.input().onKeyDown(TInput::kKeyShift);
    editor.input().onKeyDown('s');
    ui.frame([&] { drawEditorPanels(panels, editor); });
    EXPECT_TRUE(panels.levelDialogOpen);
    EXPECT_FALSE(panels.levelDialogOpening);
}

TEST(EditorPanelsDraw, FileRequestsWaitForASavedDocument)
{
    ScratchFolder scratch;
    HeadlessUi ui;
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, "<scene><vox name='crate' file='BUILT-IN/vox/crate.vox'/></scene>"));
    EditorPanels panels;
    attachEditorPanels(panels, editor);
    panels.roots.documents = scratch.path().c_str();
    LogCapture log(LOG_ERROR);
    // Without a file the request opens the save dialog first, and waits.
    panels.createFileKind = "script";
    panels.createModDeclined = true;
    ui.frame([&] { drawEditorPanels(panels, editor); });
    EXPECT_TRUE(panels.levelDialogOpen);
    EXPECT_FALSE(panels.levelDialogOpening);
    ASSERT_TRUE(editor.saveLevel((scratch / "yard.xml").c_str(), true));
    panels.levelDialogOpen = false;
    bool shown = false;
    // The dialogs open at the top level, so the same ID scope finds them.
    const auto drawAndLook = [&](const char* popup) {
        drawEditorPanels(panels, editor);
        shown = ImGui::IsPopupOpen(popup);
    };
    for (int i = 0; i < 2; i++)
        ui.frame([&] { drawAndLook("Create File"); });
    EXPECT_TRUE(shown);

    // The copy of a built-in asset asks next.
    panels.createFileKind = TString();
    editor.select(editor.root()->children[0], false);
    panels.copyAssetPath = "BUILT-IN/vox/crate.vox";
    panels.copyAssetFolder = "vox";
    panels.copyAssetProperty = "file";
    // "Create File" is still up: the user cancels it first.
    for (int i = 0; i < 2; i++)
        ui.frame([&] {
            drawAndLook("CopyToModAndOpen");
            if (ImGui::IsPopupOpen("Create File"))
                ImGui::ClosePopupToLevel(0, false);
        });
    for (int i = 0; i < 2; i++)
        ui.frame([&] { drawAndLook("CopyToModAndOpen"); });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

// The Font window shows the UI back end's font and a choice in its list switches the back end's
// font index.
TEST(EditorPanelsDraw, TheFontWindowChoosesTheUiFont)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, "<scene/>"));
    HeadlessUi ui;
    editor.view().setUiBackend(&ui.ui);
    editor.windows().font = true;
    ui.ui.setFontIndex(3);
    const auto draw = [&] { editor.view().drawPanels(); };
    ui.frame(draw);
    ImGui::SetCurrentContext(ui.ui.getContext());
    ImGuiWindow* window = ImGui::FindWindowByName("Font");
    ASSERT_NE(window, nullptr);
    const ImVec2 start = window->DC.CursorStartPos;
    const auto click = [&](float x, float y) { ui.click(x, y, draw); };
    click(start.x + 20.0f, start.y + ImGui::GetFrameHeight() * 0.5f);
    ImGui::SetCurrentContext(ui.ui.getContext());
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1) << "the list is open";
    // Entries: Default, 8, 10, 12, 14 ...: the fifth is 14 pixels, index 4.
    const ImVec2 list = GImGui->OpenPopupStack[0].Window->DC.CursorStartPos;
    const float step = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    click(list.x + 10.0f, list.y + step * 4 + ImGui::GetFontSize() * 0.5f);
    EXPECT_EQ(ui.ui.getFontIndex(), 4);
}

// With the map editor open the document's panels make room for it, while the search, the
// apply-properties dialog, the help and the create-mod dialog still show when asked for.
TEST(EditorDialogs, TheMapEditorKeepsTheSearchHelpAndDialogs)
{
    Editor editor;
    ASSERT_TRUE(loadDocument(editor, R"(<scene><voxscript name="ground" file="terrain.lua"/></scene>)"));
    editor.mapEditor().open(static_cast<VoxScript*>(findNamed(editor.root(), "ground")));
    ASSERT_TRUE(editor.mapEditor().isOpen());
    EditorPanels panels;
    attachEditorPanels(panels, editor);
    HeadlessUi ui;
    editor.windows().search = true;
    panels.helpOpen = true;
    panels.applyOpen = true;
    panels.requestCreateMod();
    for (int i = 0; i < 2; i++)
        ui.frame([&] { drawEditorPanels(panels, editor); });
    ImGui::SetCurrentContext(ui.ui.getContext());
    const auto shown = [](const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->WasActive;
    };
    EXPECT_TRUE(shown("Search"));
    EXPECT_TRUE(shown("Help"));
    EXPECT_TRUE(shown("Apply properties"));
    EXPECT_TRUE(shown("Create mod"));
    EXPECT_FALSE(shown("Scene explorer"));
    EXPECT_FALSE(shown("Properties"));
    editor.mapEditor().close();
}
