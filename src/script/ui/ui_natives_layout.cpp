// UI natives of layout: the transform and alignment, the current area and the canvas, windows
// and clipping, layout frames, and world positions on the UI.
#include <cfloat>
#include <cmath>

#include "script/script_natives.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "script/ui/ui_widget_support.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/script/tscript_registration.h"

namespace {

// ---- Transform and alignment --------------------------------------------------------------------

// UiTranslate (x, y)
void luaUiTranslate(void* owner, TLuaStack& args, TLuaStack&)
{
    // The shift multiplies on the right, so it runs along the local axes, after the rotation and
    // scale already in force: following UiScale(2), UiTranslate(10, 0) moves the origin 20 units
    // in the outer space.
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.transform = ui->current.transform * widgetTranslation(args.getFloat(0), args.getFloat(1));
}

// UiRotate (degrees): positive angles turn counter-clockwise on screen.
void luaUiRotate(void* owner, TLuaStack& args, TLuaStack&)
{
    // When the owner has no UI context the native returns early without touching any state or
    // pushing a result, so the script gets no values back. The other natives here keep the same
    // rule.
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    // The factor turns degrees into radians. The sign flips because y grows downward here: 90
    // gives a = -pi/2 and r[1] = -1, so the local x axis points up the screen.
    const float a = -args.getFloat(0) * 0.01745329f;
    // A new TMat4 is the identity, so only the four entries of the x/y block need writing. Storage
    // is by columns, with the translation in entries 12 and 13.
    TMat4 r;
    r[0] = std::cos(a);
    r[1] = std::sin(a);
    r[4] = -std::sin(a);
    r[5] = std::cos(a);
    ui->current.transform = ui->current.transform * r;
}

// UiScale (x, y = x)
void luaUiScale(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const float x = args.getFloat(0);
    TMat4 s;
    s[0] = x;
    // The number of arguments decides, not their value: UiScale(2) scales both axes by 2, while
    // UiScale(2, 0) really sets y to 0.
    s[5] = args.count < 2 ? x : args.getFloat(1);
    ui->current.transform = ui->current.transform * s;
}

// UiGetScale () -> x, y
void luaUiGetScale(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner)) {
        // These are diagonal entries of the matrix, not lengths of its axes, so rotation enters
        // into them: UiScale(2) followed by UiRotate(60) gives about 1 and 1, as cos(60) is one
        // half.
        results.pushFloat(ui->current.transform[0]);
        results.pushFloat(ui->current.transform[5]);
    }
}

// UiAlign (text): both axes from the words in the text, any letter case.
void luaUiAlign(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const TString t = args.getString(0).toLower();
    // Each axis takes the first word that matches in the order tested, and both axes are written
    // on every call. "center middle" gives 2 and 2; "left" alone gives 1 for the horizontal and
    // puts the vertical back to 0.
    ui->current.alignH = t.contains("center") ? 2 : t.contains("left") ? 1 : t.contains("right") ? 3 : 0;
    ui->current.alignV = t.contains("middle") ? 2 : t.contains("top") ? 1 : t.contains("bottom") ? 3 : 0;
}

// UiGetRelativePos () -> x, y of the origin in the state saved last; nothing without one.
void luaUiGetRelativePos(void* owner, TLuaStack&, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    // The slot read below is stackDepth - 1, so at depth 0 there is no saved state to measure
    // against.
    if (!ui || ui->stackDepth == 0)
        return;
    // With w = 1 the translation counts, so this is the current origin in canvas units.
    const TVec4 origin = ui->current.transform * TVec4(0.0f, 0.0f, 0.0f, 1.0f);
    TMat4 inverse;
    // Undoing the saved transform expresses that origin in the saved state's own units. Saved at
    // (100, 50) with scale 2, then UiTranslate(10, 5): the origin is at (120, 60) and the result
    // is 10, 5.
    ui->stack[ui->stackDepth - 1].transform.inverse(inverse);
    const TVec4 p = inverse * origin;
    results.pushFloat(p.x);
    results.pushFloat(p.y);
}

// ---- Areas and canvas ---------------------------------------------------------------------------

void luaUiWidth(void* owner, TLuaStack&, TLuaStack& results)
{
    // The size belongs to the current state, so after UiWindow it is the window's size in local
    // units, whatever the scale, and not the canvas size.
    if (ScriptUi* ui = ScriptUi::of(owner))
        results.pushInt(ui->current.width);
}

void luaUiHeight(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        results.pushInt(ui->current.height);
}

// Integer division drops the half: a width of 1921 gives 960.
void luaUiCenter(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        results.pushInt(ui->current.width / 2);
}

void luaUiMiddle(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        results.pushInt(ui->current.height / 2);
}

// UiSafeMargins () -> the centred 1920 x 1080 area of the current area.
void luaUiSafeMargins(void* owner, TLuaStack&, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    // Half the space left over goes on each side: an area of 2560 x 1440 gives 320, 180, 2240,
    // 1260.
    int32_t x0 = (ui->current.width - 1920) / 2;
    int32_t y0 = (ui->current.height - 1080) / 2;
    // An area smaller than 1920 x 1080 would give a negative margin; it becomes 0, so the result
    // then starts at the area's own corner and keeps its full size.
    x0 = x0 < 1 ? 0 : x0;
    y0 = y0 < 1 ? 0 : y0;
    results.pushInt(x0);
    results.pushInt(y0);
    results.pushInt(x0 + 1920);
    results.pushInt(y0 + 1080);
}

// UiCanvasSize () -> {w, h}, not rounded.
void luaUiCanvasSize(void* owner, TLuaStack&, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    float w, h;
    ui->canvasSize(w, h);
    results.pushNewTable();
    results.setFieldFloat("w", w);
    results.setFieldFloat("h", h);
}

void luaUiGetScreen(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        results.pushInt(ui->screen);
}

void luaUiGetFrameNo(void* owner, TLuaStack&, TLuaStack& results)
{
    // The context is only tested here; the number comes from the game link, so it does not depend
    // on which context asks.
    if (ScriptUi::of(owner))
        results.pushInt(uiGameLink().frameNumber());
}

// ---- Windows and clipping -----------------------------------------------------------------------

void clipRect(ScriptUi& ui, float w, float h, bool inherit)
{
    // Only two opposite corners go through the transform, and the clip is the upright rectangle
    // they span. The caller must have moved the origin already, as UiWindow does.
    const TVec2 a = ui.toPixels(ui.current.transform, TVec2(0.0f, 0.0f));
    const TVec2 b = ui.toPixels(ui.current.transform, TVec2(w, h));
    const float th = float(ui.targetHeight);
    // The rectangle is kept as left, bottom, right, top in pixels counted from the bottom of the
    // target, while toPixels counts from the top. With a target 1080 high, a box from y = 100 to y
    // = 300 is stored as 780 to 980.
    float r[4] = {a.x, th - b.y, b.x, th - a.y};
    float* c = ui.current.clipRect;
    // Inheriting intersects with the rectangle in force: the larger minimum and the smaller
    // maximum win, so the clip can only shrink. Otherwise the new rectangle replaces the old one,
    // even where it is larger.
    if (inherit && ui.current.hasClipRect()) {
        r[0] = r[0] > c[0] ? r[0] : c[0];
        r[1] = r[1] > c[1] ? r[1] : c[1];
        r[2] = r[2] < c[2] ? r[2] : c[2];
        r[3] = r[3] < c[3] ? r[3] : c[3];
    }
    // The state keeps the unrounded edges, which later intersections and the clip queries start
    // from; whole pixels are made only for the scissor.
    for (int32_t i = 0; i < 4; i++)
        c[i] = r[i];
    ui.renderer.setScissor(scriptPixel(c[0]), scriptPixel(c[1]), scriptPixel(c[2]), scriptPixel(c[3]));
}

// UiWindow (w, h, clip, inherit): the aligned window's top-left corner becomes the origin.
void luaUiWindow(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const float w = args.getFloat(0), h = args.getFloat(1);
    UiState& s = ui->current;
    // The offset depends on the alignment and the window's size. It must enter the transform
    // before the corners are measured below, and before clipRect, which starts from the moved
    // origin.
    const TVec3 o = ui->alignOffset(TVec2(0.0f, 0.0f), TVec2(w, h));
    s.transform = s.transform * widgetTranslation(o.x, o.y);
    // Width and height stay in local units for UiWidth and UiHeight, whereas the window array
    // below is in target pixels, with scale and camera applied.
    s.width = scriptPixel(w);
    s.height = scriptPixel(h);
    const TVec2 p0 = ui->toPixels(s.transform, TVec2(0.0f, 0.0f));
    const TVec2 p1 = ui->toPixels(s.transform, TVec2(w, h));
    // The order is width, height, left, top. windowCorners and UiIsRectFullyClipped read the
    // entries by these positions.
    s.window[0] = scriptPixel(p1.x - p0.x);
    s.window[1] = scriptPixel(p1.y - p0.y);
    s.window[2] = scriptPixel(p0.x);
    s.window[3] = scriptPixel(p0.y);
    // Without the clip argument the rectangle already in force stays as it was; the window then
    // changes only the origin, the area and the window queries.
    if (args.getBool(2))
        clipRect(*ui, w, h, args.getBool(3));
}

// UiClipRect (w, h, inherit): no alignment applies.
void luaUiClipRect(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        clipRect(*ui, args.getFloat(0), args.getFloat(1), args.getBool(2));
}

// Turns the stored pixel window back into two canvas corners. The identity stands in for the
// current transform, so later moves or scaling do not affect the answer. A window of {400, 200,
// 100, 50} has its pixel corners at (100, 50) and (500, 250).
void windowCorners(const ScriptUi& ui, TVec2& a, TVec2& b)
{
    const int32_t* w = ui.current.window;
    const TMat4 identity;
    a = ui.fromPixels(identity, TVec2(float(w[2]), float(w[3])));
    b = ui.fromPixels(identity, TVec2(float(w[2] + w[0]), float(w[3] + w[1])));
}

// UiGetCurrentWindow () -> x0, y0, x1, y1 in canvas units.
void luaUiGetCurrentWindow(void* owner, TLuaStack&, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    TVec2 a, b;
    windowCorners(*ui, a, b);
    results.pushFloat(a.x);
    results.pushFloat(a.y);
    results.pushFloat(b.x);
    results.pushFloat(b.y);
}

// UiIsInCurrentWindow (x, y): a canvas point, not through the transform.
void luaUiIsInCurrentWindow(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const float x = float(scriptPixel(args.getFloat(0))), y = float(scriptPixel(args.getFloat(1)));
    TVec2 a, b;
    windowCorners(*ui, a, b);
    // The left and top edges belong to the window, the right and bottom ones do not, so a point on
    // the border between two adjoining windows lies in just one of them.
    results.pushBool(a.x <= x && x < b.x && a.y <= y && y < b.y);
}

// UiIsRectFullyClipped (w, h): whether the aligned box misses the window.
void luaUiIsRectFullyClipped(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const float w = float(args.getInt(0)), h = float(args.getInt(1));
    // The item matrix includes the alignment, so the box is tested where an item of this size
    // would be placed.
    const TMat4 m = ui->itemMatrix(TVec2(0.0f, 0.0f), TVec2(w, h));
    const TVec2 p0 = ui->toPixels(m, TVec2(0.0f, 0.0f));
    const TVec2 p1 = ui->toPixels(m, TVec2(w, h));
    const int32_t x = scriptPixel(p0.x), y = scriptPixel(p0.y);
    const int32_t dx = scriptPixel(p1.x - p0.x), dy = scriptPixel(p1.y - p0.y);
    const int32_t* win = ui->current.window;
    // The comparisons include equality, so touching counts as inside: with a window from 100 to
    // 500, a box starting at 500 is not clipped and one at 501 is. A box or window with no width
    // or height always counts as clipped.
    const bool inside = dx != 0 && dy != 0 && win[0] != 0 && win[1] != 0 && win[2] + win[0] >= x && x + dx >= win[2] &&
                        win[3] + win[1] >= y && y + dy >= win[3];
    results.pushBool(!inside);
}

// The clip rectangle in canvas units: left, top, width, height.
void clipInCanvas(const ScriptUi& ui, int32_t& left, int32_t& top, int32_t& cw, int32_t& ch)
{
    const float* c = ui.current.clipRect;
    TMat4 inverse;
    ui.camera.view().inverse(inverse);
    const int32_t pw = scriptPixel(c[2] - c[0]);
    const int32_t ph = scriptPixel(c[3] - c[1]);
    // Goes back from counting up to counting down, reversing clipRect: for a target 1080 high, a
    // bottom of 780 and a height of 200 give a top of 100.
    const int32_t ptop = scriptPixel(float(ui.targetHeight) - c[1] - float(ph));
    const TVec3 corner = inverse.transformPoint(TVec3(float(scriptPixel(c[0])), float(ptop), 0.0f));
    const TVec3 size = inverse.transformPoint(TVec3(float(pw), float(ph), 0.0f));
    left = scriptPixel(corner.x);
    top = scriptPixel(corner.y);
    cw = scriptPixel(size.x);
    ch = scriptPixel(size.y);
}

// UiIsInClipRegion (x, y): a canvas point strictly inside the clip rectangle; true without one.
void luaUiIsInClipRegion(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    if (!ui->current.hasClipRect()) {
        results.pushBool(true);
        return;
    }
    const int32_t x = scriptIntArg(args, 0, -kScriptPixelLimit, kScriptPixelLimit);
    const int32_t y = scriptIntArg(args, 1, -kScriptPixelLimit, kScriptPixelLimit);
    int32_t left, top, cw, ch;
    clipInCanvas(*ui, left, top, cw, ch);
    // All four comparisons are strict, so points on the edge are outside: left 100 and width 200
    // accept x from 101 to 299.
    results.pushBool(left < x && x < left + cw && top < y && y < top + ch);
}

// UiIsFullyClipped (w, h): the box at the origin, neither aligned nor scaled, misses the clip
// rectangle; false without one.
void luaUiIsFullyClipped(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    if (!ui->current.hasClipRect()) {
        results.pushBool(false);
        return;
    }
    const int32_t w = scriptIntArg(args, 0, -kScriptPixelLimit, kScriptPixelLimit);
    const int32_t h = scriptIntArg(args, 1, -kScriptPixelLimit, kScriptPixelLimit);
    int32_t left, top, cw, ch;
    clipInCanvas(*ui, left, top, cw, ch);
    const TMat4& t = ui->current.transform;
    // The translation is divided by the matrix's last entry, with 1 used in place of 0 to avoid
    // dividing by zero.
    const float wScale = t[15] != 0.0f ? t[15] : 1.0f;
    const int32_t ox = scriptPixel(t[12] / wScale), oy = scriptPixel(t[13] / wScale);
    // Any empty side means clipped. The other tests are strict, so a touching box is not clipped:
    // for a clip from 100 to 300, a box starting at 300 gives false and one at 301 gives true.
    results.pushBool(w == 0 || h == 0 || cw == 0 || ch == 0 || left + cw < ox || ox + w < left || top + ch < oy ||
                     oy + h < top);
}

// ---- Layout frames ------------------------------------------------------------------------------

void luaUiBeginFrame(void* owner, TLuaStack&, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    // The outer skip flag is stored with the outer frame, since it is cleared below for the new
    // one; UiEndFrame reads it to decide whether the parent grows, then restores it.
    ui->frame.skip = ui->current.skipItem;
    // frameDepth, not the array's count, is the real depth. UiEndFrame leaves its slot in the
    // array, so a later frame at the same depth overwrites it and the array grows only at a new
    // greatest depth.
    if (ui->frames.count() == ui->frameDepth)
        ui->frames.push(ui->frame);
    else
        ui->frames[ui->frameDepth] = ui->frame;
    ui->frameDepth++;
    // The new frame starts as an empty box at the current origin. With nothing reported it
    // measures 0 x 0, yet on closing it still stretches its parent to that point.
    const float tx = ui->current.transform[12], ty = ui->current.transform[13];
    float* b = ui->frame.bounds;
    b[0] = b[2] = tx;
    b[1] = b[3] = ty;
    ui->current.skipItem = false;
}

// UiEndFrame () -> width, height of the closing frame, which grows its parent.
void luaUiEndFrame(void* owner, TLuaStack&, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    // Tested before the decrement, because the slot read next must lie between 0 and count - 1.
    if (ui->frameDepth <= 0 || ui->frameDepth > ui->frames.count())
        ui->core.raiseError("The 'UiEndFrame' does not have matching 'UiBeginFrame'");
    ui->frameDepth--;
    // A copy is grown here and becomes the current frame only at the end, since b still points
    // into the closing one.
    UiFrame parent = ui->frames[ui->frameDepth];
    const float* b = ui->frame.bounds;
    // A parent that was skipping items keeps its bounds, though the size is still returned.
    // Otherwise the two boxes are joined: parent (0, 0, 50, 50) and child (20, 10, 120, 40) make
    // (0, 0, 120, 50), and the call returns 100, 30.
    if (!parent.skip) {
        float* p = parent.bounds;
        p[0] = b[0] < p[0] ? b[0] : p[0];
        p[1] = b[1] < p[1] ? b[1] : p[1];
        p[2] = b[2] > p[2] ? b[2] : p[2];
        p[3] = b[3] > p[3] ? b[3] : p[3];
    }
    // Storing the size makes the closed frame the last item, so UiGetItemSize then gives the same
    // two numbers.
    ui->itemSize[0] = b[2] - b[0];
    ui->itemSize[1] = b[3] - b[1];
    results.pushFloat(ui->itemSize[0]);
    results.pushFloat(ui->itemSize[1]);
    ui->frame = parent;
    ui->current.skipItem = parent.skip;
}

// UiResetFrame (): minima at the largest float, maxima at the smallest positive normal float.
void luaUiResetFrame(void* owner, TLuaStack&, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    float* b = ui->frame.bounds;
    // This drops the starting point set by UiBeginFrame, so the frame need not include its origin.
    // A child frame of (20, 10, 120, 40) closing into it passes every comparison in UiEndFrame and
    // becomes the bounds exactly.
    b[0] = b[1] = FLT_MAX;
    b[2] = b[3] = FLT_MIN;
}

// UiFrameOccupy (w, h): reports a box without drawing.
void luaUiFrameOccupy(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    // The size is made whole before it is reported, so fractions of a unit do not reach the
    // layout.
    const TVec2 size(float(scriptPixel(args.getFloat(0))), float(scriptPixel(args.getFloat(1))));
    ui->reportItem(TVec2(0.0f, 0.0f), size, size);
}

// Set before UiBeginFrame, the flag keeps that whole inner frame out of its parent's bounds. Set
// inside a frame, it ends with the frame, because UiEndFrame puts the outer value back.
void luaUiFrameSkipItem(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.skipItem = args.getBool(0);
}

void luaUiAutoTranslate(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.autoTranslate = args.getBool(0);
}

// The size is held by the context and not by the current state, so it is whatever was stored last,
// for instance by UiEndFrame.
void luaUiGetItemSize(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner)) {
        results.pushFloat(ui->itemSize[0]);
        results.pushFloat(ui->itemSize[1]);
    }
}

// ---- World and pixels ---------------------------------------------------------------------------

// UiWorldToPixel (point) -> x, y in local UI units, depth in front of the game camera.
void luaUiWorldToPixel(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const UiGameLink& game = uiGameLink();
    float v[3];
    args.getFloats(0, v, 3);
    const TVec3 point(v[0], v[1], v[2]);
    const TCamera identity;
    // Without a game camera a default one projects the point, so the call still returns three
    // numbers.
    const TCamera& gameCamera = game.gameCamera() ? *game.gameCamera() : identity;
    const TCamera& uiCamera = game.uiCamera() ? *game.uiCamera() : ui->camera;
    TVec2 pixel = gameCamera.projectToScreen(point, game.outputWidth(), game.outputHeight());
    // The distortion works on output pixels, so it has to come after the projection and before the
    // change to canvas units.
    pixel = game.distortPixel(pixel);
    const TVec2 canvas = uiCamera.screenToWorld2D(pixel, ui->targetWidth, ui->targetHeight);
    // Canvas units become local ones by undoing the current transform: with the origin at (100,
    // 50), canvas point (300, 250) gives 200, 200.
    TMat4 inverse;
    ui->current.transform.inverse(inverse);
    const TVec3 local = inverse.transformPoint(TVec3(canvas.x, canvas.y, 0.0f));
    const TVec3 forward = TQuat::rotate(game.cameraRotation(), TVec3(0.0f, 0.0f, 1.0f));
    // The difference runs from the point to the camera and is measured along the camera's +Z, so
    // the camera looks along -Z and points ahead have positive depth. An unrotated camera at the
    // origin gives 5 for (0, 0, -5) and -5 for (0, 0, 5); x and y are returned in both cases.
    const TVec3 d = game.cameraPosition() - point;
    results.pushFloat(local.x);
    results.pushFloat(local.y);
    results.pushFloat(d.x * forward.x + d.y * forward.y + d.z * forward.z);
}

// UiPixelToWorld (x, y) -> the world direction through the UI point.
void luaUiPixelToWorld(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    // The point is local, so the current transform applies first, then the step to target pixels
    // which the game link takes.
    const TVec2 pixel = ui->toPixels(ui->current.transform, TVec2(args.getFloat(0), args.getFloat(1)));
    const TVec3 direction = uiGameLink().pixelToWorldDirection(pixel);
    const float d[3] = {direction.x, direction.y, direction.z};
    results.pushFloats(d, 3);
}

// Scripts know the functions by the quoted names. The last text states arguments and results, so
// it must change along with what a function reads or pushes.
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiTranslate, "UiTranslate", "x (float), y (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiRotate, "UiRotate", "angle in degrees (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiScale, "UiScale",
                "x (float), y (float, default x when fewer than two arguments) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetScale, "UiGetScale", "none -> two numbers");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiAlign, "UiAlign", "text -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetRelativePos, "UiGetRelativePos", "none -> two numbers, or none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiWidth, "UiWidth", "none -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiHeight, "UiHeight", "none -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiCenter, "UiCenter", "none -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiMiddle, "UiMiddle", "none -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiSafeMargins, "UiSafeMargins", "none -> four integers");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiCanvasSize, "UiCanvasSize", "none -> table {w, h}");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetScreen, "UiGetScreen", "none -> integer");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetFrameNo, "UiGetFrameNo", "none -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiWindow, "UiWindow", "w (float), h (float), clip (bool), inherit (bool) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiClipRect, "UiClipRect", "w (float), h (float), inherit (bool) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetCurrentWindow, "UiGetCurrentWindow", "none -> four numbers");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiIsInCurrentWindow, "UiIsInCurrentWindow", "x (float), y (float) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiIsRectFullyClipped, "UiIsRectFullyClipped", "w (integer), h (integer) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiIsInClipRegion, "UiIsInClipRegion", "x (integer), y (integer) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiIsFullyClipped, "UiIsFullyClipped", "w (integer), h (integer) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiBeginFrame, "UiBeginFrame", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiEndFrame, "UiEndFrame", "none -> two numbers");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiResetFrame, "UiResetFrame", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiFrameOccupy, "UiFrameOccupy", "w (float), h (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiFrameSkipItem, "UiFrameSkipItem", "skip (bool) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiAutoTranslate, "UiAutoTranslate", "flag (bool) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetItemSize, "UiGetItemSize", "none -> two numbers");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiWorldToPixel, "UiWorldToPixel", "point (table of three numbers) -> three numbers");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiPixelToWorld, "UiPixelToWorld", "x (float), y (float) -> table of three numbers");

}  // namespace

// The body is empty, but a call from another object file makes the linker take this one out of a
// static library, and with it the registrations above, which nothing refers to by name.
void linkUiLayoutNatives() {}
