// Game natives that read and change the scene's voxel shapes: family, transforms, bounds, size,
// materials and palette, density, strength, emissive scale, collision filter, and the broken,
// disconnected, touching and visible tests. The voxel edits are in script_shape_edit_natives.
// A bad handle (or one of another kind, which is also logged) gives each native's default.
#include <algorithm>
#include <cfloat>

#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/base/tmath.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/physics/connectivitygraph.h"
#include "world/physics/physics.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"

namespace {

// Shared handle lookup for the natives below. The native's name goes along for the log entry, and
// `i` defaults to 0 because the shape handle is nearly always the first argument; IsShapeTouching
// passes 1 for its second shape.
Shape* shapeArg(void* owner, const char* native, const TLuaStack& args, int32_t i = 0)
{
    return scriptShapeArg(hostOf(owner), native, args, i);
}

// Turns a list into a Lua table whose keys start at 1, so handles[0] lands at key 1. An empty list
// still gives an empty table, not nil, so a script can loop over the result without testing it.
// GetShapePalette sends palette indices through it too.
void pushHandles(TLuaStack& results, const TArray<int32_t>& handles)
{
    results.pushNewTable();
    for (int32_t i = 0; i < handles.count(); i++)
        results.setIndexInt(i + 1, handles[i]);
}

// An entry counts as a material of the shape when it is used (alpha above 0) and not a tint
// variant that the palette made itself.
bool isShapeMaterial(const Material& m)
{
    // GetShapeMaterial and GetShapePalette both decide through this test, so an index that the
    // palette list offers is also one that GetShapeMaterial describes. Changing it in one place
    // only would make the two disagree.
    return m.color.a > 0.0f && !m.generated;
}

// Pushes four separate numbers, not a table. Scripts read results by position, so the order r, g,
// b, a is part of each calling native's contract.
void pushColour(TLuaStack& results, const TColor& c)
{
    results.pushFloat(c.r);
    results.pushFloat(c.g);
    results.pushFloat(c.b);
    results.pushFloat(c.a);
}

// ---- Family -------------------------------------------------------------------------------------

void luaGetShapeBody(void* owner, TLuaStack& args, TLuaStack& results)
{
    // Reads the direct parent, whatever its kind, instead of asking getBody(). A shape without a
    // parent gives 0, as a bad handle does.
    const Shape* shape = shapeArg(owner, "GetShapeBody", args);
    results.pushInt(shape && shape->parent ? shape->parent->handle : 0);
}

// GetLightShape / GetScreenShape (handle) -> the nearest shape above the light or screen.
template <EntityKind K>
void luaGetOwningShape(void* owner, TLuaStack& args, TLuaStack& results)
{
    // One body serves two natives: K selects both the kind the handle must have and the name used
    // in the log. A further kind would need its own name here, as everything but Light is reported
    // as GetScreenShape.
    const Entity* e = scriptKindArg(hostOf(owner), K == EntityKind::Light ? "GetLightShape" : "GetScreenShape", args, 0, K);
    // Walks up the ancestors, so entities standing between the light or screen and its shape are
    // passed over.
    const Entity* shape = e ? e->findAncestorOfKind(EntityKind::Shape) : nullptr;
    results.pushInt(shape ? shape->handle : 0);
}

void luaGetShapeLights(void* owner, TLuaStack& args, TLuaStack& results)
{
    // Only direct children are looked at, so a light nested under another child is not listed. The
    // list is pushed outside the `if`, which is why a bad handle still gives a table.
    TArray<int32_t> handles;
    if (const Shape* shape = shapeArg(owner, "GetShapeLights", args))
        for (const Entity* child = shape->firstChild; child; child = child->nextSibling)
            if (child->kind == EntityKind::Light)
                handles.push(child->handle);
    pushHandles(results, handles);
}

// ---- Placement ----------------------------------------------------------------------------------

void luaGetShapeLocalTransform(void* owner, TLuaStack& args, TLuaStack& results)
{
    // A default-built transform stands in for a bad handle, so the script gets a usable transform
    // and not nil.
    const Shape* shape = shapeArg(owner, "GetShapeLocalTransform", args);
    pushScriptTransform(results, shape ? shape->localTransform : TTransform());
}

void luaGetShapeWorldTransform(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* shape = shapeArg(owner, "GetShapeWorldTransform", args);
    pushScriptTransform(results, shape ? shape->getWorldTransform() : TTransform());
}

// SetShapeLocalTransform (handle, transform): moves the shape within its body; its old and new
// boxes are changed regions and the body's mass follows.
void luaSetShapeLocalTransform(void* owner, TLuaStack& args, TLuaStack&)
{
    // The shape is touched only when both the handle and the placement are accepted; a refused
    // transform leaves it where it was. The helper does the move and the work that must follow it.
    TTransform t;
    if (Shape* shape = shapeArg(owner, "SetShapeLocalTransform", args))
        if (scriptBodyPlacementArg(hostOf(owner), "SetShapeLocalTransform", args, 1, t))
            setScriptShapeLocalTransform(shape, t);
}

// SetShapeBody (shape, body, local transform): moves the shape to another body; both bodies'
// masses are computed again and both wake.
void luaSetShapeBody(void* owner, TLuaStack& args, TLuaStack&)
{
    Shape* shape = shapeArg(owner, "SetShapeBody", args);
    Body* body = scriptBodyArg(hostOf(owner), "SetShapeBody", args, 1);
    if (!shape || !body)
        return;
    TTransform t;
    if (args.count >= 3 && scriptBodyPlacementArg(hostOf(owner), "SetShapeBody", args, 2, t))
        shape->localTransform = t;
    Body* old = shape->getBody();
    if (old == body)
        return;
    // A copy, taken before the move: updateWorldBounds overwrites the shape's box, and the place
    // the shape leaves must still be reported as changed afterwards.
    const TAabb oldBounds = shape->worldBounds;
    // The parent has to change before the box is computed again, since the world box depends on
    // the body the shape hangs on. Both regions are reported after that, the old one from the
    // copy.
    shape->setParent(body);
    shape->updateWorldBounds(false, true);
    scriptDirtyRegion(oldBounds);
    scriptDirtyRegion(shape->worldBounds);
    // Runs after the new parent is set, so the old body's mass is computed without the shape and
    // the new one's with it. `old` is null for a shape that had no body, hence the test; a static
    // body gets its mass updated but is not woken.
    for (Body* b : {body, old})
        if (b) {
            b->updateMass();
            if (b->dynamic)
                b->wake();
        }
}

// GetShapeBounds (handle) -> min, max: the drawn box inside draw, else the physics box.
void luaGetShapeBounds(void* owner, TLuaStack& args, TLuaStack& results)
{
    Shape* shape = shapeArg(owner, "GetShapeBounds", args);
    TAabb box;
    // During draw a shape may be shown at another place than physics has it, so the box follows
    // the phase the script is in. Script overlays then fit what is on screen, while tick code gets
    // the physics box.
    if (shape)
        box = hostOf(owner).mInDraw ? shape->getRenderBounds() : shape->worldBounds;
    pushScriptVec(results, box.min);
    pushScriptVec(results, box.max);
}

// GetShapeSize (handle) -> x, y, z, voxel size; 0, 0, 0, 0.1 without a grid.
void luaGetShapeSize(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* shape = shapeArg(owner, "GetShapeSize", args);
    // Folds a bad handle and a shape without a grid into one null pointer, so the four pushes
    // below need a single test each and always give four values.
    const VoxelObject* grid = shape ? shape->grid : nullptr;
    results.pushInt(grid ? grid->sizeX : 0);
    results.pushInt(grid ? grid->sizeY : 0);
    results.pushInt(grid ? grid->sizeZ : 0);
    results.pushFloat(grid ? grid->voxelSize : 0.1f);
}

void luaGetShapeVoxelCount(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* shape = shapeArg(owner, "GetShapeVoxelCount", args);
    results.pushInt(shape && shape->grid ? shape->grid->voxelCount : 0);
}

// GetShapeClosestPoint (handle, point) -> hit, point, normal; nothing for a bad handle.
void luaGetShapeClosestPoint(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* shape = shapeArg(owner, "GetShapeClosestPoint", args);
    // Returns without pushing anything, so a bad handle gives nil for the hit. A valid shape with
    // no point in reach gives false instead.
    if (!shape)
        return;
    TVec3 point, normal;
    float distance = 0.0f;
    // The search reaches 1000 units from the point; a shape further away counts as no hit. Point
    // and normal are pushed even then, so a script should test the hit flag before using them.
    const bool hit =
        shape->getClosestPoint(scriptVecArg(args, 1), 1000.0f, &distance, &point, &normal, false, nullptr, nullptr);
    results.pushBool(hit);
    pushScriptVec(results, point);
    pushScriptVec(results, normal);
}

// ---- Materials ----------------------------------------------------------------------------------

// GetShapeMaterial (handle, palette index) -> kind, r, g, b, a, reflectivity, shininess,
// metallic, emissive; "none" and zeros for an entry that is no material of the shape.
void luaGetShapeMaterial(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* shape = shapeArg(owner, "GetShapeMaterial", args);
    // The index is held within the 256 palette entries: 300 becomes 255 and -4 becomes 0. Index 0
    // is the empty voxel, so the next line treats it as no material.
    const int32_t index = scriptIntArg(args, 1, 0, 255);
    const Material* m = shape && shape->grid && index > 0 ? &shape->grid->getMaterial(index) : nullptr;
    // The null test must come first, as isShapeMaterial takes a reference.
    if (!m || !isShapeMaterial(*m)) {
        results.pushCString("none");
        // Eight zeros match the four colour parts plus reflectivity, shininess, metallic and
        // emissive pushed below. With the kind name both paths give nine values; a property added
        // to one must be added to the other.
        for (int i = 0; i < 8; i++)
            results.pushFloat(0.0f);
        return;
    }
    results.pushCString(materialKindName(m->kind));
    pushColour(results, m->color);
    results.pushFloat(m->reflectivity);
    results.pushFloat(m->shininess);
    results.pushFloat(m->metallic);
    // Emissive is cut to 0..32 for the script only: a stored 50 is reported as 32 and the palette
    // entry keeps its value.
    results.pushFloat(clampf(m->emissive, 0.0f, 32.0f));
}

// Common ending of the two voxel queries; both paths push six values. Unlike GetShapeMaterial it
// gives an empty name, not "none", and it does not apply isShapeMaterial, so a voxel painted with
// a tint variant made by the palette reports that variant's colour and index.
void pushVoxelMaterial(TLuaStack& results, const VoxelObject* grid, int32_t index)
{
    if (!grid || index <= 0) {
        results.pushString(TString());
        pushColour(results, TColor(0.0f, 0.0f, 0.0f, 0.0f));
        results.pushInt(0);
        return;
    }
    const Material& m = grid->getMaterial(index);
    results.pushCString(materialKindName(m.kind));
    pushColour(results, m.color);
    results.pushInt(index);
}

// The bounds are tested before indexOf, so a position outside never reaches the voxel array.
// Outside, no grid and an empty voxel all give 0, and callers cannot tell them apart.
int32_t voxelAt(const VoxelObject* grid, int32_t x, int32_t y, int32_t z)
{
    if (!grid || x < 0 || y < 0 || z < 0 || x >= grid->sizeX || y >= grid->sizeY || z >= grid->sizeZ)
        return 0;
    return grid->voxels[grid->indexOf(x, y, z)];
}

// GetShapeMaterialAtIndex (handle, x, y, z) -> kind, r, g, b, a, palette index.
void luaGetShapeMaterialAtIndex(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* shape = shapeArg(owner, "GetShapeMaterialAtIndex", args);
    const VoxelObject* grid = shape ? shape->grid : nullptr;
    // The lower bound is -1 and not 0 so that negative coordinates stay outside: -5 becomes -1,
    // which voxelAt turns into 0. Cut to 0 it would report a real voxel at the grid's edge.
    const int32_t index = voxelAt(grid, scriptIntArg(args, 1, -1, kScriptIndexLimit),
                                  scriptIntArg(args, 2, -1, kScriptIndexLimit), scriptIntArg(args, 3, -1, kScriptIndexLimit));
    pushVoxelMaterial(results, grid, index);
}

// GetShapeMaterialAtPosition (handle, point) -> the material of the voxel within 0.1 of it.
void luaGetShapeMaterialAtPosition(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* shape = shapeArg(owner, "GetShapeMaterialAtPosition", args);
    // Stays 0 when the shape has no grid or no voxel lies within reach, and pushVoxelMaterial then
    // gives the empty result.
    int32_t index = 0;
    if (shape && shape->grid) {
        float distance = 0.0f;
        Int3 voxel;
        // Only the voxel's coordinates are wanted, so point and normal are passed as null. The
        // palette index is then read from the grid at that voxel.
        if (shape->getClosestPoint(scriptVecArg(args, 1), 0.1f, &distance, nullptr, nullptr, false, nullptr, &voxel))
            index = voxelAt(shape->grid, voxel.x, voxel.y, voxel.z);
    }
    pushVoxelMaterial(results, shape ? shape->grid : nullptr, index);
}

// GetShapePalette (handle) -> the indices 1..252 that are materials of the shape.
void luaGetShapePalette(void* owner, TLuaStack& args, TLuaStack& results)
{
    // The indices become table values, not keys. If only entries 3 and 7 count as materials, the
    // script gets {3, 7}, and the position in the table says nothing about the palette.
    TArray<int32_t> indices;
    const Shape* shape = shapeArg(owner, "GetShapePalette", args);
    if (shape && shape->grid)
        for (int32_t i = 1; i <= 252; i++)
            if (isShapeMaterial(shape->grid->getMaterial(i)))
                indices.push(i);
    pushHandles(results, indices);
}

// ---- Settings -----------------------------------------------------------------------------------

// SetShapeDensity (handle, density): the body's mass follows. A density that is not finite or
// is negative is refused; one outside the shapes' range is cut to it (scriptShapeDensity).
void luaSetShapeDensity(void* owner, TLuaStack& args, TLuaStack&)
{
    Shape* shape = shapeArg(owner, "SetShapeDensity", args);
    // The helper is handed the density field itself, and its result says whether the value was
    // accepted. The mass is computed only after that, so it uses the new density; a refused value
    // causes no mass update.
    if (shape && scriptShapeDensity(hostOf(owner), "SetShapeDensity", args.getFloat(1), shape->density)) {
        if (Body* body = shape->getBody())
            body->updateMass();
    }
}

// GetShapeStrength / SetShapeStrength: for the game's own content only.
void luaGetShapeStrength(void* owner, TLuaStack& args, TLuaStack& results)
{
    // The access check comes before the handle is looked up, so it applies to bad handles as well.
    hostOf(owner).requireInternal("GetShapeStrength");
    if (const Shape* shape = shapeArg(owner, "GetShapeStrength", args))
        results.pushFloat(shape->strength);
}

void luaSetShapeStrength(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).requireInternal("SetShapeStrength");
    // The helper gets the limits, 0 to kMaxStrength, together with the field it may change. No
    // mass update follows, in contrast to SetShapeDensity.
    if (Shape* shape = shapeArg(owner, "SetShapeStrength", args))
        scriptBodyNumber(hostOf(owner), "SetShapeStrength", args.getFloat(1), 0.0f, Shape::kMaxStrength,
                         shape->strength);
}

void luaSetShapeEmissiveScale(void* owner, TLuaStack& args, TLuaStack&)
{
    // The scale can only dim the palette's emission, not raise it: 2.5 is stored as 1.
    if (Shape* shape = shapeArg(owner, "SetShapeEmissiveScale", args))
        shape->emissiveScale = clampf(args.getFloat(1), 0.0f, 1.0f);
}

// SetShapeCollisionFilter (handle, layer, mask): the low 8 bits of each.
void luaSetShapeCollisionFilter(void* owner, TLuaStack& args, TLuaStack&)
{
    // Higher bits are dropped, not clamped: 256 becomes 0 and 257 becomes 1. The step through an
    // unsigned type makes -1 give 255, which sets all eight bits.
    if (Shape* shape = shapeArg(owner, "SetShapeCollisionFilter", args)) {
        shape->collisionLayer = uint8_t(uint32_t(args.getInt(1)) & 0xff);
        shape->collisionMask = uint8_t(uint32_t(args.getInt(2)) & 0xff);
    }
}

// ---- Tests --------------------------------------------------------------------------------------

void luaIsShapeBroken(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* shape = shapeArg(owner, "IsShapeBroken", args);
    results.pushBool(shape && shape->broken);
}

void luaIsShapeDisconnected(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* shape = shapeArg(owner, "IsShapeDisconnected", args);
    // The grid is tested before its flag is read, and a shape that is not physical gives false
    // whatever its grid says.
    results.pushBool(shape && shape->hasShapeFlag(ShapeFlag::Physical) && shape->grid && shape->grid->disconnected);
}

void luaIsShapeTouching(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* a = shapeArg(owner, "IsShapeTouching", args, 0);
    const Shape* b = shapeArg(owner, "IsShapeTouching", args, 1);
    // Without a scene there is no physics to ask, and the answer is false just as for a bad
    // handle.
    Physics* physics = gameScene() ? gameScene()->physics() : nullptr;
    results.pushBool(a && b && physics && physics->areShapesTouching(a, b));
}

// IsShapeVisible (handle, max distance = 0, reject transparent = false).
void luaIsShapeVisible(void* owner, TLuaStack& args, TLuaStack& results)
{
    const Shape* shape = shapeArg(owner, "IsShapeVisible", args);
    const float maxDistance = args.getFloat(1);
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // distances. Leaving the distance out therefore gives false, not an unlimited range.
    if (!shape || !scriptHasCamera() || !(maxDistance > 0.0f)) {
        results.pushBool(false);
        return;
    }
    const TTransform camera = scriptCameraTransform();
    Filter filter;
    filter.mRejectTransparent = args.getBool(2) ? 1 : 0;
    float distance = 0.0f;
    // The camera looks along its negative z axis, so the rotated z axis is negated to get the view
    // direction.
    results.pushBool(shape->isVisibleFrom(camera.pos, -camera.rotateVector(TVec3(0.0f, 0.0f, 1.0f)), maxDistance,
                                          &distance, filter));
}

// IsStaticShapeDetached (handle) -> whether a physical shape of a static body is cut off from
// everything that holds it: the shapes of its body that it touches, directly or through others,
// touch no shape of another static body and all lie well inside 10 m around it.
void luaIsStaticShapeDetached(void* owner, TLuaStack& args, TLuaStack& results)
{
    Shape* shape = shapeArg(owner, "IsStaticShapeDetached", args);
    const Body* body = shape ? shape->getBody() : nullptr;
    Scene* scene = gameScene();
    Physics* physics = scene ? scene->physics() : nullptr;
    // A null body also covers a bad handle, so `shape` can be used without its own test in the
    // last condition.
    if (!body || body->dynamic || !physics || !shape->hasShapeFlag(ShapeFlag::Physical)) {
        results.pushBool(false);
        return;
    }
    // The box reaches 10 m past the shape on each side. It limits which shapes are examined and
    // serves again at the end as the limit the connected group must stay within.
    const TAabb search = shape->worldBounds.grown(10.0f);
    Filter filter;
    filter.mMask = SHAPE_QUERY_PHYSICAL;
    filter.mExclude = 0;
    TArray<Shape*> found;
    scene->queryAabbShapes(&found, search.min, search.max, filter);
    TArray<Shape*> group, anchors;
    // Sorts the neighbours: shapes of the same body may pass support on, and shapes of other
    // static bodies may give it. Shapes of dynamic bodies go in neither list, so leaning on a
    // loose object does not count as being held.
    for (Shape* s : found) {
        const Body* b = s->getBody();
        if (b == body)
            group.push(s);
        else if (b && !b->dynamic)
            anchors.push(s);
    }
    // The shape must be in the group whatever the query returned, because its index is looked up
    // below to find its component.
    if (!group.contains(shape))
        group.push(shape);
    // Graph nodes are positions in `group`, and `anchored` runs parallel to it. The group must not
    // be reordered or changed from here on.
    ConnectivityGraph graph;
    graph.reset(group.count());
    TArray<uint8_t> anchored;
    anchored.resize(group.count());
    for (int32_t i = 0; i < group.count(); i++) {
        anchored[i] = 0;
        // Starting at i + 1 tests each pair once. The box overlap comes first because it is far
        // cheaper than comparing voxels, and it spares the physics test for shapes that are
        // clearly apart.
        for (int32_t j = i + 1; j < group.count(); j++)
            if (group[i]->worldBounds.overlaps(group[j]->worldBounds) && physics->areShapesTouching(group[i], group[j])) {
                // The contact is stored in both directions, so the link does not depend on which
                // shape came first in the list.
                graph.addEdge() = {uint32_t(i), uint32_t(j)};
                graph.addEdge() = {uint32_t(j), uint32_t(i)};
            }
        for (const Shape* anchor : anchors)
            if (group[i]->worldBounds.overlaps(anchor->worldBounds) && physics->areShapesTouching(group[i], anchor)) {
                anchored[i] = 1;
                // One contact is enough to hold the shape, so the remaining anchors need no test.
                break;
            }
    }
    // Labels can be read only after every edge is in. Shapes linked through others share one: if A
    // touches B and B touches C, all three carry the same label even when A and C are apart.
    graph.labelComponents();
    const int32_t own = graph.component[group.indexOf(shape)];
    TAabb extent = TAabb::empty();
    for (int32_t i = 0; i < group.count(); i++) {
        // Support found for another component says nothing about this shape and is ignored.
        if (graph.component[i] != own)
            continue;
        if (anchored[i]) {
            results.pushBool(false);
            return;
        }
        // Grows one box around the whole component. It starts out empty, and the shape itself is
        // always a member, so it holds at least one real box by the end.
        extent.min = TVec3(std::min(extent.min.x, group[i]->worldBounds.min.x), std::min(extent.min.y, group[i]->worldBounds.min.y),
                           std::min(extent.min.z, group[i]->worldBounds.min.z));
        extent.max = TVec3(std::max(extent.max.x, group[i]->worldBounds.max.x), std::max(extent.max.y, group[i]->worldBounds.max.y),
                           std::max(extent.max.z, group[i]->worldBounds.max.z));
    }
    // A group that reaches the edge of the search box may go on to a support that was not
    // examined, so it counts as held. For a shape spanning x 0 to 2 the box spans -10 to 12: a
    // connected neighbour ending at 11.9 passes, one ending at 12 does not.
    results.pushBool(extent.min.x > search.min.x && extent.min.y > search.min.y && extent.min.z > search.min.z &&
                     extent.max.x < search.max.x && extent.max.y < search.max.y && extent.max.z < search.max.z);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeBody, "GetShapeBody",
                "handle -> handle of the shape's parent (its body), 0 for a bad handle or no parent");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsStaticShapeDetached, "IsStaticShapeDetached",
                "handle -> false for a bad handle");
// The same template is registered twice, once per kind. The name given here should match the one
// the template picks for its log messages.
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetOwningShape<EntityKind::Light>, "GetLightShape",
                "light handle -> handle of the nearest Shape ancestor of the light, 0 when none or a bad handle (kind "
                "Light)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetOwningShape<EntityKind::Screen>, "GetScreenShape",
                "screen handle -> handle of the nearest Shape ancestor of the screen, 0 when none or a bad handle "
                "(kind Screen)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeLights, "GetShapeLights",
                "handle -> table of the handles of the shape's direct child lights, in child-list order; empty table "
                "for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeLocalTransform, "GetShapeLocalTransform",
                "handle -> the local transform; identity for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetShapeLocalTransform, "SetShapeLocalTransform", "handle, transform -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeWorldTransform, "GetShapeWorldTransform",
                "handle -> body transform x local transform; identity for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetShapeBody, "SetShapeBody",
                "shape handle, body handle, local transform (optional) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeBounds, "GetShapeBounds",
                "handle -> two vectors, min and max, of the shape's world bounds (while drawing, at its drawn place); "
                "two zero vectors for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeSize, "GetShapeSize",
                "handle -> four values: size x, size y, size z (integers, voxels) and the voxel size; 0, 0, 0 and 0.1 "
                "for a bad handle or a shape without voxel object");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeVoxelCount, "GetShapeVoxelCount",
                "handle -> the voxel count; 0 for a bad handle or no voxel object");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeClosestPoint, "GetShapeClosestPoint",
                "handle, world point -> hit (boolean), closest point (vector), normal (vector); nothing for a bad "
                "handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeMaterial, "GetShapeMaterial",
                "handle, palette index -> kind name, r, g, b, a, reflectivity, shininess, metallic, emissive");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeMaterialAtIndex, "GetShapeMaterialAtIndex",
                "handle, x, y, z (voxel coordinates) -> kind name, r, g, b, a, palette index");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapeMaterialAtPosition, "GetShapeMaterialAtPosition",
                "handle, world point -> kind name, r, g, b, a, palette index");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetShapePalette, "GetShapePalette",
                "handle -> table of the palette indices 1 ... 252 that count as materials of the shape, ascending; "
                "empty table for a bad handle or no voxel object");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetShapeDensity, "SetShapeDensity", "handle, density -> none");
// The strength natives are registered as internal, in step with the requireInternal call at the
// start of each; the two should be changed together.
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaGetShapeStrength, "GetShapeStrength",
                "handle -> the strength; no result for a bad handle");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaSetShapeStrength, "SetShapeStrength", "handle, strength -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetShapeEmissiveScale, "SetShapeEmissiveScale", "handle, scale -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetShapeCollisionFilter, "SetShapeCollisionFilter",
                "handle, layer (integer), mask (integer) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsShapeBroken, "IsShapeBroken",
                "handle -> the broken flag; false for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsShapeDisconnected, "IsShapeDisconnected",
                "handle -> true when the shape is physical (flag 0x10), has a voxel object and that object carries "
                "the disconnected flag; false otherwise");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsShapeTouching, "IsShapeTouching",
                "shape handle, shape handle -> true when the voxels of the two shapes touch; false when either handle "
                "is bad");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsShapeVisible, "IsShapeVisible",
                "handle, maximum distance (0), reject transparent (false) -> boolean: whether the shape is visible "
                "from the camera; false for a bad handle");

}  // namespace

// Does nothing when run. A reference to it from elsewhere makes the linker take in this object
// file, and the registrations above come with it even when the code sits in a static library.
void linkShapeNatives() {}
