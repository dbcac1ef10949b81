// The editor's windows as a user meets them at the small and the large window of the options
// (640 x 360 and 1280 x 720), through the real game: the scene explorer and the properties panel
// show whole names and values, Windows › Log shows its lines from their starts and leaves no menu
// drawn behind it, a pick in the 3D view scrolls the explorer to the picked row, and File › Open
// frames the camera on the level it opened. SKV_PLAY_PNG=prefix writes the screens looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "play_editor_support.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"

namespace {

using DocEntity = EditorEntities::Entity;

struct EditorPanelSize {
    int width;
    int height;
};
void PrintTo(const EditorPanelSize& size, std::ostream* out)
{
    *out << size.width << "x" << size.height;
}

// The editor's panels driven as a user drives them: the explorer's rows found, opened and
// clicked, fields found by their ids.
class EditorPanelsPlayTest : public EditorPlayTest {
protected:
    std::string sized(const char* name) const
    {
        return std::string(name) + "_" + std::to_string(device.width) + "x" + std::to_string(device.height);
    }
    // The width a window's items may take: inside its padding and its scroll bar.
    static float innerWidth(const ImGuiWindow* w) { return w->InnerRect.GetWidth() - 2.0f * w->WindowPadding.x; }

    // The scene explorer's row id of an entity: the tree pushes each open row's id for its
    // children.
    ImGuiID explorerRowId(DocEntity* e)
    {
        ImGuiWindow* explorer = uiWindow("Scene explorer");
        if (!e || !explorer)
            return 0;
        TArray<DocEntity*> chain;
        for (DocEntity* a = e; a; a = a->parent)
            chain.push(a);
        ImGuiID id = explorer->ID;
        for (int32_t i = chain.count() - 1; i >= 0; i--) {
            const void* ptr = reinterpret_cast<void*>(intptr_t(chain[i]->persistentId));
            id = ImHashData(&ptr, sizeof ptr, id);
        }
        return id;
    }
    // Whether the row of an entity is among the explorer's rows in view: the pointer finds it
    // hovered inside the window, on a line that shows its label or else moved down the window.
    bool rowInView(DocEntity* e)
    {
        ImGuiWindow* explorer = uiWindow("Scene explorer");
        if (!explorer)
            return false;
        const float x = explorer->InnerRect.Min.x + 0.5f * explorer->InnerRect.GetWidth();
        return hoverLabelledItem(explorer, explorerRowId(e), explorerLabel(editor(), e).c_str(), x,
                                 ImVec2(x, explorer->InnerRect.Min.y + 1.0f),
                                 ImVec2(x, explorer->InnerRect.Max.y - 1.0f), 0.5f * ImGui::GetFontSize());
    }
    // A click on an entity's row in the explorer: on its arrow (which opens or closes the row)
    // or on its label (which selects it). A row below the window's bottom is scrolled to with the
    // mouse wheel over the explorer, as a user finds it in a small window. False when the row
    // cannot be brought into view.
    bool clickExplorerRow(DocEntity* e, bool arrow)
    {
        for (int turns = 0; !rowInView(e); turns++) {
            ImGuiWindow* explorer = uiWindow("Scene explorer");
            if (!explorer || turns == 40 || explorer->Scroll.y >= explorer->ScrollMax.y)
                return false;
            moveMouse(explorer->InnerRect.GetCenter().x, explorer->InnerRect.GetCenter().y);
            input.onMouseWheel(-1);
            frames(2);
        }
        ImGuiWindow* explorer = uiWindow("Scene explorer");
        int depth = 0;
        for (DocEntity* a = e->parent; a; a = a->parent)
            depth++;
        const float arrowX = explorer->DC.CursorStartPos.x + float(depth) * ImGui::GetStyle().IndentSpacing +
                             0.5f * ImGui::GetFontSize();
        clickPoint(arrow ? arrowX : float(input.getMouseX()), float(input.getMouseY()));
        frames(2);
        return true;
    }
    // The root row and the group's row opened, then the entity's row clicked, as a user finds an
    // entity in the tree.
    void selectInExplorer(DocEntity* e)
    {
        TArray<DocEntity*> chain;
        for (DocEntity* a = e->parent; a; a = a->parent)
            chain.push(a);
        for (int32_t i = chain.count() - 1; i >= 0; i--)
            if (!chain[i]->open) {
                ASSERT_TRUE(clickExplorerRow(chain[i], true) && chain[i]->open) << "the row's arrow opens it";
            }
        ASSERT_TRUE(clickExplorerRow(e, false));
        ASSERT_EQ(editor().current(), e) << "the click on the row selects it";
    }
    // Every entity of the tree, parents before their children, in the explorer's order.
    static void treeOrder(DocEntity* e, TArray<DocEntity*>& out)
    {
        out.push(e);
        for (DocEntity* c : e->children)
            treeOrder(c, out);
    }
};

// The panels at the sizes of a small and a large window.
class PlayEditorPanelsTest : public EditorPanelsPlayTest, public ::testing::WithParamInterface<EditorPanelSize> {
protected:
    void SetUp() override
    {
        device.width = GetParam().width;
        device.height = GetParam().height;
        EditorPanelsPlayTest::SetUp();
    }
};

// Undo in the editor's own window size.
using PlayEditorUndoTest = EditorPanelsPlayTest;

// The properties panel's text field of a declared property row: under the row's id scope and the
// scope of the property's name with the entity's id.
ImGuiID propertyFieldId(ImGuiWindow* properties, int32_t row, const DocEntity* e)
{
    ImGuiID id = ImHashData(&row, sizeof row, properties->ID);
    const TString scope = e->props.declName(row) + TString::format("%d", int(e->persistentId));
    id = ImHashStr(scope.c_str(), 0, id);
    return ImHashStr("###input", 0, id);
}

} // namespace

// With "brick walls" picked in the view, the explorer's rows in view and the property names all
// fit inside their windows, and every text field of the entity holds its whole value: with the
// cursor at the end of the text (Tab selects a field's text and puts the cursor there) the field
// has not scrolled. On the small window the names stand above their fields.
TEST_P(PlayEditorPanelsTest, TheExplorerAndThePropertiesShowWholeNamesAndValues)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    DocEntity* walls = findNamed(editor().root(), "brick walls");
    ASSERT_NE(walls, nullptr);
    selectInExplorer(walls);
    if (HasFatalFailure())
        return;
    frames(2);
    dumpScreen(sized("panels").c_str());

    // Every open row shows its entity's whole name; on the large window the type beside it too.
    // (What a small window cannot hold scrolls sideways.)
    ImGuiWindow* explorer = uiWindow("Scene explorer");
    ASSERT_NE(explorer, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    TArray<DocEntity*> rows;
    treeOrder(editor().root(), rows);
    for (DocEntity* e : rows) {
        int depth = 0;
        bool shown = true;
        for (DocEntity* a = e->parent; a; a = a->parent, depth++)
            shown = shown && a->open;
        const TString name = e->props.getValue("name");
        if (!shown || name.isEmpty())
            continue;
        const float need = float(depth) * style.IndentSpacing + ImGui::GetFontSize() + 2.0f * style.FramePadding.x +
                           ImGui::CalcTextSize(name.c_str()).x;
        EXPECT_LE(need, innerWidth(explorer) + 0.5f) << "the row of \"" << name.c_str() << "\" cuts its name";
    }
    if (device.width >= 1280) {
        EXPECT_LE(explorer->ContentSize.x, innerWidth(explorer) + 0.5f)
            << "the rows in view need " << explorer->ContentSize.x << " pixels of " << innerWidth(explorer);
    }
    ImGuiWindow* properties = uiWindow("Properties");
    ASSERT_NE(properties, nullptr);
    EXPECT_LE(properties->ContentSize.x, innerWidth(properties) + 0.5f)
        << "the property rows need " << properties->ContentSize.x << " pixels of " << innerWidth(properties);
    EXPECT_LE(properties->Pos.x + properties->Size.x, float(device.width) / 3.0f + 1.0f)
        << "the view keeps two thirds of the window";

    // Into the name field, then Tab from field to field until the name's comes round again.
    const ImGuiID nameField = propertyFieldId(properties, 0, walls);
    const float x = properties->InnerRect.Min.x + 0.5f * properties->InnerRect.GetWidth();
    ASSERT_TRUE(hoverItem(nameField, ImVec2(x, properties->InnerRect.Min.y), ImVec2(x, properties->InnerRect.Max.y),
                          0.25f * ImGui::GetFontSize()));
    clickPoint(float(input.getMouseX()), float(input.getMouseY()));
    chord(269); // End
    ImGuiContext& g = *ImGui::GetCurrentContext();
    int fields = 0;
    for (int i = 0; i < 64; i++) {
        useUi();
        ASSERT_NE(g.ActiveId, 0u) << "a field has the cursor";
        ASSERT_EQ(g.InputTextState.ID, g.ActiveId);
        const std::string text(g.InputTextState.TextA.Data ? g.InputTextState.TextA.Data : "");
        EXPECT_LE(g.InputTextState.ScrollX, 0.5f) << "field " << fields << " cuts its value \"" << text << "\"";
        if (i == 0 || text == "brick walls")
            dumpScreen(sized("properties_field").c_str());
        fields++;
        chord(TInput::kKeyTab);
        if (g.ActiveId == nameField)
            break;
    }
    EXPECT_GE(fields, 10) << "Tab went through the fields";
    EXPECT_STREQ(walls->props.getValue("name").c_str(), "brick walls") << "looking changed nothing";
}

// Windows › Log: the log's lines show from their starts on a narrow window (a long line wraps
// under its start instead of running out to the right), and the Windows menu is not drawn in
// the frame the log window first shows.
TEST_P(PlayEditorPanelsTest, WindowsLogShowsItsLinesFromTheirStartsWithNoMenuBehind)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    TLog::print(LOG_INFO, "A line of the log that is far longer than the log window is wide, so that it has to "
                          "wrap: it ends with the word configured");
    ImGuiWindow* popup = openMenu("Windows");
    ASSERT_NE(popup, nullptr);
    const ImGuiID item = uiItemId(popup->ID, "Log");
    const float left = popup->Pos.x + 20.0f;
    ASSERT_TRUE(hoverItem(item, ImVec2(left, popup->DC.CursorStartPos.y), ImVec2(left, popup->Pos.y + popup->Size.y),
                          0.5f * ImGui::GetFontSize()));
    input.onButtonDown(1);
    frame();
    input.onButtonUp(1);
    ImGuiWindow* log = nullptr;
    for (int i = 0; i < 3 && !(log && log->Active); i++) {
        frame();
        log = uiWindow("Log");
    }
    ASSERT_TRUE(log && log->Active) << "the log window opened";
    dumpScreen(sized("log_opened").c_str());
    ImDrawData* drawn = ImGui::GetDrawData();
    ASSERT_NE(drawn, nullptr);
    bool menuDrawn = false, logDrawn = false;
    for (int i = 0; i < drawn->CmdListsCount; i++) {
        menuDrawn = menuDrawn || drawn->CmdLists[i] == popup->DrawList;
        logDrawn = logDrawn || drawn->CmdLists[i] == log->DrawList;
    }
    EXPECT_TRUE(logDrawn);
    EXPECT_FALSE(menuDrawn) << "the Windows menu is drawn behind the log window";

    frames(3);
    dumpScreen(sized("log").c_str());
    ImGuiWindow* lines = uiChildWindow("Log", "scrolling");
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->Scroll.x, 0.0f);
    EXPECT_LE(lines->ContentSize.x, innerWidth(lines) + 0.5f) << "a line runs out of the window to the right";
    EXPECT_EQ(lines->ScrollMax.x, 0.0f);
}

// A pick in the 3D view scrolls the scene explorer to the picked row: with the tree opened at its
// top, an entity far down the list that shows in the view is picked there, and its row (its
// group opened for it) comes into the explorer's view.
TEST_P(PlayEditorPanelsTest, APickInTheViewScrollsTheExplorerToItsRow)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(clickExplorerRow(editor().root(), true) && editor().root()->open) << "the root row's arrow opens it";
    ImGuiWindow* explorer = uiWindow("Scene explorer");
    ASSERT_NE(explorer, nullptr);
    // The last entity of the tree that shows in the view, further down the open tree than the
    // explorer holds rows.
    const float pitch = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    const int32_t rowsInView = int32_t(explorer->InnerRect.GetHeight() / pitch);
    TArray<DocEntity*> order;
    treeOrder(editor().root(), order);
    DocEntity* target = nullptr;
    TVec2 at;
    for (int32_t i = order.count() - 1; i >= 0 && !target; i--) {
        // Its row, counted on the tree as it opens for the pick: the rows above it of the open
        // tree and of the groups on its way down.
        int32_t row = 0;
        for (int32_t j = 0; j < i; j++) {
            bool shown = true;
            for (DocEntity* a = order[j]->parent; a; a = a->parent)
                shown = shown && (a->open || treeContains(a, order[i]));
            row += shown;
        }
        if (row > rowsInView + 1 && pixelOnEntity(order[i], at))
            target = order[i];
    }
    ASSERT_NE(target, nullptr) << "an entity far down the tree shows in the view";
    EXPECT_EQ(explorer->Scroll.y, 0.0f);

    clickPoint(at.x, at.y);
    frames(3);
    dumpScreen(sized("picked").c_str());
    ASSERT_EQ(editor().current(), target) << "picked " << explorerLabel(editor(), editor().current()).c_str()
                                          << " for " << explorerLabel(editor(), target).c_str();
    EXPECT_GT(explorer->Scroll.y, 0.0f) << "the explorer scrolled";
    EXPECT_TRUE(rowInView(target)) << explorerLabel(editor(), target).c_str() << " scrolled into view";
}

// File › Open frames the camera on the level it opened: a level of the player's own, whose one
// block lies behind the demo's camera, is wholly in view once it opens.
TEST_P(PlayEditorPanelsTest, FileOpenFramesTheCameraOnTheLevel)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    const TTransform before = editor().cameraTransform();
    const TVec3 behind = before.pos - TQuat::rotate(before.rot, TVec3(0.0f, 0.0f, -1.0f)) * 60.0f;
    const TString folder = ResourceManager::get().getDocumentsPath("mods") + "/faraway";
    ASSERT_TRUE(createFolder(folder));
    {
        TFileOutputStream out(folder + "/main.xml", false);
        const std::string level = "<scene version=\"1.5.4\">\n\t<voxbox name=\"far block\" pos=\"" +
                                  std::to_string(behind.x) + " 0 " + std::to_string(behind.z) +
                                  "\" size=\"60 30 40\" color=\"0.8 0.3 0.2\"/>\n</scene>\n";
        ASSERT_TRUE(out.write(level.data(), level.size()) && out.close());
    }
    ASSERT_TRUE(chooseMenuItem("File", "Open"));
    frames(2);
    ImGuiWindow* dialog = uiWindow("Open level");
    ASSERT_TRUE(dialog && dialog->Active) << "File › Open shows the level dialog";
    // It names the folder its paths start in (a long one wraps).
    std::string shown = uiText(dialog);
    shown.erase(std::remove(shown.begin(), shown.end(), '\n'), shown.end());
    EXPECT_NE(shown.find((ResourceManager::get().getDocumentsPath("mods") + "/").c_str()), std::string::npos)
        << "the dialog names its folder:\n" << uiText(dialog);
    // The mod's folder, its level, then Open, each picked with the mouse.
    auto pick = [&](const char* label) {
        ImGuiWindow* list = uiChildWindow("Open level", "OpenFile");
        ASSERT_NE(list, nullptr);
        const float x = list->InnerRect.Min.x + 30.0f;
        ASSERT_TRUE(hoverItem(uiItemId(list->ID, label), ImVec2(x, list->InnerRect.Min.y),
                              ImVec2(x, list->InnerRect.Max.y), 0.5f * ImGui::GetFontSize()))
            << label << " is listed";
        clickPoint(float(input.getMouseX()), float(input.getMouseY()));
        frames(2);
    };
    pick("faraway");
    if (HasFatalFailure())
        return;
    pick("main.xml");
    if (HasFatalFailure())
        return;
    ASSERT_STREQ(panels().levelDialogPath, "faraway/main.xml");
    const float x = dialog->Pos.x + 30.0f;
    ASSERT_TRUE(hoverItem(uiItemId(dialog->ID, "Open"), ImVec2(x, dialog->Pos.y + dialog->Size.y * 0.5f),
                          ImVec2(x, dialog->Pos.y + dialog->Size.y), 0.5f * ImGui::GetFontSize()));
    clickPoint(float(input.getMouseX()), float(input.getMouseY()));
    frames(3);
    ASSERT_EQ(editor().filePath(), folder + "/main.xml");
    dumpScreen(sized("opened").c_str());

    DocEntity* block = findNamed(editor().root(), "far block");
    ASSERT_NE(block, nullptr);
    const TAabb box = block->getBounds().transformed(block->getWorldTransform());
    const TTransform camera = editor().cameraTransform();
    const TVec3 ahead = TQuat::rotate(camera.rot, TVec3(0.0f, 0.0f, -1.0f));
    int inView = 0;
    for (int corner = 0; corner < 8; corner++) {
        const TVec3 p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                      (corner & 4) ? box.max.z : box.min.z);
        const TVec2 s = screenOf(p);
        inView += (p - camera.pos).dot(ahead) > 0.0f && s.x >= 0.0f && s.y >= 0.0f && s.x <= float(device.width) &&
                  s.y <= float(device.height);
    }
    EXPECT_EQ(inView, 8) << "every corner of the level's block is on the screen";
    deletePath(folder, true);
}

// Ctrl+Z takes an edit back and leaves the user where he was in the explorer: the rows he opened
// since the step he undoes stay open, and what he has selected stays selected. He renames the
// roof, opens the crate's row and renames its box, then undoes both renames.
TEST_F(PlayEditorUndoTest, CtrlZKeepsTheOpenRowsAndTheSelection)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    auto rename = [this](DocEntity* e, const char* added) {
        selectInExplorer(e);
        if (HasFatalFailure())
            return;
        ImGuiWindow* properties = uiWindow("Properties");
        ASSERT_NE(properties, nullptr);
        const float x = properties->InnerRect.Min.x + 0.5f * properties->InnerRect.GetWidth();
        ASSERT_TRUE(hoverItem(propertyFieldId(properties, 0, e), ImVec2(x, properties->InnerRect.Min.y),
                              ImVec2(x, properties->InnerRect.Max.y), 0.25f * ImGui::GetFontSize()));
        clickPoint(float(input.getMouseX()), float(input.getMouseY()));
        chord(269); // End
        type(added);
        chord(TInput::kKeyReturn);
        frames(2);
    };
    auto openRows = [this] {
        std::vector<int32_t> ids;
        TArray<DocEntity*> all;
        treeOrder(editor().root(), all);
        for (DocEntity* e : all)
            if (e->open)
                ids.push_back(e->persistentId);
        return ids;
    };
    DocEntity* roof = findNamed(editor().root(), "roof");
    DocEntity* crate = findNamed(editor().root(), "crate");
    ASSERT_TRUE(roof && crate && !crate->children.isEmpty());
    DocEntity* box = crate->children[0];
    const int32_t boxId = box->persistentId;
    ASSERT_FALSE(crate->open);
    rename(roof, "x");
    if (HasFatalFailure())
        return;
    rename(box, "y");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(crate->open) << "the crate's row was opened to reach its box";
    ASSERT_EQ(box->props.getOwnValue("name"), "y");
    const std::vector<int32_t> opened = openRows();

    for (int undo = 1; undo <= 2; undo++) {
        chord('z', {TInput::kKeyCtrl});
        frames(2);
        EXPECT_EQ(openRows(), opened) << "Ctrl+Z " << undo << " changed the explorer's open rows";
        ASSERT_EQ(editor().selection().count(), 1) << "Ctrl+Z " << undo << " changed the selection";
        EXPECT_EQ(editor().current()->persistentId, boxId) << "Ctrl+Z " << undo;
    }
    dumpScreen(sized("undone_twice").c_str());
    EXPECT_NE(findNamed(editor().root(), "roof"), nullptr) << "the roof's rename is taken back too";
    EXPECT_EQ(editor().current()->props.getOwnValue("name"), "") << "the box's rename is taken back";
    EXPECT_TRUE(rowInView(editor().current())) << "the selected row is in view";
}

// File > Open's dialog lies over the scene explorer, and its list is opaque: where the list is
// empty, below its entries, nothing of the explorer's rows behind it shows through.
TEST_P(PlayEditorPanelsTest, TheOpenDialogHidesTheExplorerBehindIt)
{
    openEditorFromMenu();
    if (HasFatalFailure())
        return;
    // The level's rows listed, as the dialog will lie over them.
    if (!editor().root()->open) {
        ASSERT_TRUE(clickExplorerRow(editor().root(), true) && editor().root()->open);
    }
    ASSERT_TRUE(chooseMenuItem("File", "Open"));
    frames(2);
    ImGuiWindow* explorer = uiWindow("Scene explorer");
    ImGuiWindow* list = uiChildWindow("Open level", "OpenFile");
    ASSERT_TRUE(explorer && list);
    // The part of the empty list that lies over the explorer's rows.
    const int x0 = int(list->InnerRect.Min.x) + 2;
    const int x1 = int(std::min(list->InnerRect.Max.x, explorer->InnerRect.Max.x)) - 2;
    const int y0 = int(std::max(list->DC.CursorMaxPos.y, list->InnerRect.Min.y)) + 4;
    const int y1 = int(std::min(list->InnerRect.Max.y, explorer->InnerRect.Max.y)) - 2;
    ASSERT_TRUE(x1 - x0 > 20 && y1 - y0 > 20) << "the dialog's list lies over the explorer";
    const std::vector<uint8_t> rgb = readTarget(nullptr, sized("open_dialog").c_str());
    auto at = [&](int x, int y) { return &rgb[(size_t(y) * device.width + x) * 3]; };
    const uint8_t* background = at(x0, y0);
    int through = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++)
                through += std::abs(int(at(x, y)[c]) - int(background[c])) > 2;
    EXPECT_EQ(through, 0) << "the explorer's rows show through the dialog's list";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayEditorPanelsTest,
                         ::testing::Values(EditorPanelSize{640, 360}, EditorPanelSize{1280, 720}),
                         [](const ::testing::TestParamInfo<EditorPanelSize>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });
