// The "Apply properties" window: one property set to one value on every selected entity, with
// their subtrees when asked.
#include <imgui.h>

#include "editor/entities/entitytypes.h"
#include "editor/panels/editor_panels.h"

using namespace EditorEntities;

void applyPropertyToSelection(Editor& editor, const TString& name, const TString& value, bool recursive)
{
    TArray<Entity*> work = editor.selection();
    while (!work.isEmpty()) {
        Entity* e = work.last();
        work.pop();
        // An undeclared name is ignored by the set: mixed selections change what they share.
        e->props.setValue(name.c_str(), value);
        e->update();
        editor.updateEntities(e);
        // The content of an instance is its prefab's: only the instance itself takes the value.
        if (recursive && e->typeId != InstanceType)
            for (Entity* c : e->children)
                work.push(c);
    }
    editor.pushUndo();
}

void drawApplyPropertiesDialog(EditorPanels& panels, Editor& editor)
{
    if (!panels.applyOpen)
        return;
    if (!panels.applyShown) {
        panels.applyShown = true;
        panels.applyName[0] = 0;
        panels.applyValue[0] = 0;
    }
    ImGui::SetNextWindowSize(ImVec2(400.0f, 150.0f), ImGuiCond_Once);
    // Ended in every frame it was begun, collapsed or not.
    if (ImGui::Begin("Apply properties", &panels.applyOpen)) {
        ImGui::InputText("Property name", panels.applyName, sizeof panels.applyName);
        ImGui::InputText("Property value", panels.applyValue, sizeof panels.applyValue);
        ImGui::Checkbox("Recursive", &panels.applyRecursive);
        ImGui::SameLine();
        ImGui::Checkbox("Auto close", &panels.applyAutoClose);
        if (ImGui::Button("Apply")) {
            applyPropertyToSelection(editor, TString(panels.applyName), TString(panels.applyValue),
                                     panels.applyRecursive);
            if (panels.applyAutoClose)
                panels.applyOpen = false;
        }
    }
    ImGui::End();
}
