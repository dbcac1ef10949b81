// Game natives that draw into the next rendered frame: developer lines and crosses, world
// lines, outlines and highlights of shapes and bodies, and sprites from images the script
// loaded; and DebugPrint, which logs a value for the console. Every request lasts one frame, so
// a script draws from its tick or draw callback for as long as the picture should stay. The
// drawing goes to the game through the scene's host. None of these raises an error: a bad
// handle draws nothing, a wrongly typed argument reads as 0, and a point that is not a finite
// number draws nothing.
#include <cmath>

#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/base/tlog.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/body.h"
#include "world/entity/shape.h"
#include "world/scene/scene.h"
#include "world/scene/scene_host.h"

namespace {

ScriptCore& hostOf(void* owner)
{
    return *static_cast<ScriptCore*>(owner);
}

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
    const TVec3 from = scriptVecArg(args, 0), to = scriptVecArg(args, 1);
    if (SceneHost* host = drawHost(); host && isFinite(from) && isFinite(to))
        host->debugLine(from, to, colourArgs(args, 2));
}

// DebugCross (point, [r, g, b, a]): three lines 0.04 m long through the point.
void luaDebugCross(void*, TLuaStack& args, TLuaStack&)
{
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
    SceneHost* host = drawHost();
    void* sprite = hostOf(owner).resourceObject(args.getInt(0), ScriptResource::Sprite);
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
void luaDebugPrint(void*, TLuaStack& args, TLuaStack&)
{
    TString text;
    if (args.isTable(0))
        args.toDisplayString(0, text, args.getBool(1));
    else
        text = args.getString(0);
    const bool raised = (TLog::activeTags() & LOG_TAG_SCRIPT) == 0;
    if (raised)
        TLog::setTags(LOG_TAG_SCRIPT);
    TLog::print(LOG_INFO, text);
    if (raised)
        TLog::clearTags(LOG_TAG_SCRIPT);
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDebugLine, "DebugLine");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDebugCross, "DebugCross");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawLine, "DrawLine");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawShapeOutline, "DrawShapeOutline");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawBodyOutline, "DrawBodyOutline");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawShapeHighlight, "DrawShapeHighlight");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawBodyHighlight, "DrawBodyHighlight");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaLoadSprite, "LoadSprite");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDrawSprite, "DrawSprite");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaDebugPrint, "DebugPrint");

} // namespace

void linkDebugNatives() {}
