// EditorEntities::Entity: one node of the editor's entity tree, the in-memory form of one level
// XML element ("scene", "group", "body", "vox" ...). It holds its parent, its ordered children,
// its property set (propertyset.h), the local transform cached from "pos" and "rot", a
// persistent id and a few editor flags. The tree's owner (the Editor) creates and deletes the
// nodes, children first; an entity's destructor frees only its own storage. A tree belongs to
// the thread that builds it: the editor's on the main thread, the pre-processing pass's on the
// thread that runs the pass.
//
//   Entity* group = createEntityOfType(EntityType::Group);
//   group->addChild(body);                     // appends, then re-applies group overrides below
//   TTransform world = body->getWorldTransform();
#pragma once

#include <cstdint>

#include "editor/entities/propertyset.h"
#include "tlib/base/tarray.h"
#include "tlib/base/tquat.h"
#include "world/physics/geometry.h"

// The entity's part of the editor's undo snapshots (editor_undo.cpp).
struct EditorUndoNode;

namespace EditorEntities {

class VoxObj;

// Type ids and their element names. Only Scene .. Script except Shape name constructible types.
enum EntityType : int32_t {
    Invalid = 0,
    BaseEntity = 1,
    SceneType = 2,
    EnvironmentType = 3,
    PostProcessingType = 4,
    GroupType = 5,
    CommentType = 6,
    CompoundType = 7,
    InstanceType = 8,
    BodyType = 9,
    ShapeType = 10,
    VoxType = 11,
    LightType = 12,
    SpawnPointType = 13,
    LocationType = 14,
    VoxScriptType = 15,
    JointType = 16,
    WaterType = 17,
    VoxBoxType = 18,
    VoxprismType = 19,
    RopeType = 20,
    BoundaryType = 21,
    VehicleType = 22,
    WheelType = 23,
    ScreenType = 24,
    TriggerType = 25,
    ScriptType = 26,
    EntityTypeCount = 27,
};

// The element name of ids 0 .. 27 ("invalid" .. "count"); "" outside.
const char* entityTypeName(int32_t id);
// The first of ids 0 .. 26 whose name equals `name` byte for byte; 0 when none.
int32_t entityTypeFromName(const char* name);

// One parameter of a script or voxel script.
struct ScriptParam {
    TString name;
    TString defaultValue;
    TString extra;     // a voxel script's third argument of a text parameter
    uint32_t kind = 0; // PropertyKind: 4 bool, 8 colour, 0 number or text
};

// The random persistent id of a new entity: uniform over 0 .. 2,147,483,646, and never the same
// twice on one thread.
int32_t drawPersistentId();

class Entity {
public:
    Entity* parent = nullptr;
    PropertySet props;
    TArray<Entity*> children;
    TTransform localTransform;
    int32_t persistentId = 0;
    bool open = false;
    bool hidden = false;
    // Its content failed: a prefab that did not load, or a voxel type without a voxel object.
    bool error = false;
    const int32_t typeId;
    // The newest undo snapshot node of this entity and its subtree (one reference held), and
    // the revision of the property set it was taken at; the editor's document only.
    EditorUndoNode* undoNode = nullptr;
    uint32_t undoRevision = 0;

    explicit Entity(int32_t type);
    virtual ~Entity();
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    virtual bool isShape() const { return false; }
    // Recomputes the cached state from the properties (the local transform here).
    virtual void update();
    virtual TArray<TVec2>* getPolygon() { return nullptr; }
    virtual VoxObj* getVoxObject() { return nullptr; }
    virtual TArray<ScriptParam>* getScriptParams() { return nullptr; }
    // The local box of its voxels, of its type's own extent and of its children; ±0.2 when
    // that leaves it empty.
    TAabb getBounds();

    // ---- Tree --------------------------------------------------------------------------------
    // Inserts behind `after` (at the front when `after` is not a child), or appends without it;
    // sets the parent. With applyOverrides the child's subtree takes the group overrides above
    // it at once; a tree being read in bulk applies them once at the end instead.
    void addChild(Entity* child, Entity* after = nullptr, bool applyOverrides = true);
    void insertChild(Entity* child, int32_t index, bool applyOverrides = true);
    // Removes every occurrence, keeping the others' order; does not delete the child.
    void removeChild(Entity* child);
    // Children of that type in order, descending into each right after it when recursive.
    void collectByType(int32_t type, TArray<Entity*>& out, bool recursive);
    // Every descendant in pre-order.
    void collectAll(TArray<Entity*>& out);
    Entity* findAncestorOfType(int32_t type);

    // ---- Transform ---------------------------------------------------------------------------
    // The transform that "pos" and "rot" (degrees) describe now, whatever the cache holds.
    TTransform transformFromProperties() const;
    TTransform getWorldTransform() const;
    // These write "pos" (and "rot") as own values, even when they equal the defaults.
    void translate(const TVec3& v);
    void setLocalPosition(const TVec3& v);
    void setLocalTransform(const TTransform& t);
};

// Creates the entity of a constructible type id; null for any other id.
Entity* createEntityOfType(int32_t type);

// ---- Group overrides ----------------------------------------------------------------------------
// Splits "name=value" at the first "=", trims both sides and drops a pair of enclosing double
// quotes from the value. False for "" or a text without "=".
bool parseGroupOverride(const TString& text, TString& name, TString& value);
// The override of the nearest group at or above `start` whose slots (prop0 .. prop3, lowest
// first) name the property; "" when none.
TString groupOverrideValue(const Entity* start, const char* name);
// Recomputes the inherited values of the entity and everything below it.
void applyGroupOverrides(Entity* entity);

} // namespace EditorEntities
