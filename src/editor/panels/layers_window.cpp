// The "Layers" window: the layers the document's groups name, each switched on or off, the
// layer filter as a whole, and hiding or showing the groups a layer adds or removes. The list is
// rebuilt from the document every frame; the visibility of each layer lives in the editor.
#include <imgui.h>

#include "editor/entities/entitytypes.h"
#include "editor/panels/editor_panels.h"
#include "tlib/gfx/imgui/imgui_backend.h"

using namespace EditorEntities;

namespace {

// Compares whole words with any "-" included, so "a" matches neither "-a" nor "ab". This is what
// lets callers address the groups added by a layer and those removed by it separately.
bool hasLayerWord(Entity* group, const TString& word)
{
    for (const TString& w : group->props.getValue("layer").splitWords(' '))
        if (w == word)
            return true;
    return false;
}

} // namespace

// Brings the editor's layer map in line with the document and returns its names sorted. Names no
// group uses are dropped, new ones added, and the visibility of the rest is left as it was.
TArray<TString> synchronizeLayers(Editor& editor)
{
    TArray<Entity*> groups;
    editor.collectEntitiesOfType(GroupType, groups);
    TArray<TString> found;
    for (Entity* g : groups) {
        // Each word is a copy because the prefix is cut off it. For "a -b" in one group and "b -"
        // in another, found ends as a, b: the second b is a duplicate and the lone "-" becomes
        // empty.
        for (TString w : g->props.getValue("layer").splitWords(' ')) {
            if (w.startsWith("-"))
                w = w.mid(1);
            if (!w.isEmpty() && !found.contains(w))
                found.push(w);
        }
    }
    THashMap<TString, bool>& layers = editor.layers();
    // Names are gathered first and removed afterwards, so the map is not changed while it is being
    // iterated.
    TArray<TString> gone;
    for (const auto& layer : layers)
        if (!found.contains(layer.first))
            gone.push(layer.first);
    for (const TString& name : gone)
        layers.remove(name);
    // A layer met for the first time starts hidden.
    for (const TString& name : found)
        if (!layers.findValue(name))
            layers.set(name, false);
    TArray<TString> sorted;
    for (const auto& layer : layers)
        sorted.push(layer.first);
    // With no names, count() - 1 would wrap to a huge index in the unsigned cast. A single name
    // needs no sorting.
    if (sorted.count() > 1)
        sortStrings(sorted.data(), 0, uint64_t(sorted.count() - 1), stringGreater);
    return sorted;
}

namespace {

// Hides or shows every group whose "layer" holds the word, with its contents; a shown group's
// ancestors are shown too, so it appears in the tree.
void setGroupsWithLayerWordHidden(Editor& editor, const TString& word, bool hidden)
{
    TArray<Entity*> groups;
    editor.collectEntitiesOfType(GroupType, groups);
    for (Entity* g : groups) {
        if (!hasLayerWord(g, word))
            continue;
        g->hidden = hidden;
        for (Entity* c : g->children)
            editor.setHiddenRecursive(c, hidden);
        // Only the flags of the ancestors are cleared; their other children stay as they are.
        if (!hidden)
            for (Entity* a = g->parent; a; a = a->parent)
                a->hidden = false;
    }
}

} // namespace

void hideGroupsWithLayerWord(Editor& editor, const TString& word)
{
    setGroupsWithLayerWordHidden(editor, word, true);
}

void showOnlyGroupsWithLayerWord(Editor& editor, const TString& word)
{
    Entity* root = editor.root();
    if (!root)
        return;
    // Everything is hidden first, then the matching groups are shown; the other order would hide
    // them again. The walk up the ancestors also clears the root's flag, but if no group holds the
    // word the whole scene stays hidden.
    root->hidden = true;
    for (Entity* c : root->children)
        editor.setHiddenRecursive(c, true);
    setGroupsWithLayerWordHidden(editor, word, false);
}

void drawLayersWindow(EditorPanels& panels, Editor& editor)
{
    (void)panels;
    if (!editor.isLayersWindowOpen())
        return;
    bool open = true;
    setNextWindowPosScaled(1620.0f, ImGui::GetFrameHeight() / getUiScale(), ImGuiCond_Once);
    setNextWindowSizeScaled(300.0f, 300.0f, ImGuiCond_Once);
    if (ImGui::Begin("Layers", &open)) {
        bool use = editor.useLayers();
        if (ImGui::Checkbox("Use layers", &use))
            editor.setUseLayers(use);
        // Runs before the buttons, so "All" and "None" also cover a layer typed into a group since
        // the last frame.
        const TArray<TString> names = synchronizeLayers(editor);
        THashMap<TString, bool>& layers = editor.layers();
        ImGui::SameLine();
        if (ImGui::Button("All")) {
            for (auto& layer : layers)
                layer.second = true;
            editor.pushUndo();
        }
        ImGui::SameLine();
        if (ImGui::Button("None")) {
            for (auto& layer : layers)
                layer.second = false;
            // Switching layers off drops the selection, here and for a single layer below;
            // switching them on keeps it.
            editor.select(nullptr, false);
            editor.pushUndo();
        }
        ImGui::Separator();
        if (ImGui::BeginChild("LayersList", ImVec2(0.0f, 0.0f), false)) {
            for (const TString& name : names) {
                bool* visible = layers.findValue(name);
                if (!visible)
                    continue;
                if (ImGui::Selectable(name.c_str(), *visible)) {
                    *visible = !*visible;
                    if (!*visible)
                        editor.select(nullptr, false);
                    editor.pushUndo();
                }
                if (beginEditorContextMenu()) {
                    static const struct {
                        const char* label;
                        bool removedWord; // the groups that name the layer with "-"
                        bool showOnly;
                    } kCommands[] = {
                        {"Show only groups added by layer", false, true},
                        {"Show only groups removed by layer", true, true},
                        {"Hide groups added by layer", false, false},
                        {"Hide groups removed by layer", true, false},
                    };
                    for (const auto& command : kCommands) {
                        if (!ImGui::Selectable(command.label))
                            continue;
                        // For a layer called snow this gives "snow" for the groups it adds and
                        // "-snow" for those it removes.
                        const TString word = command.removedWord ? TString("-") + name : name;
                        if (command.showOnly)
                            showOnlyGroupsWithLayerWord(editor, word);
                        else
                            hideGroupsWithLayerWord(editor, word);
                        editor.pushUndo();
                    }
                    ImGui::EndPopup();
                }
            }
        }
        ImGui::EndChild();
    }
    ImGui::End();
    // The close button only clears the local flag; the editor is told once the window has been
    // ended.
    if (!open)
        editor.setLayersWindowOpen(false);
}
