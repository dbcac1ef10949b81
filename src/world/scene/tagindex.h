// TagIndex: the scene's store of entity tags (named markers with an optional text value).
// Every tag name gets a small id once; each id keeps the list of entities that carry it, and
// each entity keeps a short list of its own tags (Entity::tagList), so "does it carry", "what
// value" and "who carries" never scan the world. One per scene, owned by it; no locks: changed
// only by the thread that owns the scene.
//
//   index.setTag(e, "color", "red");
//   index.findEntities("color", found);     // e
//   index.removeAllTags(e);                 // before e goes away
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/thashmap.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"

class Entity;
enum class EntityKind : uint16_t;

// One tag of one entity: a link of the entity's own list.
struct TagNode {
    int32_t tagId;
    TString value;
    TagNode* next;
};

class TagIndex {
public:
    using TagNode = ::TagNode;

    // Everything known about one tag name: the name and who carries it (order of tagging,
    // disturbed by removals, which move the last entry into the gap).
    struct TagRecord {
        TString name;
        TInlineArray<Entity*, 8> entities;
    };

    TagIndex() = default;
    ~TagIndex();
    TagIndex(const TagIndex&) = delete;
    TagIndex& operator=(const TagIndex&) = delete;

    // The id of a name (byte for byte, case-sensitive); -1 when it was never registered.
    int32_t findTagId(TStringView name) const;
    // Adds the tag to e, or only replaces its value when e already carries it.
    void setTag(Entity* e, TStringView name, TStringView value);
    // Removes one tag from e; nothing when e does not carry it. The name keeps its id.
    void removeTag(Entity* e, TStringView name);
    // Removes every tag of e (the scene calls it when e is destroyed).
    void removeAllTags(Entity* e);

    bool entityHasTag(const Entity* e, TStringView name) const;
    bool entityHasTags(const Entity* e) const;
    // The value, or the empty text when e does not carry the tag.
    void getTagValue(TString& out, const Entity* e, TStringView name) const;
    // Appends e's tag names, newest first, and their values when `values` is given.
    void listEntityTags(const Entity* e, TArray<TString>& names, TArray<TString>* values) const;

    // Appends every entity that carries the tag; nothing for an unknown name.
    void findEntities(TStringView name, TArray<Entity*>& out) const;
    // The same, only entities of `kind`.
    void findEntitiesOfType(TStringView name, EntityKind kind, TArray<Entity*>& out) const;

    // Forgets every name and id. The entities' own lists are not touched: the scene clears
    // the index only once its entities are gone.
    void clear();

    int32_t tagCount() const { return m_records.count(); }
    const TagRecord& record(int32_t id) const { return m_records[id]; }

private:
    static void removeEntityFromRecord(TagRecord& record, const Entity* e);
    const TagNode* findNode(const Entity* e, int32_t id) const;

    THashMap<TString, int32_t> m_ids;
    TArray<TagRecord> m_records;  // indexed by id; ids are given in order 0, 1, 2, ...
};
