// Turning content explorer entries into scene content: the drag into the viewport with an
// entity that follows the pointer, the type popup for files that suit several entity types,
// drops on property fields, and the hover preview.
#include <algorithm>
#include <cmath>

#include "editor/content/content_explorer.h"
#include "editor/editor.h"
#include "editor/entities/entity.h"
#include "editor/view/editor_view.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"

#include <imgui.h>
#include <imgui_internal.h>

using namespace EditorEntities;

namespace {

// Properties hold text, so a position is written as three numbers with spaces between, the same
// form as the "0 0 0" that previewFor() sets.
TString vec3Text(const TVec3& v)
{
    return TString::fromFloat(v.x, 5) + " " + TString::fromFloat(v.y, 5) + " " + TString::fromFloat(v.z, 5);
}

void updateEntity(Editor& editor, Entity* e)
{
    EditorUpdateScope scope(&editor);
    e->update();
}

} // namespace

// ---- Creating and finishing -----------------------------------------------------------------------------

Entity* EditorContentExplorer::placementParent() const
{
    // A selected script or group takes the new entity as a child; beside any other selection it
    // becomes a sibling. With a vox selected inside a group, it lands in that group. No selection,
    // or a selection without a parent, leads to the root.
    Entity* current = mEditor.current();
    if (current && current->parent)
        return current->typeId == ScriptType || current->typeId == GroupType ? current : current->parent;
    return mEditor.root();
}

bool EditorContentExplorer::insertionPlace(Entity*& parent, int32_t& index) const
{
    // There is a place to show only while a node is dragged without an entity of its own and no
    // copy dialog is waiting. On false, index is left untouched.
    if (!dragNode || liveEntity || mPendingNode)
        return false;
    parent = placementParent();
    if (!parent)
        return false;
    index = parent->children.count();
    return true;
}

Entity* EditorContentExplorer::createEntityForKind(int32_t kind)
{
    if (!dragNode)
        return nullptr;
    Entity* parent = placementParent();
    if (!parent)
        return nullptr;
    Entity* e = mEditor.createEntity(entityTypeName(kind));
    if (!e)
        return nullptr;
    EditorView& view = mEditor.view();
    Entity* hit = nullptr;
    float t = 0.0f;
    // If the pointer's ray hits nothing, "pos" is left unset here. A hit is turned into the
    // parent's space before snapping, because "pos" is relative to the parent and the grid step
    // applies to that value.
    if (view.raycastVoxels(view.rayOrigin(), view.rayDir(), hit, t)) {
        const TVec3 world = view.rayOrigin() + view.rayDir() * t;
        const TVec3 local = parent->getWorldTransform().inverseTransformPoint(world);
        e->props.setValue("pos", vec3Text(view.snapToMoveGrid(local)));
    }
    e->props.setValue(propertyForKind(kind), dragNode->path);
    // An empty "object" stands for the whole file. For an object "door" in "house.vox", "file"
    // gets the path of "house.vox" and "object" gets "door".
    e->props.setValue("object", dragNode->name.endsWith(".vox") ? TString() : dragNode->name);
    // Needs the path set above, as the call is given nothing but the entity.
    if (kind == InstanceType)
        mEditor.loadPrefabInstance(e);
    updateEntity(mEditor, e);
    parent->addChild(e);
    return e;
}

// Ends a drag in one of two ways. In the viewport entity and target are the same new entity; on a
// property field target is an existing entity, and entity is the one that followed the pointer, or
// null.
void EditorContentExplorer::finishPlacement(ContentNode* node, Entity* entity, Entity* target, const TString& property)
{
    if (!node)
        return;
    if (!node->modFolder.isEmpty() && node->path.startsWith("RAW:")) {
        // Another mod's file cannot be referenced from this level: the copy dialog takes over.
        mPendingNode = node;
        // These pointers outlive the drag, so forget() has to clear them when their entity goes.
        mPendingEntity = entity;
        mPendingTarget = target;
        mPendingProperty = property;
        deepCopy.clear();
        deepCopy.sourceFolder = node->modFolder;
        if (entity && entity->typeId == InstanceType)
            deepCopy.collectEntityAssets(entity);
        return;
    }
    if (target) {
        target->props.setValue(property.c_str(), node->path);
        if (target->typeId == InstanceType)
            mEditor.loadPrefabInstance(target);
        updateEntity(mEditor, target);
        mEditor.select(target, false);
    }
    // After a drop on a field, the entity that followed the pointer has served its purpose and
    // must not stay in the scene.
    if (entity && entity != target)
        mEditor.deleteEntity(entity);
    // Comes last, when the target is updated and the extra entity is gone, so that the drop is
    // recorded as a whole.
    mEditor.pushUndo();
}

// ---- Dragging ---------------------------------------------------------------------------------------------

void EditorContentExplorer::forget(Entity* entity)
{
    // Pointers are only compared, so the entity itself is not read here.
    if (entity == liveEntity) {
        // The drag goes on in the UI until the button is let go, but it places nothing.
        liveEntity = nullptr;
        dragNode = nullptr;
    }
    if (entity == mPendingEntity)
        mPendingEntity = nullptr;
    if (entity == mPendingTarget)
        mPendingTarget = nullptr;
}

// With exactly one possible type the entity appears at once and follows the pointer; with several,
// dragFrame() asks after the release. dragNode has to be set first because createEntityForKind()
// reads it.
void EditorContentExplorer::beginDrag(ContentNode* node)
{
    dragNode = node;
    const TArray<int32_t> kinds = node->entityKinds();
    liveEntity = kinds.count() == 1 ? createEntityForKind(kinds[0]) : nullptr;
}

void EditorContentExplorer::moveLiveEntity()
{
    if (!liveEntity || !liveEntity->parent)
        return;
    EditorView& view = mEditor.view();
    const TVec3 origin = view.rayOrigin(), dir = view.rayDir();
    // The entity that follows the pointer must not be what the pointer finds.
    const bool wasHidden = liveEntity->hidden;
    liveEntity->hidden = true;
    Entity* hit = nullptr;
    float t = -1.0f;
    if (!view.raycastVoxels(origin, dir, hit, t) || hit == liveEntity) {
        t = -1.0f;
        // With no voxel under the pointer, the ray is cut with the ground plane y = 0: from height
        // 2 with dir.y = -0.5, t is 4. A nearly level ray keeps t at -1.
        if (std::fabs(dir.y) > 1e-6f)
            t = -origin.y / dir.y;
    }
    liveEntity->hidden = wasHidden;
    // A plane behind the viewer gives a negative t, and the entity then stays where it was.
    // Written as a negation, the test turns away NaN as well.
    if (!(t > 0.0f))
        return;
    const TVec3 world = origin + dir * t;
    const TVec3 local = liveEntity->parent->getWorldTransform().inverseTransformPoint(world);
    liveEntity->props.setValue("pos", vec3Text(view.snapToMoveGrid(local)));
    updateEntity(mEditor, liveEntity);
}

void EditorContentExplorer::dragFrame(bool dragActive)
{
    // True for a single frame, the first one after the drag ends, because dragging is overwritten
    // on the next line.
    const bool released = dragging && !dragActive;
    dragging = dragActive;
    if (liveEntity && (dragActive || released)) {
        moveLiveEntity();
        if (released) {
            Entity* placed = liveEntity;
            ContentNode* node = dragNode;
            dragNode = nullptr;
            liveEntity = nullptr;
            finishPlacement(node, placed, placed, propertyForKind(placed->typeId));
        }
        return;
    }
    ImGuiContext* ui = ImGui::GetCurrentContext();
    const bool withUi = ui && ui->WithinFrameScope;
    // dragNode stays set while the popup is open, since both the list of types and
    // createEntityForKind() read it.
    if (released && dragNode) {
        typePopupOpen = true;
        if (withUi)
            ImGui::OpenPopup("ContentExplorerDragPopup");
    }
    if (!withUi)
        return;
    bool openNow = false;
    if (ImGui::BeginPopup("ContentExplorerDragPopup")) {
        openNow = true;
        const TArray<int32_t> kinds = dragNode ? dragNode->entityKinds() : TArray<int32_t>();
        int32_t taken = -1;
        if (kinds.isEmpty())
            ImGui::CloseCurrentPopup();
        else if (kinds.count() == 1)
            taken = kinds[0];
        else
            for (int32_t k : kinds)
                if (ImGui::Selectable(entityTypeName(k)))
                    taken = k;
        if (taken >= 0) {
            ImGui::CloseCurrentPopup();
            Entity* e = createEntityForKind(taken);
            ContentNode* node = dragNode;
            dragNode = nullptr;
            if (e)
                finishPlacement(node, e, e, propertyForKind(taken));
        }
        ImGui::EndPopup();
    }
    // Closing the popup without a choice ends the drag here; otherwise dragNode would stay set and
    // insertionPlace() would go on offering a place.
    if (typePopupOpen && !openNow && !released) {
        dragNode = nullptr;
        typePopupOpen = false;
    }
}

void EditorContentExplorer::dropOnProperty(const TString& property, Entity* target)
{
    if (property != "file" && property != "brush" && property != "script" && property != "sound")
        return;
    // The entity that follows the pointer cannot take a drop on its own fields.
    if (!target || target == liveEntity || !dragNode)
        return;
    ImGuiContext* ui = ImGui::GetCurrentContext();
    if (!ui || !ui->WithinFrameScope || !ImGui::BeginDragDropTarget())
        return;
    if (ImGui::AcceptDragDropPayload("file")) {
        ContentNode* node = dragNode;
        Entity* live = liveEntity;
        // Cleared before finishing so that the next dragFrame() sees neither a release nor a node,
        // and does not place the entity or open the type popup as well.
        dragNode = nullptr;
        liveEntity = nullptr;
        dragging = false;
        finishPlacement(node, live, target, property);
    }
    ImGui::EndDragDropTarget();
}

// ---- Preview --------------------------------------------------------------------------------------------

Entity* EditorContentExplorer::previewFor(const ContentNode& node)
{
    const TArray<int32_t> kinds = node.entityKinds();
    if (kinds.isEmpty())
        return nullptr;
    Entity* e = nullptr;
    // Only the preferred type is previewed. A ".lua" file that suits both script types lists
    // ScriptType first and so has no preview.
    switch (kinds[0]) {
    case VoxType:
        e = mPreviewVox;
        break;
    case VoxBoxType:
        e = mPreviewVoxBox;
        break;
    case VoxScriptType:
        e = mPreviewVoxScript;
        break;
    case InstanceType:
        e = mPreviewInstance;
        break;
    default:
        return nullptr;
    }
    if (!e)
        return nullptr;
    const TString object = node.name.endsWith(".vox") ? TString() : node.name;
    const char* property = propertyForKind(kinds[0]);
    // Hovering over the same entry again skips this block, so the prefab is not loaded anew each
    // time.
    if (e->props.getValue(property) != node.path || e->props.getValue("object") != object) {
        // Read before "file" is overwritten below; afterwards the prefab would look unchanged and
        // never load.
        const TString oldFile = e->props.getValue("file");
        e->props.setValue(property, node.path);
        e->props.setValue("object", object);
        if (e == mPreviewVoxBox)
            e->props.setValue("size", TString());
        if (e == mPreviewInstance && oldFile != node.path) {
            // Another mod's prefab reads its "MOD/" and "LEVEL/" content from that mod while it
            // loads; the editor's own folders come back afterwards.
            ResourceManager& resources = ResourceManager::get();
            const bool foreign = !node.modFolder.isEmpty();
            if (foreign) {
                // "RAW:mods/a/main.xml" gives the level folder "mods/a/main".
                resources.setLevelFolder(node.path.replaceAll(".xml", "").replaceAll("RAW:", ""));
                resources.setModFolder(node.modFolder);
            }
            mEditor.loadPrefabInstance(e);
            if (foreign) {
                const TString file = mEditor.filePath();
                resources.setLevelFolder(file.isEmpty() ? TString() : file.replaceAll(".xml", ""));
                resources.setModFolder(mEditor.currentModFolder());
            }
        }
    }
    e->props.setValue("pos", "0 0 0");
    updateEntity(mEditor, e);
    previewEntity = e;
    return e;
}

void EditorContentExplorer::advancePreview(float frameTime)
{
    // The phase is a fraction of a turn: 0.18 turns per second makes a full turn in about 5.6
    // seconds, and fmod wraps it back below 1.
    previewPhase = std::fmod(previewPhase + 0.18f * frameTime, 1.0f);
}

// previewEntity must be set before this is called, because the branch without a picture reads its
// bounds directly. The window sits against the left edge of the explorer, with one frame height
// added for the title bar.
void EditorContentExplorer::drawPreviewWindow()
{
    const float frame = ImGui::GetFrameHeight();
    ImGui::SetNextWindowPos(ImVec2(windowPos.x - 512.0f, windowPos.y));
    ImGui::SetNextWindowSize(ImVec2(512.0f, 512.0f + frame));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 1.0f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoFocusOnAppearing;
    // The view draws the picture in this frame's render; the window shows the middle 512 x 512
    // pixels of the preview target (the previous frame's picture until then).
    EditorView& view = mEditor.view();
    view.requestPreview(previewEntity, previewPhase);
    TTexture* picture = view.previewTexture();
    if (ImGui::Begin("Preview", nullptr, flags)) {
        if (picture) {
            // The lower limit of 1 keeps the divisions below valid for an empty viewport. At a
            // width of 1024, u runs from 0.25 to 0.75; v runs from high to low, which flips the
            // picture vertically.
            const float w = float(std::max(view.viewportWidth(), 1)), h = float(std::max(view.viewportHeight(), 1));
            ImGui::Image(static_cast<ImTextureID>(picture), ImVec2(512.0f, 512.0f),
                         ImVec2(0.5f - 256.0f / w, 0.5f + 256.0f / h), ImVec2(0.5f + 256.0f / w, 0.5f - 256.0f / h));
        } else {
            // Headless (no renderer): the size of what would be shown.
            const TAabb box = previewEntity->getBounds();
            const TVec3 e = box.isValid() ? box.extent() : TVec3{0.0f, 0.0f, 0.0f};
            ImGui::Text("%.1f x %.1f x %.1f m, turn %.0f%%", double(e.x), double(e.y), double(e.z),
                        double(previewPhase * 100.0f));
        }
    }
    // ImGui requires End() even when Begin() returns false, so it stands outside the block.
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    // Advanced last, so that the requested picture and the text above use the same phase.
    advancePreview(ImGui::GetIO().DeltaTime);
}
