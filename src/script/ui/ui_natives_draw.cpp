// UI natives of drawing: shapes, images, image boxes, the blur, colours, and the tables the
// game's own scripts have drawn after their draw.
#include <algorithm>

#include "script/script_natives.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "script/ui/ui_widget_support.h"
#include "script/ui/ui_pipelines.h"
#include "shaders/hlsl/hudblurbuffer.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/gfx/trenderer_context.h"
#include "tlib/script/tscript_registration.h"

namespace {

const UiPipelines* pipelines()
{
    return uiGameLink().pipelines();
}

TGfxPipeline* pipelineOf(TGfxPipeline* UiPipelines::*member)
{
    const UiPipelines* p = pipelines();
    return p ? p->*member : nullptr;
}

// r, g, b and an alpha that is 1 when fewer than four arguments were given.
// What one drawn shape or image is charged, in requests (TLuaScript::chargeRequest): each is a
// draw of its own, far dearer than a light or a line, on a software renderer above all. Its
// pixels are charged besides (ScriptUi::chargeIfVisible).
constexpr int64_t kUiDrawRequests = 8;
// A blurred pixel as flat ones: two passes, each reading a row or column of its neighbours.
constexpr double kBlurPixelCost = 8.0;

// ---- Shapes -------------------------------------------------------------------------------------

void luaUiRect(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest(kUiDrawRequests);
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->drawShape(float(args.getInt(0)), float(args.getInt(1)), 0.0f, 1.0f, pipelineOf(&UiPipelines::rect));
}

void luaUiRectOutline(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest(kUiDrawRequests);
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->drawShape(float(args.getInt(0)), float(args.getInt(1)), 0.0f, args.getFloat(2),
                      pipelineOf(&UiPipelines::rectOutline));
}

void luaUiRoundedRect(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest(kUiDrawRequests);
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->drawShape(float(args.getInt(0)), float(args.getInt(1)), args.getFloat(2), 1.0f,
                      pipelineOf(&UiPipelines::roundedRect));
}

void luaUiRoundedRectOutline(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest(kUiDrawRequests);
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->drawShape(float(args.getInt(0)), float(args.getInt(1)), args.getFloat(2), args.getFloat(3),
                      pipelineOf(&UiPipelines::roundedRectOutline));
}

void luaUiCircle(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest(kUiDrawRequests);
    if (ScriptUi* ui = ScriptUi::of(owner)) {
        const float r = args.getFloat(0);
        const float side = float(scriptPixel(2.0f * r));
        ui->drawShape(side, side, r, 1.0f, pipelineOf(&UiPipelines::roundedRect));
    }
}

void luaUiCircleOutline(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest(kUiDrawRequests);
    if (ScriptUi* ui = ScriptUi::of(owner)) {
        const float r = args.getFloat(0);
        const float side = float(scriptPixel(2.0f * r));
        ui->drawShape(side, side, r, args.getFloat(1), pipelineOf(&UiPipelines::roundedRectOutline));
    }
}

// ---- Images -------------------------------------------------------------------------------------

// The texture coordinates of a sub-rectangle in image pixels (y down); v runs upwards.
void subRectangle(const TTexture& t, float x0, float y0, float x1, float y1, TVec2& uvMin, TVec2& uvMax)
{
    const float w = float(t.desc.width), h = float(t.desc.height);
    uvMin = TVec2(x0 / w, 1.0f - y1 / h);
    uvMax = TVec2(x1 / w, 1.0f - y0 / h);
}

// UiImage (path, [x0, y0, x1, y1]) -> width, height of the drawn box.
void luaUiImage(void* owner, TLuaStack& args, TLuaStack& results)
{
    TLuaScript::chargeRequest(kUiDrawRequests);
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    TTexture* texture = ui->getImage(args.getString(0));
    if (!texture) {
        results.pushInt(0);
        results.pushInt(0);
        return;
    }
    const int32_t w = int32_t(texture->desc.width), h = int32_t(texture->desc.height);
    if (w <= 0 || h <= 0) {
        results.pushInt(w);
        results.pushInt(h);
        return;
    }
    TVec2 uvMin(0.0f, 0.0f), uvMax(1.0f, 1.0f);
    TVec2 size{float(w), float(h)};
    if (args.count >= 5) {
        const float x0 = float(args.getInt(1)), y0 = float(args.getInt(2));
        const float x1 = float(args.getInt(3)), y1 = float(args.getInt(4));
        subRectangle(*texture, x0, y0, x1, y1, uvMin, uvMax);
        size = TVec2(x1 - x0 > 0.0f ? x1 - x0 : 0.0f, y1 - y0 > 0.0f ? y1 - y0 : 0.0f);
    }
    const TVec2 origin(0.0f, 0.0f);
    const TMat4 m = ui->itemMatrix(origin, size);
    const UiPipelines* p = pipelines();
    if (p && p->uiQuadMesh && ui->chargeIfVisible(m, origin, size) && ui->bindImage(p->image, m, ui->current.color, texture)) {
        ui->drawUiQuad(origin, size, uvMin, uvMax);
        ui->drawTransientMesh(*p->uiQuadMesh);
    }
    ui->reportItem(origin, size, size);
    results.pushInt(scriptPixel(size.x));
    results.pushInt(scriptPixel(size.y));
}

// UiImageAlpha and UiImageOverlayAlpha: an image with the coverage of a second image (and the
// colour of a third). `images` is 2 or 3; the rectangles follow the paths.
void drawAlphaImage(ScriptUi& ui, TLuaStack& args, TLuaStack& results, int32_t images)
{
    TTexture* texture = ui.getImage(args.getString(0));
    TTexture* overlay = images == 3 ? ui.getImage(args.getString(1)) : nullptr;
    TTexture* alpha = ui.getImage(args.getString(images - 1));
    if (!texture) {
        results.pushInt(0);
        results.pushInt(0);
        return;
    }
    // A missing alpha or overlay image binds the context's 1 x 1 texture instead.
    TTexture* empty = ui.getImage("empty");
    alpha = alpha ? alpha : empty;
    overlay = overlay ? overlay : empty;
    const float w = float(texture->desc.width), h = float(texture->desc.height);
    if (w <= 0.0f || h <= 0.0f) {
        results.pushInt(int32_t(w));
        results.pushInt(int32_t(h));
        return;
    }
    TVec2 uvMin(0.0f, 0.0f), uvMax(1.0f, 1.0f), size(w, h);
    const int32_t rect = images;  // first argument of the image rectangle
    if (args.count >= rect + 4) {
        const float x0 = float(args.getInt(rect)), y0 = float(args.getInt(rect + 1));
        const float x1 = float(args.getInt(rect + 2)), y1 = float(args.getInt(rect + 3));
        subRectangle(*texture, x0, y0, x1, y1, uvMin, uvMax);
        size = TVec2(x1 - x0 > 0.0f ? x1 - x0 : 0.0f, y1 - y0 > 0.0f ? y1 - y0 : 0.0f);
    }
    TVec2 alphaMin = uvMin, alphaMax = uvMax;
    if (alpha && args.count >= rect + 8) {
        subRectangle(*alpha, float(args.getInt(rect + 4)), float(args.getInt(rect + 5)), float(args.getInt(rect + 6)),
                     float(args.getInt(rect + 7)), alphaMin, alphaMax);
    }
    const TVec2 origin(0.0f, 0.0f);
    // Aligned by the whole image, drawn and reported by the rectangle.
    const TMat4 m = ui.current.transform * [&] {
        const TVec3 o = ui.alignOffset(origin, TVec2(w, h));
        TMat4 t;
        t[12] = o.x;
        t[13] = o.y;
        return t;
    }();
    const UiPipelines* p = pipelines();
    TGfxPipeline* pipeline = p ? (images == 3 ? p->imageOverlayAlpha : p->imageAlpha) : nullptr;
    const bool bound = p && p->uiAlphaQuadMesh && ui.bindImage(pipeline, m, ui.current.color, texture);
    if (bound) {
        ui.bindTexture(2, alpha);
        if (images == 3)
            ui.bindTexture(3, overlay);
    }
    if (bound && ui.chargeIfVisible(m, origin, size)) {
        ui.drawUiQuadDualUv(origin, size, uvMin, uvMax, alphaMin, alphaMax);
        ui.drawTransientMesh(*p->uiAlphaQuadMesh);
    }
    ui.reportItem(origin, size, size);
    results.pushInt(int32_t(size.x));
    results.pushInt(int32_t(size.y));
}

void luaUiImageAlpha(void* owner, TLuaStack& args, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        drawAlphaImage(*ui, args, results, 2);
}

void luaUiImageOverlayAlpha(void* owner, TLuaStack& args, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        drawAlphaImage(*ui, args, results, 3);
}

// UiImageBox (path, w, h, border x, border y): borders keep their pixels, the rest stretches;
// negative borders grow the box outwards.
void luaUiImageBox(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest(kUiDrawRequests);
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    TTexture* texture = ui->getImage(args.getString(0));
    const float w = float(scriptPixel(args.getFloat(1))), h = float(scriptPixel(args.getFloat(2)));
    const float bw = args.getFloat(3), bh = args.getFloat(4);
    const TVec2 origin(0.0f, 0.0f), size(w, h);
    const TMat4 m = ui->itemMatrix(origin, size);
    const UiPipelines* p = pipelines();
    if (texture && p && p->uiQuadMesh && ui->chargeIfVisible(m, origin, size)) {
        TVec2 min = origin, max = size, border(bw, bh);
        if (bw < 0.0f && bh < 0.0f) {
            min = TVec2(bw, bh);
            max = TVec2(w - bw, h - bh);
            border = TVec2(-bw, -bh);
        }
        if (ui->bindImage(p->image, m, ui->current.color, texture)) {
            ui->fillImageBox(min, max, border, *texture);
            ui->drawTransientMesh(*p->uiQuadMesh);
        }
    }
    ui->reportItem(origin, size, size);
}

// UiBlur (amount): blurs what is drawn, within the clip rectangle, through the temporary target.
void luaUiBlur(void* owner, TLuaStack& args, TLuaStack&)
{
    TLuaScript::chargeRequest(kUiDrawRequests);
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    float amount = args.getFloat(0);
    amount = amount < 0.0f ? 0.0f : amount > 1.0f ? 1.0f : amount;
    const UiPipelines* p = pipelines();
    TFbo* target = ui->drawTarget;
    if (!target || !p || !p->fullScreenTmpRgbFbo || !p->blur || !p->blurVertical || !target->colour[0])
        return;
    double area = double(ui->targetWidth) * double(ui->targetHeight);
    if (ui->current.hasClipRect()) {
        const float* c = ui->current.clipRect;
        const int32_t x0 = scriptPixel(c[0]);
        const int32_t height = scriptPixel(c[3] - c[1]);
        const int32_t top = scriptPixel(float(ui->targetHeight) - c[1] - float(height));
        const int32_t x1 = x0 + scriptPixel(c[2] - c[0]);
        if (x0 >= ui->targetWidth || x1 < 1 || top >= ui->targetHeight || top + height < 1)
            return;
        area = double(std::min(x1, ui->targetWidth) - std::max(x0, 0)) *
               double(std::min(top + height, ui->targetHeight) - std::max(top, 0));
    }
    // Two passes over the area, each pixel reading many others: a pixel as kBlurPixelCost.
    ui->chargePixels(area * kBlurPixelCost);
    TRendererContext& r = ui->renderer;
    HudBlurDynamicBuffer constants;
    constants.mubHudBlurParams = TVec4(1.0f / float(r.getOutputWidth() > 0 ? r.getOutputWidth() : 1),
                                       1.0f / float(r.getOutputHeight() > 0 ? r.getOutputHeight() : 1), amount * 32.0f,
                                       0.0f);
    // The scissor of the clip rectangle stays in force through both passes.
    r.setFbo(p->fullScreenTmpRgbFbo, -1, nullptr);
    ui->applyClip();
    if (r.setGfxPipeline(p->blur)) {
        r.uploadGfxConstants(0, &constants, sizeof constants);
        ui->bindTexture(1, target->colour[0]);
        r.setVertexBufferView(nullptr);
        r.draw(6, 1, 0);
    }
    r.setFbo(target, -1, nullptr);
    ui->applyClip();
    if (r.setGfxPipeline(p->blurVertical)) {
        r.uploadGfxConstants(0, &constants, sizeof constants);
        ui->bindTexture(1, p->fullScreenTmpRgbFbo->colour[0]);
        r.setVertexBufferView(nullptr);
        r.draw(6, 1, 0);
    }
}

// ---- Colours ------------------------------------------------------------------------------------

void luaUiColor(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.color = widgetTint(widgetColorArgs(args, 0), ui->current.colorFilter);
}

void luaUiColorFilter(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const TColor f = widgetColorArgs(args, 0);
    UiState& s = ui->current;
    s.colorFilter = widgetTint(s.colorFilter, f);
    s.color = widgetTint(s.color, f);
    s.textOutlineColor = widgetTint(s.textOutlineColor, f);
    s.textShadowColor = widgetTint(s.textShadowColor, f);
}

void luaUiResetColor(void* owner, TLuaStack&, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    UiState& s = ui->current;
    s.colorFilter = s.color = TColor(1.0f, 1.0f, 1.0f, 1.0f);
    s.textOutlineColor = s.textShadowColor = TColor(0.0f, 0.0f, 0.0f, 0.0f);
}

// ---- Draw objects (the game's own scripts) ------------------------------------------------------

// UiAddDrawObject (table): its draw method runs after the script's draw every frame.
void luaUiAddDrawObject(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    ui->core.requireInternal("UiAddDrawObject");
    const int32_t ref = args.getTableRef(0);
    for (int32_t held : ui->drawObjects) {
        if (ui->core.mLua.refsEqual(held, ref)) {
            ui->core.mLua.releaseRef(ref);
            return;
        }
    }
    ui->drawObjects.push(ref);
}

void luaUiRemoveDrawObject(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    ui->core.requireInternal("UiRemoveDrawObject");
    const int32_t ref = args.getTableRef(0);
    for (int32_t i = 0; i < ui->drawObjects.count(); i++) {
        if (ui->core.mLua.refsEqual(ui->drawObjects[i], ref)) {
            ui->core.mLua.releaseRef(ui->drawObjects[i]);
            ui->drawObjects.removeAtSwap(i);
            break;
        }
    }
    ui->core.mLua.releaseRef(ref);
}

// UiDrawLater (table): its draw method runs once, after this frame's draw objects.
void luaUiDrawLater(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    ui->core.requireInternal("UiDrawLater");
    ui->drawLater.push(args.getTableRef(0));
}

SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiRect, "UiRect", "w, h (integer) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiRectOutline, "UiRectOutline", "w, h (integer), thickness (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiRoundedRect, "UiRoundedRect", "w, h (integer), radius (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiRoundedRectOutline, "UiRoundedRectOutline",
                "w, h (integer), radius, thickness (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiCircle, "UiCircle", "radius (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiCircleOutline, "UiCircleOutline", "radius, thickness (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiImage, "UiImage",
                "path; optional x0, y0, x1, y1 (integers, image pixels; used when at least five arguments are given) "
                "-> width, height (integers)");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiImageAlpha, "UiImageAlpha",
                "image path, alpha path; optional image rectangle (arguments 3 to 6, used when at least 6 arguments); "
                "optional alpha rectangle (arguments 7 to 10, used when at least 10) -> width, height");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiImageOverlayAlpha, "UiImageOverlayAlpha",
                "image path, overlay path, alpha path; optional image rectangle (arguments 4 to 7, at least 7 "
                "arguments); optional alpha rectangle (arguments 8 to 11, at least 11) -> width, height");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiImageBox, "UiImageBox",
                "path, w, h (floats, truncated), border width, border height (floats) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiBlur, "UiBlur", "amount (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiColor, "UiColor",
                "r, g, b, a (floats; a defaults to 1 when fewer than four arguments) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiColorFilter, "UiColorFilter", "r, g, b, a (a defaults to 1) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiResetColor, "UiResetColor", "none -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiAddDrawObject, "UiAddDrawObject", "table -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiRemoveDrawObject, "UiRemoveDrawObject", "table -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiDrawLater, "UiDrawLater", "table -> none");

}  // namespace

void linkUiDrawNatives() {}
