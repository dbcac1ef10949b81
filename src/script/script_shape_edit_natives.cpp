// Game natives that build and edit voxel shapes at run time: a new shape on a body, growing,
// shrinking, clearing and trimming its grid, copying voxels and palettes between shapes, and the
// brush the drawing natives paint with. Every edit ends with the shape's derived data current
// (texture, caches, world box, the body's mass) and its old and new boxes reported as changed
// regions, so the shadow volume follows; edits are not destruction and leave the scene's count
// of broken voxels alone. Grids are bounded (kScriptGridMaxSide, kScriptGridMaxVoxels).
#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "script/ui/ui_natives.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/destruction/voxelsplit.h"
#include "world/entity/voxelobject.h"
#include "world/entity/voxelpaint.h"
#include "world/physics/physics.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/vox/palette.h"
#include "world/vox/voxcache.h"

namespace {

// The palette of CreateShape's third argument for the new shape: a shape's, else the first
// model of a ".vox" file the script names (a content path: it cannot leave the mod or data
// folders), read under the script's account; 0 when neither gives one, and while the file is
// being read in later frames (the shape takes its palette then).
int32_t paletteFromReference(ScriptCore& host, const TLuaStack& args, int32_t i, int32_t shapeHandle)
{
    if (Entity* e = scriptEntity(args.getInt(i)); e && e->kind == EntityKind::Shape) {
        const Shape* shape = dynamic_cast<const Shape*>(e);
        if (shape && shape->grid)
            return shape->grid->paletteId;
    }
    const TString path = args.getString(i);
    if (path.isEmpty())
        return 0;
    const TString file = host.resolveFile(path, "vox");
    if (file.isEmpty())
        return 0;
    TString refusal;
    const int32_t palette = host.mPaletteReads.paletteFor(host.chargedAccount(), file, shapeHandle, refusal);
    if (!refusal.isEmpty())
        host.warnOnce("CreateShape: the script " + refusal + "; " + path + " gives palette 0");
    return palette;
}

// CreateShape (body, local transform, reference shape or ".vox" path) -> the new shape: one
// empty voxel on the body (the world body for a bad handle), painting with the reference's
// palette.
void luaCreateShape(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& host = hostOf(owner);
    Scene* scene = gameScene();
    Body* body = scriptBodyArg(host, "CreateShape", args, 0);
    if (!body && scene)
        body = dynamic_cast<Body*>(scene->worldBody);
    if (!body) {
        results.pushInt(0);
        return;
    }
    Shape* shape = new Shape(body);
    shape->source = SHAPE_SOURCE_SCRIPT;
    TTransform placement;
    if (scriptBodyPlacementArg(host, "CreateShape", args, 1, placement))
        shape->localTransform = placement;
    shape->texture = 1;
    shape->textureWeight = 0.75f;
    VoxelObject* grid = createVoxelObject();
    grid->setSize(1, 1, 1);
    grid->disconnected = 1;
    grid->paletteId = 0;
    shape->grid = grid;
    // A read of the file done within this ask may have painted the shape already.
    if (const int32_t palette = paletteFromReference(host, args, 2, shape->handle); palette != 0)
        grid->paletteId = palette;
    grid->createTexture(true);
    grid->rebuildCaches();
    shape->updateWorldBounds(false, true);
    body->updateMass();
    results.pushInt(shape->handle);
}

// ResizeShape (handle, x0, y0, z0, x1, y1, z1) -> done, offset of the new origin. The box is in
// the current voxel coordinates, inclusive; a maximum below its minimum becomes the minimum.
void luaResizeShape(void* owner, TLuaStack& args, TLuaStack& results)
{
    Shape* shape = scriptGridShapeArg(hostOf(owner), "ResizeShape", args, 0);
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        // Bounded so that sizes and sums stay exact; the grid bound refuses more anyway.
        lo[a] = scriptIntArg(args, 1 + a, -kScriptIndexLimit, kScriptIndexLimit);
        hi[a] = scriptIntArg(args, 4 + a, -kScriptIndexLimit, kScriptIndexLimit);
        hi[a] = hi[a] < lo[a] ? lo[a] : hi[a];
    }
    if (!shape || !scriptGridSizeAllowed("ResizeShape", int64_t(hi[0]) - lo[0] + 1, int64_t(hi[1]) - lo[1] + 1,
                                         int64_t(hi[2]) - lo[2] + 1)) {
        results.pushBool(false);
        pushScriptVec(results, TVec3());
        return;
    }
    VoxelObject* grid = shape->grid;
    if (lo[0] == 0 && lo[1] == 0 && lo[2] == 0 && hi[0] + 1 == grid->sizeX && hi[1] + 1 == grid->sizeY &&
        hi[2] + 1 == grid->sizeZ) {
        results.pushBool(true);
        pushScriptVec(results, TVec3());
        return;
    }
    const TAabb old = shape->worldBounds;
    const TVec3 offset = grid->resize(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], true);
    moveScriptGridOrigin(shape, offset);
    finishScriptVoxelEdit(shape, old);
    if (Body* body = shape->getBody(); body && body->dynamic)
        body->wake();
    results.pushBool(true);
    pushScriptVec(results, offset);
}

// ClearShape (handle): every voxel empty, the grid keeps its size.
void luaClearShape(void* owner, TLuaStack& args, TLuaStack&)
{
    Shape* shape = scriptGridShapeArg(hostOf(owner), "ClearShape", args, 0);
    if (!shape)
        return;
    const TAabb old = shape->worldBounds;
    VoxelObject* grid = shape->grid;
    for (int64_t i = 0; i < grid->getVoxelTotal(); i++)
        grid->voxels[i] = 0;
    finishScriptVoxelEdit(shape, old);
}

// TrimShape (handle) -> offset of the new origin; zero when there was nothing to crop.
void luaTrimShape(void* owner, TLuaStack& args, TLuaStack& results)
{
    Shape* shape = scriptGridShapeArg(hostOf(owner), "TrimShape", args, 0);
    TVec3 offset;
    if (shape) {
        const TAabb old = shape->worldBounds;
        if (shape->grid->trimToContent(offset)) {
            moveScriptGridOrigin(shape, offset);
            finishScriptVoxelEdit(shape, old);
        } else {
            offset = TVec3();
        }
    }
    pushScriptVec(results, offset);
}

// CopyShapeContent (source, destination): the destination takes the source's voxels (and
// sizes); its place, voxel size and palette stay.
void luaCopyShapeContent(void* owner, TLuaStack& args, TLuaStack&)
{
    Shape* from = scriptGridShapeArg(hostOf(owner), "CopyShapeContent", args, 0);
    Shape* to = scriptGridShapeArg(hostOf(owner), "CopyShapeContent", args, 1);
    if (!from || !to || from == to)
        return;
    const VoxelObject* src = from->grid;
    VoxelObject* dst = to->grid;
    if (!scriptGridSizeAllowed("CopyShapeContent", src->sizeX, src->sizeY, src->sizeZ))
        return;
    const TAabb old = to->worldBounds;
    if (src->sizeX != dst->sizeX || src->sizeY != dst->sizeY || src->sizeZ != dst->sizeZ) {
        const int32_t palette = dst->paletteId;
        const float voxelSize = dst->voxelSize;
        if (!dst->setSize(src->sizeX, src->sizeY, src->sizeZ))
            return;
        dst->paletteId = palette;
        dst->voxelSize = voxelSize;
    }
    for (int64_t i = 0; i < src->getVoxelTotal(); i++)
        dst->voxels[i] = src->voxels[i];
    to->textureOffset = from->textureOffset;
    finishScriptVoxelEdit(to, old);
}

// CopyShapePalette (source, destination): the palette id only.
void luaCopyShapePalette(void* owner, TLuaStack& args, TLuaStack&)
{
    const Shape* from = scriptGridShapeArg(hostOf(owner), "CopyShapePalette", args, 0);
    Shape* to = scriptGridShapeArg(hostOf(owner), "CopyShapePalette", args, 1);
    if (from && to)
        to->grid->paletteId = from->grid->paletteId;
}

// SetBrush (type, size, palette index | ".vox" path, object name).
void luaSetBrush(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).mBrush.set(hostOf(owner), args);
}

// ---- Merging ------------------------------------------------------------------------------------

// Whether `other` may take the shape's voxels: the same query flags and palette, voxels that
// touch, and axes that line up (dot products of the local x and y axes above 0.999).
bool canMergeInto(const Shape* shape, const Shape* other, Physics* physics)
{
    if (!other->grid || other->shapeFlags != shape->shapeFlags || other->grid->paletteId != shape->grid->paletteId)
        return false;
    const TQuat& a = shape->localTransform.rot;
    const TQuat& b = other->localTransform.rot;
    const TVec3 ax = TQuat::rotate(a, TVec3(1.0f, 0.0f, 0.0f)), bx = TQuat::rotate(b, TVec3(1.0f, 0.0f, 0.0f));
    const TVec3 ay = TQuat::rotate(a, TVec3(0.0f, 1.0f, 0.0f)), by = TQuat::rotate(b, TVec3(0.0f, 1.0f, 0.0f));
    if (!(ax.dot(bx) > 0.999f) || !(ay.dot(by) > 0.999f))
        return false;
    return physics && physics->areShapesTouching(shape, other);
}

int32_t voxelOffset(float v)
{
    const float c = clampf(v, -float(kScriptIndexLimit), float(kScriptIndexLimit));
    return c >= 0.0f ? int32_t(c) : int32_t(c) - 1;
}

// MergeShape (handle) -> the shape that holds the voxels now: the first aligned, touching shape
// of the same body with the same flags and palette takes them (growing as needed) and the shape
// goes; the shape's own handle when none qualifies.
void luaMergeShape(void* owner, TLuaStack& args, TLuaStack& results)
{
    Shape* shape = scriptGridShapeArg(hostOf(owner), "MergeShape", args, 0);
    Scene* scene = gameScene();
    Body* body = shape ? shape->getBody() : nullptr;
    if (!shape || !body || !scene) {
        results.pushInt(shape ? shape->handle : 0);
        return;
    }
    TArray<Shape*> candidates;
    Filter all;
    all.mMask = 0xffffffffu;
    all.mExclude = 0;
    scene->queryBodyShapesInAabb(body, &candidates, shape->worldBounds.min, shape->worldBounds.max, all);
    Shape* target = nullptr;
    for (Shape* other : candidates)
        if (other != shape && canMergeInto(shape, other, scene->physics())) {
            target = other;
            break;
        }
    if (!target) {
        results.pushInt(shape->handle);
        return;
    }
    VoxelObject* src = shape->grid;
    VoxelObject* dst = target->grid;
    // Where the shape's voxel (0, 0, 0) falls in the target's grid.
    const float half = src->voxelSize * 0.5f;
    const TVec3 centre = shape->localTransform.pos + shape->localTransform.rotateVector(TVec3(half, half, half));
    const TVec3 inTarget = TQuat::rotateInverse(target->localTransform.rot, centre - target->localTransform.pos) *
                           (1.0f / dst->voxelSize);
    int32_t ox = voxelOffset(inTarget.x), oy = voxelOffset(inTarget.y), oz = voxelOffset(inTarget.z);
    const int32_t x0 = ox < 0 ? ox : 0, y0 = oy < 0 ? oy : 0, z0 = oz < 0 ? oz : 0;
    const int32_t x1 = ox + src->sizeX > dst->sizeX ? ox + src->sizeX - 1 : dst->sizeX - 1;
    const int32_t y1 = oy + src->sizeY > dst->sizeY ? oy + src->sizeY - 1 : dst->sizeY - 1;
    const int32_t z1 = oz + src->sizeZ > dst->sizeZ ? oz + src->sizeZ - 1 : dst->sizeZ - 1;
    const TAabb old = target->worldBounds;
    if (x0 < 0 || y0 < 0 || z0 < 0 || x1 >= dst->sizeX || y1 >= dst->sizeY || z1 >= dst->sizeZ) {
        if (!scriptGridSizeAllowed("MergeShape", int64_t(x1) - x0 + 1, int64_t(y1) - y0 + 1, int64_t(z1) - z0 + 1)) {
            results.pushInt(shape->handle);
            return;
        }
        moveScriptGridOrigin(target, dst->resize(x0, y0, z0, x1, y1, z1, false));
        ox -= x0;
        oy -= y0;
        oz -= z0;
    }
    for (int32_t z = 0; z < src->sizeZ; z++)
        for (int32_t y = 0; y < src->sizeY; y++)
            for (int32_t x = 0; x < src->sizeX; x++)
                if (const uint8_t v = src->voxels[src->indexOf(x, y, z)])
                    dst->voxels[dst->indexOf(x + ox, y + oy, z + oz)] = v;
    scriptDirtyRegion(shape->worldBounds);
    deleteEntityForScript(shape);
    finishScriptVoxelEdit(target, old);
    results.pushInt(target->handle);
}

// SplitShape (handle, drop small fragments = false) -> the new shapes: every connected piece of
// the grid but one becomes a shape of its own on the same body, in piece order; the shape keeps
// the piece that holds its first voxel (z, then y, then x), trimmed to it. The flood splitter,
// started on the whole grid, cuts them.
void luaSplitShape(void* owner, TLuaStack& args, TLuaStack& results)
{
    Shape* shape = scriptGridShapeArg(hostOf(owner), "SplitShape", args, 0);
    TArray<int32_t> handles;
    Body* body = shape ? shape->getBody() : nullptr;
    if (shape && body) {
        VoxelObject* grid = shape->grid;
        const TAabb old = shape->worldBounds;
        if (args.getBool(1)) {
            grid->dropFragments = 1;
            grid->findDisconnectedPieces();
        }
        TArray<SplitPiece> pieces;
        splitVoxelObject(*grid, nullptr, pieces, true);
        for (SplitPiece& piece : pieces) {
            Shape* part = new Shape(body);
            part->source = SHAPE_SOURCE_SCRIPT;
            part->localTransform = shape->localTransform;
            part->localTransform.pos += shape->localTransform.rotateVector(piece.offset);
            part->density = shape->density;
            part->strength = shape->strength;
            part->texture = shape->texture;
            part->blendTexture = shape->blendTexture;
            part->textureWeight = shape->textureWeight;
            part->blendTextureWeight = shape->blendTextureWeight;
            part->textureOffset = shape->textureOffset + shape->localTransform.rotateVector(piece.offset);
            part->emissiveScale = 0.0f;
            if (shape->hasTag("inherittags"))
                part->copyTagsFrom(shape);
            part->grid = piece.grid;
            piece.grid->createTexture(true);
            piece.grid->rebuildCaches();
            part->updateWorldBounds(false, true);
            handles.push(part->handle);
        }
        TVec3 offset;
        if (grid->trimToContent(offset))
            moveScriptGridOrigin(shape, offset);
        finishScriptVoxelEdit(shape, old);
        if (body->dynamic)
            body->wake();
    }
    results.pushNewTable();
    for (int32_t i = 0; i < handles.count(); i++)
        results.setIndexInt(i + 1, handles[i]);
}

// ---- Extruding ----------------------------------------------------------------------------------

int32_t signOf(float v)
{
    return v > 0.0f ? 1 : v < 0.0f ? -1 : 0;
}

// ExtrudeShape (handle, x, y, z, dx, dy, dz, steps, mode): finds the face of connected voxels
// around the start voxel across the direction ("geometry": any filled voxel, "material": the
// same material kind, else the same palette index; only voxels open towards the direction),
// then pushes it out by `steps` voxels with the brush (stopping at filled voxels) or, for
// negative steps, paints it in against the direction (brush index 0 carves). The grid never
// grows.
void luaExtrudeShape(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    Shape* shape = scriptGridShapeArg(host, "ExtrudeShape", args, 0);
    // A brush whose pattern is still being read draws nothing yet.
    if (!shape || !host.mBrush.goOn(host))
        return;
    VoxelObject* grid = shape->grid;
    const Int3 start(scriptIntArg(args, 1, -1, kScriptIndexLimit), scriptIntArg(args, 2, -1, kScriptIndexLimit),
                     scriptIntArg(args, 3, -1, kScriptIndexLimit));
    const Int3 dir(signOf(args.getFloat(4)), signOf(args.getFloat(5)), signOf(args.getFloat(6)));
    // A column is never longer than the largest grid a script may make.
    const int32_t steps = scriptIntArg(args, 7, -kScriptGridMaxSide, kScriptGridMaxSide);
    const TString mode = args.getString(8);
    auto inside = [grid](const Int3& p) {
        return p.x >= 0 && p.y >= 0 && p.z >= 0 && p.x < grid->sizeX && p.y < grid->sizeY && p.z < grid->sizeZ;
    };
    auto at = [grid, &inside](const Int3& p) -> uint8_t { return inside(p) ? grid->voxels[grid->indexOf(p.x, p.y, p.z)] : 0; };
    const uint8_t startIndex = at(start);
    if (startIndex == 0 || steps == 0)
        return;
    const int32_t startKind = grid->getMaterial(startIndex).kind;
    auto matches = [&](const Int3& p) {
        const uint8_t v = at(p);
        if (mode == "geometry")
            return v != 0;
        if (mode == "material")
            return v != 0 && grid->getMaterial(v).kind == startKind;
        return v == startIndex;
    };

    // The face: a flood across the direction, over voxels whose front is open.
    TArray<uint8_t> seen;
    seen.resize(int32_t(grid->getVoxelTotal()));
    for (uint8_t& b : seen)
        b = 0;
    TArray<Int3> face;
    face.push(start);
    seen[int32_t(grid->indexOf(start.x, start.y, start.z))] = 1;
    const Int3 axes[3] = {Int3(1, 0, 0), Int3(0, 1, 0), Int3(0, 0, 1)};
    const int32_t along[3] = {dir.x, dir.y, dir.z};
    for (int32_t i = 0; i < face.count(); i++) {
        for (int a = 0; a < 3; a++) {
            if (along[a] != 0)
                continue;
            for (int side = -1; side <= 1; side += 2) {
                const Int3 n(face[i].x + axes[a].x * side, face[i].y + axes[a].y * side, face[i].z + axes[a].z * side);
                if (!inside(n) || seen[int32_t(grid->indexOf(n.x, n.y, n.z))])
                    continue;
                const Int3 front(n.x + dir.x, n.y + dir.y, n.z + dir.z);
                if (at(front) != 0)
                    continue;
                seen[int32_t(grid->indexOf(n.x, n.y, n.z))] = 1;
                if (matches(n))
                    face.push(n);
            }
        }
    }

    const TAabb old = shape->worldBounds;
    const ScriptBrush& brush = host.mBrush;
    for (const Int3& v : face) {
        if (steps > 0) {
            for (int32_t k = 1; k <= steps; k++) {
                const Int3 q(v.x + dir.x * k, v.y + dir.y * k, v.z + dir.z * k);
                if (!inside(q))
                    break;
                if (at(q) != 0)
                    break;
                grid->voxels[grid->indexOf(q.x, q.y, q.z)] = brush.indexAt(q.x, q.y, q.z);
            }
        } else {
            for (int32_t k = 0; k < -steps; k++) {
                const Int3 q(v.x - dir.x * k, v.y - dir.y * k, v.z - dir.z * k);
                if (inside(q))
                    grid->voxels[grid->indexOf(q.x, q.y, q.z)] = brush.indexAt(q.x, q.y, q.z);
            }
        }
    }
    finishScriptVoxelEdit(shape, old);
}

// ---- Paint --------------------------------------------------------------------------------------
// Spray paint into the scene: it recolours voxels only, so no shape changes its extent.

// The largest paint radius a script may ask for, in metres.
constexpr float kScriptPaintMaxRadius = 5.0f;

// Paint (point, radius, type = "", probability = 1): "explosion" scorches, anything else sprays.
void luaPaint(void*, TLuaStack& args, TLuaStack&)
{
    const TVec3 centre = scriptVecArg(args, 0);
    const float radius = clampf(args.getFloat(1), 0.0f, kScriptPaintMaxRadius);
    const int32_t type = args.getString(2) == "explosion" ? PAINT_SCORCH : PAINT_SPRAY;
    const float probability = args.count < 4 ? 1.0f : clampf(args.getFloat(3), 0.0f, 1.0f);
    if (Scene* scene = gameScene())
        scene->paint(centre, radius, type, probability);
}

// PaintRGBA (point, radius, r, g, b, a = 1, probability = 1): every palette in reach tints
// towards the colour, with the alpha as the strength of the tint.
void luaPaintRGBA(void*, TLuaStack& args, TLuaStack&)
{
    const TVec3 centre = scriptVecArg(args, 0);
    const float radius = clampf(args.getFloat(1), 0.0f, kScriptPaintMaxRadius);
    const TColor colour(clampf(args.getFloat(2), 0.0f, 1.0f), clampf(args.getFloat(3), 0.0f, 1.0f),
                        clampf(args.getFloat(4), 0.0f, 1.0f), args.count < 6 ? 1.0f : clampf(args.getFloat(5), 0.0f, 1.0f));
    const float probability = args.count < 7 ? 1.0f : clampf(args.getFloat(6), 0.0f, 1.0f);
    if (Scene* scene = gameScene())
        scene->paintRGBA(centre, radius, colour, probability);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaCreateShape, "CreateShape",
                "body handle, local transform, reference shape handle or .vox path -> handle of the new shape");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaExtrudeShape, "ExtrudeShape",
                "handle, x, y, z (start voxel), dx, dy, dz (direction), steps (integer), mode (string) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSplitShape, "SplitShape",
                "handle, drop small fragments (false) -> table of the handles of the new shapes, in piece order; "
                "empty table for a bad handle or a shape without grid");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaMergeShape, "MergeShape",
                "handle -> handle of the shape that now holds the voxels: the shape it was merged into, or the shape "
                "itself when no merge happened; 0 for a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaResizeShape, "ResizeShape",
                "handle, x min, y min, z min, x max, y max, z max (integers, in the current voxel coordinates, "
                "inclusive) -> boolean (true when the shape has a voxel grid), offset vector of the new origin (zero "
                "when nothing changed or on failure)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaClearShape, "ClearShape", "handle -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaTrimShape, "TrimShape",
                "handle -> offset vector of the new origin; zero when nothing was trimmed or on a bad handle");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaCopyShapeContent, "CopyShapeContent", "source handle, destination handle -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaCopyShapePalette, "CopyShapePalette", "source handle, destination handle -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetBrush, "SetBrush",
                "type name, size, material index or .vox path, object name -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaPaint, "Paint", "world point, radius, type (empty), probability (1) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaPaintRGBA, "PaintRGBA",
                "world point, radius, red, green, blue, alpha (1), probability (1) -> none");

}  // namespace

void linkShapeEditNatives() {}
