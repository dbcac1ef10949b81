// Game natives that draw into the next rendered frame: developer lines and crosses, world
// lines, outlines and highlights of shapes and bodies, and sprites from images the script
// loaded; DebugPrint, which logs a value for the console; DebugWatch, which keeps a named value
// on the developer console; and the two that draw voxels into a
// shape with the script's brush, DrawShapeBox and DrawShapeLine. Every request lasts one frame, so
// a script draws from its tick or draw callback for as long as the picture should stay. The
// drawing goes to the game through the scene's host. None of these raises an error: a bad
// handle draws nothing, a wrongly typed argument reads as 0, and a point that is not a finite
// number draws nothing.
#include <algorithm>
#include <cmath>

#include "script/script_natives.h"
#include "script/script_support.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/base/tlog.h"
#include "tlib/base/tlog_budget.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/entity/voxelobject.h"
#include "world/scene/filter.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

namespace {

SceneHost* drawHost()
{
    Scene* scene = gameScene();
    return scene ? scene->host() : nullptr;
}

float finiteOr0(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

bool isFinite(const TVec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The optional colour from argument k on: white when fewer than k + 1 arguments are given;
// otherwise red, green and blue from k, k + 1, k + 2 (absent ones 0) and alpha from k + 3 (1
// when absent). A number that is not finite reads as 0.
TColor colourArgs(const TLuaStack& args, int32_t k)
{
    if (args.count <= k)
        return TColor(1.0f, 1.0f, 1.0f, 1.0f);
    return TColor(finiteOr0(args.getFloat(k)), finiteOr0(args.getFloat(k + 1)), finiteOr0(args.getFloat(k + 2)),
                  args.count > k + 3 ? finiteOr0(args.getFloat(k + 3)) : 1.0f);
}

// The outline colour of DrawShapeOutline and DrawBodyOutline: exactly two arguments give white
// at that opacity, more give red, green, blue and alpha.
TColor outlineColourArgs(const TLuaStack& args)
{
    if (args.count == 2)
        return TColor(1.0f, 1.0f, 1.0f, finiteOr0(args.getFloat(1)));
    return colourArgs(args, 1);
}

// Calls `draw` for the one shape of a shape handle, or every shape of a body handle.
template <typename Draw>
void forShapes(ScriptCore& host, const char* native, const TLuaStack& args, bool body, Draw draw)
{
    if (body) {
        if (Body* b = scriptBodyArg(host, native, args, 0)) {
            TArray<Shape*> shapes;
            b->getShapes(shapes);
            for (Shape* s : shapes)
                draw(s);
        }
    } else if (Shape* s = scriptShapeArg(host, native, args, 0)) {
        draw(s);
    }
}

// ---- Lines ------------------------------------------------------------------------------------

// DebugLine (from, to, [r, g, b, a]).
void luaDebugLine(void*, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest();
    const TVec3 from = scriptVecArg(args, 0), to = scriptVecArg(args, 1);
    if (SceneHost* host = drawHost(); host && isFinite(from) && isFinite(to))
        host->debugLine(from, to, colourArgs(args, 2));
}

// DebugCross (point, [r, g, b, a]): three lines 0.04 m long through the point.
void luaDebugCross(void*, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest();
    const TVec3 p = scriptVecArg(args, 0);
    SceneHost* host = drawHost();
    if (!host || !isFinite(p))
        return;
    const TColor colour = colourArgs(args, 1);
    const float size = 0.02f;
    host->debugLine(p - TVec3(size, 0.0f, 0.0f), p + TVec3(size, 0.0f, 0.0f), colour);
    host->debugLine(p - TVec3(0.0f, size, 0.0f), p + TVec3(0.0f, size, 0.0f), colour);
    host->debugLine(p - TVec3(0.0f, 0.0f, size), p + TVec3(0.0f, 0.0f, size), colour);
}

// DrawLine (from, to, [r, g, b, a]): a world line hidden behind the scene.
void luaDrawLine(void*, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest();
    const TVec3 from = scriptVecArg(args, 0), to = scriptVecArg(args, 1);
    if (SceneHost* host = drawHost(); host && isFinite(from) && isFinite(to))
        host->drawLine(from, to, colourArgs(args, 2));
}

// ---- Outlines and highlights ------------------------------------------------------------------

// DrawShapeOutline (shape, alpha | r, g, b, a), DrawBodyOutline (body, ...).
void drawOutlines(void* owner, TLuaStack& args, const char* native, bool body)
{
    SceneHost* host = drawHost();
    if (!host)
        return;
    const TColor colour = outlineColourArgs(args);
    forShapes(hostOf(owner), native, args, body, [&](Shape* s) { host->drawOutline(s, colour); });
}

void luaDrawShapeOutline(void* owner, TLuaStack& args, TLuaStack&)
{
    drawOutlines(owner, args, "DrawShapeOutline", false);
}

void luaDrawBodyOutline(void* owner, TLuaStack& args, TLuaStack&)
{
    drawOutlines(owner, args, "DrawBodyOutline", true);
}

// DrawShapeHighlight (shape, amount), DrawBodyHighlight (body, amount).
void drawHighlights(void* owner, TLuaStack& args, const char* native, bool body)
{
    SceneHost* host = drawHost();
    if (!host)
        return;
    const float amount = finiteOr0(args.getFloat(1));
    forShapes(hostOf(owner), native, args, body, [&](Shape* s) { host->drawHighlight(s, amount); });
}

void luaDrawShapeHighlight(void* owner, TLuaStack& args, TLuaStack&)
{
    drawHighlights(owner, args, "DrawShapeHighlight", false);
}

void luaDrawBodyHighlight(void* owner, TLuaStack& args, TLuaStack&)
{
    drawHighlights(owner, args, "DrawBodyHighlight", true);
}

// ---- Sprites ----------------------------------------------------------------------------------

// LoadSprite (path) -> handle: the same path gives the same handle; a file that cannot be read
// still gives one, which draws nothing.
void luaLoadSprite(void* owner, TLuaStack& args, TLuaStack& results)
{
    results.pushInt(hostOf(owner).loadResource(args.getString(0), ScriptResource::Sprite));
}

// DrawSprite (handle, transform, width, height, [r, g, b, a], [depth test], [additive]).
void luaDrawSprite(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest();
    SceneHost* host = drawHost();
    void* sprite = hostOf(owner).spriteObject(args.getInt(0));
    if (!host || !sprite)
        return;
    TTransform t = scriptTransformArg(args, 1);
    if (!isFinite(t.pos))
        return;
    TQuat& q = t.rot;
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w + 1.1920929e-7f);
    q = TQuat(finiteOr0(q.x / n), finiteOr0(q.y / n), finiteOr0(q.z / n), finiteOr0(q.w / n));
    // Brighter than white is allowed for glow.
    auto channel = [&](int32_t i) { return args.isPresent(i) ? clampf(args.getFloat(i), 0.0f, 32.0f) : 1.0f; };
    const TColor colour(channel(4), channel(5), channel(6),
                        args.isPresent(7) ? clampf(args.getFloat(7), 0.0f, 1.0f) : 1.0f);
    host->drawSprite(sprite, t, finiteOr0(args.getFloat(2)), finiteOr0(args.getFloat(3)), colour, args.getBool(8),
                     args.getBool(9));
}

// ---- Printing ---------------------------------------------------------------------------------

// DebugPrint (value, [pretty]): the value's text at level INFO, tagged "Script" so that the
// console shows it and the log file leaves it out.
// The text of a printed or watched value at `i`: a table's dump (one entry per line when
// `pretty` at i + 1 is true), anything else as a string.
TString valueText(TLuaStack& args, int32_t i)
{
    TString text;
    if (args.isTable(i))
        args.toDisplayString(i, text, args.getBool(i + 1));
    else
        text = args.getString(i);
    return text;
}

void luaDebugPrint(void* owner, TLuaStack& args, TLuaStack&)
{
    const TString text = valueText(args, 0);
    // A mod's lines are bounded per frame and for the run (one WARNING when they are cut).
    if (TLogBudget* budget = hostOf(owner).mLua.logBudget(); budget && !budget->admit(int64_t(text.length()) + 1))
        return;
    const bool raised = (TLog::activeTags() & LOG_TAG_SCRIPT) == 0;
    if (raised)
        TLog::setTags(LOG_TAG_SCRIPT);
    TLog::print(LOG_INFO, text);
    if (raised)
        TLog::clearTags(LOG_TAG_SCRIPT);
}

// DebugWatch (name, value, [pretty]): the value's text on the developer console's watch list
// under the name, replacing that name's earlier value in place.
void luaDebugWatch(void*, TLuaStack& args, TLuaStack&)
{
    if (SceneHost* host = drawHost())
        host->debugWatch(args.getString(0), valueText(args, 1));
}

// ---- Voxels drawn with the brush ----------------------------------------------------------------

// A voxel coordinate argument; far outside any grid stays far outside.
int32_t cellArg(const TLuaStack& args, int32_t i)
{
    return scriptInt(args.getFloat(i), -kScriptIndexLimit, kScriptIndexLimit);
}

// The shape of argument 0 when it holds voxels; null (nothing drawn) otherwise.
Shape* voxelShapeArg(ScriptCore& host, const char* native, const TLuaStack& args)
{
    Shape* shape = scriptShapeArg(host, native, args, 0);
    return shape && shape->grid && !shape->grid->isEmpty() ? shape : nullptr;
}

TVec3 cellCentre(const VoxelObject& grid, int32_t x, int32_t y, int32_t z)
{
    const float s = grid.voxelSize;
    return TVec3((float(x) + 0.5f) * s, (float(y) + 0.5f) * s, (float(z) + 0.5f) * s);
}

// After voxels were written: the grid's derived data, the shape's box, the body's mass, and the
// changed region for the shadow volume (the world box over the two points, grown by `margin`).
void finishVoxelDraw(Shape& shape, const TVec3& localA, const TVec3& localB, float margin, bool cachesCurrent = false)
{
    VoxelObject& grid = *shape.grid;
    grid.markTextureDirty();
    if (!cachesCurrent)
        grid.rebuildCaches();
    shape.updateWorldBounds(false, true);
    if (Body* body = shape.getBody())
        body->updateMass();
    const TTransform t = shape.getWorldTransform();
    const TVec3 a = t.transformPoint(localA), b = t.transformPoint(localB);
    const TVec3 m(margin, margin, margin);
    if (Scene* scene = gameScene())
        scene->addDirtyRegion(TAabb(TVec3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)) - m,
                                    TVec3(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)) + m));
}

// DrawShapeBox (shape, x0, y0, z0, x1, y1, z1): every voxel of the inclusive box, clamped to
// the grid, takes the brush's value.
void luaDrawShapeBox(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    Shape* shape = voxelShapeArg(host, "DrawShapeBox", args);
    // A brush whose pattern is still being read draws nothing yet.
    if (!shape || !host.mBrush.goOn(host))
        return;
    VoxelObject& grid = *shape->grid;
    int32_t c[6];
    for (int i = 0; i < 6; i++)
        c[i] = cellArg(args, i + 1);
    const int32_t size[3] = {grid.sizeX, grid.sizeY, grid.sizeZ};
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        lo[a] = std::clamp(std::min(c[a], c[a + 3]), 0, size[a] - 1);
        hi[a] = std::clamp(std::max(c[a], c[a + 3]), 0, size[a] - 1);
    }
    const ScriptBrush& brush = host.mBrush;
    for (int32_t z = lo[2]; z <= hi[2]; z++)
        for (int32_t y = lo[1]; y <= hi[1]; y++)
            for (int32_t x = lo[0]; x <= hi[0]; x++)
                grid.voxels[grid.indexOf(x, y, z)] = brush.indexAt(x, y, z);
    finishVoxelDraw(*shape, cellCentre(grid, c[0], c[1], c[2]), cellCentre(grid, c[3], c[4], c[5]), 0.0f);
}

// Wang's 32-bit integer hash: the noise brush's walk directions.
uint32_t wangHash(uint32_t seed)
{
    uint32_t h = (seed ^ 61u) ^ (seed >> 16);
    h *= 9u;
    h ^= h >> 4;
    h *= 668265261u;
    h ^= h >> 15;
    return h;
}

// One line of DrawShapeLine: the brush applied at cells of a voxel walk.
struct LineBrush {
    Scene* scene;
    Shape* shape;
    VoxelObject* grid;
    const ScriptBrush* brush;
    bool paint;
    bool avoid;
    uint32_t seed;
    // The box of the voxels written (inclusive; empty while lo > hi) and the change of the
    // filled count, so that only that box's caches are brought up to date afterwards.
    int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    int32_t hi[3] = {-1, -1, -1};
    int64_t filledChange = 0;

    void write(int32_t x, int32_t y, int32_t z)
    {
        if (x < 0 || y < 0 || z < 0 || x >= grid->sizeX || y >= grid->sizeY || z >= grid->sizeZ)
            return;
        uint8_t& voxel = grid->voxels[grid->indexOf(x, y, z)];
        if (paint && voxel == 0)
            return;
        if (avoid && !paint && scene) {
            Filter others;
            others.mRequire = ShapeFlag::Visible;
            others.rejectShape(shape);
            if (scene->isPointInSolid(shape->getWorldTransform().transformPoint(cellCentre(*grid, x, y, z)), others))
                return;
        }
        const uint8_t before = voxel;
        voxel = brush->indexAt(x, y, z);
        filledChange += int64_t(voxel != 0) - int64_t(before != 0);
        const int32_t p[3] = {x, y, z};
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    }

    // The grid's caches over the written box only (the faces one voxel around it), where a
    // full rebuild would walk the whole grid for every line a script draws each frame.
    void refreshCaches()
    {
        if (lo[0] > hi[0])
            return;
        if (!grid->collisionFlags) {
            grid->rebuildCaches();
            return;
        }
        grid->voxelCount = int32_t(grid->voxelCount + filledChange);
        if (grid->rowSpans) {
            grid->updateRowSpans(lo[2], hi[2] + 1, grid->rowSpans);
        } else {
            grid->allocRowSpans();
            grid->updateRowSpansAll(grid->rowSpans);
        }
        grid->updateSolidFlagsBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
        const int32_t x0 = std::max(lo[0] - 1, 0), y0 = std::max(lo[1] - 1, 0), z0 = std::max(lo[2] - 1, 0);
        const int32_t x1 = std::min(hi[0] + 1, grid->sizeX - 1), y1 = std::min(hi[1] + 1, grid->sizeY - 1),
                      z1 = std::min(hi[2] + 1, grid->sizeZ - 1);
        grid->updateFaceFlagsBox(z0, z1 + 1, x0, y0, x1, y1);
    }

    void apply(int32_t cx, int32_t cy, int32_t cz)
    {
        const int32_t d = brush->size;
        const int32_t x0 = cx - d / 2, y0 = cy - d / 2, z0 = cz - d / 2;
        if (brush->type == 2) {
            // A random walk inside the brush box, the same for the same call.
            int32_t p[3] = {cx, cy, cz};
            for (int32_t n = 0; n < 3 * d + 1; n++) {
                write(p[0], p[1], p[2]);
                seed += 903017u;
                const uint32_t k = wangHash(seed) % 6u;
                p[k / 2] += (k & 1) ? 1 : -1;
                const int32_t lo[3] = {x0, y0, z0};
                if (p[k / 2] < lo[k / 2] || p[k / 2] > lo[k / 2] + d - 1)
                    break;
            }
            return;
        }
        const float mid[3] = {float(x0) + float(d - 1) * 0.5f, float(y0) + float(d - 1) * 0.5f,
                              float(z0) + float(d - 1) * 0.5f};
        for (int32_t z = z0; z < z0 + d; z++)
            for (int32_t y = y0; y < y0 + d; y++)
                for (int32_t x = x0; x < x0 + d; x++) {
                    if (brush->type == 0) {
                        const float dx = float(x) - mid[0], dy = float(y) - mid[1], dz = float(z) - mid[2];
                        if (dx * dx + dy * dy + dz * dz > float(d * d) * 0.25f)
                            continue;
                    }
                    write(x, y, z);
                }
    }
};

// DrawShapeLine (shape, x0, y0, z0, x1, y1, z1, [paint], [avoid other shapes]): the brush
// applied at every cell of the voxel walk from the first cell to the second. In paint mode only
// voxels that are there change; avoiding other shapes leaves voxels empty whose centres lie in
// another visible shape.
void luaDrawShapeLine(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = hostOf(owner);
    Shape* shape = voxelShapeArg(host, "DrawShapeLine", args);
    // A brush whose pattern is still being read draws nothing yet.
    if (!shape || !host.mBrush.goOn(host))
        return;
    int32_t c[6];
    for (int i = 0; i < 6; i++)
        c[i] = cellArg(args, i + 1);
    LineBrush line{gameScene(), shape, shape->grid, &host.mBrush, args.getBool(7), args.getBool(8),
                   uint32_t(c[0]) + uint32_t(c[1]) + uint32_t(c[5])};
    const TVec3 delta(float(c[3] - c[0]), float(c[4] - c[1]), float(c[5] - c[2]));
    const float length = delta.length();
    const TVec3 dir = length > 0.0f ? delta * (1.0f / length) : TVec3();
    int32_t cell[3] = {c[0], c[1], c[2]};
    int32_t step[3];
    float tDelta[3], tMax[3];
    for (int a = 0; a < 3; a++) {
        const float d = (&dir.x)[a];
        step[a] = d < 0.0f ? -1 : 1;
        tDelta[a] = 1.0f / (std::fabs(d) + 1.1920929e-7f);
        // From the cell's centre to its next boundary is half a cell.
        tMax[a] = 0.5f * tDelta[a];
    }
    for (int i = 0; i < 1000; i++) {
        line.apply(cell[0], cell[1], cell[2]);
        if (cell[0] == c[3] && cell[1] == c[4] && cell[2] == c[5])
            break;
        // Ties go to the later axis.
        int a = 0;
        if (tMax[1] <= tMax[a])
            a = 1;
        if (tMax[2] <= tMax[a])
            a = 2;
        const float t = tMax[a];
        cell[a] += step[a];
        tMax[a] += tDelta[a];
        if (!(t < length + 1.0f))
            break;
    }
    line.refreshCaches();
    const VoxelObject& grid = *shape->grid;
    finishVoxelDraw(*shape, cellCentre(grid, c[0], c[1], c[2]), cellCentre(grid, c[3], c[4], c[5]),
                    (float(host.mBrush.size) * 0.5f + 1.0f) * 0.1f, true);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawShapeBox, "DrawShapeBox", "shape, x0, y0, z0, x1, y1, z1 (integers) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawShapeLine, "DrawShapeLine",
                "shape, x0, y0, z0, x1, y1, z1 (integers), paint (boolean, false), avoid other shapes (boolean, "
                "false) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDebugLine, "DebugLine",
                "from (vector), to (vector), colour from argument 3 -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDebugCross, "DebugCross", "point (vector), colour from argument 2 -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawLine, "DrawLine",
                "from (vector), to (vector), colour from argument 3 -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawShapeOutline, "DrawShapeOutline",
                "shape, then either alpha (exactly 2 arguments: colour (1, 1, 1, alpha)) or red, green, blue, alpha "
                "-> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawBodyOutline, "DrawBodyOutline",
                "body, then colour as for DrawShapeOutline -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawShapeHighlight, "DrawShapeHighlight", "shape, amount (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawBodyHighlight, "DrawBodyHighlight", "body, amount (number) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaLoadSprite, "LoadSprite", "path (string) -> sprite handle for DrawSprite (0 when refused)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawSprite, "DrawSprite",
                "sprite handle, transform, width, height, red (1), green (1), blue (1), alpha (1), depth test "
                "(boolean, false), additive (boolean, false) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDebugPrint, "DebugPrint", "value, optional multiline bool -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDebugWatch, "DebugWatch", "name (string), value, pretty (boolean, false) -> none");

} // namespace

void linkDebugNatives() {}
