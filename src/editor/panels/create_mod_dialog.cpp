// The modal "Create mod" dialog: asked for when a document outside every mod is to be saved.
// A content mod gets the scene as its "main.xml"; a global mod leaves the save dialog open on
// its "scene.xml".
#include <imgui.h>

#include <cstdio>

#include "editor/panels/editor_panels.h"
#include "tlib/base/tlog.h"
#include "tlib/gfx/text/tlocalization.h"

namespace {

// The game's text for each key, in the player's language; our English words while no language
// table is loaded (or the key is missing from it).
TString localised(const char* key, const char* fallback)
{
    const Localization* loc = getLocalization();
    const TString text = loc ? loc->translate(TString("loc@") + key) : TString();
    return text.isEmpty() ? TString(fallback) : text;
}

void tooltip(const TString& text)
{
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", text.c_str());
}

} // namespace

void EditorPanels::requestCreateMod()
{
    if (createModOpen)
        return;
    createModOpen = true;
    modType = 0;
    modName[0] = modAuthor[0] = modDescription[0] = modTags[0] = 0;
}

bool EditorPanels::confirmCreateMod(Editor& editor)
{
    const bool global = modType == 1;
    TString folder;
    systemServices.mModsFolder = modsFolder();
    bool made = services && services->createMod(folder, global, modName, modAuthor, modDescription, modTags);
    if (made) {
        if (global) {
            // The save dialog, still open, now points into the new mod.
            dialogModFolder = folder;
            const TString rel = folder.replaceAll((modsFolder() + "/").c_str(), "") + "/scene.xml";
            snprintf(levelDialogPath, sizeof levelDialogPath, "%s", rel.c_str());
        } else {
            levelDialogOpen = false;
            made = editor.saveLevel(folder + "/main.xml", true);
        }
    } else {
        TLog::print(LOG_ERROR, "Editor: the mod was not created");
    }
    // The dialog closes in any case; a failed mod leaves the save dialog to ask again.
    createModOpen = false;
    return made;
}

void drawCreateModDialog(EditorPanels& panels, Editor& editor)
{
    if (!panels.createModOpen)
        return;
    ImGui::OpenPopup("Create mod");
    if (!ImGui::BeginPopupModal("Create mod", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    if (!panels.dialogNote.isEmpty())
        ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.3f, 1.0f), "%s", panels.dialogNote.c_str());
    ImGui::Text("Save your scene to proceed.\nCreate a new mod for the scene.");
    ImGui::RadioButton("Content mod##ModType", &panels.modType, 0);
    ImGui::SameLine();
    ImGui::RadioButton("Global mod##ModType", &panels.modType, 1);
    ImGui::InputText("Name", panels.modName, sizeof panels.modName);
    tooltip(localised("MOD_NAME_REQUEST", "The name of the mod, also the name of its folder."));
    // Where the mod (and the scene in it) will be, as the name is typed.
    ImGui::TextDisabled("Folder: %s/%s/", panels.modsFolder().c_str(), panels.modName[0] ? panels.modName : "<name>");
    ImGui::InputText("Author", panels.modAuthor, sizeof panels.modAuthor);
    tooltip(localised("MOD_AUTHOR_REQUEST", "Who made the mod."));
    ImGui::InputText("Description", panels.modDescription, sizeof panels.modDescription);
    tooltip(localised("MOD_DESC_REQUEST", "What the mod is about.") + "\n" +
            localised("MOD_NOUPLOAD_NOTE", "Write [noupload] in it to keep the mod from being published."));
    ImGui::InputText("Tags", panels.modTags, sizeof panels.modTags);
    tooltip(localised("MOD_AVAILABLE_TAGS", "Tags: map, gameplay, asset, vehicle, tool (comma separated)."));
    if (ImGui::Button("OK", ImVec2(120.0f, 0.0f))) {
        panels.confirmCreateMod(editor);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        panels.createModOpen = false;
        panels.createModDeclined = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
