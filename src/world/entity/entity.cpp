/*
 * Links scene entities into parent/child trees and forwards their tag calls to the scene's
 * TagIndex. Constructing an entity appends it to its parent and then registers it with the scene;
 * destroying it deletes its subtree, unregisters it and leaves the parent's list last. A change to
 * a child list has to keep firstChild, lastChild and nextSibling in step, which is why the helpers
 * that take a parent are separate from those that take a bare head. Tag changes write both the
 * index and the flags word, so queries can return early when hasTags is clear.
 */
#include "world/entity/entity.h"

#include "tlib/base/tbinary.h"
#include "tlib/base/tlog.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"
#include "world/scene/tagindex.h"

// ---- Child lists --------------------------------------------------------------------------

void intrusiveListPushFront(Entity*& head, Entity* node)
{
    node->nextSibling = head;
    head = node;
}

// Walks to the end, so the cost grows with the list. It knows only the head: used on a parent's
// firstChild it would leave lastChild on the wrong node, which appendChild avoids by updating
// both.
void intrusiveListPushBack(Entity*& head, Entity* node)
{
    node->nextSibling = nullptr;
    Entity** link = &head;
    while (*link)
        link = &(*link)->nextSibling;
    *link = node;
}

namespace {

// The child list of a parent, head and tail kept together.
void appendChild(Entity& parent, Entity* child)
{
    child->nextSibling = nullptr;
    if (parent.lastChild)
        parent.lastChild->nextSibling = child;
    else
        parent.firstChild = child;
    parent.lastChild = child;
}

void prependChild(Entity& parent, Entity* child)
{
    child->nextSibling = parent.firstChild;
    parent.firstChild = child;
    if (!parent.lastChild)
        parent.lastChild = child;
}

void unlinkChild(Entity& parent, Entity* child)
{
    Entity* previous = nullptr;
    for (Entity** link = &parent.firstChild; *link; previous = *link, link = &(*link)->nextSibling) {
        if (*link == child) {
            *link = child->nextSibling;
            // Removing the tail makes the node before it the new tail. With children X, Y and Y
            // removed, previous is X here; with X alone it is still null, so both ends become
            // null.
            if (parent.lastChild == child)
                parent.lastChild = previous;
            break;
        }
    }
    child->nextSibling = nullptr;
}

} // namespace

void intrusiveListRemove(Entity*& head, Entity* node)
{
    for (Entity** link = &head; *link; link = &(*link)->nextSibling) {
        if (*link == node) {
            *link = node->nextSibling;
            break;
        }
    }
    node->nextSibling = nullptr;
}

// ---- Kind names ---------------------------------------------------------------------------

namespace {

// Indexed by the EntityKind number, so the order has to follow the enum.
const char* const kKindNames[kEntityKindCount] = {
    "Unknown", "Body", "Shape", "Light", "Location", "Water", "Joint",
    "Vehicle", "Wheel", "Screen", "Trigger", "Script",
};

// Special tags in the order they are tested; the first equal name decides.
struct SpecialTag {
    const char* name;
    uint16_t flag;
};
const SpecialTag kSpecialTags[] = {
    {"unbreakable", EntityFlag::unbreakable}, {"breakall", EntityFlag::breakAll},
    {"autobreak", EntityFlag::autoBreak},     {"inherittags", EntityFlag::inheritTags},
    {"nocull", EntityFlag::noCull},           {"nonav", EntityFlag::noNav},
    {"invisible", EntityFlag::invisible},
};

TagIndex* sceneTags()
{
    Scene* scene = gameScene();
    return scene ? &scene->tagIndex() : nullptr;
}

} // namespace

const char* entityKindName(int kind)
{
    return kind >= 1 && kind < kEntityKindCount ? kKindNames[kind] : kKindNames[0];
}

EntityKind entityKindFromName(TStringView name)
{
    TString text(name);
    // Starts at 1, so the text "Unknown" is not matched and gives None by the last return.
    for (int kind = 1; kind < kEntityKindCount; kind++)
        if (text.compare(kKindNames[kind], false) == 0)
            return EntityKind(kind);
    return EntityKind::None;
}

uint16_t specialTagFlag(TStringView name)
{
    for (const SpecialTag& tag : kSpecialTags)
        if (name == tag.name)
            return tag.flag;
    return 0;
}

// ---- Lifetime -----------------------------------------------------------------------------

Entity::Entity(EntityKind entityKind, Entity* parentEntity) : kind(entityKind), parent(parentEntity)
{
    if (parent)
        appendChild(*parent, this);
    // Runs inside the base constructor: kind and parent are set, but the derived part is not built
    // yet, so a virtual call from addEntity would reach Entity's own version.
    if (Scene* scene = gameScene())
        scene->addEntity(this, parent);
}

Entity::~Entity()
{
    // Each child unlinks itself from firstChild while it is destroyed.
    while (firstChild)
        delete firstChild;
    // The derived destructor has already finished, so only Entity's own fields may be used from
    // here; parent is still set.
    if (Scene* scene = gameScene())
        scene->removeEntity(this, parent);
    if (parent)
        unlinkChild(*parent, this);
}

void Entity::setParent(Entity* newParent)
{
    if (!parent || !newParent) {
        TLog::printf(LOG_ERROR, "Entity::setParent: %s %d cannot move %s the root", entityKindName(int(kind)), handle,
                     parent ? "to" : "from");
        return;
    }
    // Moving under itself or its own subtree would cut the subtree loose from the scene.
    for (const Entity* e = newParent; e; e = e->parent) {
        // The walk begins at newParent itself, so passing the entity as its own parent is caught
        // on the first round.
        if (e == this) {
            TLog::printf(LOG_ERROR, "Entity::setParent: %s %d cannot move below itself", entityKindName(int(kind)),
                         handle);
            return;
        }
    }
    // Unlinking needs the old parent, so the field changes last. Naming the present parent again
    // only reorders: moving Z in X, Y, Z gives Z, X, Y.
    unlinkChild(*parent, this);
    prependChild(*newParent, this);
    parent = newParent;
}

// ---- Saved record -------------------------------------------------------------------------

void Entity::save(BinWriter& writer)
{
    // Only the bits are stored here, hasTags among them; tag names and values are not part of this
    // record.
    writer.writeUInt16(flags);
}

bool Entity::load(BinReader& reader)
{
    reader.readUInt16(flags);
    return !reader.hasError();
}

// ---- Tree ---------------------------------------------------------------------------------

void Entity::getChildren(TArray<Entity*>& list, bool recursive) const
{
    for (Entity* child = firstChild; child; child = child->nextSibling) {
        // Pre-order: if X has the child Y and the sibling Z, the recursive list gets X, Y, Z.
        // Earlier contents of the list stay.
        list.push(child);
        if (recursive)
            child->getChildren(list, true);
    }
}

void Entity::getChildrenOfKind(TArray<Entity*>& list, EntityKind childKind, bool recursive) const
{
    for (Entity* child = firstChild; child; child = child->nextSibling) {
        if (child->kind == childKind)
            list.push(child);
        if (recursive && child->firstChild)
            child->getChildrenOfKind(list, childKind, true);
    }
}

Entity* Entity::findAncestor(TStringView tag, EntityKind ancestorKind) const
{
    if (tag.isEmpty()) {
        if (ancestorKind == EntityKind::None)
            return parent;
        return findAncestorOfKind(ancestorKind);
    }
    for (Entity* e = parent; e; e = e->parent) {
        // Either match is enough and the nearest wins: asked for a Body or a tag, it returns a
        // tagged Shape that sits below the Body.
        if (ancestorKind != EntityKind::None && e->kind == ancestorKind)
            return e;
        if (e->hasTag(tag))
            return e;
    }
    return nullptr;
}

Entity* Entity::findAncestorOfKind(EntityKind ancestorKind) const
{
    for (Entity* e = parent; e; e = e->parent)
        if (e->kind == ancestorKind)
            return e;
    return nullptr;
}

// ---- Tags ---------------------------------------------------------------------------------

bool Entity::hasTag(TStringView name) const
{
    if (!hasFlag(EntityFlag::hasTags))
        return false;
    const TagIndex* tags = sceneTags();
    return tags && tags->entityHasTag(this, name);
}

void Entity::getTagValue(TString& out, TStringView name) const
{
    const TagIndex* tags = hasFlag(EntityFlag::hasTags) ? sceneTags() : nullptr;
    if (tags)
        tags->getTagValue(out, this, name);
    else
        out = TString();
}

void Entity::listTags(TArray<TString>& names) const
{
    if (!hasFlag(EntityFlag::hasTags))
        return;
    if (const TagIndex* tags = sceneTags())
        tags->listEntityTags(this, names, nullptr);
}

void Entity::setTag(TStringView name, TStringView value)
{
    // Without a scene nothing changes, not even the flag bit, so bit and tag stay in agreement.
    TagIndex* tags = sceneTags();
    if (!tags)
        return;
    const uint16_t special = specialTagFlag(name);
    flags |= special;
    // An invisible shape is not drawn: its own visible bit follows the tag.
    if (special == EntityFlag::invisible && kind == EntityKind::Shape)
        static_cast<Shape*>(this)->shapeFlags &= uint16_t(~ShapeFlag::Visible);
    tags->setTag(this, name, value);
    // The index is asked after the change, so hasTags reflects what it holds and not what was
    // requested.
    if (tags->entityHasTags(this))
        flags |= EntityFlag::hasTags;
    else
        flags &= uint16_t(~EntityFlag::hasTags);
}

void Entity::removeTag(TStringView name)
{
    TagIndex* tags = sceneTags();
    if (!tags || !hasFlag(EntityFlag::hasTags))
        return;
    const uint16_t special = specialTagFlag(name);
    // Clears just this tag's bit: with flags 0x11, removing "nocull" (0x10) leaves 0x1, and if
    // that was the last tag the test below clears hasTags too, giving 0.
    flags &= uint16_t(~special);
    if (special == EntityFlag::invisible && kind == EntityKind::Shape)
        static_cast<Shape*>(this)->shapeFlags |= ShapeFlag::Visible;
    tags->removeTag(this, name);
    if (!tags->entityHasTags(this))
        flags &= uint16_t(~EntityFlag::hasTags);
}

void Entity::copyTagsFrom(const Entity* other)
{
    if (!other || other == this || !other->hasFlag(EntityFlag::hasTags))
        return;
    TagIndex* tags = sceneTags();
    if (!tags)
        return;
    // Listed first: setting tags on this entity must not disturb the walk of the other's list.
    TArray<TString> names;
    TArray<TString> values;
    tags->listEntityTags(other, names, &values);
    // Goes through setTag so that special bits and a shape's Visible bit follow the copied tags.
    for (int32_t i = 0; i < names.count(); i++)
        setTag(names[i], values[i]);
}
