// The editor's undo snapshots as shared trees. A snapshot stands for the whole document, as the
// XML of Editor::saveState does, but it is a tree of nodes, one per entity: the entity's own
// state (what its element in the XML holds) and the nodes of its children. A node that did not
// change is shared with the snapshot before, so a push makes new nodes only on the paths from
// the changed entities up to the root, and a restore walks down only where the two trees differ:
// both cost what the edit changed, not what the document holds.
//
// Each entity keeps its newest node. Whether it still matches is told without comparing texts:
// the property set counts its changes (PropertySet::revision); flags, ids, parameters and
// polygons are compared as they are.
#include "editor/editor.h"

#include "editor/entities/entitytypes.h"
#include "editor/mapeditor/map_editor.h"
#include "editor/view/editor_view.h"

using namespace EditorEntities;

// One entity's own values, as its element of the document holds them. Never changed once made;
// shared by every node of the entity while they do not change.
struct EditorUndoContent {
    int32_t refs = 1;
    TArray<TStringPair> own;
    // A script's or voxel script's parameter values.
    TArray<TStringPair> params;
    TArray<TVec2> polygon;
    // The document's root only: the layers and the filters of the overrides.
    TArray<TPair<TString, bool>> layers;
    TArray<TPair<TString, bool>> overrides;
};

// One entity in one snapshot: its type, id and flags (kept here, so that the check of an
// unchanged entity reads only its node, and a hidden entity shares its values), its values and
// the nodes of its children.
struct EditorUndoNode {
    int32_t refs = 1;
    int32_t id = 0;
    int32_t type = 0;
    bool open = false;
    bool hidden = false;
    EditorUndoContent* content = nullptr;
    // Not below an instance: its content comes from its prefab file.
    TArray<EditorUndoNode*> children;
};

namespace {

void releaseContent(EditorUndoContent* c)
{
    if (c && --c->refs == 0)
        delete c;
}

void releaseNode(EditorUndoNode* n)
{
    if (!n || --n->refs > 0)
        return;
    releaseContent(n->content);
    for (EditorUndoNode* c : n->children)
        releaseNode(c);
    delete n;
}

EditorUndoNode* retainNode(EditorUndoNode* n)
{
    n->refs++;
    return n;
}

// Only these types keep a polygon (some of them only for one "type"); the others are never asked.
bool mayHavePolygon(int32_t type)
{
    return type == BoundaryType || type == TriggerType || type == WaterType || type == VoxprismType;
}

THashMap<TString, TString>* paramValuesOf(Entity* e)
{
    if (e->typeId == ScriptType)
        return &static_cast<Script*>(e)->paramValues;
    if (e->typeId == VoxScriptType)
        return &static_cast<VoxScript*>(e)->paramValues;
    return nullptr;
}

bool sameNodes(const TArray<EditorUndoNode*>& a, const TArray<EditorUndoNode*>& b)
{
    if (a.count() != b.count())
        return false;
    for (int32_t i = 0; i < a.count(); i++)
        if (a[i] != b[i])
            return false;
    return true;
}

// The same entries, whatever the order the map holds them in.
template <typename Map, typename List>
bool sameEntries(const Map& map, const List& list)
{
    if (map.count() != list.count())
        return false;
    for (const auto& entry : list) {
        const auto* value = map.findValue(entry.first);
        if (!value || !(*value == entry.second))
            return false;
    }
    return true;
}

template <typename Map, typename List>
void copyEntries(const Map& map, List& list)
{
    list.clear();
    list.reserve(map.count());
    for (const auto& entry : map)
        list.push({entry.first, entry.second});
}

} // namespace

class EditorUndoSnapshot : public TUndoSnapshot {
public:
    explicit EditorUndoSnapshot(EditorUndoNode* root) : mRoot(retainNode(root)) {}
    ~EditorUndoSnapshot() override { releaseNode(mRoot); }
    EditorUndoNode* root() const { return mRoot; }

private:
    EditorUndoNode* mRoot;
};

// ---- Taking snapshots ----------------------------------------------------------------------------------

bool Editor::undoContentMatches(Entity* e) const
{
    if (e->undoRevision != e->props.revision)
        return false;
    const EditorUndoContent& c = *e->undoNode->content;
    if (THashMap<TString, TString>* params = paramValuesOf(e))
        if (!sameEntries(*params, c.params))
            return false;
    if (TArray<TVec2>* polygon = mayHavePolygon(e->typeId) ? e->getPolygon() : nullptr) {
        if (polygon->count() != c.polygon.count())
            return false;
        for (int32_t i = 0; i < polygon->count(); i++)
            if ((*polygon)[i].x != c.polygon[i].x || (*polygon)[i].y != c.polygon[i].y)
                return false;
    }
    if (e == mRoot && (!sameEntries(mLayers, c.layers) || !sameEntries(mOverrides, c.overrides)))
        return false;
    return true;
}

EditorUndoContent* Editor::makeUndoContent(Entity* e) const
{
    EditorUndoContent* c = new EditorUndoContent;
    c->own = e->props.own;
    if (THashMap<TString, TString>* params = paramValuesOf(e))
        copyEntries(*params, c->params);
    if (TArray<TVec2>* polygon = mayHavePolygon(e->typeId) ? e->getPolygon() : nullptr)
        c->polygon = *polygon;
    if (e == mRoot) {
        copyEntries(mLayers, c->layers);
        copyEntries(mOverrides, c->overrides);
    }
    return c;
}

EditorUndoNode* Editor::syncUndoNode(Entity* e)
{
    EditorUndoNode* old = e->undoNode;
    const bool sameContent = old && old->type == e->typeId && undoContentMatches(e);
    const bool sameFlags = old && old->id == e->persistentId && old->open == e->open && old->hidden == e->hidden;
    // An instance's children come from its prefab file: they are not part of the document.
    const int32_t count = e->typeId == InstanceType ? 0 : e->children.count();
    bool same = sameContent && sameFlags && old->children.count() == count;
    for (int32_t i = 0; i < count; i++) {
        EditorUndoNode* n = syncUndoNode(e->children[i]);
        same = same && old->children[i] == n;
    }
    if (same)
        return old;
    EditorUndoNode* node = new EditorUndoNode;
    if (sameContent) {
        node->content = old->content;
        node->content->refs++;
    } else {
        node->content = makeUndoContent(e);
    }
    node->id = e->persistentId;
    node->type = e->typeId;
    node->open = e->open;
    node->hidden = e->hidden;
    node->children.reserve(count);
    for (int32_t i = 0; i < count; i++)
        node->children.push(retainNode(e->children[i]->undoNode));
    releaseNode(old);
    e->undoNode = node;
    e->undoRevision = e->props.revision;
    return node;
}

void Editor::forgetUndoNode(Entity* e)
{
    releaseNode(e->undoNode);
    e->undoNode = nullptr;
}

TUndoSnapshot* Editor::takeSnapshot()
{
    if (!mRoot)
        return nullptr; // nothing to share: the document's XML stands in
    return new EditorUndoSnapshot(syncUndoNode(mRoot));
}

// ---- Restoring ------------------------------------------------------------------------------------------

void Editor::applyUndoContent(Entity* e, const EditorUndoContent& c)
{
    e->props.setOwnValues(c.own);
    e->props.setTemplate(e->props.getOwnValue("template"));
    if (THashMap<TString, TString>* params = paramValuesOf(e)) {
        params->clear();
        for (const TStringPair& p : c.params)
            params->set(p.first, p.second);
    }
    if (TArray<TVec2>* polygon = e->getPolygon())
        *polygon = c.polygon;
    if (e == mRoot) {
        mLayers.clear();
        for (const auto& layer : c.layers)
            mLayers.set(layer.first, layer.second);
        mOverrides.clear();
        for (const auto& filter : c.overrides)
            mOverrides.set(filter.first, filter.second);
    }
}

void Editor::adoptUndoNode(Entity* e, EditorUndoNode* node)
{
    if (e->undoNode != node) {
        releaseNode(e->undoNode);
        e->undoNode = retainNode(node);
    }
    e->undoRevision = e->props.revision;
}

Entity* Editor::buildFromUndoNode(EditorUndoNode* node)
{
    Entity* e = createEntityOfType(node->type);
    if (!e)
        return nullptr;
    e->persistentId = node->id;
    e->open = node->open;
    e->hidden = node->hidden;
    applyUndoContent(e, *node->content);
    if (e->typeId == InstanceType) {
        loadPrefabInstance(e);
    } else {
        for (EditorUndoNode* c : node->children)
            if (Entity* child = buildFromUndoNode(c))
                e->addChild(child, nullptr, false);
    }
    adoptUndoNode(e, node);
    return e;
}

void Editor::stashVoxScriptsBelow(Entity* e)
{
    if (e->typeId == VoxScriptType)
        stashVoxScript(static_cast<VoxScript*>(e));
    for (Entity* c : e->children)
        stashVoxScriptsBelow(c);
}

void Editor::reconcileUndo(Entity* e, EditorUndoNode* current, EditorUndoNode* target, UndoChanges& changes)
{
    if (current == target)
        return;
    if (!current || current->content != target->content) {
        // A voxel script whose file and parameters stay takes its voxels back in its update.
        if (e->typeId == VoxScriptType)
            stashVoxScript(static_cast<VoxScript*>(e));
        applyUndoContent(e, *target->content);
        changes.changed.push(e);
        if (e->typeId == InstanceType)
            loadPrefabInstance(e);
    }
    // The flags and the id ask for no update: the views read them as they draw. Which rows of
    // the scene explorer are open is the user's view of the tree: a step that was an edit keeps
    // a live entity's row as he left it (one made anew takes what its node kept); a step that
    // only opened or closed rows (Collapse) is undone like any other.
    e->persistentId = target->id;
    if (!current || !mUndoKeepsOpenRows)
        e->open = target->open;
    e->hidden = target->hidden;
    if (e->typeId != InstanceType && (!current || !sameNodes(current->children, target->children) ||
                                      e->children.count() != target->children.count())) {
        // The children as the target lists them: each live child of the same id and type is
        // kept (and brought up to its node), the others are made from their nodes; live
        // children the target does not list go.
        TArray<Entity*> live = e->children;
        TArray<bool> kept;
        kept.resize(live.count());
        for (int32_t i = 0; i < live.count(); i++)
            kept[i] = false;
        TArray<Entity*> next;
        next.reserve(target->children.count());
        int32_t cursor = 0;
        for (EditorUndoNode* n : target->children) {
            // Most children keep their order: look from where the last match was.
            int32_t found = -1;
            for (int32_t k = 0; k < live.count() && found < 0; k++) {
                const int32_t i = (cursor + k) % live.count();
                if (!kept[i] && live[i]->persistentId == n->id && live[i]->typeId == n->type)
                    found = i;
            }
            if (found >= 0) {
                kept[found] = true;
                cursor = found + 1;
                reconcileUndo(live[found], live[found]->undoNode, n, changes);
                next.push(live[found]);
            } else if (Entity* made = buildFromUndoNode(n)) {
                changes.built.push(made);
                next.push(made);
            }
        }
        for (int32_t i = 0; i < live.count(); i++) {
            if (kept[i])
                continue;
            stashVoxScriptsBelow(live[i]);
            live[i]->parent = nullptr;
            destroySubtree(live[i]);
        }
        e->children = next;
        for (Entity* c : e->children)
            c->parent = e;
    }
    adoptUndoNode(e, target);
}

namespace {

template <typename A, typename B>
bool samePairs(const TArray<TPair<A, B>>& a, const TArray<TPair<A, B>>& b)
{
    if (a.count() != b.count())
        return false;
    for (int32_t i = 0; i < a.count(); i++)
        if (!(a[i].first == b[i].first) || !(a[i].second == b[i].second))
            return false;
    return true;
}

// Equal values, whether or not the two snapshots share them (a restored entity's next snapshot
// may hold its values anew).
bool sameUndoContent(const EditorUndoContent* a, const EditorUndoContent* b)
{
    if (a == b)
        return true;
    if (!a || !b || !samePairs(a->own, b->own) || !samePairs(a->params, b->params) ||
        !samePairs(a->layers, b->layers) || !samePairs(a->overrides, b->overrides) ||
        a->polygon.count() != b->polygon.count())
        return false;
    for (int32_t i = 0; i < a->polygon.count(); i++)
        if (a->polygon[i].x != b->polygon[i].x || a->polygon[i].y != b->polygon[i].y)
            return false;
    return true;
}

// True when the two trees differ in nothing but their open rows.
bool onlyOpenRowsDiffer(const EditorUndoNode* a, const EditorUndoNode* b)
{
    if (a == b)
        return true;
    if (a->type != b->type || a->id != b->id || a->hidden != b->hidden || !sameUndoContent(a->content, b->content) ||
        a->children.count() != b->children.count())
        return false;
    for (int32_t i = 0; i < a->children.count(); i++)
        if (!onlyOpenRowsDiffer(a->children[i], b->children[i]))
            return false;
    return true;
}

} // namespace

bool Editor::restoreSnapshot(const TUndoSnapshot& snapshot)
{
    EditorUndoNode* target = static_cast<const EditorUndoSnapshot&>(snapshot).root();
    EntityModelLock lock;
    rememberSelection();
    // What a restore ends, as a reload of the document would.
    mMapEditor->close();
    mEditMode = 0;
    mView->resetEditing();
    mSelectedVertex = -1;

    const bool oldBulk = mBulkLoading;
    mBulkLoading = true;
    beginLoad();
    startPrefabCache();
    UndoChanges changes;
    // The document as the last snapshot taken or restored left it: what differs between that
    // one and the target changes. (Every edit pushes; what the scene explorer's open rows or a
    // drag from the content explorer change without a push stays as it is.) A document read
    // anew since has no snapshot of its own yet: it is taken first.
    EditorUndoNode* current = mRoot ? mRoot->undoNode : nullptr;
    if (mRoot && !current)
        current = syncUndoNode(mRoot);
    if (!current || current->type != target->type) {
        // Another kind of document: it is made anew.
        if (mRoot)
            stashVoxScriptsBelow(mRoot);
        deleteEntity(mRoot);
        mRoot = nullptr;
        mLayers.clear();
        mOverrides.clear();
        mRoot = buildFromUndoNode(target);
        changes.built.push(mRoot);
    } else {
        mUndoKeepsOpenRows = !onlyOpenRowsDiffer(current, target);
        reconcileUndo(mRoot, current, target, changes);
        mUndoKeepsOpenRows = false;
    }
    endPrefabCache();
    mBulkLoading = oldBulk;

    // Inherited values flow down from groups; the entities whose own state changed recompute
    // theirs, a changed group its whole subtree, a made subtree all of it.
    for (Entity* e : changes.built) {
        applyGroupOverrides(e);
        updateEntities(e);
    }
    for (Entity* e : changes.changed) {
        applyGroupOverrides(e);
        if (e->typeId == GroupType || e->typeId == InstanceType)
            updateEntities(e);
        else
            updateEntity(e);
    }
    // A compound counts the tiles of what lies in it: one above a change counts again.
    for (const TArray<Entity*>* list : {&changes.built, &changes.changed})
        for (Entity* e : *list)
            for (Entity* a = e->parent; a; a = a->parent)
                if (a->typeId == CompoundType)
                    updateEntity(a);
    clearVoxScriptStash();

    restoreSelection();
    return true;
}

bool Editor::sameSnapshots(const TUndoSnapshot& a, const TUndoSnapshot& b) const
{
    return onlyOpenRowsDiffer(static_cast<const EditorUndoSnapshot&>(a).root(),
                              static_cast<const EditorUndoSnapshot&>(b).root());
}
