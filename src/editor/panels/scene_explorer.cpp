// The "Scene explorer" (the entity tree with selection, a context menu per node and the creation
// of new entities) and the "Search" window. Both read the editor's tree every frame and keep no
// copy of it.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

#include "editor/entities/entitytypes.h"
#include "editor/content/content_explorer.h"
#include "editor/panels/editor_panels.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/imgui/imgui_backend.h"

using namespace EditorEntities;

// Draws the entity tree as a recursive walk from the root, turning clicks into selection changes
// and menu commands, and lists search results in a table. The state that outlives a frame sits in
// EditorPanels: scrollTo names the entity whose row is to be brought into view, set by a 3D pick
// or a clicked search result and cleared once that row is drawn. explorerTreeChanged stops the
// walk for the rest of a frame after a menu command changed the document. Creating a child and
// reverting a group both end by selecting the new entity and pushing an undo step.
const char* const kNewEntityTypes[23] = {
    "body",   "boundary", "comment", "compound", "environment", "group",    "instance", "joint",
    "light",  "location", "postprocessing", "rope", "screen",   "script",   "spawnpoint", "trigger",
    "vehicle", "vox",     "voxbox",  "voxprism", "voxscript",   "water",    "wheel",
};

namespace {

// The file name of a path without the given extension.
TString fileStem(const TString& path, const char* extension)
{
    // With ".vox", "tower.vox" has 9 characters and loses 4, leaving "tower". A name with a
    // different ending is returned whole.
    TString name = getPathFileName(path);
    if (name.endsWith(extension))
        name = name.substring(0, name.length() - int64_t(strlen(extension)));
    return name;
}

bool isPlainShapeType(int32_t type)
{
    return type == VoxType || type == VoxBoxType || type == VoxprismType || type == ShapeType;
}

// The edit operations as context-menu items. The menu bar evaluates the same items (and their
// shortcuts) every frame; here only a click may act, so a shortcut never runs twice.
void drawEditItems(Editor& editor)
{
    // The flag belongs to the whole editor, so it is raised just around editMenu and then put back
    // to what it was, not simply cleared.
    const bool keyboard = editor.uiWantsKeyboard();
    editor.setUiWantsKeyboard(true);
    editor.editMenu(true);
    editor.setUiWantsKeyboard(keyboard);
}

// Without a services object the request ends in a logged warning, so callers need no check of
// their own.
void openWithSystem(EditorPanels& panels, const TString& path, bool folder)
{
    if (!panels.services) {
        TLog::printf(LOG_WARNING, "Editor: opening files in other programs is not available here: %s", path.c_str());
        return;
    }
    if (folder)
        panels.services->openFolder(path);
    else
        panels.services->openFile(path);
}

// Works on the editor's current entity, not on the row that was clicked. It adds no items when the
// property is empty or does not resolve to an existing file.
void drawOpenFileItems(EditorPanels& panels, Editor& editor, const char* property, const char* kind, const char* label)
{
    Entity* current = editor.current();
    const TString value = current->props.getValue(property);
    if (value.isEmpty())
        return;
    const TString file = resolveResourcePath(value, kind);
    if (file.isEmpty() || !fileExists(file))
        return;
    if (ImGui::MenuItem(label)) {
        // The test is on the property's own value, not on the resolved file. A built-in asset is
        // not opened: its path, folder and property name are left in the panels as a copy request.
        if (value.startsWith("BUILT-IN/")) {
            panels.copyAssetPath = value;
            panels.copyAssetFolder = kind;
            panels.copyAssetProperty = property;
        } else {
            openWithSystem(panels, file, false);
        }
    }
    if (ImGui::MenuItem("Open in explorer..."))
        openWithSystem(panels, getPathFolder(file), true);
}

// The commands act on the editor's current entity, which can differ from the clicked one when
// several are selected. The clicked entity stands in only if there is no current one.
void drawContextMenu(EditorPanels& panels, Editor& editor, Entity* entity)
{
    // A right click inside the selection keeps it, so commands can apply to several entities. A
    // right click outside replaces it with the clicked entity.
    if (!editor.selection().contains(entity))
        editor.select(entity, false);
    Entity* current = editor.current();
    if (!current)
        current = entity;
    // Type and name are taken as local copies before an item can act, so the tests further down
    // still describe the entity the menu was built for, even after a command has replaced it.
    const int32_t type = current->typeId;
    const TString name = current->props.getValue("name");
    if (type == InstanceType) {
        if (ImGui::MenuItem("Convert to group"))
            editor.convertToGroup(current->props.getValue("file"));
        // Unlike the items of drawOpenFileItems, this one is shown even if the prefab file cannot
        // be found; a click then does nothing.
        const TString prefab = resolveResourcePath(current->props.getValue("file"), "prefab");
        if (ImGui::MenuItem("Open in explorer...") && !prefab.isEmpty() && fileExists(prefab))
            openWithSystem(panels, getPathFolder(prefab), true);
    } else if (type == GroupType && name.startsWith("instance=")) {
        if (ImGui::MenuItem("Revert to original instance"))
            revertToInstance(editor, current);
        if (ImGui::MenuItem("Commit to prefab (NO UNDO)")) {
            // The prefix "instance=" is 9 characters long, so "instance=prefab/door.xml" gives
            // "prefab/door.xml". revertToInstance relies on the same naming.
            const TString path = name.mid(9);
            // A built-in prefab is not written over; the prefab dialog opens instead. For other
            // paths the undo step is pushed only if the save succeeded.
            if (path.startsWith("BUILT-IN/")) {
                panels.prefabDialogOpen = true;
                panels.prefabDialogKind = "instance";
            } else if (editor.saveAsPrefab(current, path)) {
                editor.pushUndo();
            }
        }
    } else if (type == GroupType) {
        if (ImGui::MenuItem("Convert to new prefab...")) {
            panels.prefabDialogOpen = true;
            panels.prefabDialogKind = "instance";
        }
    }
    if (type == VoxType)
        drawOpenFileItems(panels, editor, "file", "vox", "Open vox file...");
    else if (type == VoxBoxType || type == VoxprismType)
        drawOpenFileItems(panels, editor, "brush", "brush", "Open brush vox file...");
    else if (type == ScriptType)
        drawOpenFileItems(panels, editor, "file", "script", "Open script lua file...");
    else if (type == VoxScriptType)
        drawOpenFileItems(panels, editor, "file", "voxscript", "Open voxscript lua file...");
    else if (type == ScreenType)
        drawOpenFileItems(panels, editor, "script", "", "Open script lua file...");

    drawEditItems(editor);
    ImGui::Separator();
    // Instances get no "New" menu, matching createChildEntity, which refuses them as parents.
    if (type != InstanceType && beginEditorMenu("New")) {
        for (const char* element : kNewEntityTypes)
            if (ImGui::MenuItem(element))
                createChildEntity(editor, current, element);
        ImGui::EndMenu();
    }
    if (beginEditorMenu("New file")) {
        for (const char* kind : {"vox", "script", "voxscript"}) {
            if (ImGui::MenuItem(kind)) {
                panels.createFileKind = kind;
                panels.clearSaveDeclines();
            }
        }
        ImGui::EndMenu();
    }
    const TString help = TString("Show help for ") + entityTypeName(type);
    if (ImGui::MenuItem(help.c_str())) {
        panels.helpOpen = true;
        panels.helpPage = entityTypeName(type);
    }
}

// The line where dragged content will land, when it lands among these children at `index`.
void drawInsertionLine(Editor& editor, Entity* parent, int32_t index)
{
    Entity* at = nullptr;
    int32_t where = -1;
    if (editor.contentExplorer().insertionPlace(at, where) && at == parent && where == index)
        ImGui::Separator();
}

// Declared early because nodes and their children draw each other recursively.
void drawExplorerNode(EditorPanels& panels, Editor& editor, Entity* entity, bool visible);

// The children of an open node, with the insertion line among them.
void drawExplorerChildren(EditorPanels& panels, Editor& editor, Entity* entity, bool visible)
{
    // A node with n children has n + 1 landing places: index 0 above the first child, then i + 1
    // below child i.
    drawInsertionLine(editor, entity, 0);
    // The flag must be tested before the children are read. A menu command on this node or on a
    // child drawn in an earlier round may have deleted the entity, and then its child list must
    // not be touched.
    for (int32_t i = 0; !panels.explorerTreeChanged && i < entity->children.count(); i++) {
        drawExplorerNode(panels, editor, entity->children[i], visible);
        drawInsertionLine(editor, entity, i + 1);
    }
}

// `visible` carries the state of the ancestors down: one hidden or filtered-out parent dims its
// whole subtree, though the rows are still listed.
void drawExplorerNode(EditorPanels& panels, Editor& editor, Entity* entity, bool visible)
{
    visible = visible && !entity->hidden && editor.passesLayerFilter(entity);
    // An instance counts as a leaf even when it has children, so its contents are not listed.
    const bool leaf = entity->children.isEmpty() || entity->typeId == InstanceType;
    // The ImGui id comes from the persistent id rather than the label, so renaming an entity does
    // not make its row a different item.
    void* nodeId = reinterpret_cast<void*>(intptr_t(entity->persistentId));

    // A row out of view takes its place without its label: a large level's tree costs per frame
    // what the rows on screen cost, plus a walk. It keeps the node's id scope, so the rows below
    // it are the same items whether it is in view or not.
    // Only the height counts: a row scrolled out sideways is still a row in view.
    const float rowHeight = ImGui::GetFontSize();
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    const float y = window->DC.CursorPos.y;
    // A row touching the clip edge still counts as in view. With a row height of 13 and a clip
    // range of 100 to 600, rows starting from 87 to 600 are drawn in full.
    const bool inView = y + rowHeight >= window->ClipRect.Min.y && y <= window->ClipRect.Max.y;
    // The scroll target takes the full path even when out of view, because the scrolling happens
    // further down, after its row has been submitted.
    if (panels.scrollTo != entity && !inView) {
        // The id must be computed before the push, in the parent's scope, where TreeNodeEx would
        // compute it too.
        const ImGuiID id = ImGui::GetID(nodeId);
        ImGui::Dummy(ImVec2(1.0f, rowHeight));
        if (entity->open && !leaf) {
            ImGui::TreePushOverrideID(id);
            drawExplorerChildren(panels, editor, entity, visible);
            ImGui::TreePop();
        }
        return;
    }

    float rgb[3];
    explorerColour(entity, rgb);
    const TString label = explorerLabel(editor, entity);

    ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_SpanAvailWidth;
    if (editor.selection().contains(entity))
        flags |= ImGuiTreeNodeFlags_Selected;
    // ImGui reports a leaf as open whatever was set, so its result must not be written back to the
    // entity.
    if (leaf)
        flags |= ImGuiTreeNodeFlags_Leaf;
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(rgb[0], rgb[1], rgb[2], visible ? 1.0f : 0.333f));
    // Set on every drawn frame, so the entity's flag wins over the open state ImGui remembers.
    ImGui::SetNextItemOpen(entity->open);
    const bool open = ImGui::TreeNodeEx(nodeId, flags, "%s", label.c_str());
    ImGui::PopStyleColor();
    // The tree follows the entity's "open_" flag, and a click on the arrow writes it back.
    if (!leaf)
        entity->open = open;

    // A click that opened or closed the node leaves the selection alone.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left) && !ImGui::IsItemToggledOpen()) {
        const ImGuiIO& io = ImGui::GetIO();
        explorerClick(editor, entity, io.KeyShift, io.KeyCtrl);
    }
    // Has to follow the row, since ImGui scrolls to the item just submitted; 0.5 centres it.
    // Clearing the target lets the user scroll freely afterwards.
    if (panels.scrollTo == entity) {
        ImGui::SetScrollHereY(0.5f);
        panels.scrollTo = nullptr;
    }
    // Copied before the menu runs, because the entity may be gone by the time the type is tested
    // below.
    const int32_t type = entity->typeId;
    if (beginEditorContextMenu()) {
        const int32_t serial = editor.currentSerial();
        drawContextMenu(panels, editor, entity);
        ImGui::EndPopup();
        // A command of the menu may have deleted this entity or its relatives: the rest of the
        // tree is drawn next frame, from the document as it is then.
        if (editor.currentSerial() != serial)
            panels.explorerTreeChanged = true;
    }
    // From here on the entity itself is not read directly: `open` and `type` are locals, and
    // drawExplorerChildren checks explorerTreeChanged before it looks at the children. TreePop
    // must run even after a change, to balance the push made by the open node.
    if (open) {
        if (type != InstanceType)
            drawExplorerChildren(panels, editor, entity, visible);
        ImGui::TreePop();
    }
}

} // namespace

// The name wins if there is one; otherwise the label is built from the file. An unnamed vox with
// file "tower.vox" and object "roof" starts with "tower:roof", followed by the type name in
// brackets. A group with a layer gets that in parentheses at the end.
TString explorerLabel(const Editor& editor, Entity* entity)
{
    TString label = entity->props.getValue("name");
    const int32_t type = entity->typeId;
    if (label.isEmpty()) {
        if (type == VoxType) {
            label = fileStem(entity->props.getValue("file"), ".vox");
            const TString object = entity->props.getValue("object");
            if (!object.isEmpty())
                label += TString(":") + object;
        } else if (type == VoxScriptType || type == ScriptType) {
            label = fileStem(entity->props.getValue("file"), ".lua");
        } else if (type == SceneType) {
            label = getPathFileName(editor.filePath());
        } else if (type == InstanceType) {
            label = fileStem(entity->props.getValue("file"), ".xml");
        } else {
            label = "unnamed";
        }
    }
    label += TString(" [") + entityTypeName(type) + "]";
    if (type == GroupType) {
        const TString layer = entity->props.getValue("layer");
        if (!layer.isEmpty())
            label += TString(" (") + layer + ")";
    }
    return label;
}

// Starts from white and lowers channels by type: groups become yellow, scenes and comments green,
// shapes cyan, lights magenta.
void explorerColour(Entity* entity, float rgb[3])
{
    float r = 1.0f, g = 1.0f, b = 1.0f;
    const int32_t type = entity->typeId;
    if (type == GroupType) {
        b = 0.0f;
    } else if (type == SceneType || type == CommentType) {
        r = 0.0f;
        b = 0.0f;
    } else if (type == VoxScriptType || type == ScriptType) {
        g = 0.5f;
        b = 0.0f;
    } else if (type == CompoundType) {
        g = 0.7f;
        b = 0.5f;
    } else if (isPlainShapeType(type)) {
        r = 0.0f;
    } else if (type == LightType) {
        g = 0.0f;
    }
    // Comes last so that an error turns the entity red whatever its type.
    if (entity->error) {
        r = 1.0f;
        g = 0.0f;
        b = 0.0f;
    }
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

// Shift extends the selection among siblings, Ctrl toggles one entity, and a plain click replaces
// the selection. Shift on the root, or on an entity with another parent than the current one,
// falls through to the other two cases.
void explorerClick(Editor& editor, Entity* entity, bool shift, bool ctrl)
{
    Entity* current = editor.current();
    if (shift && current && entity != editor.root() && entity->parent && entity->parent == current->parent) {
        const TArray<Entity*>& siblings = entity->parent->children;
        const int32_t from = siblings.indexOf(entity);
        const int32_t to = siblings.indexOf(current);
        // Both loops leave out the current entity. With the current one at index 1 and a click at
        // 3, indices 2 and 3 are added; with the current one at 3 and a click at 0, indices 0 to 2
        // are. A click on the current entity itself adds nothing.
        if (from < to) {
            for (int32_t i = from; i < to; i++)
                editor.select(siblings[i], true);
        } else {
            for (int32_t i = to + 1; i <= from; i++)
                editor.select(siblings[i], true);
        }
        return;
    }
    if (ctrl) {
        // A copy is edited and handed back through setSelection, so the editor's own list is not
        // changed behind its back.
        TArray<Entity*> selection = editor.selection();
        const int32_t at = selection.indexOf(entity);
        if (at >= 0) {
            selection.removeAt(at);
            editor.setSelection(selection);
        } else {
            editor.select(entity, true);
        }
        return;
    }
    editor.select(entity, false);
}

// Returns null, with the document unchanged, if the parent is missing or an instance, or if the
// element name is unknown.
Entity* createChildEntity(Editor& editor, Entity* parent, const char* elementName)
{
    if (!parent || parent->typeId == InstanceType)
        return nullptr;
    Entity* entity = editor.createEntity(elementName);
    if (!entity) {
        TLog::printf(LOG_WARNING, "Editor: no entity type named %s", elementName);
        return nullptr;
    }
    if (entity->typeId == RopeType) {
        // A new rope starts with two locations one unit apart. They are attached before the rope's
        // own update below, so that update already finds its points.
        for (const char* pos : {"0 0 0", "1 0 0"}) {
            Entity* location = editor.createEntity("location");
            location->props.setValue("pos", pos);
            location->update();
            entity->addChild(location);
        }
    } else if (entity->typeId == BodyType) {
        entity->props.setValue("dynamic", "true");
    }
    entity->update();
    parent->addChild(entity);
    editor.updateEntities(entity);
    editor.select(entity, false);
    editor.pushUndo();
    return entity;
}

Entity* revertToInstance(Editor& editor, Entity* group)
{
    if (!group || group->typeId != GroupType || !group->parent)
        return nullptr;
    const TString name = group->props.getValue("name");
    if (!name.startsWith("instance="))
        return nullptr;
    Entity* instance = editor.createEntity("instance");
    instance->props.setValue("file", name.mid(9));
    instance->setLocalTransform(group->transformFromProperties());
    Entity* parent = group->parent;
    // The index is taken while the group is still in the list. With the group at 2, the instance
    // goes in at 2 and pushes the group to 3, and deleting the group then leaves the instance in
    // its place.
    const int32_t index = parent->children.indexOf(group);
    parent->insertChild(instance, index);
    editor.deleteEntity(group);
    editor.loadPrefabInstance(instance);
    editor.updateEntities(instance);
    editor.select(instance, false);
    editor.pushUndo();
    return instance;
}

void drawSceneExplorer(EditorPanels& panels, Editor& editor)
{
    const float menuHeight = ImGui::GetFrameHeight();
    // The frame height is already in scaled pixels, so it is divided by the UI scale before going
    // to a function that takes unscaled values.
    setNextWindowPosScaled(0.0f, menuHeight / getUiScale(), ImGuiCond_Once);
    // Sized once, when the window is first made: the walk over the tree is not repeated.
    if (!ImGui::FindWindowByName("Scene explorer"))
        ImGui::SetNextWindowSize(ImVec2(editorPanelColumnWidth(editor), 540.0f * getUiScale()), ImGuiCond_Once);
    // Reset before the walk, so a change cuts short only the frame in which it happened.
    panels.explorerTreeChanged = false;
    // A pick in the 3D view brings its entity into view.
    if (Entity* picked = editor.takeExplorerScroll())
        panels.scrollTo = picked;
    if (ImGui::Begin("Scene explorer", nullptr, ImGuiWindowFlags_HorizontalScrollbar) && editor.root())
        drawExplorerNode(panels, editor, editor.root(), true);
    // ImGui requires End even when Begin returned false for a collapsed window.
    ImGui::End();
}

void drawSearchWindow(EditorPanels& panels, Editor& editor)
{
    // A reference, so the window's close button clears the editor's own flag.
    bool& open = editor.windows().search;
    if (!open)
        return;
    setNextWindowSizeScaled(600.0f, 600.0f, ImGuiCond_Once);
    if (ImGui::Begin("Search", &open)) {
        EntitySearch& s = panels.search;
        bool changed = false;
        // `|=` evaluates its right side each time, so all five fields are drawn even after one has
        // reported an edit. The sizeof arguments need the fields to be arrays, not pointers.
        changed |= ImGui::InputText("Type", s.type, sizeof s.type);
        changed |= ImGui::InputText("Name", s.name, sizeof s.name);
        changed |= ImGui::InputText("Tag", s.tag, sizeof s.tag);
        changed |= ImGui::InputText("Explicit property", s.explicitProperty, sizeof s.explicitProperty);
        changed |= ImGui::InputText("Property", s.property, sizeof s.property);
        // The checkboxes do not feed `changed`: a new setting takes effect with the next button
        // press or text edit.
        ImGui::Checkbox("Search selected", &s.searchSelected);
        ImGui::Checkbox("Search hidden", &s.searchHidden);
        ImGui::Checkbox("Search instances", &s.searchInstances);
        if (ImGui::Button("Search") || changed)
            runEntitySearch(editor, s);

        // The results are entity pointers kept from an earlier search, and entities may have been
        // deleted since. Pruning therefore has to come before the rows read them, and emptiness is
        // tested again afterwards because it may remove the last one.
        if (!s.results.isEmpty())
            pruneSearchResults(editor, s, panels.reachable);
        if (!s.results.isEmpty()) {
            ImGui::Separator();
            ImGui::Text("Search results");
            if (ImGui::BeginTable("mycolumns", 5, ImGuiTableFlags_Borders | ImGuiTableFlags_Resizable)) {
                for (const char* heading : {"Nr", "Type", "Name", "Tags", "Layers"})
                    ImGui::TableSetupColumn(heading);
                ImGui::TableHeadersRow();
                // Only the rows in view are laid out: a search over a large level stays cheap.
                ImGuiListClipper clipper;
                clipper.Begin(s.results.count());
                while (clipper.Step()) {
                    for (int32_t i = clipper.DisplayStart; i < clipper.DisplayEnd; i++) {
                        Entity* e = s.results[i];
                        ImGui::TableNextRow();
                        ImGui::TableNextColumn();
                        char number[32];
                        // ImGui hides what follows "##" but uses it for the id, so the first row
                        // shows just "1".
                        snprintf(number, sizeof number, "%d##result", int(i + 1));
                        ImGui::PushID(i);
                        if (ImGui::Selectable(number, e == editor.current())) {
                            editor.select(e, false);
                            // The tree picks this up the next time it is drawn and scrolls to the
                            // entity's row.
                            panels.scrollTo = e;
                        }
                        ImGui::PopID();
                        ImGui::TableNextColumn();
                        ImGui::TextUnformatted(entityTypeName(e->typeId));
                        ImGui::TableNextColumn();
                        ImGui::TextUnformatted(e->props.getValue("name").c_str());
                        ImGui::TableNextColumn();
                        ImGui::TextUnformatted(e->props.getValue("tags").c_str());
                        ImGui::TableNextColumn();
                        ImGui::TextUnformatted(entityLayerWords(e).c_str());
                    }
                }
                // Unlike End, EndTable may be called only when BeginTable returned true.
                ImGui::EndTable();
            }
        }
    }
    ImGui::End();
}
