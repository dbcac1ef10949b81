// The "Help" window: the page list on the left, the chosen page on the right.
#include <imgui.h>

#include "editor/panels/editor_panels.h"
#include "tlib/gfx/imgui/imgui_backend.h"

void drawHelpWindow(EditorPanels& panels, Editor& editor)
{
    (void)editor;
    if (!panels.helpOpen)
        return;
    setNextWindowPosScaled(635.0f, 190.0f, ImGuiCond_Once);
    setNextWindowSizeScaled(650.0f, 700.0f, ImGuiCond_Once);
    // The close button clears helpOpen through the pointer. End() below runs even when Begin()
    // returns false, as ImGui requires.
    if (ImGui::Begin("Help", &panels.helpOpen)) {
        const float height = ImGui::GetWindowHeight() - ImGui::GetCursorPosY() - 8.0f;
        if (ImGui::BeginChild("sections", ImVec2(200.0f, height), true)) {
            int32_t index = 0;
            for (const HelpPage& page : panels.help.pages()) {
                // The running index keeps ids distinct even if two titles were equal.
                ImGui::PushID(index++);
                if (page.key.isEmpty())
                    ImGui::Separator();
                else if (ImGui::Selectable(page.title.c_str(), page.key == panels.helpPage))
                    panels.helpPage = page.key;
                ImGui::PopID();
            }
        }
        ImGui::EndChild();
        ImGui::SameLine();
        // 220 is the 200 of the list plus 20 for spacing and padding.
        if (ImGui::BeginChild("content", ImVec2(ImGui::GetWindowWidth() - 220.0f, height), false)) {
            // A key without a page (an entity type without one) leaves the region empty.
            if (const HelpPage* page = panels.help.find(panels.helpPage)) {
                ImGui::TextColored(ImVec4(1.0f, 1.0f, 0.0f, 1.0f), "%s", page->title.c_str());
                ImGui::PushTextWrapPos(0.0f);
                // Printed unformatted because bodies may contain a percent sign, as "90% of
                // brokenthreshold" does, which a format string would try to interpret. The wrap
                // position of 0 wraps at the region's right edge.
                ImGui::TextUnformatted(page->body.c_str());
                ImGui::PopTextWrapPos();
            }
        }
        ImGui::EndChild();
    }
    ImGui::End();
}
