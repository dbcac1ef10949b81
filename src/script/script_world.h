// What the world natives (bodies, shapes, voxel edits, queries, properties, spawning) share:
// reading and writing script vectors and transforms, the handle lookups that check the kind a
// native expects, the size bound of script-made voxel grids and the bookkeeping that ends every
// voxel edit. Main thread only, inside a script call.
#pragma once

#include <cstdint>

#include "tlib/base/tquat.h"
#include "tlib/base/tstring.h"
#include "tlib/base/tvec.h"
#include "tlib/script/tluastack.h"
#include "script/script_body_numbers.h"

class Body;
class Entity;
class ScriptCore;
class Shape;
struct TAabb;
enum class EntityKind : uint16_t;

// ---- Values -------------------------------------------------------------------------------------
// A missing or non-table argument reads as zeros, like every game native's.
inline TVec3 scriptVecArg(const TLuaStack& args, int32_t i)
{
    TVec3 v;
    args.getFloats(i, &v.x, 3);
    return v;
}

// A transform {pos, rot}; a missing "rot" reads as the zero quaternion, which normalising
// turns into the identity.
inline TTransform scriptTransformArg(const TLuaStack& args, int32_t i)
{
    TTransform t;
    args.getFieldFloats(i, "pos", &t.pos.x, 3);
    args.getFieldFloats(i, "rot", &t.rot.x, 4);
    return t;
}

// The transform with its rotation normalised, for natives that place things with it.
TTransform scriptPlacementArg(const TLuaStack& args, int32_t i);

inline void pushScriptVec(TLuaStack& results, const TVec3& v)
{
    results.pushFloats(&v.x, 3);
}

inline void pushScriptTransform(TLuaStack& results, const TTransform& t)
{
    results.pushNewTable(0, 2);
    results.setFieldFloats("pos", &t.pos.x, 3);
    results.setFieldFloats("rot", &t.rot.x, 4);
}

// ---- Handles ------------------------------------------------------------------------------------
// The entity of argument i when it is of the kind the native expects. A handle of another kind
// is an error of the script, logged once per native and host ("<native>: handle 7 is a shape,
// not a body"); the native then answers its default, exactly as for a bad handle. The entity
// is checked by its class too, so nothing is ever cast to a class it does not have.
Entity* scriptKindArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i, EntityKind kind);
Body* scriptBodyArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i);
Shape* scriptShapeArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i);
// The same for a shape that has a voxel grid; null (the default answer) when it has none.
Shape* scriptGridShapeArg(ScriptCore& host, const char* native, const TLuaStack& args, int32_t i);

// ---- Player and camera ---------------------------------------------------------------------------
// The player lets go of the body when he holds it (a script is about to move it).
void releaseScriptGrab(Body* body);
// The game camera's transform of the last update; the identity without a camera.
TTransform scriptCameraTransform();
// Whether the game has a camera for the visibility tests.
bool scriptHasCamera();
// The camera offset a script asks for: with `stackable` and an offset already pending this frame
// the new one applies on top of it (relative to it); otherwise it replaces it.
inline TTransform stackScriptOffset(bool pending, const TTransform& existing, const TTransform& next, bool stackable)
{
    if (!pending || !stackable)
        return next;
    return TTransform(existing.pos + existing.rotateVector(next.pos), existing.rot * next.rot);
}

// ---- Voxel edits --------------------------------------------------------------------------------
// Scripts may make grids of at most this many voxels on a side and in all (a creative build
// several times the size of a level's largest model); larger requests are refused with an
// ERROR, so that no script allocates gigabytes of voxels.
inline constexpr int32_t kScriptGridMaxSide = 1024;
inline constexpr int64_t kScriptGridMaxVoxels = int64_t(1) << 24;
// Whether a grid of these sizes may be made; logs the refusal for the native.
bool scriptGridSizeAllowed(const char* native, int64_t sx, int64_t sy, int64_t sz);

// Reports a world box whose voxels changed to the scene (the shadow volume takes it in).
void scriptDirtyRegion(const TAabb& box);
// Ends an edit of a shape's voxels: uploads the grid again, rebuilds its caches, recomputes its
// world box (reporting the old and the new box as changed) and its body's mass.
void finishScriptVoxelEdit(Shape* shape, const TAabb& oldBounds);
// Places a body for a script: the player lets go of it, the rotation is taken as given (already
// normalised), and a sleeping dynamic body wakes where it lands.
void setScriptBodyTransform(Body* body, const TTransform& t);
// Moves a shape within its body: its old and new boxes are changed regions, the body's mass
// follows.
void setScriptShapeLocalTransform(Shape* shape, const TTransform& t);
// Moves a shape whose grid origin moved by `offset` (shape axes) so that its voxels stay put.
void moveScriptGridOrigin(Shape* shape, const TVec3& offset);
