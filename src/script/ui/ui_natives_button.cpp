// UI natives of buttons, modal layers and pointer input: the one button routine behind the text,
// image and blank buttons, their style, the input layers, and the pointer and cursor.
#include "game/input/gameinput.h"
#include "script/script_natives.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "script/ui/ui_widget_support.h"
#include "script/ui/ui_navigation.h"
#include "script/ui/ui_pipelines.h"
#include "tlib/base/tutf8.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/script/tscript_registration.h"

namespace {

enum class ButtonKind { Text, Image, Blank };

// Mode 2: the label cut to what fits the box width less 30 units, with "..." after it.
TString shortenedLabel(TTextRenderer& text, const TString& label, float boxWidth)
{
    TVec2 min, max;
    text.measureText("...", min, max);
    float sum = max.x - min.x;
    const TArray<uint32_t> codePoints = utf8ToCodePoints(label.c_str());
    int32_t kept = 0;
    for (uint32_t c : codePoints) {
        sum += float(text.getCharWidth(c));
        if (sum > boxWidth - 30.0f)
            break;
        kept++;
    }
    if (kept > 0) {
        const uint32_t last = codePoints[kept - 1];
        if (last == '\n' || last == ' ' || last == ',' || last == '.')
            kept--;
    }
    return encodeUtf8(codePoints.data(), kept) + "...";
}

// One button call: lays out and draws the button, registers it with navigation, and pushes
// whether it was activated in this frame.
void button(ScriptUi& ui, ButtonKind kind, TLuaStack& args, TLuaStack& results)
{
    UiState& s = ui.current;
    const GameInput& input = ui.core.mInput;
    TTextRenderer& text = ui.textRenderer;

    TString label;
    float width, height;
    if (kind == ButtonKind::Blank) {
        width = args.getFloat(0);
        height = args.getFloat(1);
    } else {
        label = args.getString(0);
        if (label.startsWith("loc@")) {
            const Localization* localization = getLocalization();
            label = localization ? localization->translate(label.mid(4)) : TString();
        }
        width = args.getFloat(1);
        height = args.getFloat(2);
    }

    // The content box; the text's baseline lies at y = 0.
    TVec2 cmin(0.0f, 0.0f), cmax(0.0f, 0.0f);
    TTexture* image = nullptr;
    if (kind == ButtonKind::Text) {
        if (!s.font) {
            results.pushBool(false);
            return;
        }
        text.font = s.font;
        text.scale = s.fontScale;
        text.clear();
        TVec2 min, max;
        text.measureText(label.c_str(), min, max);
        int32_t ascent, descent, gap;
        s.font->getMetrics(ascent, descent, gap);
        cmin = TVec2(min.x, -float(ascent) * s.fontScale);
        cmax = TVec2(max.x, -float(descent) * s.fontScale);
    } else if (kind == ButtonKind::Image) {
        image = ui.getImage(label);
        if (image)
            cmax = TVec2(float(image->desc.width), float(image->desc.height));
    }
    const float contentWidth = cmax.x - cmin.x;

    TVec2 min(cmin.x - s.buttonImageBoxBorder[0], cmin.y - s.buttonImageBoxBorder[1]);
    TVec2 max(cmax.x + s.buttonImageBoxBorder[0], cmax.y + s.buttonImageBoxBorder[1]);
    const TVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    const bool resizeX = s.buttonImageBox.isEmpty() ? kind == ButtonKind::Blank : width > 0.0f;
    const bool resizeY = s.buttonImageBox.isEmpty() ? kind == ButtonKind::Blank : height > 0.0f;
    if (resizeX) {
        min.x = centre.x - width * 0.5f;
        max.x = centre.x + width * 0.5f;
    }
    if (resizeY) {
        min.y = centre.y - height * 0.5f;
        max.y = centre.y + height * 0.5f;
    }
    if (kind == ButtonKind::Text && s.buttonTextHandling == 4 && contentWidth > max.x - min.x - 20.0f) {
        min.x = cmin.x - 10.0f;
        max.x = cmax.x + 10.0f;
    }

    const TMat4 m = ui.itemMatrix(min, max);
    const TVec2 p0 = ui.toPixels(m, min), p1 = ui.toPixels(m, max);
    UiNavRect rect;
    rect.x = scriptPixel(p0.x);
    rect.y = scriptPixel(p0.y);
    rect.width = scriptPixel(p1.x - p0.x);
    rect.height = scriptPixel(p1.y - p0.y);
    const TVec2 pointer = ui.fromPixels(m, ui.pointerPixels());

    const TString id = TString::format("NAV_COMP_%d%d", ui.stackDepth, ui.widgetCounter);
    ScriptUiNavigation& navigation = ScriptUiNavigation::instance();
    TString navigationId;
    if (!s.ignoreNavigation && ui.mayRegister(rect))
        navigationId = navigation.registerGeneratedComponent(rect);

    const UiGameLink& game = uiGameLink();
    const bool hovered = ui.receivesInput() && pointer.x > min.x && pointer.x < max.x && pointer.y > min.y &&
                         pointer.y < max.y && !game.usesGamepadPointer();
    if (hovered)
        ui.hoverId = id;

    const TColor white(1.0f, 1.0f, 1.0f, 1.0f);
    TColor tint = white;
    TVec2 shift(0.0f, 0.0f);
    bool activated = false;
    if (ui.pressedId == id && hovered) {
        tint = s.buttonPressColor;
        shift = TVec2(s.buttonPressDist[0], s.buttonPressDist[1]);
        activated = input.actions[INPUT_ACTION_LMB].released || input.actions[INPUT_ACTION_MENU_ACCEPT].released ||
                    ui.clickPending;
    } else if (ui.pressedId == id) {
        tint = s.buttonHoverColor;
    } else if (ui.lastHoverId == id && ui.pressedId.isEmpty()) {
        tint = s.buttonHoverColor;
    }
    if (!navigationId.isEmpty() && navigation.isInFocus(navigationId)) {
        activated = activated || input.wasActionPressed(INPUT_ACTION_MENU_ACCEPT);
        tint = widgetTint(tint, s.buttonHoverColor);
    }

    const TMat4 drawn = m * widgetTranslation(shift.x, shift.y);
    const UiPipelines* pipelines = game.pipelines();
    ui.chargeIfVisible(drawn, min, max);
    if (!s.buttonImageBox.isEmpty() && pipelines && pipelines->uiQuadMesh) {
        TTexture* box = ui.getImage(s.buttonImageBox);
        const TColor colour = widgetTint(widgetTint(tint, s.buttonImageBoxColor), s.colorFilter);
        if (box && ui.bindImage(pipelines->image, drawn, colour, box)) {
            ui.fillImageBox(min, max, TVec2(s.buttonImageBoxBorder[0], s.buttonImageBoxBorder[1]), *box);
            ui.drawTransientMesh(*pipelines->uiQuadMesh);
        }
    }
    if (kind == ButtonKind::Text) {
        TString shown = label;
        float offset = 0.0f;
        if (s.buttonTextHandling == 2 && contentWidth > max.x - min.x - 30.0f) {
            shown = shortenedLabel(text, label, max.x - min.x);
            offset = (contentWidth - float(text.getTextWidth(shown.c_str()))) * 0.5f;
        }
        ui.applyTextStyle();
        text.color = widgetTint(tint, s.color);
        text.clear();
        TVec2 end;
        text.drawText(end, shown.c_str(), 10000);
        ui.textTarget.setViewProjection(ui.camera.projection() * ui.camera.view());
        text.flush(drawn * widgetTranslation(offset, 0.0f));
        text.color = s.color;
    } else if (kind == ButtonKind::Image && image && pipelines && pipelines->uiQuadMesh) {
        if (ui.bindImage(pipelines->image, drawn, widgetTint(widgetTint(tint, s.color), s.colorFilter), image)) {
            ui.drawUiQuad(cmin, cmax, TVec2(0.0f, 0.0f), TVec2(1.0f, 1.0f));
            ui.drawTransientMesh(*pipelines->uiQuadMesh);
        }
    }

    ui.reportItem(min, max, TVec2(max.x - min.x, max.y - min.y));
    results.pushBool(activated);
    ui.widgetCounter++;
}

void luaUiTextButton(void* owner, TLuaStack& args, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        button(*ui, ButtonKind::Text, args, results);
}

void luaUiImageButton(void* owner, TLuaStack& args, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        button(*ui, ButtonKind::Image, args, results);
}

void luaUiBlankButton(void* owner, TLuaStack& args, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        button(*ui, ButtonKind::Blank, args, results);
}

// ---- Style --------------------------------------------------------------------------------------

void luaUiButtonHoverColor(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.buttonHoverColor = widgetColorArgs(args, 0);
}

void luaUiButtonPressColor(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.buttonPressColor = widgetColorArgs(args, 0);
}

void luaUiButtonPressDist(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner)) {
        ui->current.buttonPressDist[0] = args.getFloat(0);
        ui->current.buttonPressDist[1] = args.getFloat(1);
    }
}

void luaUiButtonTextHandling(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner)) {
        const int32_t mode = args.getInt(0);
        ui->current.buttonTextHandling = mode < 0 || mode > 4 ? 4 : mode;
    }
}

// UiButtonImageBox (path, border x, border y, r, g, b, a)
void luaUiButtonImageBox(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    UiState& s = ui->current;
    s.buttonImageBox = args.getString(0);
    s.buttonImageBoxBorder[0] = args.getFloat(1);
    s.buttonImageBoxBorder[1] = args.getFloat(2);
    s.buttonImageBoxColor = args.count < 4 ? TColor(1.0f, 1.0f, 1.0f, 1.0f) : widgetColorArgs(args, 3);
}

// ---- Input layers -------------------------------------------------------------------------------

// UiModalBegin (on top): claims a layer; only the modal's items stay navigable.
void luaUiModalBegin(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    ui->claimLayer(args.getBool(0));
    ScriptUiNavigation& navigation = ScriptUiNavigation::instance();
    navigation.clearComponents();
    navigation.reset();
    navigation.setRegistrationClosed(false);
}

void luaUiModalEnd(void* owner, TLuaStack&, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    ui->releaseLayer();
    ScriptUiNavigation::instance().setRegistrationClosed(true);
}

void luaUiEnableInput(void* owner, TLuaStack&, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.inputEnabled = true;
}

void luaUiDisableInput(void* owner, TLuaStack&, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.inputEnabled = false;
}

void luaUiMakeInteractive(void* owner, TLuaStack&, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        uiGameLink().makeInteractive(&ui->core);
}

// ---- Pointer and cursor -------------------------------------------------------------------------

// UiIsMouseInRect (w, h): the pointer over the aligned box, edges included.
void luaUiIsMouseInRect(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const float w = args.getFloat(0), h = args.getFloat(1);
    const TVec2 p = ui->fromPixels(ui->itemMatrix(TVec2(0.0f, 0.0f), TVec2(w, h)), ui->pointerPixels());
    results.pushBool(p.x >= 0.0f && p.x <= w && p.y >= 0.0f && p.y <= h && !uiGameLink().usesGamepadPointer());
}

void luaUiGetMousePos(void* owner, TLuaStack&, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const TVec2 p = ui->fromPixels(ui->current.transform, ui->pointerPixels());
    results.pushFloat(p.x);
    results.pushFloat(p.y);
}

void luaUiGetCanvasMousePos(void* owner, TLuaStack&, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    if (!ui->receivesInput() || uiGameLink().usesGamepadPointer()) {
        results.pushFloat(-1.0f);
        results.pushFloat(-1.0f);
        return;
    }
    const TVec2 p = ui->fromPixels(ui->current.transform, ui->pointerPixels());
    results.pushFloat(p.x + ui->current.transform[12]);
    results.pushFloat(p.y + ui->current.transform[13]);
}

void luaUiGetCursorPos(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner)) {
        results.pushFloat(ui->current.transform[12]);
        results.pushFloat(ui->current.transform[13]);
    }
}

void luaUiSetCursorState(void*, TLuaStack& args, TLuaStack&)
{
    uiGameLink().setCursorState(args.getInt(0));
}

void luaUiForceMouse(void* owner, TLuaStack& args, TLuaStack&)
{
    static_cast<ScriptCore*>(owner)->requireInternal("UiForceMouse");
    uiGameLink().setCursorState(args.getInt(0));
}

void luaUiLinkColor(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    ui->core.requireInternal("UiLinkColor");
    ui->current.linkColor = widgetColorArgs(args, 0);
}

SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiTextButton, "UiTextButton", "text, width (0), height (0) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiImageButton, "UiImageButton", "image path, width (0), height (0) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiBlankButton, "UiBlankButton", "width (0), height (0) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiButtonHoverColor, "UiButtonHoverColor",
                "r, g, b, a (1 when fewer than 4 arguments) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiButtonPressColor, "UiButtonPressColor",
                "r, g, b, a (1 when fewer than 4 arguments) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiButtonPressDist, "UiButtonPressDist", "x (0), y (0) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiButtonTextHandling, "UiButtonTextHandling", "mode (int) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiButtonImageBox, "UiButtonImageBox",
                "path, border x (0), border y (0), r, g, b, a -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiModalBegin, "UiModalBegin", "on top (boolean, false) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiModalEnd, "UiModalEnd", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiEnableInput, "UiEnableInput", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiDisableInput, "UiDisableInput", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiMakeInteractive, "UiMakeInteractive", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiIsMouseInRect, "UiIsMouseInRect", "width, height -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetMousePos, "UiGetMousePos", "none -> x, y (numbers)");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetCanvasMousePos, "UiGetCanvasMousePos", "none -> x, y (numbers)");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetCursorPos, "UiGetCursorPos", "none -> x, y (numbers)");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiSetCursorState, "UiSetCursorState", "state (int, 0) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiForceMouse, "UiForceMouse", "state (int, 0) -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaUiLinkColor, "UiLinkColor", "r, g, b, a (1 when fewer than 4 arguments) -> none");

}  // namespace

void linkUiButtonNatives() {}
