// The "Properties" window: one row per declared property of the first selected entity (check
// box, colour swatch, file picker or object chooser in front of a text field), the script
// parameters of scripts and voxel scripts, and the write-back of the edited text into every
// selected entity, one undo snapshot per write-back.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>

#include "editor/content/content_explorer.h"
#include "editor/entities/entitytypes.h"
#include "editor/panels/editor_panels.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/imgui/imgui_backend.h"
#include "world/vox/voxfile.h"

using namespace EditorEntities;

namespace {

// Null means the entity has no script parameters, and callers use that as the test before they
// dereference getScriptParams(). The type id decides the cast, so a new entity type with
// parameters needs a branch here.
THashMap<TString, TString>* paramValuesOf(Entity* e)
{
    if (!e)
        return nullptr;
    if (e->typeId == ScriptType)
        return &static_cast<Script*>(e)->paramValues;
    if (e->typeId == VoxScriptType)
        return &static_cast<VoxScript*>(e)->paramValues;
    return nullptr;
}

// The property called "text" has a buffer of its own, which the multi-line field edits; the others
// are indexed by their row, so i must be below kRows. rowFilled makes the same choice for the
// baseline text, and the two must stay in step or edits would be compared with the wrong value.
TextFieldBuffer& rowBuffer(PropertyBuffers& b, const TString& name, int32_t i)
{
    return name == "text" ? b.text : b.property[i];
}

const TString& rowFilled(const PropertyBuffers& b, const TString& name, int32_t i)
{
    return name == "text" ? b.filledText : b.filledProperty[i];
}

// One file property with its picker: the entity type and property name select the row, folder is
// what relative paths are resolved with, and extension, dot included, filters the files listed.
struct FilePickerRow {
    int32_t type;
    const char* property;
    const char* folder;
    const char* extension;
};

const FilePickerRow kPickers[] = {
    {VoxType, "file", "vox", ".vox"},          {VoxBoxType, "brush", "brush", ".vox"},
    {VoxprismType, "brush", "brush", ".vox"},  {InstanceType, "file", "prefab", ".xml"},
    {VoxScriptType, "file", "voxscript", ".lua"}, {ScriptType, "file", "script", ".lua"},
    {ScreenType, "script", "", ".lua"},        {TriggerType, "sound", "snd/ambience", ".ogg"},
    {LightType, "sound", "snd/light", ".ogg"},
};

const FilePickerRow* findPicker(int32_t type, const TString& property)
{
    for (const FilePickerRow& p : kPickers)
        if (p.type == type && property == p.property)
            return &p;
    return nullptr;
}

// The resource-path browser in front of a file property: roots, "[parent]", sub-folders, then
// files of the extension. Browsing keeps the popup open until a file is picked.
bool filePickerButton(Editor& editor, const char* name, TextFieldBuffer& buffer, const char* folder,
                      const char* extension)
{
    // Browsing starts from the field's text: "MOD/vox/car.vox" opens in "MOD/vox", while text
    // without the extension is taken as a folder already.
    TString current(buffer.c_str());
    if (!current.isEmpty() && current.endsWith(extension))
        current = getPathFolder(current);
    // ImGui shows only what stands before "##" and uses the whole label as the id, so several
    // "..." buttons can coexist.
    const TString id = TString("...##") + name;
    if (ImGui::Button(id.c_str()))
        ImGui::OpenPopup(name);
    bool changed = false;
    if (beginEditorPopup(name)) {
        bool chosen = false;
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.5f, 0.5f, 1.0f, 1.0f));
        if (current.isEmpty()) {
            const char* roots[] = {"BUILT-IN", "LEVEL", "MOD"};
            // MOD stands last in the array so that a count of 2 leaves it out when there is no
            // current mod folder.
            const int32_t rootCount = editor.currentModFolder().isEmpty() ? 2 : 3;
            for (int32_t r = 0; r < rootCount; r++) {
                if (ImGui::Selectable(roots[r], false, ImGuiSelectableFlags_DontClosePopups)) {
                    current = roots[r];
                    chosen = true;
                }
            }
        } else if (ImGui::Selectable("[parent]", false, ImGuiSelectableFlags_DontClosePopups)) {
            current = getPathFolder(current);
            chosen = true;
        }
        ImGui::PopStyleColor();
        // After a click on a root or "[parent]", the listing is skipped for this frame, because
        // current has just changed. The next frame reads the new folder back from the buffer and
        // lists that.
        if (!chosen) {
            TArray<TString> entries;
            const TString path = resolveResourcePath(current, folder);
            if (!path.isEmpty())
                listFolder(path, entries, true);
            TString pick;
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 0.0f, 1.0f));
            // Two passes put the folders, in yellow, ahead of the files. Folders pass the flag
            // that keeps the popup open; files leave it out, so choosing one closes the popup.
            for (const TString& entry : entries)
                if (isFolder(path + "/" + entry) && ImGui::Selectable(entry.c_str(), false, ImGuiSelectableFlags_DontClosePopups))
                    pick = entry;
            ImGui::PopStyleColor();
            for (const TString& entry : entries)
                if (entry.endsWith(extension) && !isFolder(path + "/" + entry) && ImGui::Selectable(entry.c_str()))
                    pick = entry;
            if (!pick.isEmpty()) {
                // At the top level the entry is stored alone, as "car.vox"; inside "MOD/vox" it
                // becomes "MOD/vox/car.vox".
                current = current.isEmpty() ? pick : current + "/" + pick;
                chosen = true;
            }
        }
        // Roots, "[parent]" and folders keep the popup open (so the user browses on); a file
        // closes it.
        if (chosen) {
            // The buffer is the browser's only memory between frames, so each step is written into
            // it and reported as a change, folders included.
            buffer.set(current);
            changed = true;
        }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    return changed;
}

// The names of the objects of a .vox file, under the choice "<root>" (the whole file).
bool objectChooser(const char* name, TextFieldBuffer& buffer, const TString& file, const char* folder)
{
    const TString id = TString("...##") + name;
    if (ImGui::Button(id.c_str()))
        ImGui::OpenPopup("object");
    bool changed = false;
    if (beginEditorPopup("object")) {
        if (ImGui::Selectable("<root>")) {
            // An empty object name stands for the whole file.
            buffer.set("");
            changed = true;
        }
        // A path that already begins with "vox/" or "brush/" carries its folder, so none is passed
        // for it; "car.vox" is resolved with the folder the caller gave.
        const bool prefixed = file.startsWith("vox/") || file.startsWith("brush/");
        const TString path = resolveResourcePath(file, prefixed ? "" : folder);
        TArray<TString> names;
        if (!path.isEmpty())
            listVoxObjectNames(path, names);
        for (const TString& n : names) {
            // Objects without a name are left out: picking one would store the same empty text as
            // "<root>".
            if (!n.isEmpty() && ImGui::Selectable(n.c_str())) {
                buffer.set(n);
                changed = true;
            }
        }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    return changed;
}

// A swatch that opens an RGB editor in a popup named after the property; true on a change.
bool colourRow(PropertyBuffers& b, const char* name, TextFieldBuffer& buffer, const TString& fallback, bool& popupOpen)
{
    // An empty field still shows a meaningful swatch, that of the fallback, without storing it in
    // the field.
    const TString text = !buffer.isEmpty() ? TString(buffer.c_str()) : fallback;
    const TColor colour = text.toColor();
    const ImVec4 swatch(colour.r, colour.g, colour.b, 1.0f);
    const TString id = TString("##") + name;
    if (ImGui::ColorButton(id.c_str(), swatch)) {
        // The picker's colour is taken over only on the click that opens the popup. While it is
        // open, b.colour keeps the picker's exact values and the text holds them rounded to
        // hundredths; reloading from the text each frame would feed the rounding back into the
        // drag. The array is shared by all colour rows, so it belongs to whichever popup was
        // opened last.
        b.colour[0] = colour.r;
        b.colour[1] = colour.g;
        b.colour[2] = colour.b;
        ImGui::OpenPopup(name);
    }
    bool changed = false;
    popupOpen = false;
    if (beginEditorPopup(name)) {
        popupOpen = true;
        if (ImGui::ColorPicker3(id.c_str(), b.colour, ImGuiColorEditFlags_NoAlpha)) {
            buffer.set(colourText(b.colour));
            changed = true;
        }
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    return changed;
}

// The inherited or default value in an empty field, kept inside the field (the field just drawn)
// so that a long one never runs under the property's name.
void hint(const TString& text, const ImVec4& colour, const ImVec2& at, float width)
{
    if (text.isEmpty())
        return;
    const ImGuiStyle& style = ImGui::GetStyle();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The last argument intersects this rectangle with the clipping already in force, so a hint in
    // a partly scrolled row stays inside the panel too. The frame padding then puts the text where
    // typed text would start.
    draw->PushClipRect(at, ImVec2(at.x + width, at.y + ImGui::GetFrameHeight()), true);
    draw->AddText(ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y), ImGui::GetColorU32(colour),
                  text.c_str());
    draw->PopClipRect();
}

} // namespace

// Cycles through three states, "" to "true" to "false" and back to "", because an empty property
// is not false: it takes the inherited or default value. Other text counts as unset and goes to
// "true".
const char* nextBoolValue(const char* current)
{
    if (strcmp(current, "true") == 0)
        return "false";
    if (strcmp(current, "false") == 0)
        return "";
    return "true";
}

TString colourText(const float rgb[3])
{
    TString out;
    for (int32_t i = 0; i < 3; i++) {
        // Rounds to the nearest hundredth: 0.333 gives floor(33.8) = 33, hence 0.33. A trailing
        // ".0" is cut below, so {1, 0.5, 0.333} becomes "1 0.5 0.33".
        const float c = std::floor(rgb[i] * 100.0f + 0.5f) * 0.01f;
        TString word = TString::fromFloat(c, 5);
        if (word.endsWith(".0"))
            word = word.substring(0, word.length() - 2);
        if (i > 0)
            out += " ";
        out += word;
    }
    return out;
}

// Loads the buffers from the entity and records what they were loaded for. drawPropertiesPanel
// compares that record every frame to decide whether to call this again, so the record is written
// even when there is no entity to read.
void refreshPropertyBuffers(Editor& editor, PropertyBuffers& b)
{
    Entity* e = editor.current();
    b.shown = editor.selection().isEmpty() ? nullptr : editor.selection()[0];
    // The id is kept beside the pointer, since a new entity may be allocated at the address of a
    // deleted one.
    b.shownId = b.shown ? b.shown->persistentId : -1;
    b.shownCount = editor.selection().count();
    b.serial = editor.currentSerial();
    if (!e)
        return;
    // Unfolds the ancestors so the entity can be seen in the tree.
    for (Entity* a = e->parent; a; a = a->parent)
        a->open = true;
    const PropertySet& set = e->props;
    // The buffers are fixed arrays of kRows, so further properties get no row. The same limit is
    // applied wherever rows are walked.
    const int32_t n = set.declCount() < PropertyBuffers::kRows ? set.declCount() : PropertyBuffers::kRows;
    for (int32_t i = 0; i < n; i++) {
        const TString name = set.declName(i);
        // Only the entity's own value goes into the field; an inherited one leaves it empty and is
        // drawn as a hint. The same text is kept as the baseline, in voxel units like the field,
        // so write-back can tell an edit from untouched text.
        const TString shown = Editor::storedToVoxelUnits(name, set.getOwnValue(name.c_str()));
        rowBuffer(b, name, i).set(shown);
        (name == "text" ? b.filledText : b.filledProperty[i]) = shown;
    }
    if (THashMap<TString, TString>* values = paramValuesOf(e)) {
        const TArray<ScriptParam>& params = *e->getScriptParams();
        // Runs over all kRows and not just the parameters present, so text left by a script with a
        // longer list is cleared.
        for (int32_t j = 0; j < PropertyBuffers::kRows; j++) {
            const TString* v = j < params.count() ? values->findValue(params[j].name) : nullptr;
            b.filledParam[j] = v ? *v : TString();
            b.param[j].set(b.filledParam[j]);
        }
    }
}

void flagDifferingProperties(Editor& editor, PropertyBuffers& b)
{
    // Cleared before the early return, so going back to a single selection removes the flags of
    // the previous one.
    memset(b.propertyDiffers, 0, sizeof b.propertyDiffers);
    memset(b.paramDiffers, 0, sizeof b.paramDiffers);
    const TArray<Entity*>& sel = editor.selection();
    if (sel.count() < 2)
        return;
    Entity* e = sel[0];
    const PropertySet& set = e->props;
    for (int32_t i = 0; i < set.declCount() && i < PropertyBuffers::kRows; i++) {
        const TString name = set.declName(i);
        const TString mine = set.getOwnValue(name.c_str());
        // Own values are compared, so an entity that sets a value and one that merely inherits the
        // same value count as different. The loop ends at the first mismatch.
        for (int32_t k = 1; k < sel.count() && !b.propertyDiffers[i]; k++)
            b.propertyDiffers[i] = sel[k]->props.getOwnValue(name.c_str()) != mine;
    }
    THashMap<TString, TString>* mineValues = paramValuesOf(e);
    if (!mineValues)
        return;
    const TArray<ScriptParam>& params = *e->getScriptParams();
    for (int32_t j = 0; j < params.count() && j < PropertyBuffers::kRows; j++) {
        const TString* mine = mineValues->findValue(params[j].name);
        for (int32_t k = 1; k < sel.count() && !b.paramDiffers[j]; k++) {
            // A selected entity without script parameters has no say in whether a parameter
            // differs.
            THashMap<TString, TString>* other = paramValuesOf(sel[k]);
            if (!other)
                continue;
            const TString* theirs = other->findValue(params[j].name);
            b.paramDiffers[j] = !theirs || !mine || *theirs != *mine;
        }
    }
}

// Copies edits into each selected entity. A field counts as edited when its text differs from the
// baseline taken by refreshPropertyBuffers; untouched fields and rows shown as "different values"
// are skipped, so applying one change to a selection leaves the other values of each entity alone.
void writeBackProperties(Editor& editor, PropertyBuffers& b)
{
    // A copy, because the select() calls at the end rebuild the editor's own list.
    const TArray<Entity*> sel = editor.selection();
    if (sel.isEmpty())
        return;
    Entity* e = sel[0];
    // Names from the shown entity's schema: a mixed selection changes only the shared names.
    TArray<TString> names;
    for (int32_t i = 0; i < e->props.declCount() && i < PropertyBuffers::kRows; i++)
        names.push(e->props.declName(i));
    // Also copied, so that row j keeps meaning the same parameter while entities are updated in
    // the loop.
    TArray<ScriptParam> shownParams;
    if (paramValuesOf(e))
        shownParams = *e->getScriptParams();

    for (Entity* s : sel) {
        // Parameters are matched by name: scripts of different files ask for different lists.
        if (THashMap<TString, TString>* values = paramValuesOf(s)) {
            for (int32_t j = 0; j < shownParams.count() && j < PropertyBuffers::kRows; j++) {
                if (b.paramDiffers[j] || b.param[j] == b.filledParam[j])
                    continue;
                // Clearing the field removes the entry instead of storing an empty value, which
                // brings the script's default back.
                if (!b.param[j].isEmpty())
                    values->set(shownParams[j].name, TString(b.param[j].c_str()));
                else
                    values->remove(shownParams[j].name);
            }
        }
        for (int32_t i = 0; i < names.count(); i++) {
            const TextFieldBuffer& field = rowBuffer(b, names[i], i);
            if (b.propertyDiffers[i] || field == rowFilled(b, names[i], i))
                continue;
            s->props.setValue(names[i].c_str(), Editor::voxelUnitsToStored(names[i], TString(field.c_str())));
        }
        // Comes after the properties have been stored, so a template name typed in this same edit
        // is the one used. Likewise an instance loads its prefab only now, from the new file
        // value.
        s->props.setTemplate(s->props.getOwnValue("template"));
        if (s->typeId == InstanceType)
            editor.loadPrefabInstance(s);
        s->update();
        editor.updateEntities(s);
    }
    // Rebuilds the selection in its old order: the first call replaces, the rest add. The first
    // entity stays the shown one.
    editor.select(sel[0], false);
    for (int32_t k = 1; k < sel.count(); k++)
        editor.select(sel[k], true);
    editor.pushUndo();
    b.edited = false;
    // Has to follow pushUndo() so that b.serial is the serial after this edit. With an older one
    // the next frame would take the change for a foreign edit and reset the active field.
    refreshPropertyBuffers(editor, b);
}

// Widgets only fill buffers and raise due or b.edited; the entities are written in one place, at
// the end. The frame runs in a fixed order: reload stale buffers, flag differing rows, draw
// properties and parameters, detect a field being left, then write back.
void drawPropertiesPanel(EditorPanels& panels, Editor& editor)
{
    PropertyBuffers& b = panels.buffers;
    const TArray<Entity*>& sel = editor.selection();
    // The buffers belong to what is shown: another selection, an undo or a viewport edit (a new
    // document serial) refills them and drops unapplied typing.
    Entity* first = sel.isEmpty() ? nullptr : sel[0];
    // The count is tested as well because adding to a selection can leave the first entity the
    // same while the rows that differ change.
    if (first != b.shown || (first && first->persistentId != b.shownId) || sel.count() != b.shownCount ||
        editor.currentSerial() != b.serial) {
        refreshPropertyBuffers(editor, b);
        // Forgetting the active row keeps a field of the previous selection from being treated as
        // just left, which would write its text into the new one.
        b.active = -1;
        b.previousActive = -1;
        b.edited = false;
    }

    const float menuHeight = ImGui::GetFrameHeight() / getUiScale();
    setNextWindowPosScaled(0.0f, menuHeight + 540.0f, ImGuiCond_Once);
    if (!ImGui::FindWindowByName("Properties"))
        ImGui::SetNextWindowSize(ImVec2(editorPanelColumnWidth(editor), (540.0f - menuHeight) * getUiScale()),
                                 ImGuiCond_Once);
    const bool visible = ImGui::Begin("Properties");
    // End() is needed even when the window is collapsed, and without a selected entity there are
    // no rows to draw.
    if (!visible || !first) {
        ImGui::End();
        return;
    }
    Entity* e = first;
    flagDifferingProperties(editor, b);
    const PropertySet& set = e->props;
    const int32_t rows = set.declCount() < PropertyBuffers::kRows ? set.declCount() : PropertyBuffers::kRows;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float labelWidth = propertyLabelWidth(set);
    // A panel too narrow for a field beside its name puts the name above the field.
    const bool stacked = ImGui::GetContentRegionAvail().x - labelWidth < propertyFieldMinWidth();

    int32_t active = -1;
    bool due = false;
    for (int32_t i = 0; i < rows; i++) {
        const TString name = set.declName(i);
        if (e->typeId == CommentType && name != "name" && name != "text")
            continue;
        ImGui::PushID(i);
        if (stacked)
            ImGui::TextUnformatted(name.c_str());
        // A differing row has no field, so nothing typed can overwrite the separate values. The id
        // must be popped before leaving the iteration.
        if (b.propertyDiffers[i]) {
            if (stacked)
                ImGui::TextUnformatted("different values");
            else
                ImGui::LabelText(name.c_str(), "different values");
            ImGui::PopID();
            continue;
        }
        // One attempt only: the request is dropped even when focus is not set because another
        // window or text field has the keyboard.
        if (b.refocus == i) {
            if (ImGui::IsWindowFocused() && !ImGui::GetIO().WantTextInput)
                ImGui::SetKeyboardFocusHere(0);
            b.refocus = -1;
        }
        const uint32_t kind = set.getKind(name.c_str());
        TextFieldBuffer& buffer = rowBuffer(b, name, i);
        const float lineStart = ImGui::GetCursorPosX();
        // The |= always evaluates its right side. Written as due = due || ..., the button would
        // vanish in a frame where due is already true.
        if (const FilePickerRow* picker = findPicker(e->typeId, name))
            due |= filePickerButton(editor, name.c_str(), buffer, picker->folder, picker->extension);
        // Depends on the declaration order: the row just before "object" is read as the file whose
        // objects are listed. The i > 0 test guards that index.
        if (name == "object" && i > 0 &&
            (e->typeId == VoxType || e->typeId == VoxBoxType || e->typeId == VoxprismType)) {
            due |= objectChooser(name.c_str(), buffer, TString(b.property[i - 1].c_str()),
                                 e->typeId == VoxType ? "vox" : "brush");
        }
        if (kind == PropertyKind::Bool) {
            // The box can show only two states, so ImGui's toggled value is ignored and the next
            // of the three is worked out from the buffer.
            bool ticked = strcmp(buffer.c_str(), "true") == 0;
            const TString id = TString("##") + name;
            if (ImGui::Checkbox(id.c_str(), &ticked)) {
                buffer.set(nextBoolValue(buffer.c_str()));
                due = true;
            }
            ImGui::SameLine();
        } else if (kind == PropertyKind::Color) {
            bool popupOpen = false;
            due |= colourRow(b, name.c_str(), buffer, set.getValue(name.c_str()), popupOpen);
            // An open colour popup counts as the active row, so moving between the field and its
            // popup is not seen as leaving the row.
            if (popupOpen)
                active = i;
        }
        // Measures the buttons drawn before the field, so that fields end at the same right edge
        // with or without them. With 400 of content, a label of 100 and 30 used, the width is
        // max(300, 80) - 30 = 270.
        const float used = ImGui::GetCursorPosX() - lineStart;
        const float content = ImGui::GetContentRegionAvail().x + used;
        const float width = stacked ? content - used : ImMax(content - labelWidth, 80.0f) - used;
        ImGui::SetNextItemWidth(width);
        // ImGui keeps the text of an active field under its id. With the entity's id in it, text
        // being typed cannot carry over to the same property of another entity.
        const TString scope = name + TString::format("%d", int(e->persistentId));
        ImGui::PushID(scope.c_str());
        // The same id with the name shown or not, so a field keeps its text when the panel is
        // resized across the stacking width.
        const TString label = (stacked ? TString() : name) + "###input";
        const ImVec2 fieldAt = ImGui::GetCursorScreenPos();
        bool typed;
        if (kind == PropertyKind::MultiLine)
            typed = b.text.inputMultiline(label.c_str(), width, 400.0f);
        else
            typed = buffer.input(label.c_str());
        if (typed)
            b.edited = true;
        // A file dragged from the content explorer onto the field points it at that file.
        editor.contentExplorer().dropOnProperty(name, e);
        if (ImGui::IsItemActive())
            active = i;
        if (ImGui::IsItemHovered()) {
            const TString help = set.declHelp(i);
            if (!help.isEmpty()) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
                ImGui::TextUnformatted(help.c_str());
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
        }
        // An inherited value wins over the default, as it does when the property is evaluated
        // according to the help page; blue marks the first and gray the second.
        if (buffer.isEmpty() && !ImGui::IsItemActive()) {
            const TString inherited = set.getInheritedValue(name.c_str());
            if (!inherited.isEmpty())
                hint(Editor::storedToVoxelUnits(name, inherited), ImVec4(0.5f, 0.5f, 1.0f, 1.0f), fieldAt, width);
            else
                hint(Editor::storedToVoxelUnits(name, set.getDefault(name.c_str())), ImVec4(0.5f, 0.5f, 0.5f, 1.0f),
                     fieldAt, width);
        }
        // Two pops, for the name scope and for the row number.
        ImGui::PopID();
        ImGui::PopID();
    }

    // Script parameters.
    if (paramValuesOf(e) && !e->getScriptParams()->isEmpty()) {
        const TArray<ScriptParam>& params = *e->getScriptParams();
        const int32_t n = params.count() < PropertyBuffers::kRows ? params.count() : PropertyBuffers::kRows;
        ImGui::Text("Script parameters");
        // Sized to fit its rows, up to 350. With a frame height of 20, spacing of 4 and padding of
        // 8, ten parameters take 10 * 24 + 16 = 256, while fifteen would need 376 and scroll
        // instead.
        float height = float(n) * (ImGui::GetFrameHeight() + style.ItemSpacing.y) + style.WindowPadding.y * 2.0f;
        height = height < 350.0f ? height : 350.0f;
        if (ImGui::BeginChild("Script parameters", ImVec2(0.0f, height), true)) {
            float paramLabel = 80.0f;
            for (int32_t j = 0; j < n; j++) {
                const float w = ImGui::CalcTextSize(params[j].name.c_str()).x + style.ItemInnerSpacing.x;
                paramLabel = w > paramLabel ? w : paramLabel;
            }
            const bool paramsStacked = ImGui::GetContentRegionAvail().x - paramLabel < propertyFieldMinWidth();
            for (int32_t j = 0; j < n; j++) {
                const ScriptParam& p = params[j];
                // Parameter rows are numbered on from the property rows, so active and refocus can
                // name either kind: with 12 properties, parameter 2 is row 14.
                const int32_t row = rows + j;
                ImGui::PushID(row);
                if (paramsStacked)
                    ImGui::TextUnformatted(p.name.c_str());
                if (b.paramDiffers[j]) {
                    if (paramsStacked)
                        ImGui::TextUnformatted("different values");
                    else
                        ImGui::LabelText(p.name.c_str(), "different values");
                    ImGui::PopID();
                    continue;
                }
                if (b.refocus == row) {
                    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::GetIO().WantTextInput)
                        ImGui::SetKeyboardFocusHere(0);
                    b.refocus = -1;
                }
                TextFieldBuffer& buffer = b.param[j];
                const float lineStart = ImGui::GetCursorPosX();
                // Exactly two words mean a folder and an extension, as in "script .lua", and give
                // the parameter a file picker. Other counts give none.
                const TArray<TString> picker = p.extra.splitWords(' ');
                if (picker.count() == 2)
                    due |= filePickerButton(editor, p.name.c_str(), buffer, picker[0].c_str(), picker[1].c_str());
                if (p.kind == PropertyKind::Bool) {
                    // Unlike a bool property, an empty parameter shows its default as the tick,
                    // and a click stores "true" or "false" outright. Going back to the default
                    // takes clearing the text field.
                    bool ticked = strcmp(!buffer.isEmpty() ? buffer.c_str() : p.defaultValue.c_str(), "true") == 0;
                    const TString id = TString("##") + p.name;
                    if (ImGui::Checkbox(id.c_str(), &ticked)) {
                        buffer.set(ticked ? "true" : "false");
                        due = true;
                    }
                    ImGui::SameLine();
                } else if (p.kind == PropertyKind::Color) {
                    bool popupOpen = false;
                    due |= colourRow(b, p.name.c_str(), buffer, p.defaultValue, popupOpen);
                    if (popupOpen)
                        active = row;
                }
                const float used = ImGui::GetCursorPosX() - lineStart;
                const float content = ImGui::GetContentRegionAvail().x + used;
                const float fieldWidth = paramsStacked ? content - used : ImMax(content - paramLabel, 80.0f) - used;
                ImGui::SetNextItemWidth(fieldWidth);
                const ImVec2 fieldAt = ImGui::GetCursorScreenPos();
                const TString paramLabelText = (paramsStacked ? TString() : p.name) + "###param";
                if (buffer.input(paramLabelText.c_str(), ImGuiInputTextFlags_AutoSelectAll))
                    b.edited = true;
                if (ImGui::IsItemActive())
                    active = row;
                if (buffer.isEmpty() && !ImGui::IsItemActive())
                    hint(p.defaultValue, ImVec4(0.5f, 0.5f, 0.5f, 1.0f), fieldAt, fieldWidth);
                ImGui::PopID();
            }
        }
        ImGui::EndChild();
    }

    // A field left after typing writes back; Shift+Enter keeps the field.
    if (active != b.previousActive) {
        if (b.edited) {
            b.edited = false;
            due = true;
        }
        // The row is remembered here and gets the focus on the next frame, when its field is drawn
        // again.
        if (active == -1 && ImGui::GetIO().KeyShift)
            b.refocus = b.previousActive;
        b.previousActive = active;
    }
    b.active = active;
    if (!due) {
        if (ImGui::Button("Apply"))
            due = true;
        ImGui::SameLine();
    }
    if (ImGui::Button("Help")) {
        // The type name is the key of the help page; a type without a page opens the window with
        // its right side empty.
        panels.helpOpen = true;
        panels.helpPage = entityTypeName(e->typeId);
    }
    ImGui::End();
    // Done after the window is finished, since write-back changes the entity and refills the
    // buffers that the rows above refer to.
    if (due)
        writeBackProperties(editor, b);
}
