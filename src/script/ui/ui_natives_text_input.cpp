// UI native of the single-line text field: typed UTF-8 text, Backspace and Delete, the arrows
// (with Shift they select), Ctrl+A, Ctrl+C, Ctrl+X and Ctrl+V through the system
// clipboard, Enter and Escape to finish, a blinking caret, and the platform's on-screen
// keyboard for a gamepad user. Immediate mode: the script hands in the text every frame and
// keeps what comes back.
#include <cmath>
#include <string>

#include "game/input/gameinput.h"
#include "os/os_clipboard.h"
#include "platform/platform.h"
#include "platform/services/screen_keyboard.h"
#include "script/script_natives.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "script/ui/ui_navigation.h"
#include "script/ui/ui_pipelines.h"
#include "script/ui/ui_widget_support.h"
#include "shaders/hlsl/uirectbuffer.h"
#include "tlib/base/tutf8.h"
#include "tlib/gfx/text/tfont.h"
#include "tlib/gfx/tgpu_resource.h"
#include "tlib/gfx/tmesh.h"
#include "tlib/script/tscript_registration.h"

namespace {

// Only this many code points are laid out and drawn; longer texts are still edited whole.
constexpr int32_t kDrawnGlyphs = 100;
constexpr float kRepeatDelay = 0.4f;
constexpr float kRepeatInterval = 0.1f;
constexpr float kBlinkPeriod = 0.5f;
constexpr float kCaretWidth = 2.0f;
// The arrow keys, as the window layer names them.
constexpr int kKeyLeft = 265;
constexpr int kKeyRight = 266;

// What a text field accepts: no control characters (C0, DEL, C1), no surrogates, nothing past
// the last code point. Decided here rather than by the C library, whose answer for anything
// beyond ASCII depends on the process's locale.
bool isPrintable(uint32_t c)
{
    return c >= 0x20 && !(c >= 0x7F && c <= 0x9F) && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF &&
           c != 0xFFFE && c != 0xFFFF;
}

// The edit of one frame on the code points, with the caret and the selection's other end.
struct FieldEdit {
    TArray<uint32_t>& text;
    int32_t& caret;
    int32_t& anchor;

    int32_t selectionStart() const { return caret < anchor ? caret : anchor; }
    int32_t selectionEnd() const { return caret < anchor ? anchor : caret; }
    bool hasSelection() const { return caret != anchor; }

    void clamp()
    {
        const int32_t n = text.count();
        caret = caret < 0 ? 0 : (caret > n ? n : caret);
        anchor = anchor < 0 ? 0 : (anchor > n ? n : anchor);
    }
    void eraseSelection()
    {
        const int32_t first = selectionStart(), last = selectionEnd();
        for (int32_t i = last - 1; i >= first; i--)
            text.removeAt(i);
        caret = anchor = first;
    }
    void insert(uint32_t c)
    {
        if (hasSelection())
            eraseSelection();
        text.insertAt(caret, c);
        caret++;
        anchor = caret;
    }
    void moveTo(int32_t position, bool extend)
    {
        caret = position;
        clamp();
        if (!extend)
            anchor = caret;
    }
    TString selectedText() const
    {
        return encodeUtf8(text.data() + selectionStart(), selectionEnd() - selectionStart());
    }
};

// One frame of keys on the field being edited.
void editField(FieldEdit& edit, const GameInput& input)
{
    edit.clamp();
    const bool ctrl = input.isKeyDown(TInput::kKeyCtrl);
    const bool shift = input.isKeyDown(TInput::kKeyShift);
    if (ctrl && input.wasKeyPressed('a')) {
        edit.anchor = 0;
        edit.caret = edit.text.count();
    } else if (ctrl && (input.wasKeyPressed('c') || input.wasKeyPressed('x'))) {
        if (edit.hasSelection()) {
            osClipboardSetText(edit.selectedText().c_str());
            if (input.wasKeyPressed('x'))
                edit.eraseSelection();
        }
    } else if (ctrl && input.wasKeyPressed('v')) {
        const std::string pasted = osClipboardGetText();
        // Only the first line of what was copied: this is a one-line field.
        for (uint32_t c : utf8ToCodePoints(pasted.c_str())) {
            if (c == '\n' || c == '\r')
                break;
            if (isPrintable(c))
                edit.insert(c);
        }
    } else if (input.wasKeyPressed(TInput::kKeyBackspace) && (edit.hasSelection() || edit.caret > 0)) {
        if (!edit.hasSelection())
            edit.anchor = edit.caret - 1;
        edit.eraseSelection();
    } else if (input.wasKeyPressed(TInput::kKeyDelete) && (edit.hasSelection() || edit.caret < edit.text.count())) {
        if (!edit.hasSelection())
            edit.anchor = edit.caret + 1;
        edit.eraseSelection();
    } else if (input.wasKeyPressed(kKeyLeft)) {
        edit.moveTo(edit.hasSelection() && !shift ? edit.selectionStart() : edit.caret - 1, shift);
    } else if (input.wasKeyPressed(kKeyRight)) {
        edit.moveTo(edit.hasSelection() && !shift ? edit.selectionEnd() : edit.caret + 1, shift);
    } else if (!ctrl) {
        for (int32_t i = 0; i < input.getEventCount(); i++) {
            const InputEvent& e = input.getEvent(i);
            if (e.kind == TInput::kEventChar && e.a > 0 && isPrintable(uint32_t(e.a)))
                edit.insert(uint32_t(e.a));
        }
    }
    edit.clamp();
}

// The width of the drawn text up to a code point (the drawn part at most).
float prefixWidth(TTextRenderer& text, const TArray<uint32_t>& codePoints, int32_t count)
{
    if (count > kDrawnGlyphs)
        count = kDrawnGlyphs;
    if (count <= 0)
        return 0.0f;
    return text.getTextSize(encodeUtf8(codePoints.data(), count).c_str()).x;
}

// A solid box of the given colour with the UI's rectangle pipeline.
void drawSolid(ScriptUi& ui, const TMat4& m, const TVec2& min, const TVec2& max, const TColor& colour)
{
    const UiPipelines* pipelines = uiGameLink().pipelines();
    if (!pipelines || !pipelines->rect || !pipelines->uiQuadMesh || !ui.renderer.setGfxPipeline(pipelines->rect))
        return;
    RectBuffer constants;
    constants.mubMvpMatrix = ui.mvp(m * widgetTranslation(min.x, min.y));
    constants.mubColor = TVec4(colour.r, colour.g, colour.b, colour.a);
    constants.mubParams = TVec4(max.x - min.x, max.y - min.y, 0.0f, 1.0f);
    constants.mubParams2 = TVec4(1.0f, 0.0f, 0.0f, 0.0f);
    ui.renderer.uploadGfxConstants(0, &constants, sizeof constants);
    ui.drawUiQuad(TVec2(0.0f, 0.0f), max - min, TVec2(0.0f, 0.0f), TVec2(1.0f, 1.0f));
    ui.drawTransientMesh(*pipelines->uiQuadMesh);
}

// UiTextInput (text, width, height, focus) -> text, focused
void luaUiTextInput(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    UiState& s = ui->current;
    GameInput& input = ui->core.mInput;
    const TString argument = args.getString(0);
    const float width = float(scriptPixel(args.getFloat(1)));
    const float height = float(scriptPixel(args.getFloat(2)));
    const bool focusArgument = args.getBool(3);

    const TString id = TString::format("ti%d", ui->widgetCounter);
    const bool wasEditing = ui->focusId == id;
    if (focusArgument && ui->focusId != id)
        ui->focusId = id;

    if (!s.font) {
        results.pushInt(0);
        results.pushInt(0);
        return;
    }

    TTextRenderer& text = ui->textRenderer;
    ui->applyTextStyle();
    text.edgeSharpness = 1.5f;
    text.clear();
    TVec2 end;
    text.drawText(end, argument.c_str(), kDrawnGlyphs);

    const TVec2 boxMin(0.0f, 0.0f), boxMax(width, height);
    const TMat4 m = ui->itemMatrix(boxMin, boxMax);
    const TVec2 pointer = ui->fromPixels(m, ui->pointerPixels());

    input.repeatDelay = kRepeatDelay;
    input.repeatInterval = kRepeatInterval;
    input.updateKeyRepeat();

    ScriptUiNavigation& navigation = ScriptUiNavigation::instance();
    const TString navigationId = registerNavigationBox(*ui, m, boxMin, boxMax);
    if (focusArgument)
        navigation.forceFocus(navigationId);

    bool focused = input.lastDevice == 2 ? !navigationId.isEmpty() && navigation.isInFocus(navigationId)
                                         : ui->focusId == id;

    TArray<uint32_t> codePoints = utf8ToCodePoints(argument.c_str());
    TColor caretTint(1.0f, 1.0f, 1.0f, 1.0f);
    if (ui->receivesInput()) {
        if (pointer.x > boxMin.x && pointer.x < boxMax.x && pointer.y > boxMin.y && pointer.y < boxMax.y)
            ui->hoverId = id;
        if (focused) {
            caretTint = s.buttonHoverColor;
            ScreenKeyboard* keyboard = Platform::exists() ? Platform::get()->getScreenKeyboard() : nullptr;
            if (keyboard && keyboard->state == ScreenKeyboard::STATE_IDLE && input.wasActionPressed(INPUT_ACTION_MMB)) {
                keyboard->show(TString());
                ui->focusId = TString();
            } else if (keyboard && keyboard->state == ScreenKeyboard::STATE_CLOSED) {
                codePoints = utf8ToCodePoints(keyboard->text.c_str());
                ui->textInputCaret = ui->textInputAnchor = codePoints.count();
                ui->focusId = id;
            }
        }
        if (ui->pressedId == id)
            ui->focusId = id;
        if (ui->focusId == id) {
            // A field that just took the focus starts with the caret after its text.
            if (!wasEditing)
                ui->textInputCaret = ui->textInputAnchor = codePoints.count();
            uiGameLink().holdPauseAndMap();
            if (input.wasKeyPressed(TInput::kKeyReturn) || input.wasKeyPressed(TInput::kKeyEscape))
                ui->focusId = TString();
            FieldEdit edit{codePoints, ui->textInputCaret, ui->textInputAnchor};
            editField(edit, input);
        }
    }

    const TString edited = encodeUtf8(codePoints.data(), codePoints.count());
    if (ui->chargeIfVisible(m, boxMin, boxMax)) {
        int32_t ascent = 0, descent = 0, gap = 0;
        s.font->getMetrics(ascent, descent, gap);
        const float pad = (height - float(s.fontSize)) * 0.5f;
        const TMat4 line = m * widgetTranslation(pad, pad + float(s.fontSize) + float(descent) * s.fontScale);
        const float top = -float(ascent) * s.fontScale, bottom = -float(descent) * s.fontScale;
        const bool editing = ui->focusId == id;
        if (editing && ui->textInputCaret != ui->textInputAnchor) {
            // The selection behind the text, in the hover colour at a third of its strength.
            text.clear();
            const float x0 = prefixWidth(text, codePoints, ui->textInputCaret < ui->textInputAnchor ? ui->textInputCaret
                                                                                                    : ui->textInputAnchor);
            const float x1 = prefixWidth(text, codePoints, ui->textInputCaret < ui->textInputAnchor ? ui->textInputAnchor
                                                                                                    : ui->textInputCaret);
            TColor shade = widgetTint(s.buttonHoverColor, s.color);
            shade.a *= 0.35f;
            drawSolid(*ui, line, TVec2(x0, top), TVec2(x1, bottom), shade);
        }
        // The laid-out text of the argument, or of the edited text when this frame changed it.
        text.clear();
        TVec2 drawnEnd;
        text.drawText(drawnEnd, edited.c_str(), kDrawnGlyphs);
        ui->textTarget.setViewProjection(ui->camera.projection() * ui->camera.view());
        text.flush(line);
        if (focused && std::fmod(ui->core.mTime, kBlinkPeriod) > kBlinkPeriod * 0.5f) {
            const float x = prefixWidth(text, codePoints, ui->textInputCaret);
            drawSolid(*ui, line, TVec2(x, top), TVec2(x + kCaretWidth, bottom), widgetTint(caretTint, s.color));
        }
        text.clear();
    }

    results.pushString(edited);
    results.pushBool(focused);
    ui->widgetCounter++;
}

SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiTextInput, "UiTextInput",
                "text, width (int, 0), height (int, 0), focus (boolean, false) -> text (the edited text), focused "
                "(boolean); two numbers 0 and 0 when the state has no font");

}  // namespace

void linkUiTextInputNatives() {}
