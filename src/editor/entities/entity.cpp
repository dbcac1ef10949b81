#include "editor/entities/entity.h"

#include <cstring>

#include "tlib/base/trandom.h"
#include "world/propertynames/propertynames.h"

namespace EditorEntities {

namespace {

const char* const kTypeNames[EntityTypeCount + 1] = {
    "invalid", "entity", "scene", "environment", "postprocessing", "group", "comment",
    "compound", "instance", "body", "shape", "vox", "light", "spawnpoint",
    "location", "voxscript", "joint", "water", "voxbox", "voxprism", "rope",
    "boundary", "vehicle", "wheel", "screen", "trigger", "script", "count",
};

const char* const kOverrideSlots[4] = {"prop0", "prop1", "prop2", "prop3"};

// Parsed override slots, nearest group first and, within a group, lowest slot first: the first
// entry that names a property decides its inherited value.
using OverrideList = TInlineArray<TStringPair, 8>;

void appendGroupSlots(const Entity* group, OverrideList& out)
{
    for (const char* slot : kOverrideSlots) {
        TString name, value;
        if (parseGroupOverride(group->props.getValue(slot), name, value))
            out.push(TStringPair{name, value});
    }
}

void applyOverrideList(Entity* entity, const OverrideList& fromAbove)
{
    PropertySet& p = entity->props;
    // Without overrides above and none inherited before, nothing changes here.
    const int32_t count = fromAbove.isEmpty() && p.inherited.isEmpty() ? 0 : p.declCount();
    for (int32_t i = 0; i < count; i++) {
        const TString& name = p.schema->decls[i].name;
        const TStringPair* hit = nullptr;
        for (const TStringPair& o : fromAbove) {
            if (o.first == name) {
                hit = &o;
                break;
            }
        }
        if (hit && !hit->second.isEmpty())
            p.setInherited(name.c_str(), hit->second);
        else
            p.removeInherited(name.c_str());
    }
    if (entity->children.isEmpty())
        return;
    if (entity->typeId != GroupType) {
        for (Entity* c : entity->children)
            applyOverrideList(c, fromAbove);
        return;
    }
    // The group's own slots come first for its subtree; they are read after its own inherited
    // values were updated, since a slot may itself come from a group above.
    OverrideList below;
    appendGroupSlots(entity, below);
    for (const TStringPair& o : fromAbove)
        below.push(o);
    for (Entity* c : entity->children)
        applyOverrideList(c, below);
}

} // namespace

const char* entityTypeName(int32_t id)
{
    return id >= 0 && id <= EntityTypeCount ? kTypeNames[id] : "";
}

int32_t entityTypeFromName(const char* name)
{
    if (!name)
        return Invalid;
    for (int32_t id = 0; id < EntityTypeCount; id++)
        if (kTypeNames[id][0] == name[0] && strcmp(kTypeNames[id], name) == 0)
            return id;
    return Invalid;
}

// A uniform draw from 0 .. range - 1 out of three 15-bit draws (45 bits), rejecting the top
// sliver of the 45-bit range so that no value is favoured.
static uint64_t drawBelow(uint64_t range)
{
    const uint64_t limit = (uint64_t(1) << 45) - (uint64_t(1) << 45) % range;
    for (;;) {
        uint64_t v = (uint64_t(randomNext()) << 30) | (uint64_t(randomNext()) << 15) | uint64_t(randomNext());
        if (v < limit)
            return v % range;
    }
}

int32_t drawPersistentId()
{
    // One 15-bit draw alone gave only 32,768 ids: a few hundred entities already shared some,
    // and test play then mapped bodies to the wrong entity. Here each thread walks the range
    // 0 .. 2^31 - 2 from a random start with a random step; the range size is prime, so every
    // id is uniform over it and a thread hands out no id twice in 2^31 - 1 draws (independent
    // draws would still collide within a large level now and then).
    const uint64_t range = 2147483647u;
    thread_local uint64_t next = 0;
    thread_local uint64_t step = 0;
    if (step == 0) {
        next = drawBelow(range);
        step = 1 + drawBelow(range - 1);
    }
    const int32_t id = int32_t(next);
    next = (next + step) % range;
    return id;
}

// ---- Entity -------------------------------------------------------------------------------------

Entity::Entity(int32_t type) : typeId(type)
{
    declareSchema(props, "Entity");
    if (schemaOpen(props)) {
        using P = EntityProperty;
        addPropertyDecl(props, entityPropertyToString(P::name), "", PropertyKind::Plain,
                        "Only used to more easily locate item in editor treeview");
        addPropertyDecl(props, entityPropertyToString(P::template_), "", PropertyKind::Plain,
                        "Used to fill in predefined property values from data/templates.xml");
        addPropertyDecl(props, entityPropertyToString(P::tags), "", PropertyKind::Plain,
                        "Tags separated with space. Each tag can have an optional value. Example: explosive=2");
        addPropertyDecl(props, entityPropertyToString(P::pos), "0 0 0", PropertyKind::Vec3, "Position in voxels");
        addPropertyDecl(props, entityPropertyToString(P::rot), "0 0 0", PropertyKind::Vec3, "Rotation as euler angles");
        finishSchema(props);
    }
    persistentId = drawPersistentId();
}

Entity::~Entity() = default;

void Entity::update()
{
    localTransform = transformFromProperties();
}

TTransform Entity::transformFromProperties() const
{
    PropertySet* p = const_cast<PropertySet*>(&props); // PropertyRef only reads here
    TVec3 degrees = PropertyRef(p, "rot").getVec3();
    const float toRadians = 3.1415927f / 180.0f;
    TQuat rot = TQuat::fromEuler(TVec3{degrees.x * toRadians, degrees.y * toRadians, degrees.z * toRadians});
    return TTransform(PropertyRef(p, "pos").getVec3(), rot);
}

void Entity::addChild(Entity* child, Entity* after, bool applyOverrides)
{
    if (after) {
        int32_t at = children.indexOf(after);
        children.insertAt(at + 1, child); // not a child: at -1 puts it first
    } else {
        children.push(child);
    }
    child->parent = this;
    if (applyOverrides)
        applyGroupOverrides(child);
}

void Entity::insertChild(Entity* child, int32_t index, bool applyOverrides)
{
    if (index < 0)
        index = 0;
    children.insertAt(index, child);
    child->parent = this;
    if (applyOverrides)
        applyGroupOverrides(child);
}

void Entity::removeChild(Entity* child)
{
    for (int32_t i = children.count() - 1; i >= 0; i--)
        if (children[i] == child)
            children.removeAt(i);
    child->parent = nullptr;
}

void Entity::collectByType(int32_t type, TArray<Entity*>& out, bool recursive)
{
    for (Entity* c : children) {
        if (c->typeId == type)
            out.push(c);
        if (recursive)
            c->collectByType(type, out, true);
    }
}

void Entity::collectAll(TArray<Entity*>& out)
{
    for (Entity* c : children) {
        out.push(c);
        c->collectAll(out);
    }
}

Entity* Entity::findAncestorOfType(int32_t type)
{
    for (Entity* e = parent; e; e = e->parent)
        if (e->typeId == type)
            return e;
    return nullptr;
}

TTransform Entity::getWorldTransform() const
{
    if (!parent)
        return localTransform;
    return parent->getWorldTransform().toParent(localTransform);
}

void Entity::translate(const TVec3& v)
{
    setLocalPosition(localTransform.pos + v);
}

void Entity::setLocalPosition(const TVec3& v)
{
    localTransform.pos = v;
    PropertyRef(&props, "pos").setVec3(v);
}

void Entity::setLocalTransform(const TTransform& t)
{
    PropertyRef(&props, "pos").setVec3(t.pos);
    PropertyRef(&props, "rot").setRotation(t.rot);
    localTransform = t;
}

// ---- Group overrides ----------------------------------------------------------------------------

bool parseGroupOverride(const TString& text, TString& name, TString& value)
{
    int at = text.findChar('=');
    if (text.isEmpty() || at < 0)
        return false;
    name = text.substring(0, at);
    value = text.mid(at + 1);
    name.trim();
    value.trim();
    int64_t n = value.length();
    if (n >= 2 && value.c_str()[0] == '"' && value.c_str()[n - 1] == '"')
        value = value.substring(1, n - 1);
    return true;
}

TString groupOverrideValue(const Entity* start, const char* name)
{
    for (const Entity* e = start; e; e = e->parent) {
        if (e->typeId != GroupType)
            continue;
        for (const char* slot : kOverrideSlots) {
            TString slotName, value;
            if (parseGroupOverride(e->props.getValue(slot), slotName, value) && slotName == name)
                return value;
        }
    }
    return TString();
}

void applyGroupOverrides(Entity* entity)
{
    if (!entity)
        return;
    OverrideList fromAbove;
    for (const Entity* e = entity->parent; e; e = e->parent)
        if (e->typeId == GroupType)
            appendGroupSlots(e, fromAbove);
    applyOverrideList(entity, fromAbove);
}

} // namespace EditorEntities
