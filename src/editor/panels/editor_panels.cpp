// The panels' entry point and the main menu bar. The editor's menu commands run in
// Editor::mainMenu, which draws through the drawer below; the panels add the Help menu, end the
// bar and then draw every window in the frame's order.
#include <imgui.h>

#include "editor/panels/editor_panels.h"
#include "editor/mapeditor/map_editor.h"
#include "editor/view/editor_view.h"
#include "tlib/base/tresource.h"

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
    return ensureBar() && ImGui::BeginMenu(label);
}

void ImGuiEditorMenuDrawer::endMenu()
{
    ImGui::EndMenu();
}

bool ImGuiEditorMenuDrawer::menuItem(const char* label, const char* shortcut, bool enabled)
{
    return ImGui::MenuItem(label, shortcut && shortcut[0] ? shortcut : nullptr, false, enabled);
}

void ImGuiEditorMenuDrawer::separator()
{
    ImGui::Separator();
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
    if (ImGui::BeginMenu("Help")) {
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
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - 20.0f * ImGui::CalcTextSize(" ").x);
    ImGui::Text("Shapes count: %d", editor.view().shapeCount());
    panels.menuDrawer.endBar();
}

void drawEditorPanels(EditorPanels& panels, Editor& editor)
{
    drawMenuBar(panels, editor);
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
