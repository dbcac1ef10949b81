// The editor's file dialogs, its own UI windows over the user's folders: the unsaved-changes
// "Confirm" in front of New, Open and Quit; the level dialog that opens and saves levels below
// the documents' "mods" folder; the prefab save dialog; "Create File" for a new model or script;
// and the copy of a built-in asset into the document's folders. Every path typed or picked here
// is confined to its root (dialog_paths.cpp); a refused one keeps the dialog open with a note.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

#include "editor/entities/entitytypes.h"
#include "editor/panels/editor_panels.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/imgui/imgui_backend.h"

using namespace EditorEntities;

namespace {

// The dark style lets a sixteenth of what lies behind a window through its background: the scene
// explorer's rows showed through the file dialogs' lists. The dialogs are opaque; the background
// is drawn when the window begins, so the colour is only needed around it.
bool beginOpaqueDialog(const char* title, bool* open)
{
    ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    colour.w = 1.0f;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour);
    const bool shown = ImGui::Begin(title, open, ImGuiWindowFlags_NoCollapse);
    ImGui::PopStyleColor();
    return shown;
}

bool documentHasMod(const EditorPanels& panels, const Editor& editor)
{
    return !editor.currentModFolder().isEmpty() || !panels.dialogModFolder.isEmpty();
}

bool isLocalMod(const Editor& editor)
{
    const TString& id = editor.currentModId();
    return !editor.currentModFolder().isEmpty() && !id.startsWith("builtin-") && !id.startsWith("dlc-");
}

void setBuffer(char* buffer, size_t size, const TString& text)
{
    snprintf(buffer, size, "%s", text.c_str());
}

// Why the last confirmation was refused, or what the dialog came up for: wrapped at the
// dialog's edge, so that a path in it is read whole however narrow the window.
void drawDialogNote(const EditorPanels& panels)
{
    if (panels.dialogNote.isEmpty())
        return;
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.4f, 0.4f, 1.0f));
    ImGui::TextWrapped("%s", panels.dialogNote.c_str());
    ImGui::PopStyleColor();
}

// The unsaved-changes check: acts at once on an unmodified document, else asks first.
void runPendingAction(EditorPanels& panels, Editor& editor)
{
    TString action;
    if (!panels.pendingAction.isEmpty() && !editor.isModified()) {
        action = panels.pendingAction;
        panels.pendingAction = TString();
    } else if (!panels.pendingAction.isEmpty() && !panels.confirmOpen) {
        panels.confirmOpen = true;
        ImGui::OpenPopup("Confirm");
    }
    // Closing the window asks the same question; nothing unsaved lets it close at once.
    if (panels.closeRequested && !editor.isModified()) {
        panels.closeRequested = false;
        panels.closeConfirmed = true;
    } else if (panels.closeRequested && !panels.confirmOpen) {
        panels.confirmOpen = true;
        ImGui::OpenPopup("Confirm");
    }
    if (ImGui::BeginPopupModal("Confirm", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("There are unsaved changes. Are you sure you want to continue?\n\n");
        ImGui::Separator();
        if (ImGui::Button("OK", ImVec2(120.0f, 0.0f)) || ImGui::IsKeyPressed(imguiKeyIndex(IMGUI_NAMED_ENTER))) {
            ImGui::CloseCurrentPopup();
            panels.confirmOpen = false;
            if (panels.closeRequested) {
                panels.closeRequested = false;
                panels.closeConfirmed = true;
            } else {
                action = panels.pendingAction;
                panels.pendingAction = TString();
            }
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
            ImGui::CloseCurrentPopup();
            panels.confirmOpen = false;
            // A cancelled close keeps the window open; a cancelled menu action is dropped.
            if (panels.closeRequested)
                panels.closeRequested = false;
            else
                panels.pendingAction = TString();
        }
        ImGui::EndPopup();
    }
    if (action == "quit")
        panels.quitRequested = true;
    else if (action == "new")
        editor.newScene();
    else if (action == "open")
        panels.openLevelDialog(true);
}

void drawLevelDialog(EditorPanels& panels, Editor& editor)
{
    if (!panels.levelDialogOpen) {
        if (isLocalMod(editor)) {
            const TString prefix = panels.modsFolder() + "/";
            const TString path = editor.filePath().isEmpty()
                                     ? editor.currentModFolder().replaceAll(prefix.c_str(), "") + "/scene.xml"
                                     : editor.filePath().replaceAll(prefix.c_str(), "");
            setBuffer(panels.levelDialogPath, sizeof panels.levelDialogPath, path);
        }
        return;
    }
    if (!panels.levelDialogOpening && !documentHasMod(panels, editor) && !panels.createModDeclined) {
        // Saving a document of no mod: a mod first (or its refusal); the dialog waits.
        panels.requestCreateMod();
        return;
    }
    ImGui::SetNextWindowSize(ImVec2(500.0f, 300.0f), ImGuiCond_Once);
    const char* title = panels.levelDialogOpening ? "Open level" : "Save level";
    if (beginOpaqueDialog(title, &panels.levelDialogOpen)) {
        // In front of the editor's windows while it is open (the content explorer, made after it
        // at the editor's first frame, lay over the recovery note), though never over a menu.
        if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup))
            ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        // The note first: the list below takes what height is left, so the note is never cut.
        drawDialogNote(panels);
        // The folder the paths below start in, so that the player knows where his file goes.
        ImGui::TextWrapped("In %s/", panels.modsFolder().c_str());
        const TString rel(panels.levelDialogPath);
        TString folder;
        TString relFolder;
        bool confirm = false;
        if (confineDialogPath(panels.modsFolder(), rel, folder)) {
            relFolder = rel;
            if (!isFolder(folder)) {
                folder = getPathFolder(folder);
                relFolder = getPathFolder(rel);
            }
        } else {
            folder = panels.modsFolder();
        }
        const float height = ImGui::GetContentRegionAvail().y - 3.0f * ImGui::GetFrameHeightWithSpacing() -
                             ImGui::GetTextLineHeightWithSpacing();
        if (ImGui::BeginChild("OpenFile", ImVec2(ImGui::GetWindowWidth() - 10.0f, height > 20.0f ? height : 20.0f))) {
            if (!relFolder.isEmpty()) {
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 0.0f, 1.0f));
                if (ImGui::Selectable("[parent]"))
                    panels.levelDialogPath[0] = 0;
                ImGui::PopStyleColor();
            }
            TArray<TString> entries;
            listFolder(folder, entries, true);
            for (const TString& name : entries) {
                const bool sub = isFolder(folder + "/" + name);
                if (!(sub && relFolder.isEmpty()) && !name.endsWith(".xml"))
                    continue;
                if (ImGui::Selectable(name.c_str(), false, ImGuiSelectableFlags_AllowDoubleClick)) {
                    setBuffer(panels.levelDialogPath, sizeof panels.levelDialogPath,
                              relFolder.isEmpty() ? name : relFolder + "/" + name);
                    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                        confirm = true;
                }
            }
            // The recovery copies of unsaved work, at the top level of the Open dialog only.
            if (panels.levelDialogOpening && relFolder.isEmpty()) {
                TArray<TString> copies;
                listFolder(panels.recoveredFolder(), copies, true);
                for (const TString& name : copies) {
                    if (!name.endsWith(".xml") || !isSafeDialogFileName(name) ||
                        isFolder(panels.recoveredFolder() + "/" + name))
                        continue;
                    const TString entry = TString(EditorPanels::kRecoveredEntry) + name;
                    // With the level it was made from: every mod's level copy is "main.recovered.xml".
                    const TString label = TString(EditorPanels::kRecoveredEntry) +
                                          Editor::recoveryLabel(panels.recoveredFolder() + "/" + name) + "##" + name;
                    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.7f, 0.3f, 1.0f));
                    if (ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_AllowDoubleClick)) {
                        setBuffer(panels.levelDialogPath, sizeof panels.levelDialogPath, entry);
                        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                            confirm = true;
                    }
                    ImGui::PopStyleColor();
                }
            }
        }
        ImGui::EndChild();
        if (panels.levelDialogPath[0] == '/')
            memmove(panels.levelDialogPath, panels.levelDialogPath + 1, strlen(panels.levelDialogPath));
        ImGui::Separator();
        ImGui::InputText("Path", panels.levelDialogPath, sizeof panels.levelDialogPath,
                         panels.levelDialogOpening ? ImGuiInputTextFlags_ReadOnly : 0);
        if (ImGui::Button(panels.levelDialogOpening ? "Open" : "Save"))
            confirm = true;
        ImGui::SameLine();
        if (ImGui::Button("Cancel")) {
            panels.levelDialogOpen = false;
            panels.levelDialogDeclined = true;
        }
        // A picked recovery copy the user no longer needs goes out of the list (and no longer
        // brings this dialog up), kept aside rather than deleted.
        if (panels.levelDialogOpening && TString(panels.levelDialogPath).startsWith(EditorPanels::kRecoveredEntry)) {
            ImGui::SameLine();
            if (ImGui::Button("Put away"))
                panels.putAwayPickedCopy();
        }
        if (confirm)
            panels.confirmLevelDialog(editor);
    }
    ImGui::End();
}

// Sub-folders as nodes and ".xml" files as leaves; a picked leaf becomes the relative path.
void drawPrefabTree(EditorPanels& panels, const TString& folder, const TString& rel, int32_t depth)
{
    if (depth > 16)
        return;
    TArray<TString> entries;
    listFolder(folder, entries, true);
    for (const TString& name : entries) {
        const TString path = folder + "/" + name;
        const TString childRel = rel.isEmpty() ? name : rel + "/" + name;
        if (isFolder(path)) {
            if (ImGui::TreeNode(name.c_str())) {
                drawPrefabTree(panels, path, childRel, depth + 1);
                ImGui::TreePop();
            }
        } else if (name.endsWith(".xml")) {
            ImGui::TreeNodeEx(name.c_str(), ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen);
            if (ImGui::IsItemClicked())
                setBuffer(panels.prefabPath, sizeof panels.prefabPath, childRel);
        }
    }
}

void drawPrefabDialog(EditorPanels& panels, Editor& editor)
{
    if (!panels.prefabDialogOpen)
        return;
    ImGui::SetNextWindowSize(ImVec2(500.0f, 300.0f), ImGuiCond_Once);
    const TString title = TString("Save ") + (panels.prefabDialogKind == "instance" ? "prefab" : "");
    if (beginOpaqueDialog(title.c_str(), &panels.prefabDialogOpen)) {
        if (ImGui::Button("LEVEL")) {
            panels.prefabRoot = "LEVEL";
            panels.prefabPath[0] = 0;
        }
        if (documentHasMod(panels, editor)) {
            ImGui::SameLine();
            if (ImGui::Button("MOD")) {
                panels.prefabRoot = "MOD";
                panels.prefabPath[0] = 0;
            }
        }
        ImGui::Separator();
        const float height = ImGui::GetWindowHeight() - 105.0f;
        if (ImGui::BeginChild("LoadPrefab", ImVec2(ImGui::GetWindowWidth() - 10.0f, height > 20.0f ? height : 20.0f))) {
            const char* node = panels.prefabRoot.isEmpty() ? "prefab" : panels.prefabRoot.c_str();
            ImGui::SetNextItemOpen(true);
            const bool open = ImGui::TreeNode(node);
            if (ImGui::IsItemClicked())
                panels.prefabPath[0] = 0;
            if (open) {
                const TString folder = resolveResourcePath(panels.prefabRoot.isEmpty() ? TString("prefab") : panels.prefabRoot);
                if (!folder.isEmpty())
                    drawPrefabTree(panels, folder, TString(), 0);
                ImGui::TreePop();
            }
        }
        ImGui::EndChild();
        ImGui::Separator();
        ImGui::InputText("Path", panels.prefabPath, sizeof panels.prefabPath);
        if (ImGui::Button("Save") && panels.prefabPath[0])
            panels.confirmPrefabDialog(editor);
        ImGui::SameLine();
        if (ImGui::Button("Cancel"))
            panels.prefabDialogOpen = false;
        drawDialogNote(panels);
    }
    ImGui::End();
}

// The targets of a new file or a copy: "MOD/..." with a mod, then "LEVEL/...".
int32_t fileTargets(const EditorPanels& panels, const Editor& editor, const TString& modPath, TString out[2])
{
    int32_t n = 0;
    if (documentHasMod(panels, editor))
        out[n++] = modPath;
    out[n++] = TString("LEVEL/") + modPath.mid(4);
    return n;
}

void chooseTarget(const TString* targets, int32_t count, int32_t& chosen)
{
    if (chosen >= count)
        chosen = 0;
    if (count == 1) {
        ImGui::Text("New file path: %s\n", targets[0].c_str());
        return;
    }
    for (int32_t i = 0; i < count; i++)
        ImGui::RadioButton(targets[i].c_str(), &chosen, i);
}

// A request made before the document has a file waits for the level dialog (or its refusal).
bool readyForFileRequest(EditorPanels& panels, Editor& editor, bool& drop)
{
    drop = false;
    if (!editor.filePath().isEmpty())
        return true;
    if (panels.levelDialogDeclined) {
        drop = true;
        return false;
    }
    if (!panels.levelDialogOpen)
        panels.openLevelDialog(false);
    return false;
}

// Opens the popup of a pending request once the document has a file; drops the request when
// the user declined to save.
void openRequestedPopup(EditorPanels& panels, Editor& editor, TString& request, const char* popup)
{
    if (request.isEmpty() || ImGui::IsPopupOpen(popup))
        return;
    bool drop = false;
    if (readyForFileRequest(panels, editor, drop))
        ImGui::OpenPopup(popup);
    else if (drop)
        request = TString();
}

void drawCreateFile(EditorPanels& panels, Editor& editor)
{
    openRequestedPopup(panels, editor, panels.createFileKind, "Create File");
    if (!ImGui::BeginPopupModal("Create File", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    const TString kind = panels.createFileKind;
    ImGui::Text("Enter %s file name:\n", kind.c_str());
    ImGui::InputText("##Enter_file_name", panels.createFileName, sizeof panels.createFileName);
    const bool empty = panels.createFileName[0] == 0;
    const TString ext = kind == "vox" ? ".vox" : ".lua";
    TString targets[2];
    const int32_t n = fileTargets(panels, editor, TString("MOD/") + kind + "/" + panels.createFileName + ext, targets);
    chooseTarget(targets, n, panels.createFileTarget);
    if (ImGui::Button("OK", ImVec2(120.0f, 0.0f)) && !empty) {
        TString created;
        if (panels.confirmCreateFile(editor, created)) {
            ImGui::CloseCurrentPopup();
            if (panels.services)
                panels.services->openFile(created);
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        ImGui::CloseCurrentPopup();
        panels.createFileKind = TString();
        panels.createFileTarget = 0;
    }
    drawDialogNote(panels);
    ImGui::EndPopup();
    // An emptied name comes back as the default one.
    if (!panels.createFileName[0] && !ImGui::IsAnyItemActive())
        setBuffer(panels.createFileName, sizeof panels.createFileName, "new_file");
}

void drawCopyToMod(EditorPanels& panels, Editor& editor)
{
    openRequestedPopup(panels, editor, panels.copyAssetPath, "CopyToModAndOpen");
    if (!beginEditorPopup("CopyToModAndOpen"))
        return;
    ImGui::Text("This is a built-in asset. To modify it, a local copy will be created in:\n");
    TString targets[2];
    const TString modPath = panels.copyAssetPath.replaceAll("BUILT-IN/", "MOD/");
    const int32_t n = fileTargets(panels, editor, modPath, targets);
    if (n == 1)
        ImGui::Text("%s\n\n", targets[0].c_str());
    else
        for (int32_t i = 0; i < n; i++)
            ImGui::RadioButton(targets[i].c_str(), &panels.copyAssetTarget, i);
    ImGui::Separator();
    if (ImGui::Button("Yes", ImVec2(120.0f, 0.0f))) {
        ImGui::CloseCurrentPopup();
        const TString target = targets[panels.copyAssetTarget < n ? panels.copyAssetTarget : 0];
        const TString source = resolveResourcePath(panels.copyAssetPath, panels.copyAssetFolder);
        const TString file = resolveResourcePath(target, panels.copyAssetFolder);
        if (source.isEmpty() || file.isEmpty()) {
            TLog::printf(LOG_WARNING, "Editor: the asset %s cannot be copied to %s", panels.copyAssetPath.c_str(),
                         target.c_str());
        } else {
            createFolder(getPathFolder(file));
            if (!fileExists(file))
                copyFile(source, file);
            Entity* current = editor.current();
            if (current && source.contains("/prefab/")) {
                if (editor.saveAsPrefab(current, target))
                    editor.pushUndo();
            } else if (current) {
                current->props.setValue(panels.copyAssetProperty.c_str(), target);
                current->update();
                editor.updateEntities(current);
                panels.buffers.serial = -1; // the panel shows the new path
                if (panels.services)
                    panels.services->openFile(file);
            }
        }
        panels.copyAssetPath = TString();
    }
    ImGui::SameLine();
    if (ImGui::Button("No", ImVec2(120.0f, 0.0f))) {
        ImGui::CloseCurrentPopup();
        panels.copyAssetPath = TString();
    }
    ImGui::EndPopup();
}

} // namespace

void EditorPanels::openLevelDialog(bool opening)
{
    levelDialogOpen = true;
    levelDialogOpening = opening;
    dialogNote = TString();
    if (!opening)
        clearSaveDeclines();
}

bool EditorPanels::confirmLevelDialog(Editor& editor)
{
    TString rel(levelDialogPath);
    if (rel.isEmpty())
        return false;
    TString full;
    // A recovery copy: a plain file name in the recovered folder.
    if (levelDialogOpening && rel.startsWith(kRecoveredEntry)) {
        if (!pickedCopy(full))
            return false;
        dialogNote = TString();
        editor.openLater(full);
        search.results.clear();
        levelDialogOpen = false;
        return true;
    }
    if (!confineDialogPath(modsFolder(), rel, full)) {
        dialogNote = "That path is not allowed.";
        return false;
    }
    dialogNote = TString();
    if (levelDialogOpening && isFolder(full)) {
        // A folder is no level: the list shows what is in it, and the user picks one there.
        dialogNote = TString::format("%s is a folder: pick a level (.xml) in it to open.", rel.c_str());
        return false;
    }
    if (levelDialogOpening) {
        // The level opens at the start of the next frame, with the camera framed on it; the
        // results of a search in this one go with the tree they were found in.
        editor.openLater(full);
        search.results.clear();
    } else {
        if (!full.endsWith(".xml", false)) {
            // The name grows: it must still pass as one.
            if (!confineDialogPath(modsFolder(), rel + ".xml", full)) {
                dialogNote = "That path is not allowed.";
                return false;
            }
        }
        createFolder(getPathFolder(full));
        editor.saveLevel(full, true);
        dialogModFolder = TString();
    }
    levelDialogOpen = false;
    return true;
}

bool EditorPanels::pickedCopy(TString& full)
{
    full = TString();
    const TString rel(levelDialogPath);
    const TString name = rel.mid(int64_t(strlen(kRecoveredEntry)));
    if (!rel.startsWith(kRecoveredEntry) || !isSafeDialogFileName(name) ||
        !confineDialogPath(recoveredFolder(), name, full)) {
        dialogNote = "That path is not allowed.";
        full = TString();
        return false;
    }
    if (!fileExists(full) || isFolder(full)) {
        dialogNote = TString::format("%s is no longer kept in the recovered folder.", name.c_str());
        full = TString();
        return false;
    }
    return true;
}

bool EditorPanels::putAwayPickedCopy()
{
    TString full;
    if (!pickedCopy(full))
        return false;
    if (!Editor::putAwayRecoveryCopy(full)) {
        dialogNote = TString::format("%s could not be put away (see the log).", getPathFileName(full).c_str());
        return false;
    }
    dialogNote = TString::format("%s was put away in recovered/put-away.", getPathFileName(full).c_str());
    levelDialogPath[0] = 0;
    return true;
}

bool EditorPanels::confirmPrefabDialog(Editor& editor)
{
    TString rel(prefabPath);
    // A resource path below the chosen root, which the resource manager keeps inside it; the
    // text itself passes the same rules as a level's.
    if (rel.isEmpty() || !isSafeDialogPath(rel)) {
        dialogNote = "That path is not allowed.";
        return false;
    }
    TString path = prefabRoot.isEmpty() ? rel : prefabRoot + "/" + rel;
    if (!path.endsWith(".xml"))
        path += ".xml";
    dialogNote = TString();
    bool ok = true;
    if (prefabDialogKind == "instance" && editor.current())
        ok = editor.saveAsPrefab(editor.current(), path);
    if (ok && prefabDialogKind == "instance")
        editor.pushUndo();
    prefabDialogOpen = false;
    return ok;
}

bool EditorPanels::confirmCreateFile(Editor& editor, TString& createdPath)
{
    createdPath = TString();
    const TString name(createFileName);
    if (!isSafeDialogFileName(name) || (createFileKind != "vox" && createFileKind != "script" &&
                                        createFileKind != "voxscript")) {
        dialogNote = "That file name is not allowed.";
        TLog::printf(LOG_WARNING, "Editor: refused the file name \"%.64s\"", name.c_str());
        return false;
    }
    const TString ext = createFileKind == "vox" ? ".vox" : ".lua";
    TString targets[2];
    const int32_t n = fileTargets(*this, editor, TString("MOD/") + createFileKind + "/" + name + ext, targets);
    const TString target = targets[createFileTarget < n ? createFileTarget : 0];
    const TString file = resolveResourcePath(target, createFileKind);
    if (file.isEmpty()) {
        dialogNote = "That path is not allowed.";
        return false;
    }
    createFolder(getPathFolder(file));
    bool ok = true;
    if (!fileExists(file)) {
        if (createFileKind == "vox") {
            // An empty model with the standard palette.
            const TString palette = resolveResourcePath("BUILT-IN/palette.vox");
            ok = !palette.isEmpty() && fileExists(palette) && copyFile(palette, file);
            if (!ok)
                TLog::printf(LOG_WARNING, "Editor: no palette model to start %s from", file.c_str());
        } else {
            TFileOutputStream out;
            ok = out.open(file, false) && out.close();
            if (!ok)
                TLog::printf(LOG_ERROR, "Editor: could not create %s", file.c_str());
        }
    }
    if (!ok) {
        dialogNote = "The file could not be created.";
        return false;
    }
    dialogNote = TString();
    createdPath = file;
    createFileKind = TString();
    setBuffer(createFileName, sizeof createFileName, "new_file");
    createFileTarget = 0;
    return true;
}

void drawFileDialogs(EditorPanels& panels, Editor& editor)
{
    drawCreateFile(panels, editor);
    drawCopyToMod(panels, editor);
    runPendingAction(panels, editor);
    drawLevelDialog(panels, editor);
    drawPrefabDialog(panels, editor);
}
