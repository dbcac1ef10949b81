// UI natives of the slider: a thumb image dragged along a line with the pointer, or moved in
// steps with the menu's left and right actions after the accept action picked it. Immediate
// mode like the buttons: the script hands in the value every frame and keeps what comes back.
#include "game/input/gameinput.h"
#include "script/script_natives.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "script/ui/ui_navigation.h"
#include "script/ui/ui_pipelines.h"
#include "script/ui/ui_widget_support.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/script/tscript_registration.h"

namespace {

// How far outside the thumb the pointer still grabs it, in UI units.
constexpr float kGrabMargin = 7.0f;
// What one frame of a held menu direction moves a slider by, in UI units.
constexpr float kPadStep = 5.0f;

// Lower bound first, then the upper one: with min above max the value ends at max.
float clampToRange(float value, float lo, float hi)
{
    if (value < lo)
        value = lo;
    if (value > hi)
        value = hi;
    return value;
}

// UiSlider (thumb path, axis, value, min, max) -> value, done
void luaUiSlider(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    UiState& s = ui->current;
    const GameInput& input = ui->core.mInput;
    const TString path = args.getString(0);
    const bool vertical = args.getString(1) == "y";
    float value = args.getFloat(2);
    const float lo = args.getFloat(3), hi = args.getFloat(4);

    TTexture* image = ui->getImage(path);
    const float imageWidth = image ? float(image->desc.width) : 0.0f;
    const float imageHeight = image ? float(image->desc.height) : 0.0f;
    const bool sized = s.sliderThumbSize[0] != 0 && s.sliderThumbSize[1] != 0;
    const float tw = sized ? float(s.sliderThumbSize[0]) : imageWidth;
    const float th = sized ? float(s.sliderThumbSize[1]) : imageHeight;

    const TMat4 m = ui->itemMatrix(TVec2(0.0f, 0.0f), TVec2(tw, th));
    const TVec2 pointer = ui->fromPixels(m, ui->pointerPixels());
    const TString id = path + TString::format("%d", ui->widgetCounter);

    // The whole track is what focus navigation sees, as high as the thumb image (or the thumb
    // size, without an image, so that the slider still takes the focus).
    ScriptUiNavigation& navigation = ScriptUiNavigation::instance();
    const TString navigationId =
        registerNavigationBox(*ui, m, TVec2(0.0f, 0.0f), TVec2(hi - lo, image ? imageHeight : th));

    TVec2 boxMin = vertical ? TVec2(0.0f, value) : TVec2(value, 0.0f);
    TVec2 boxMax = boxMin + TVec2(tw, th);
    const bool hovered = ui->receivesInput() && pointer.x > boxMin.x - kGrabMargin &&
                         pointer.x < boxMax.x + kGrabMargin && pointer.y > boxMin.y - kGrabMargin &&
                         pointer.y < boxMax.y + kGrabMargin && !uiGameLink().usesGamepadPointer();
    if (hovered)
        ui->hoverId = id;

    TColor c = s.color;
    const TColor& f = s.sliderHoverColorFilter;
    bool done = false;
    if (ui->pressedId == id && ui->dragId.isEmpty()) {
        c = widgetTint(widgetTint(c, f), f);
        done = input.actions[INPUT_ACTION_LMB].released || input.actions[INPUT_ACTION_MENU_ACCEPT].released ||
               ui->clickPending;
        const float along = vertical ? pointer.y - th * 0.5f : pointer.x - tw * 0.5f;
        value = clampToRange(along, lo, hi);
    } else if (!navigationId.isEmpty() && navigation.isInFocus(navigationId) && ui->dragId.isEmpty()) {
        if (input.wasActionPressed(INPUT_ACTION_MENU_ACCEPT))
            ui->dragId = id;
        else
            c = widgetTint(c, f);
    } else if (ui->dragId == id) {
        c = TColor(c.r * f.r * 0.5f, c.g * f.g * 0.5f, c.b * f.b * 0.5f, c.a * f.a);
        if (input.wasActionPressed(INPUT_ACTION_MENU_ACCEPT)) {
            ui->pressedId = TString();
            ui->dragId = TString();
        } else if (!vertical) {
            if (input.isActionDown(INPUT_ACTION_MENU_LEFT))
                value = clampToRange(value - kPadStep, lo, hi);
            else if (input.isActionDown(INPUT_ACTION_MENU_RIGHT))
                value = clampToRange(value + kPadStep, lo, hi);
        }
        // Left and right adjust the slider, so they must not move the focus away from it.
        navigation.setSkipUpdate();
    } else if (ui->lastHoverId == id && ui->pressedId.isEmpty()) {
        c = widgetTint(c, f);
    }

    boxMin = vertical ? TVec2(0.0f, value) : TVec2(value, 0.0f);
    boxMax = boxMin + TVec2(tw, th);
    const UiPipelines* pipelines = uiGameLink().pipelines();
    if (image && pipelines && pipelines->uiQuadMesh && ui->chargeIfVisible(m, boxMin, boxMax) &&
        ui->bindImage(pipelines->image, m, widgetTint(c, s.colorFilter), image)) {
        ui->drawUiQuad(boxMin, boxMax, TVec2(0.0f, 0.0f), TVec2(1.0f, 1.0f));
        ui->drawTransientMesh(*pipelines->uiQuadMesh);
    }

    ui->reportItem(boxMin, boxMax, TVec2(tw, th));
    results.pushFloat(value);
    results.pushBool(done);
    ui->widgetCounter++;
}

void luaUiSliderThumbSize(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner)) {
        ui->current.sliderThumbSize[0] = scriptPixel(args.getFloat(0));
        ui->current.sliderThumbSize[1] = scriptPixel(args.getFloat(1));
    }
}

void luaUiSliderHoverColorFilter(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.sliderHoverColorFilter = TColor(args.getFloat(0), args.getFloat(1), args.getFloat(2),
                                                    args.count < 4 ? 1.0f : args.getFloat(3));
}

SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiSlider, "UiSlider",
                "thumb image path, axis (text: \"y\" vertical, anything else horizontal), value, min, max (numbers, "
                "0) -> value (number), done (boolean)");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiSliderThumbSize, "UiSliderThumbSize",
                "width, height (numbers, truncated to integers) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiSliderHoverColorFilter, "UiSliderHoverColorFilter",
                "r, g, b, a (1 when fewer than 4 arguments) -> none");

}  // namespace

void linkUiSliderNatives() {}
