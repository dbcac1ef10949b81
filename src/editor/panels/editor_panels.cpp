// The panels' entry point and the main menu bar. The editor's menu commands run in
// Editor::mainMenu, which draws through the drawer below; the panels add the Help menu, end the
// bar and then draw every window in the frame's order.
#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

#include "editor/panels/editor_panels.h"
#include "editor/mapeditor/map_editor.h"
#include "editor/view/editor_view.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/imgui/imgui_backend.h"

// ---- Menu drawer ------------------------------------------------------------------------------------

bool ImGuiEditorMenuDrawer::ensureBar()
{
    const int32_t frame = ImGui::GetFrameCount();
    if (mBarFrame != frame) {
        mBarFrame = frame;
        mBarVisible = ImGui::BeginMainMenuBar();
        mBarEnded = false;
    }
    return mBarVisible && !mBarEnded;
}

bool ImGuiEditorMenuDrawer::barOpen() const
{
    return mBarFrame == ImGui::GetFrameCount() && !mBarEnded;
}

void ImGuiEditorMenuDrawer::endBar()
{
    if (barOpen() && mBarVisible)
        ImGui::EndMainMenuBar();
    mBarEnded = true;
}

bool ImGuiEditorMenuDrawer::beginMenu(const char* label)
{
    return ensureBar() && beginEditorMenu(label);
}

void ImGuiEditorMenuDrawer::endMenu()
{
    ImGui::EndMenu();
}

bool ImGuiEditorMenuDrawer::menuItem(const char* label, const char* shortcut, bool enabled)
{
    return editorMenuItem(label, shortcut, enabled);
}

void ImGuiEditorMenuDrawer::separator()
{
    ImGui::Separator();
}

// ---- Menus of the editor ------------------------------------------------------------------------------

namespace {

// The dark style lets a sixteenth of what lies behind a popup through its background: over the
// scene explorer the rows behind a menu showed through its items. The editor's menus are opaque.
struct OpaqueMenuBackground {
    OpaqueMenuBackground()
    {
        ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_PopupBg);
        colour.w = 1.0f;
        ImGui::PushStyleColor(ImGuiCol_PopupBg, colour);
    }
    ~OpaqueMenuBackground() { ImGui::PopStyleColor(); }
    OpaqueMenuBackground(const OpaqueMenuBackground&) = delete;
    OpaqueMenuBackground& operator=(const OpaqueMenuBackground&) = delete;
};

} // namespace

// The background is drawn when the popup window begins, so the colour is only needed around it.
bool beginEditorMenu(const char* label)
{
    OpaqueMenuBackground opaque;
    return ImGui::BeginMenu(label);
}

bool beginEditorContextMenu()
{
    OpaqueMenuBackground opaque;
    return ImGui::BeginPopupContextItem();
}

bool beginEditorPopup(const char* id)
{
    OpaqueMenuBackground opaque;
    return ImGui::BeginPopup(id);
}

float editorMenuShortcutGap()
{
    return 2.0f * ImGui::GetFontSize();
}

bool editorMenuItem(const char* label, const char* shortcut, bool enabled)
{
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Items laid out in a row (a menu bar) have no shortcut column.
    if (!shortcut || !shortcut[0] || window->DC.LayoutType != ImGuiLayoutType_Vertical)
        return ImGui::MenuItem(label, shortcut && shortcut[0] ? shortcut : nullptr, false, enabled);
    if (window->SkipItems)
        return false;
    // The library keeps the shortcut column one item spacing from the widest label (8 pixels,
    // fewer when the UI is scaled down): "Save as" read as one text with "Ctrl+Shift+S". The
    // label column is declared wider by a gap in the font's own size, so every menu that holds a
    // shortcut grows by it. The rest is the library's menu item (its id, its click on release,
    // its greyed text when disabled).
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 pos = window->DC.CursorPos;
    const float labelWidth = ImGui::CalcTextSize(label, nullptr, true).x;
    const float shortcutWidth = ImGui::CalcTextSize(shortcut).x;
    const float markWidth = IM_FLOOR(ImGui::GetFontSize() * 1.20f);
    ImGuiMenuColumns& columns = window->DC.MenuColumns;
    const float minWidth = columns.DeclColumns(0.0f, labelWidth + editorMenuShortcutGap(), shortcutWidth, markWidth);
    const float stretch = ImMax(0.0f, ImGui::GetContentRegionAvail().x - minWidth);
    ImGui::PushID(label);
    if (!enabled)
        ImGui::BeginDisabled();
    const ImGuiSelectableFlags flags = int(ImGuiSelectableFlags_SelectOnRelease) |
                                       int(ImGuiSelectableFlags_SetNavIdOnHover) | int(ImGuiSelectableFlags_SpanAvailWidth);
    const bool pressed = ImGui::Selectable("", false, flags, ImVec2(minWidth, 0.0f));
    ImGui::RenderText(ImVec2(pos.x + float(columns.OffsetLabel), pos.y), label);
    ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
    ImGui::RenderText(ImVec2(pos.x + float(columns.OffsetShortcut) + stretch, pos.y), shortcut, nullptr, false);
    ImGui::PopStyleColor();
    if (!enabled)
        ImGui::EndDisabled();
    ImGui::PopID();
    return pressed;
}

// ---- Layout of the left column ------------------------------------------------------------------------

float propertyFieldMinWidth()
{
    return ImGui::CalcTextSize("-000.0 -000.0 -000.0").x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

float propertyLabelWidth(const EditorEntities::PropertySet& set)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    float width = ImGui::CalcTextSize("template").x + style.ItemInnerSpacing.x;
    for (int32_t i = 0; i < set.declCount(); i++)
        width = ImMax(width, ImGui::CalcTextSize(set.declName(i).c_str()).x + style.ItemInnerSpacing.x);
    return width;
}

float editorPanelColumnWidth(const Editor& editor)
{
    using EditorEntities::Entity;
    const ImGuiStyle& style = ImGui::GetStyle();
    // A tree row: its indentation, the arrow, the label and the padding around it.
    float rows = 0.0f;
    float properties = 0.0f;
    TArray<bool> typeSeen;
    TArray<std::pair<Entity*, int32_t>> pending;
    if (editor.root())
        pending.push({editor.root(), 0});
    while (!pending.isEmpty()) {
        const auto [entity, depth] = pending.last();
        pending.pop();
        const float label = ImGui::CalcTextSize(explorerLabel(editor, entity).c_str()).x;
        rows = ImMax(rows, float(depth) * style.IndentSpacing + ImGui::GetFontSize() + label + 2.0f * style.FramePadding.x);
        const int32_t type = entity->typeId;
        if (type >= 0) {
            while (typeSeen.count() <= type)
                typeSeen.push(false);
            if (!typeSeen[type]) {
                typeSeen[type] = true;
                properties = ImMax(properties, propertyLabelWidth(entity->props));
            }
        }
        for (Entity* child : entity->children)
            pending.push({child, depth + 1});
    }
    properties += propertyFieldMinWidth();
    const float frame = 2.0f * style.WindowPadding.x + style.ScrollbarSize;
    const float content = ImMax(rows, properties) + frame;
    const float display = ImGui::GetIO().DisplaySize.x;
    return ImMin(ImMax(300.0f * getUiScale(), content), display / 3.0f);
}

// ---- Panels -------------------------------------------------------------------------------------------

EditorPanels::EditorPanels()
{
    roots.documents = ResourceManager::get().getDocumentsFolder();
}

void attachEditorPanels(EditorPanels& panels, Editor& editor)
{
    editor.setMenuDrawer(&panels.menuDrawer);
}

TString savedNotice(const EditorPanels& panels, const Editor& editor)
{
    const TString& saved = editor.lastSavedPath();
    if (saved.isEmpty() || saved != editor.filePath() || editor.isModified())
        return TString();
    // Below the documents folder the path starts there ("mods/..."), as the dialogs name it.
    const TString documents = panels.roots.documents + "/";
    return TString("Saved ") + (saved.startsWith(documents) ? saved.mid(documents.length()) : saved);
}

namespace {

// The last save's notice on the menu bar, up to `right`; a path too long for the room left loses
// its start ("Saved ...mydemo/main.xml"), never its file name.
void drawSaveNotice(const EditorPanels& panels, const Editor& editor, float right)
{
    const TString notice = savedNotice(panels, editor);
    if (notice.isEmpty())
        return;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetStyle().ItemSpacing.x);
    const float room = right - ImGui::GetCursorPosX();
    TString shown = notice;
    for (int64_t cut = 6; ImGui::CalcTextSize(shown.c_str()).x > room && cut < notice.length(); cut++)
        shown = TString("Saved ...") + notice.mid(cut);
    if (ImGui::CalcTextSize(shown.c_str()).x <= room)
        ImGui::TextColored(ImVec4(0.5f, 1.0f, 0.5f, 1.0f), "%s", shown.c_str());
}

} // namespace

void drawMenuBar(EditorPanels& panels, Editor& editor)
{
    // The editor's update runs the menus (and their shortcuts) first in a frame; when it did not
    // this frame, the panels run them so the bar is complete.
    if (!panels.menusRanThisFrame()) {
        attachEditorPanels(panels, editor);
        editor.mainMenu();
    }
    if (!panels.menuDrawer.ensureBar())
        return;
    if (beginEditorMenu("Help")) {
        int32_t index = 0;
        for (const HelpPage& page : panels.help.pages()) {
            ImGui::PushID(index++);
            if (page.key.isEmpty()) {
                ImGui::Separator();
            } else if (ImGui::MenuItem(page.title.c_str())) {
                panels.helpOpen = true;
                panels.helpPage = page.key;
            }
            ImGui::PopID();
        }
        ImGui::EndMenu();
    }
    // What the level will hold, as the last viewport pass counted it (compounds as their tiles).
    const float countX = ImGui::GetWindowWidth() - 20.0f * ImGui::CalcTextSize(" ").x;
    drawSaveNotice(panels, editor, countX - ImGui::GetStyle().ItemSpacing.x);
    ImGui::SetCursorPosX(countX);
    ImGui::Text("Shapes count: %d", editor.view().shapeCount());
    panels.menuDrawer.endBar();
    hideMenusClosedThisFrame();
}

void hideMenusClosedThisFrame()
{
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* window : g.Windows) {
        if (!(window->Flags & ImGuiWindowFlags_ChildMenu) || !window->Active || window->Hidden)
            continue;
        bool open = false;
        for (const ImGuiPopupData& popup : g.OpenPopupStack)
            open = open || popup.Window == window;
        // Begin computes the flag anew when the menu opens again.
        if (!open)
            window->Hidden = true;
    }
}

void drawEditorPanels(EditorPanels& panels, Editor& editor)
{
    drawMenuBar(panels, editor);
    // Unsaved work an earlier run kept: the Open dialog comes up with the copies listed and a
    // note naming them, at the editor's first frame.
    if (!panels.recoveryAsked) {
        panels.recoveryAsked = true;
        const TString notice = editor.recoveryNotice();
        if (!notice.isEmpty()) {
            panels.openLevelDialog(true);
            panels.dialogNote = notice;
        }
    }
    // What the File and Edit menus left for the panels.
    const TString action = editor.takePendingAction();
    if (action == "apply properties")
        panels.applyOpen = true;
    else if (action == "save as") {
        panels.openLevelDialog(false);
        panels.dialogNote = editor.takeSaveNotice();
    }
    else if (!action.isEmpty())
        panels.pendingAction = action;
    // The map editor's window takes the place of the document's panels while it is open; the
    // search, the help and the dialogs stay.
    if (!editor.mapEditor().isOpen()) {
        drawSceneExplorer(panels, editor);
        drawPropertiesPanel(panels, editor);
        drawLayersWindow(panels, editor);
    }
    drawSearchWindow(panels, editor);
    drawApplyPropertiesDialog(panels, editor);
    drawHelpWindow(panels, editor);
    drawCreateModDialog(panels, editor);
    drawFileDialogs(panels, editor);
}
