// UI natives of text: choosing a font, the text style of the current state, measuring and
// drawing text with its links, and the active language.
#include <cmath>

#include "game/input/gameinput.h"
#include "script/script_natives.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "script/ui/ui_widget_support.h"
#include "tlib/base/tcost_account.h"
#include "tlib/base/tpath.h"
#include "tlib/base/tresource.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/text/tfont_registry.h"
#include "tlib/gfx/text/tlocalization.h"
#include "tlib/script/tscript_registration.h"

namespace {

TString translated(const TString& text)
{
    if (!text.startsWith("loc@"))
        return text;
    const Localization* localization = getLocalization();
    return localization ? localization->translate(text.mid(4)) : TString();
}

// Links of UI text: web addresses open in the desktop's browser (only http and https, see
// openTextLink); in-game links are handed back to the script.
void uiTextLink(TTextLayout& layout, const TMarkup& link)
{
    if (link.linkKind == 3)
        layout.clickedLink = link.id;
    else if (link.linkKind == 1 || link.linkKind == 2)
        openTextLink(layout, link);
}

// The account that holds a font file's bytes: the script's own file is its mod's (or the
// level's), a data override the mod's that brings it, the game's own file nobody's.
TCostAccount* fontFileAccount(const ScriptUi& ui, const ScriptUi::FontFile& font)
{
    if (font.own)
        return ui.core.chargedAccount();
    const TString owner = ResourceManager::get().ownerOfFile(font.file);
    return owner.isEmpty() ? nullptr : &TCostAccount::of(owner);
}

// The font of a file for the script. A mod's file read for the first time goes on in pieces
// within the slice its pictures are paced by (ScriptCore::pictureSliceNs), so that pictures and
// fonts of one frame share the part of the script's share they may take, and a CJK font of tens
// of megabytes is read over a few frames instead of cutting the draw that asked; its text draws
// nothing until then.
TFont* scriptFont(ScriptUi& ui, FontRegistry& fonts, const ScriptUi::FontFile& font, int32_t pixels)
{
    TCostAccount* account = fontFileAccount(ui, font);
    TChargeTo charge(account);
    const int64_t slice = account && fonts.needsReading(font.file) ? ui.core.pictureSliceNs() : 0;
    return fonts.getFont(font.file, pixels, slice);
}

// UiFont (path, size): the font at the size the output's resolution needs.
void luaUiFont(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const TString path = args.getString(0);
    int32_t size = args.getInt(1);
    size = size < 10 ? 10 : size > 100 ? 100 : size;
    int32_t pixels = int32_t(std::floor(float(size) * float(uiGameLink().outputHeight()) / 1080.0f + 0.5f));
    pixels = pixels < 1 ? 1 : pixels;
    UiState& s = ui->current;
    s.fontSize = size;
    s.fontScale = float(size) / float(pixels);
    FontRegistry* fonts = uiGameLink().fonts();
    if (!fonts)
        return;
    if (const ScriptUi::FontFile* known = ui->fontPaths.findValue(path)) {
        s.font = scriptFont(*ui, *fonts, *known, pixels);
        return;
    }
    const TString resolved = ui->core.resolvePath(path);
    ScriptUi::FontFile font;
    font.file = ui->core.fileOf(resolved, "ui/font");
    font.own = ui->core.isOwnFile(resolved);
    if (font.file.isEmpty() || !fileExists(font.file)) {
        ui->warnText(("font " + path).c_str(), "UiFont: no font file \"" + path +
                                                   "\" (the game's fonts, such as \"DejaVuSans.ttf\", are in data/ui/font)");
        return;
    }
    s.font = scriptFont(*ui, *fonts, font, pixels);
    ui->fontPaths.set(path, font);
}

void luaUiFontHeight(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        results.pushInt(ui->current.font ? ui->current.fontSize : 0);
}

// UiText (text, move, maximum glyphs) -> width, height, end x, end y [, clicked in-game link]
void luaUiText(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    UiState& s = ui->current;
    if (!s.font) {
        ui->warnText("no font", "UiText draws nothing: no font is set (call UiFont(path, size) first, for example "
                                "UiFont(\"DejaVuSans.ttf\", 26))");
        results.pushInt(0);
        results.pushInt(0);
        results.pushFloat(s.transform[12]);
        results.pushFloat(s.transform[13]);
        return;
    }
    const bool move = args.getBool(1);
    const int32_t maxGlyphs = args.count < 3 ? 100000 : scriptIntArg(args, 2, -kScriptIndexLimit, kScriptIndexLimit);
    TTextRenderer& text = ui->textRenderer;
    ui->applyTextStyle();
    text.edgeSharpness = 1.5f;
    const TString shown = translated(args.getString(0));

    text.clear();
    TVec2 min, max;
    text.measureText(shown.c_str(), min, max);
    const TMat4 m = ui->itemMatrix(min, max);
    const GameInput& input = ui->core.mInput;
    TTextLayout layout(shown.c_str(), text, ui->fromPixels(m, ui->pointerPixels()), input.isActionDown(INPUT_ACTION_LMB),
                       input.actions[INPUT_ACTION_LMB].released, TColor(0.5f, 0.0f, 0.0f, 1.0f), s.buttonHoverColor,
                       s.buttonPressColor);
    layout.onLink = uiTextLink;
    TVec2 end;
    text.drawLayout(end, layout, maxGlyphs);

    if (s.wordWrap > 0.0f && s.wordWrap < max.x - min.x) {
        min.x = 0.0f;
        max.x = s.wordWrap;
    }
    const TMat4 placed = ui->itemMatrix(min, max);
    if (ui->chargeIfVisible(placed, min, max)) {
        ui->textTarget.setViewProjection(ui->camera.projection() * ui->camera.view());
        text.flush(placed);
    }
    const float w = max.x - min.x, h = max.y - min.y;
    ui->reportItem(min, max, TVec2(w, h));
    if (move)
        s.transform = s.transform * widgetTranslation(0.0f, h);
    const TVec3 e = placed.transformPoint(TVec3(end.x, end.y, 0.0f));
    results.pushFloat(w);
    results.pushFloat(h);
    results.pushFloat(e.x);
    results.pushFloat(e.y);
    if (!layout.clickedLink.isEmpty())
        results.pushString(layout.clickedLink);
}

// UiGetTextSize (text) -> width, height; the text is measured as written.
void luaUiGetTextSize(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const TString text = args.getString(0);
    if (!ui->current.font || text.isEmpty()) {
        results.pushInt(0);
        results.pushInt(0);
        return;
    }
    ui->applyTextStyle();
    TVec2 min, max;
    ui->textRenderer.measureText(text.c_str(), min, max);
    results.pushFloat(max.x - min.x);
    results.pushFloat(max.y - min.y);
}

// UiMeasureText (spacing, text...) -> the widest width, the summed heights with the spacing.
void luaUiMeasureText(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    if (!ui->current.font || args.count < 2) {
        results.pushInt(0);
        results.pushInt(0);
        return;
    }
    ui->applyTextStyle();
    const float spacing = float(args.getInt(0));
    float width = 0.0f, height = 0.0f;
    for (int32_t i = 1; i < args.count; i++) {
        TVec2 min, max;
        ui->textRenderer.measureText(translated(args.getString(i)).c_str(), min, max);
        width = max.x - min.x > width ? max.x - min.x : width;
        height += max.y - min.y;
    }
    results.pushFloat(width);
    results.pushFloat(height + spacing * float(args.count - 2));
}

void luaUiTextAlignment(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    const TString t = args.getString(0).toLower();
    if (t.contains("center"))
        ui->current.textAlignment = 1;
    else if (t.contains("left"))
        ui->current.textAlignment = 0;
    else if (t.contains("right"))
        ui->current.textAlignment = 2;
}

void luaUiWordWrap(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.wordWrap = args.getFloat(0);
}

void luaUiTextLineSpacing(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.lineSpacing = args.getFloat(0);
}

TColor filtered(const ScriptUi& ui, const TLuaStack& args)
{
    const TColor& f = ui.current.colorFilter;
    return TColor(args.getFloat(0) * f.r, args.getFloat(1) * f.g, args.getFloat(2) * f.b, args.getFloat(3) * f.a);
}

// UiTextOutline (r, g, b, a, thickness = 0.1)
void luaUiTextOutline(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    ui->current.textOutlineColor = filtered(*ui, args);
    ui->current.textOutlineThickness = args.count < 5 ? 0.1f : args.getFloat(4);
}

// UiTextShadow (r, g, b, a, distance = 1, blur = 0.5)
void luaUiTextShadow(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    ui->current.textShadowColor = filtered(*ui, args);
    ui->current.textShadowDistance = args.count < 5 ? 1.0f : args.getFloat(4);
    ui->current.textShadowBlur = args.count < 6 ? 0.5f : args.getFloat(5);
}

void luaUiTextUnderline(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.textUnderline = args.getBool(0);
}

void luaUiTextUniformHeight(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.textUniformHeight = args.getBool(0);
}

void luaUiGetLanguage(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi::of(owner)) {
        const Localization* localization = getLocalization();
        results.pushInt(localization ? localization->getLanguage() : kLanguageEnglish);
    }
}

SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiFont, "UiFont", "path (string), size (integer) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiFontHeight, "UiFontHeight", "none -> integer");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiText, "UiText",
                "text (string), move (bool), maximum glyph count (integer; 100000 when fewer than three arguments) -> "
                "width, height, end x, end y, and the activated in-game link when there is one");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetTextSize, "UiGetTextSize", "text -> width, height");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiMeasureText, "UiMeasureText",
                "spacing (integer), text, text, ... -> width, height");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiTextAlignment, "UiTextAlignment", "text -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiWordWrap, "UiWordWrap", "width (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiTextLineSpacing, "UiTextLineSpacing", "spacing (float) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiTextOutline, "UiTextOutline",
                "r, g, b, a (floats), thickness (float, 0.1 when fewer than five arguments) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiTextShadow, "UiTextShadow",
                "r, g, b, a, distance (1 when fewer than five arguments), blur (0.5 when fewer than six) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiTextUnderline, "UiTextUnderline", "flag (bool) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiTextUniformHeight, "UiTextUniformHeight", "flag (bool) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetLanguage, "UiGetLanguage", "none -> integer");

}  // namespace

void linkUiTextNatives() {}
