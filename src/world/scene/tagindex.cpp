/*
 * Keeps every tag in two places that must agree: a node in the entity's own linked list and the
 * entity's entry in the record of that tag name. Names resolve through m_ids to an id, which is
 * also the index into m_records. setTag and the remove methods update both sides together, while
 * the queries read whichever side answers directly.
 */
#include "world/scene/tagindex.h"

#include <new>

#include "world/entity/entity.h"

namespace {

// The node is built in a raw block from TAllocFunc, so it must be released through freeNode and
// not with delete.
TagNode* newNode(int32_t id, TStringView value, TagNode* next)
{
    void* block = TAllocFunc(sizeof(TagNode));
    return new (block) TagNode{id, TString(value), next};
}

void freeNode(TagNode* node)
{
    node->~TagNode();
    TFreeFunc(node);
}

} // namespace

TagIndex::~TagIndex()
{
    clear();
}

int32_t TagIndex::findTagId(TStringView name) const
{
    const auto* entry = m_ids.find(name);
    return entry ? entry->second : -1;
}

const TagNode* TagIndex::findNode(const Entity* e, int32_t id) const
{
    for (const TagNode* n = e->tagList; n; n = n->next)
        if (n->tagId == id)
            return n;
    return nullptr;
}

void TagIndex::setTag(Entity* e, TStringView name, TStringView value)
{
    int32_t id = findTagId(name);
    if (id < 0) {
        // The id is taken before emplace adds the record, so it equals the new record's index.
        id = m_records.count();
        m_ids.insert(TString(name), id);
        TagRecord& record = m_records.emplace();
        record.name = TString(name);
    }
    // A tag already present only changes its value; pushing e again would list it twice in the
    // record.
    for (TagNode* n = e->tagList; n; n = n->next) {
        if (n->tagId == id) {
            n->value = TString(value);
            return;
        }
    }
    m_records[id].entities.push(e);
    e->tagList = newNode(id, value, e->tagList);
}

// Scans the whole record, so removing a widely used tag costs time in proportion to its carriers.
void TagIndex::removeEntityFromRecord(TagRecord& record, const Entity* e)
{
    TArray<Entity*>& list = record.entities;
    for (int32_t i = 0; i < list.count();) {
        if (list[i] == e)
            list.removeAtSwap(i);  // the moved-in last entry is looked at next
        else
            i++;
    }
}

void TagIndex::removeTag(Entity* e, TStringView name)
{
    int32_t id = findTagId(name);
    if (id < 0)
        return;
    // Walks the links rather than the nodes, so unhooking the first node needs no special case.
    for (TagNode** link = &e->tagList; *link; link = &(*link)->next) {
        TagNode* node = *link;
        if (node->tagId != id)
            continue;
        *link = node->next;
        freeNode(node);
        removeEntityFromRecord(m_records[id], e);
        return;
    }
}

void TagIndex::removeAllTags(Entity* e)
{
    while (TagNode* node = e->tagList) {
        // The node is unhooked before it is freed, so the list head never points at released
        // memory.
        e->tagList = node->next;
        // A node from before a clear names no record any more; only its storage is left.
        if (node->tagId >= 0 && node->tagId < m_records.count())
            removeEntityFromRecord(m_records[node->tagId], e);
        freeNode(node);
    }
}

bool TagIndex::entityHasTag(const Entity* e, TStringView name) const
{
    int32_t id = findTagId(name);
    return id >= 0 && findNode(e, id) != nullptr;
}

bool TagIndex::entityHasTags(const Entity* e) const
{
    return e->tagList != nullptr;
}

// A tag set with an empty value and a missing tag give the same result; entityHasTag tells them
// apart.
void TagIndex::getTagValue(TString& out, const Entity* e, TStringView name) const
{
    int32_t id = findTagId(name);
    const TagNode* node = id >= 0 ? findNode(e, id) : nullptr;
    out = node ? node->value : TString();
}

void TagIndex::listEntityTags(const Entity* e, TArray<TString>& names, TArray<TString>* values) const
{
    for (const TagNode* n = e->tagList; n; n = n->next) {
        if (n->tagId < 0 || n->tagId >= m_records.count())
            continue;
        // Name and value are pushed in step, so arrays that start out empty stay matched by index.
        names.push(m_records[n->tagId].name);
        if (values)
            values->push(n->value);
    }
}

void TagIndex::findEntities(TStringView name, TArray<Entity*>& out) const
{
    int32_t id = findTagId(name);
    if (id < 0)
        return;
    const TArray<Entity*>& list = m_records[id].entities;
    // Copies the pointers, so the caller may add or remove tags while going through out.
    out.appendRange(list.data(), list.count());
}

void TagIndex::findEntitiesOfType(TStringView name, EntityKind kind, TArray<Entity*>& out) const
{
    int32_t id = findTagId(name);
    if (id < 0)
        return;
    for (Entity* e : m_records[id].entities)
        if (e->kind == kind)
            out.push(e);
}

// Both containers go together because the ids in m_ids index m_records; numbering starts again at
// 0.
void TagIndex::clear()
{
    m_records.clear();
    m_ids.clear();
}
