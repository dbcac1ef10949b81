// The editor's structural edit operations: cut, copy and paste through "clipboard.xml" in the
// settings folder (so a copy outlives the run), duplicate, the deletes, moving entities up and
// out, putting them into a new parent, centring pivots, arranging bodies where the last test play
// left them, and turning an instance into a group. Each pushes one undo snapshot when it changed
// the document.
#include <cmath>

#include "editor/editor.h"
#include "editor/entities/entitytypes.h"
#include "editor/entities/voxobj.h"
#include "editor/savefile.h"
#include "tlib/base/tfilestream.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tresource.h"
#include "tlib/base/tstream.h"
#include "tlib/base/txml.h"

using namespace EditorEntities;

namespace {

// Placements are read from "pos" and "rot", not from the cache that only updates in EDIT, so
// the operations are right whatever was updated last.
TTransform localOf(const Entity* e)
{
    return e->transformFromProperties();
}

// Climbs the parent links to the root, composing local placements on the way, so the result is
// computed afresh on each call. Without rotations, a child at x = 2 under a parent at x = 10 under
// a root at the origin comes out at x = 12.
TTransform worldOf(const Entity* e)
{
    return e->parent ? worldOf(e->parent).toParent(localOf(e)) : localOf(e);
}

// A parent's local placement composed with a child's: the child's placement one level up.
TTransform composed(const Entity* parent, const Entity* child)
{
    return localOf(parent).toParent(localOf(child));
}

// Rounds to the nearest multiple of 0.1. floor with the added half treats both signs alike, where
// a bare cast would cut toward zero: 0.26 gives floor(3.1) = 3 and so 0.3, and -0.26 gives
// floor(-2.1) = -3 and so -0.3.
float toVoxelGrid(float v)
{
    return float(int32_t(std::floor(v / 0.1f + 0.5f))) * 0.1f;
}

} // namespace

TString Editor::clipboardPath() const
{
    return ResourceManager::get().getSettingsPath("clipboard.xml");
}

// Gives the entity and its whole subtree fresh ids; null is ignored. Copies need this because
// arrangeFromLastRun looks placements up by persistentId: a copy that shared its source's id would
// be given the source's recorded place.
void Editor::assignNewIds(Entity* entity)
{
    if (!entity)
        return;
    entity->persistentId = drawPersistentId();
    for (Entity* c : entity->children)
        assignNewIds(c);
}

void Editor::writeEntityList(TXmlWriter& xml, const TArray<Entity*>& entities)
{
    // A temporary group whose children are the listed entities; they stay where they are.
    Entity* group = createEntity("group");
    writeEntityElement(xml, group, false, false);
    for (Entity* e : entities)
        writeEntityTree(xml, e, false, false);
    // The layers go in after the trees and before leave(), so that they too belong to the group's
    // element.
    writeLayers(xml, group, false, false);
    xml.leave();
    delete group;
}

// Copies by writing the subtree as XML into memory and loading it again, so a copy carries what
// the document format carries. The result has no parent and new ids; the caller must attach it.
// Null means that the writing or the loading failed.
Entity* Editor::copySubtree(Entity* entity)
{
    TXmlWriter xml;
    writeSubtree(xml, entity, false, false);
    TMemoryStream bytes;
    if (!xml.save(bytes))
        return nullptr;
    bytes.setReadPos(0);
    Entity* copy = loadDetached(bytes, int64_t(bytes.getSize()));
    // A load can fail by returning an entity of another type instead of null, so the type is
    // compared with the source's as well.
    if (!copy || copy->typeId != entity->typeId) {
        deleteEntity(copy);
        return nullptr;
    }
    assignNewIds(copy);
    return copy;
}

bool Editor::copySelection()
{
    if (mSelection.isEmpty() || !mSelection[0]->parent)
        return false;
    // Remembers the frame that the copied local placements are relative to, taken from the first
    // selected entity's parent. Pasting in place needs it to find the world placements again.
    mClipboardOrigin = worldOf(mSelection[0]->parent);
    TXmlWriter xml;
    writeEntityList(xml, mSelection);
    TMemoryStream bytes;
    if (!xml.save(bytes) || !saveFileReplacing(clipboardPath(), bytes)) {
        TLog::printf(LOG_ERROR, "Could not write the clipboard: %s", clipboardPath().c_str());
        return false;
    }
    return true;
}

bool Editor::cutSelection()
{
    // The clipboard must be written before anything is deleted; if that fails, the selection stays
    // in the document.
    if (!copySelection())
        return false;
    return deleteSelection();
}

// Attaches the clipboard's entities to the current entity and selects them. A plain paste keeps
// their local numbers, so they land relative to the new parent; in place they keep the world
// placement they were copied from. False when there is no fitting target, the clipboard can't be
// read or it holds no entities.
bool Editor::pasteClipboard(bool inPlace)
{
    Entity* target = mCurrent;
    if (!target || target->typeId == InstanceType)
        return false;
    TFileInputStream in;
    if (!in.open(clipboardPath())) {
        TLog::printf(LOG_ERROR, "XML error: cannot open the clipboard %s", clipboardPath().c_str());
        return false;
    }
    Entity* group = loadDetached(in, in.getSize());
    if (!group || group->typeId != GroupType) {
        // An unreadable clipboard gave a bare scene (its error is logged): nothing to paste.
        deleteEntity(group);
        return false;
    }
    const TTransform targetWorld = worldOf(target);
    TArray<Entity*> pasted;
    // Taking the first child each time keeps the order of the list, and leaves the group empty, so
    // that deleting it below takes none of the pasted entities with it.
    while (!group->children.isEmpty()) {
        Entity* e = group->children[0];
        group->removeChild(e);
        assignNewIds(e);
        if (inPlace) {
            // Old local to world through the remembered origin, then into the target's frame.
            // Without rotations: copied at x = 2 under a parent at x = 5 it stood at 7, and in a
            // target at x = 3 it gets x = 4.
            e->setLocalTransform(targetWorld.toLocal(mClipboardOrigin.toParent(localOf(e))));
        }
        target->addChild(e);
        pasted.push(e);
    }
    deleteEntity(group);
    updateEntities(target);
    setSelection(TArray<Entity*>());
    for (Entity* e : pasted)
        select(e, true);
    if (!pasted.isEmpty())
        pushUndo();
    return !pasted.isEmpty();
}

bool Editor::deleteSelection()
{
    // While a polygon's vertex is selected in this mode, a delete means that vertex and not the
    // entity. The mode and the vertex index are reset together, since the index no longer names
    // the same point.
    if (mEditMode == 5 && mSelectedVertex >= 0 && mCurrent && mCurrent->getPolygon()) {
        TArray<TVec2>* polygon = mCurrent->getPolygon();
        if (mSelectedVertex < polygon->count())
            polygon->removeAt(mSelectedVertex);
        mEditMode = 0;
        mSelectedVertex = -1;
        pushUndo();
        return true;
    }
    if (mSelection.isEmpty() || mCurrent == mRoot)
        return false;
    // Loops over a copy, because deleteEntity changes mSelection along the way.
    TArray<Entity*> doomed = mSelection;
    bool any = false;
    for (Entity* e : doomed) {
        // An entity that went with a selected ancestor has left the selection too (and must
        // not be looked at: it is freed).
        if (e == mRoot || !mSelection.contains(e))
            continue;
        deleteEntity(e);
        any = true;
    }
    if (any)
        pushUndo();
    return any;
}

// Each copy goes under its source's parent with the same local placement, so it lies exactly on
// the source. The root and sources that fail to copy are skipped; one undo snapshot covers all
// copies.
bool Editor::duplicateSelection()
{
    TArray<Entity*> copies;
    TArray<Entity*> sources = mSelection;
    for (Entity* e : sources) {
        if (e == mRoot || !e->parent)
            continue;
        Entity* copy = copySubtree(e);
        if (!copy)
            continue;
        Entity* parent = e->parent;
        // A copy goes next to the current entity when the two are siblings, otherwise to the
        // default place among the parent's children.
        const bool currentHere = mCurrent && mCurrent->parent == parent;
        if (currentHere)
            parent->addChild(copy, mCurrent);
        else
            parent->addChild(copy);
        copies.push(copy);
    }
    if (copies.isEmpty())
        return false;
    for (Entity* c : copies)
        updateEntities(c);
    setSelection(TArray<Entity*>());
    for (Entity* c : copies)
        select(c, true);
    pushUndo();
    return true;
}

// Moves an entity from its parent to its grandparent without moving it in the world: parent at x =
// 10 and entity at x = 2 give a new local x = 12. Both ancestors must exist, which callers check
// first. No undo snapshot is pushed here, as callers move several entities in one step.
void Editor::moveUp(Entity* entity, Entity* after)
{
    Entity* parent = entity->parent;
    Entity* grand = parent->parent;
    const TTransform t = composed(parent, entity);
    parent->removeChild(entity);
    entity->setLocalTransform(t);
    grand->addChild(entity, after);
}

bool Editor::deleteKeepChildren()
{
    Entity* e = mCurrent;
    if (!e || !e->parent || e->children.isEmpty() || e->typeId == InstanceType)
        return false;
    Entity* parent = e->parent;
    setSelection(TArray<Entity*>());
    // Selected before the move, while e still lists them as its children.
    for (Entity* c : e->children)
        select(c, true);
    // Last child first, each inserted behind e, keeps the order: for A, B, C the siblings read e,
    // C, then e, B, C, then e, A, B, C. By the deletion e has no children left to take along.
    while (!e->children.isEmpty())
        moveUp(e->children.last(), e);
    deleteEntity(e);
    (void)parent;
    pushUndo();
    return true;
}

// Opens the parents up to the root, but not the entity itself; null does nothing.
void Editor::openAncestors(Entity* entity)
{
    for (Entity* a = entity ? entity->parent : nullptr; a; a = a->parent)
        a->open = true;
}

bool Editor::moveOutOfParent()
{
    if (mSelection.isEmpty())
        return false;
    Entity* parent = mSelection[0]->parent;
    // The new parent is the grandparent, so direct children of the root can't go further out.
    if (!parent || !parent->parent)
        return false;
    TArray<Entity*> moving = mSelection;
    // Only siblings of the first selected entity move; others in the selection stay where they
    // are.
    for (Entity* e : moving)
        if (e->parent == parent)
            moveUp(e, parent);
    openAncestors(mCurrent);
    pushUndo();
    return true;
}

// Lifts every collected descendant of the first selected entity until it is that entity's direct
// child, keeping world placements through moveUp. Groups emptied this way are deleted; other types
// stay as siblings of their former children.
bool Editor::flattenContent()
{
    if (mSelection.isEmpty())
        return false;
    Entity* f = mSelection[0];
    TArray<Entity*> all;
    f->collectAll(all);
    for (Entity* e : all)
        while (e->parent != f)
            moveUp(e, e->parent);
    // A separate pass, after all the moves: a group deleted earlier would take along children that
    // are still in the list.
    for (Entity* e : all)
        if (e->typeId == GroupType && e->parent == f)
            deleteEntity(e);
    openAncestors(mCurrent);
    pushUndo();
    return true;
}

bool Editor::putSelectionIn(const char* elementName)
{
    if (mSelection.isEmpty() || mCurrent == mRoot || !mSelection[0]->parent)
        return false;
    Entity* holder = createEntity(elementName);
    if (!holder)
        return false;
    Entity* first = mSelection[0];
    // The holder takes its place beside the first entity, under the same parent, before that
    // entity is taken out.
    first->parent->addChild(holder, first);
    TArray<Entity*> moving = mSelection;
    for (Entity* e : moving) {
        e->parent->removeChild(e);
        holder->addChild(e);
    }
    holder->props.setValue("dynamic", "true");
    // The holder is updated with its new children before centerPivot, which asks for its bounds.
    updateEntities(holder);
    holder->update();
    centerPivot(holder);
    setSelection(TArray<Entity*>());
    select(holder, false);
    pushUndo();
    return true;
}

// Moves the pivot to the middle of the bounds in x and z and to their bottom in y, while the
// children stay put in the world. It pushes no snapshot, so putSelectionIn can use it as part of
// its own step.
void Editor::centerPivot(Entity* entity)
{
    if (!entity || entity == mRoot)
        return;
    // The cached placements are refreshed first, because the box and the offset below are worked
    // out from them.
    entity->localTransform = entity->transformFromProperties();
    for (Entity* c : entity->children)
        c->localTransform = c->transformFromProperties();
    const TAabb box = entity->getBounds().transformed(entity->localTransform);
    const TVec3 pos = entity->localTransform.pos;
    const TVec3 c = box.center();
    // Whole 0.1 steps only, so the pivot can end slightly off the exact centre: with the pivot at
    // x = 1 and the centre at x = 2.43, the offset 1.43 becomes 1.4.
    const TVec3 d{toVoxelGrid(c.x - pos.x), toVoxelGrid(box.min.y - pos.y), toVoxelGrid(c.z - pos.z)};
    entity->translate(d);
    // d is in the parent's frame but the children live in the entity's, so it is turned back by
    // the entity's rotation before they are moved the opposite way.
    const TVec3 local = TQuat::rotateInverse(entity->localTransform.rot, d);
    for (Entity* child : entity->children)
        child->translate(TVec3{-local.x, -local.y, -local.z});
}

bool Editor::arrangeFromLastRun()
{
    Entity* c = mCurrent;
    if (!c || mLastRunTransforms.isEmpty())
        return false;
    TArray<Entity*> list;
    if (c->typeId == BodyType)
        list.push(c);
    c->collectByType(BodyType, list, true);
    // Bodies fill the front of the list, so an index below this count means a body. They also have
    // to come first: a shape's new local placement is worked out from its parent's, which must
    // already be the recorded one.
    const int32_t bodies = list.count();
    if (c->typeId == VoxType || c->typeId == VoxBoxType)
        list.push(c);
    c->collectByType(VoxType, list, true);
    c->collectByType(VoxBoxType, list, true);
    for (int32_t i = 0; i < list.count(); i++) {
        Entity* e = list[i];
        const char* flag = i < bodies ? "dynamic" : "prop";
        const TTransform* recorded = mLastRunTransforms.findValue(e->persistentId);
        // Entities without a record keep their place, as do those whose flag is "false"; an unset
        // flag doesn't hold an entity back.
        if (!recorded || e->props.getValue(flag) == "false" || !e->parent)
            continue;
        // Records are world placements, so each is converted to its parent's frame: a body now at
        // x = 4 with a shape recorded at x = 5 gives the shape a local x = 1, without rotations.
        e->setLocalTransform(worldOf(e->parent).toLocal(*recorded));
    }
    pushUndo();
    return true;
}

bool Editor::convertToGroup(const TString& prefabPath)
{
    Entity* instance = mCurrent;
    if (!instance || !instance->parent)
        return false;
    Entity* group = createEntity("group");
    // With the instance's parent and local placement, the group gives the children the same frame
    // as before, so their own placements need no change.
    group->setLocalTransform(localOf(instance));
    group->props.setValue("name", "instance=" + prefabPath);
    instance->parent->addChild(group, instance);
    while (!instance->children.isEmpty()) {
        Entity* child = instance->children[0];
        instance->removeChild(child);
        group->addChild(child);
    }
    deleteEntity(instance);
    select(group, false);
    pushUndo();
    return true;
}

// Runs each command whose item or shortcut fires. The result is true only when "Apply
// properties..." was chosen, which is left to the caller through mPendingAction; the other
// commands are carried out here and return false.
bool Editor::editMenu(bool drawAsMenuItems)
{
    const bool any = !mSelection.isEmpty();
    const bool pasteable = mCurrent && mCurrent->typeId != InstanceType;
    const bool selectable = mCurrent && mEditMode == 0;
    const bool pivotable = mCurrent && !mCurrent->children.isEmpty() &&
                           (mCurrent->typeId == GroupType || mCurrent->typeId == CompoundType ||
                            mCurrent->typeId == BodyType);
    const bool m = drawAsMenuItems;
    // Delete with or without Shift; Ctrl as it was when the key went down.
    const auto deletePressed = [this](bool ctrl) {
        return mInput.wasKeyPressedWith(TInput::kKeyDelete, ctrl, false) ||
               mInput.wasKeyPressedWith(TInput::kKeyDelete, ctrl, true);
    };

    if (menuItemWithShortcut(m, "Cut", "Ctrl+X", any))
        cutSelection();
    if (menuItemWithShortcut(m, "Copy", "Ctrl+C", any))
        copySelection();
    if (menuItemWithShortcut(m, "Paste", "Ctrl+V", pasteable))
        pasteClipboard(false);
    if (menuItemWithShortcut(m, "Paste in place", "Ctrl+Shift+V", pasteable))
        pasteClipboard(true);
    if (m && mMenuDrawer)
        mMenuDrawer->separator();
    if (menuItemWithShortcut(m, "Unselect", "Esc", selectable) ||
        (selectable && !mUiWantsKeyboard && mInput.wasKeyPressed(TInput::kKeyEscape)))
        select(nullptr, false);
    if (menuItemWithShortcut(m, "Select parent", "U", selectable) && mCurrent->parent)
        select(mCurrent->parent, false);
    if (menuItemWithShortcut(m, "Center pivot point", "O", pivotable)) {
        // centerPivot leaves the snapshot to its caller.
        centerPivot(mCurrent);
        pushUndo();
    }
    if (menuItemWithShortcut(m, "Duplicate", "Ctrl+D", !mSelection.isEmpty()))
        duplicateSelection();
    if (menuItemWithShortcut(m, "Delete", "DEL", !mSelection.isEmpty()) ||
        (!mSelection.isEmpty() && !mUiWantsKeyboard && deletePressed(false)))
        deleteSelection();
    // Worked out here and not with the flags at the top, because the commands above may have
    // changed mCurrent.
    const bool keepable = mCurrent && !mCurrent->children.isEmpty() && mCurrent->typeId != InstanceType;
    if (menuItemWithShortcut(m, "Delete but keep children", "Ctrl+DEL", keepable) ||
        (keepable && !mUiWantsKeyboard && deletePressed(true)))
        deleteKeepChildren();
    if (menuItemWithShortcut(m, "Move out of parent", "Ctrl+U", !mSelection.isEmpty()))
        moveOutOfParent();
    if (menuItemWithShortcut(m, "Flatten content", "Ctrl+Shift+U", !mSelection.isEmpty()))
        flattenContent();
    if (menuItemWithShortcut(m, "Arrange from last run", "", !mSelection.isEmpty() && !mLastRunTransforms.isEmpty()))
        arrangeFromLastRun();
    if (m && mMenuDrawer)
        mMenuDrawer->separator();
    const bool putable = !mSelection.isEmpty() && mCurrent != mRoot;
    if (menuItemWithShortcut(m, "Put in group", "Ctrl+G", putable))
        putSelectionIn("group");
    if (menuItemWithShortcut(m, "Put in compound", "", putable))
        putSelectionIn("compound");
    if (menuItemWithShortcut(m, "Put in body", "", putable))
        putSelectionIn("body");
    if (menuItemWithShortcut(m, "Put in script", "", putable))
        putSelectionIn("script");
    if (menuItemWithShortcut(m, "Apply properties...", "", !mSelection.isEmpty())) {
        mPendingAction = "apply properties";
        return true;
    }
    return false;
}

// Replaces a vox entity that shows a whole file with one copy for each named object in it. Refused
// when an object is already chosen or there is no parent to hold the copies. Without a single copy
// made, the original stays.
bool Editor::splitVoxIntoObjects(Entity* vox)
{
    if (!vox || vox->typeId != VoxType || !vox->props.getValue("object").isEmpty() || !vox->parent)
        return false;
    const TString file = vox->props.getValue("file");
    const float scale = vox->props.getValue("scale").toFloat();
    // An empty object name asks for the whole file; its names and placements share one index.
    VoxObj* whole = getVoxObject(file, TString(), scale, nullptr);
    const TTransform place = localOf(vox);
    bool any = false;
    for (int32_t i = 0; i < whole->names.count(); i++) {
        const TString name = whole->names[i];
        if (name.isEmpty())
            continue;
        Entity* copy = copySubtree(vox);
        if (!copy)
            continue;
        vox->parent->addChild(copy, vox);
        copy->props.setValue("object", name);
        VoxObj* part = getVoxObject(file, name, scale, nullptr);
        if (!part->shapes.isEmpty()) {
            // A part loaded alone can sit elsewhere than within the whole. The difference, turned
            // into the parent's frame, is added to the position: 3 in the whole and 0.5 alone
            // shift the copy by 2.5 along that axis of the vox.
            const TVec3 d = whole->placements[i].pos - part->placements[0].pos;
            copy->setLocalPosition(place.pos + TQuat::rotate(place.rot, d));
        }
        updateEntities(copy);
        any = true;
    }
    if (!any)
        return false;
    // Only now, since each round of the loop copies from vox and inserts beside it.
    deleteEntity(vox);
    pushUndo();
    return true;
}
