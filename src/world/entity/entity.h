// Entity: the base of every object that lives in a scene (bodies, shapes, lights, locations,
// water, joints, vehicles, wheels, screens, triggers, scripts). It carries the kind, the flags
// word, the scene handle, the place in the parent/child tree and the head of its tag list.
// The scene owns the roots; every entity owns and deletes its children. No locks: entities are
// created, moved and destroyed by whichever thread owns the scene (loader or main thread).
//
//   Entity* loc = createEntity(int(EntityKind::Location), body);  // appended under body, registered
//   loc->setTag("exit");
//   delete body;                                                   // takes loc with it
#pragma once

#include <cstdint>

#include "tlib/base/tarray.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tstringview.h"

class BinReader;
class BinWriter;
struct TagNode;

// The number stored in Entity::kind. The scene keeps one list per kind, indexed by it.
enum class EntityKind : uint16_t {
    None = 0,
    Body = 1,
    Shape = 2,
    Light = 3,
    Location = 4,
    Water = 5,
    Joint = 6,
    Vehicle = 7,
    Wheel = 8,
    Screen = 9,
    Trigger = 10,
    Script = 11,
};
// One past the highest kind: the size of tables indexed by kind (entry 0 unused).
inline constexpr int kEntityKindCount = 12;

// Bits of Entity::flags. The bits named after a special tag change only through the tag
// operations, so that the bit and the tag never disagree; the others are set by the code that
// makes the entity. The whole word goes into saves unchanged.
namespace EntityFlag {
enum : uint16_t {
    hasTags = 0x1,                 // carries at least one tag; tag queries skip the index without it
    inheritTags = 0x2,             // "inherittags": pieces split off by destruction copy the tags
    unbreakable = 0x4,             // "unbreakable": holes, breaking, fire and rope breaks spare it
    destructionMade = 0x8,         // made by destruction; deleted once empty
    noCull = 0x10,                 // "nocull": never dropped by distance or size culling
    breakAll = 0x20,               // "breakall": contact breaking uses a tiny strength
    autoBreak = 0x40,              // "autobreak": contact breaking ignores impact speed
    noNav = 0x80,                  // "nonav": path planning ignores it
    ignoreBodyUnbreakable = 0x100, // tool-attached shape: breakable even on an unbreakable body
    invisible = 0x200,             // "invisible": not drawn, not in the shadow volume
    interpolateBody = 0x400,       // render transforms interpolate the body first (wheel bodies)
    voxScriptMade = 0x800,         // built from a voxel script's output
};
} // namespace EntityFlag

class Entity {
public:
    EntityKind kind;
    uint16_t flags = 0;
    // Index in the scene's entity table; 0 never names a live entity.
    int32_t handle = 0;
    Entity* parent = nullptr;
    Entity* nextSibling = nullptr;
    Entity* firstChild = nullptr;
    // The end of the child list, so that appending a child costs the same however many
    // siblings it has (a file may give one body many thousand shapes).
    Entity* lastChild = nullptr;
    // Head of this entity's tags, kept by the scene's TagIndex (newest first).
    TagNode* tagList = nullptr;

    // Appends the entity at the end of parent's children (when there is a parent) and
    // registers it with the game's scene, which gives the handle.
    Entity(EntityKind kind, Entity* parent);
    // Deletes the children first (each unlinks itself), then unregisters from the scene, then
    // leaves the parent's list. Derived classes free their own members before this runs.
    virtual ~Entity();

    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    // Moves the entity to the front of newParent's children. Only between parents: an entity
    // never changes between root and non-root, so a root entity or a null parent is refused
    // (logged), and so is a move under the entity itself or its own descendants, which would
    // make a cycle. The caller finishes the move (bounds, masses, waking).
    virtual void setParent(Entity* newParent);

    // The entity's record in binary saves and clones. The base writes the flags word.
    virtual void save(BinWriter& writer);
    // Reads the record back. False when the record is short or unusable; the caller then
    // abandons the load (the entity itself stays valid).
    virtual bool load(BinReader& reader);

    // ---- Tree ---------------------------------------------------------------------------
    // Appends the children in list order; recursive puts each child's subtree right after it.
    void getChildren(TArray<Entity*>& list, bool recursive) const;
    // The same, only children of `kind`; recursion descends through children of any kind.
    void getChildrenOfKind(TArray<Entity*>& list, EntityKind kind, bool recursive) const;
    // From the parent upwards: empty tag and kind None gives the parent itself; otherwise the
    // first ancestor that has the kind (when not None) or carries the tag (when not empty).
    Entity* findAncestor(TStringView tag, EntityKind kind) const;
    Entity* findAncestorOfKind(EntityKind kind) const;

    // ---- Tags (stored in the scene's TagIndex) ---------------------------------------------
    bool hasTag(TStringView name) const;
    // The tag's value; empty when the tag is absent or has no value.
    void getTagValue(TString& out, TStringView name) const;
    // Appends the tag names, newest first.
    void listTags(TArray<TString>& names) const;
    // Adds the tag or replaces its value; a special tag also sets its flag bit.
    void setTag(TStringView name, TStringView value = TStringView());
    void removeTag(TStringView name);
    // Sets every tag of `other` on this entity (its values win); existing tags stay.
    void copyTagsFrom(const Entity* other);

    bool hasFlag(uint16_t bits) const { return (flags & bits) != 0; }
};

// The flag bit of a special tag (compared byte for byte), 0 for an ordinary tag.
uint16_t specialTagFlag(TStringView name);

// "Body" ... "Script" for kinds 1 to 11, "Unknown" for any other number.
const char* entityKindName(int kind);
// The kind whose name equals `name` ignoring ASCII case; None when there is none.
EntityKind entityKindFromName(TStringView name);

// Makes a new entity of a kind under parent (appended, registered with the scene, taking the
// scene's pending handle when one is set). Null, with a log line, for a number outside the
// kinds and for a kind whose class this build does not have.
Entity* createEntity(int kind, Entity* parent);

// The singly linked child lists threaded through nextSibling.
// Push front links node before the head.
void intrusiveListPushFront(Entity*& head, Entity* node);
// Push back clears node's link and appends it after the last node (or makes it the head).
void intrusiveListPushBack(Entity*& head, Entity* node);
// Unlinks node when it is in the list; its link is cleared either way.
void intrusiveListRemove(Entity*& head, Entity* node);
