// Game natives that find the scene's entities and read or change their kind, family, tags and
// descriptions, and delete them. Every handle argument passes one check (valid handle, and the
// expected kind where a native expects one); a bad handle gives the native's default, never an
// error. Lists come back as tables of handles at 1..n.
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/entity.h"
#include "world/entity/script.h"
#include "world/scene/scene.h"

namespace {

// An unknown or misspelt kind widens the search instead of emptying it: text that names no kind
// turns the kind filter off in collectEntities and in the child search, so a typo finds entities
// of other kinds too.
EntityKind kindArgument(const TLuaStack& args, int32_t i)
{
    return entityKindFromName(args.getString(i));  // any other text is "any kind"
}

// Pushes exactly one result, a new table, even for an empty list, so a script can loop over it or
// take its length without a nil check.
void pushHandles(TLuaStack& results, const TArray<int32_t>& handles)
{
    results.pushNewTable();
    // The array counts from 0 and the script's table from 1: handles {7, 9} become t[1] = 7 and
    // t[2] = 9.
    for (int32_t i = 0; i < handles.count(); i++)
        results.setIndexInt(i + 1, handles[i]);
}

// Appends without clearing out, because collectEntities calls it once per kind and relies on the
// lists adding up.
void pushEntityHandles(TArray<int32_t>& out, const TArray<Entity*>& entities)
{
    for (const Entity* e : entities)
        out.push(e->handle);
}

// The entity search of FindEntities and the per-kind find pairs.
void collectEntities(ScriptCore& host, const TString& tag, bool global, EntityKind kind, TArray<int32_t>& out)
{
    // The search that is not global looks at nothing but the handles in the host's own mEntities,
    // in that list's order. It needs no scene lists, just the handle lookup.
    if (!global) {
        for (int32_t handle : host.mEntities) {
            // The list holds handles, not pointers, and an entity may have been deleted since its
            // handle was added, so each one is looked up again and a stale one is skipped.
            const Entity* e = scriptEntity(handle);
            // EntityKind::None and an empty tag each switch off their own filter; with both, every
            // entity that still exists passes.
            if (!e || (kind != EntityKind::None && e->kind != kind) || (!tag.isEmpty() && !e->hasTag(tag)))
                continue;
            out.push(handle);
        }
        return;
    }
    // Without a scene the list stays empty, which the callers turn into handle 0 or an empty
    // table.
    Scene* scene = gameScene();
    if (!scene)
        return;
    // With no tag to look up, the scene's per-kind lists are joined. A given kind makes first and
    // last equal, so one list is read; None runs from 1 to kEntityKindCount - 1. The result is
    // therefore grouped by kind, and FindEntity without tag or kind returns the first entity of
    // the lowest-numbered kind that has one.
    if (tag.isEmpty()) {
        const int first = kind == EntityKind::None ? 1 : int(kind);
        const int last = kind == EntityKind::None ? kEntityKindCount - 1 : int(kind);
        for (int k = first; k <= last; k++)
            pushEntityHandles(out, scene->kindList(EntityKind(k)));
        return;
    }
    // With a tag the scene does the filtering, and the order of the result is the order in which
    // it fills this array.
    TArray<Entity*> tagged;
    if (kind == EntityKind::None)
        scene->findTaggedEntities(tag, tagged);
    else
        scene->findTaggedEntitiesOfKind(tag, kind, tagged);
    pushEntityHandles(out, tagged);
}

// The tag and the global flag sit at arguments 0 and 1 for the whole find family. The kind comes
// in as a parameter, since FindEntities reads it from the script while the per-kind natives have
// it fixed.
void findAll(void* owner, const TLuaStack& args, EntityKind kind, TLuaStack& results)
{
    TArray<int32_t> handles;
    collectEntities(hostOf(owner), args.getString(0), args.getBool(1), kind, handles);
    pushHandles(results, handles);
}

// Builds the complete list and takes its first entry, so the singular native agrees with entry 1
// of its plural sibling for the same arguments, but costs as much as the full search.
void findFirst(void* owner, const TLuaStack& args, EntityKind kind, TLuaStack& results)
{
    TArray<int32_t> handles;
    collectEntities(hostOf(owner), args.getString(0), args.getBool(1), kind, handles);
    results.pushInt(handles.isEmpty() ? 0 : handles[0]);
}

// FindEntity (tag, global, kind) / FindEntities (tag, global, kind).
void luaFindEntity(void* owner, TLuaStack& args, TLuaStack& results)
{
    findFirst(owner, args, kindArgument(args, 2), results);
}

void luaFindEntities(void* owner, TLuaStack& args, TLuaStack& results)
{
    findAll(owner, args, kindArgument(args, 2), results);
}

// The per-kind pairs: FindBody (tag, global) and FindBodies (tag, global) and their siblings.
template <EntityKind K>
void luaFindOne(void* owner, TLuaStack& args, TLuaStack& results)
{
    // K is fixed when the template is instantiated, so every kind gets a separate function that
    // can be registered under its own name. A third script argument is never read here:
    // FindBody("x", true, "shape") still looks for bodies.
    findFirst(owner, args, K, results);
}

template <EntityKind K>
void luaFindMany(void* owner, TLuaStack& args, TLuaStack& results)
{
    findAll(owner, args, K, results);
}

// GetEntityType (handle) -> "body" ... "script"; "" for a bad handle.
void luaGetEntityType(void*, TLuaStack& args, TLuaStack& results)
{
    const Entity* e = scriptEntity(args.getInt(0));
    // One string is pushed in either case, so a handle whose entity has been deleted reads as an
    // empty kind name.
    results.pushString(e ? TString(entityKindName(int(e->kind))).toLower() : TString());
}

// IsHandleValid (handle) -> bool.
void luaIsHandleValid(void*, TLuaStack& args, TLuaStack& results)
{
    results.pushBool(scriptEntity(args.getInt(0)) != nullptr);
}

// GetEntityParent (handle, tag, kind) -> the ancestor's handle or 0; nothing for a bad handle.
void luaGetEntityParent(void*, TLuaStack& args, TLuaStack& results)
{
    const Entity* e = scriptEntity(args.getInt(0));
    // Returning before any push lets a script tell a bad handle (no result) from a valid entity
    // without a matching ancestor (0).
    if (!e)
        return;
    const TString tag = args.getString(1);
    const Entity* found = e->findAncestor(tag, kindArgument(args, 2));
    results.pushInt(found ? found->handle : 0);
}

// GetEntityChildren (handle, tag, recursive, kind) -> table; empty for a bad handle.
void luaGetEntityChildren(void*, TLuaStack& args, TLuaStack& results)
{
    TArray<int32_t> handles;
    if (const Entity* e = scriptEntity(args.getInt(0))) {
        const TString tag = args.getString(1);
        const EntityKind kind = kindArgument(args, 3);
        TArray<Entity*> children;
        if (kind == EntityKind::None)
            e->getChildren(children, args.getBool(2));
        else
            e->getChildrenOfKind(children, kind, args.getBool(2));
        // The kind was already applied when the children were gathered; the tag is applied here,
        // and an empty one keeps them all.
        for (const Entity* child : children)
            if (tag.isEmpty() || child->hasTag(tag))
                handles.push(child->handle);
    }
    // Stands outside the handle check so that a bad handle still yields a table.
    pushHandles(results, handles);
}

// HasTag (handle, tag) -> bool.
void luaHasTag(void*, TLuaStack& args, TLuaStack& results)
{
    const Entity* e = scriptEntity(args.getInt(0));
    results.pushBool(e && e->hasTag(args.getString(1)));
}

// SetTag (handle, tag, value = ""). Names, values and the tags of one entity are bounded
// (ScriptCore's store bounds).
void luaSetTag(void* owner, TLuaStack& args, TLuaStack&)
{
    // A bad handle skips the checks below as well, so an overlong name raises no error when there
    // is no entity to carry it.
    if (Entity* e = scriptEntity(args.getInt(0))) {
        ScriptCore& host = *static_cast<ScriptCore*>(owner);
        const TString tag = args.getString(1);
        const TString value = args.getString(2);
        // All the bounds are checked before setTag, so a refused call leaves the entity's tags as
        // they were.
        host.requireStoredLength("SetTag", "a tag's name", tag, ScriptCore::kMaxStoredName);
        host.requireStoredLength("SetTag", "a tag's value", value, ScriptCore::kMaxTagValue);
        // The count matters just for a tag the entity lacks. At kMaxEntityTags tags, giving an
        // existing one a new value still works, while adding another is refused.
        if (!e->hasTag(tag)) {
            TArray<TString> tags;
            e->listTags(tags);
            if (tags.count() >= ScriptCore::kMaxEntityTags)
                host.raiseError(TString::format("SetTag: an entity carries at most %d tags", ScriptCore::kMaxEntityTags));
        }
        e->setTag(tag, value);
    }
}

// RemoveTag (handle, tag).
void luaRemoveTag(void*, TLuaStack& args, TLuaStack&)
{
    if (Entity* e = scriptEntity(args.getInt(0))) {
        const TString tag = args.getString(1);
        e->removeTag(tag);
    }
}

// GetTagValue (handle, tag) -> text; "" when absent.
void luaGetTagValue(void*, TLuaStack& args, TLuaStack& results)
{
    // The value starts empty and whether the tag was found is not passed on, so an absent tag and
    // a tag without a value look alike; HasTag tells them apart.
    TString value;
    if (const Entity* e = scriptEntity(args.getInt(0)))
        e->getTagValue(value, args.getString(1));
    results.pushString(value);
}

// ListTags (handle) -> table of names, the most recently added first.
void luaListTags(void*, TLuaStack& args, TLuaStack& results)
{
    TArray<TString> names;
    if (const Entity* e = scriptEntity(args.getInt(0)))
        e->listTags(names);
    results.pushNewTable();
    for (int32_t i = 0; i < names.count(); i++)
        results.setIndexString(i + 1, names[i]);
}

// GetDescription (handle) -> text.
void luaGetDescription(void*, TLuaStack& args, TLuaStack& results)
{
    Entity* e = scriptEntity(args.getInt(0));
    // Descriptions are kept in the scene, keyed by the entity's pointer. gameScene() needs no null
    // check here, because scriptEntity finds no entity when there is no scene.
    const TString* text = e ? gameScene()->descriptions.findValue(e) : nullptr;
    results.pushString(text ? *text : TString());
}

// SetDescription (handle, text = "").
void luaSetDescription(void* owner, TLuaStack& args, TLuaStack&)
{
    if (Entity* e = scriptEntity(args.getInt(0))) {
        const TString text = args.getString(1);
        // The length is checked before the text is stored, so a refused text leaves the old
        // description in place.
        static_cast<ScriptCore*>(owner)->requireStoredLength("SetDescription", "a description", text,
                                                             ScriptCore::kMaxDescription);
        gameScene()->descriptions.set(e, text);
    }
}

// Delete (handle).
void luaDelete(void*, TLuaStack& args, TLuaStack&)
{
    // A null entity is ignored by deleteEntityForScript. A body inside a vehicle takes the whole
    // vehicle with it, and an entity with a running script in its subtree is only queued until
    // runDeferredScriptDeletes. A script that deletes its own entity therefore keeps running, and
    // the handle can stay valid after this call.
    deleteEntityForScript(scriptEntity(args.getInt(0)));
}

// GetScriptId () -> the handle of the calling script's entity; 0 for screens. Internal only.
void luaGetScriptId(void* owner, TLuaStack&, TLuaStack& results)
{
    // Comes first, so that a caller who is refused learns no handle.
    hostOf(owner).requireInternal("GetScriptId");
    const Script* script = hostOf(owner).owner();
    results.pushInt(script ? script->handle : 0);
}

// In the signature texts, a word in brackets after an argument is the value used when the script
// leaves that argument out. These texts must be kept in step with the argument indices read in the
// functions above.
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindEntity, "FindEntity",
                "tag (empty), global (false), kind (empty) -> handle, 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindEntities, "FindEntities",
                "tag (empty), global (false), kind (empty) -> table of handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetEntityChildren, "GetEntityChildren",
                "handle, tag (empty), recursive (false), kind (empty) -> table of handles; empty table for a bad "
                "handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetEntityParent, "GetEntityParent",
                "handle, tag (empty), kind (empty) -> handle of the found ancestor, 0 when none; no result for a bad "
                "handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetTag, "SetTag", "handle, tag, value (empty) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaRemoveTag, "RemoveTag", "handle, tag -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaHasTag, "HasTag",
                "handle, tag -> true when the entity carries the tag; false for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetTagValue, "GetTagValue",
                "handle, tag -> the tag's value; the empty string when the tag is absent, has no value, or the handle "
                "is bad");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaListTags, "ListTags",
                "handle -> table of the entity's tag names, the most recently added first; empty table for a bad "
                "handle or an entity without tags");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetDescription, "GetDescription",
                "handle -> the entity's description; the empty string when it has none or the handle is bad");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetDescription, "SetDescription", "handle, text (empty) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDelete, "Delete", "handle -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsHandleValid, "IsHandleValid",
                "handle -> true when the handle passes the handle check (any kind)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetEntityType, "GetEntityType",
                "handle -> kind name in lower case (\"body\", \"shape\", ...); \"\" for a bad handle");
// Each pair instantiates both templates with the same kind. A kind without a pair, such as
// EntityKind::Script, is still reachable by passing its name to FindEntity or FindEntities.
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindOne<EntityKind::Body>, "FindBody",
                "tag (empty), global (false) -> handle, 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindMany<EntityKind::Body>, "FindBodies",
                "tag (empty), global (false) -> table of handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindOne<EntityKind::Shape>, "FindShape",
                "tag (empty), global (false) -> handle, 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindMany<EntityKind::Shape>, "FindShapes",
                "tag (empty), global (false) -> table of handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindOne<EntityKind::Location>, "FindLocation",
                "tag (empty), global (false) -> handle, 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindMany<EntityKind::Location>, "FindLocations",
                "tag (empty), global (false) -> table of handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindOne<EntityKind::Joint>, "FindJoint",
                "tag (empty), global (false) -> handle, 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindMany<EntityKind::Joint>, "FindJoints",
                "tag (empty), global (false) -> table of handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindOne<EntityKind::Light>, "FindLight",
                "tag (empty), global (false) -> handle, 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindMany<EntityKind::Light>, "FindLights",
                "tag (empty), global (false) -> table of handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindOne<EntityKind::Trigger>, "FindTrigger",
                "tag (empty), global (false) -> handle, 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindMany<EntityKind::Trigger>, "FindTriggers",
                "tag (empty), global (false) -> table of handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindOne<EntityKind::Screen>, "FindScreen",
                "tag (empty), global (false) -> handle, 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindMany<EntityKind::Screen>, "FindScreens",
                "tag (empty), global (false) -> table of handles");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindOne<EntityKind::Vehicle>, "FindVehicle",
                "tag (empty), global (false) -> handle, 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaFindMany<EntityKind::Vehicle>, "FindVehicles",
                "tag (empty), global (false) -> table of handles");
// Registered through the internal macro, in addition to the requireInternal check that the
// function makes on each call.
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaGetScriptId, "GetScriptId", "none -> integer");

}  // namespace

// Does nothing when called. The natives above sit in an unnamed namespace and cannot be referred
// to from outside, so a reference to this function is what makes a linker take this object file,
// with its registrations, out of a static library.
void linkEntityNatives() {}
