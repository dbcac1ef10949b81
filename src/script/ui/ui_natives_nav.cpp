// UI natives of focus navigation, and the small text and input helpers beside it.
#include "script/script_natives.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_natives.h"
#include "script/ui/ui_navigation.h"
#include "tlib/base/tutf8.h"
#include "tlib/script/tscript_registration.h"

namespace {

// The box (0, 0)-(w, h) placed like every item, in target pixels.
UiNavRect boxRect(const ScriptUi& ui, float w, float h)
{
    // One matrix serves both corners, so position and size follow the same placement.
    const TMat4 m = ui.itemMatrix(TVec2(0.0f, 0.0f), TVec2(w, h));
    const TVec2 p0 = ui.toPixels(m, TVec2(0.0f, 0.0f));
    const TVec2 p1 = ui.toPixels(m, TVec2(w, h));
    UiNavRect r;
    r.x = scriptPixel(p0.x);
    r.y = scriptPixel(p0.y);
    // The size is converted from the difference of the unconverted corners, not from the converted
    // x and y.
    r.width = scriptPixel(p1.x - p0.x);
    r.height = scriptPixel(p1.y - p0.y);
    return r;
}

// The natives here share this one object, so a group opened by one call is still open for the
// next.
ScriptUiNavigation& navigation()
{
    return ScriptUiNavigation::instance();
}

// UiNavComponent (w, h) -> the new component's id, "" when not registered.
void luaUiNavComponent(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    // With navigation ignored the script gets no value at all, whereas a component refused by
    // mayRegister below gets an empty text.
    if (!ui || ui->current.ignoreNavigation)
        return;
    // Counted before the mayRegister test, so a refused component advances the counter like a
    // registered one.
    ui->widgetCounter++;
    const UiNavRect rect = boxRect(*ui, float(args.getInt(0)), float(args.getInt(1)));
    if (!ui->mayRegister(rect)) {
        results.pushString(TString());
        return;
    }
    results.pushString(navigation().registerGeneratedComponent(rect));
}

// UiNavGroupBegin (name) -> the name of the group now open.
void luaUiNavGroupBegin(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui || ui->current.ignoreNavigation)
        return;
    ui->widgetCounter++;
    TString name;
    // beginGroup fills name, which is what the script gets back, and returns false when the stack
    // is full. The limit in the message is one less than kGroupStackSize.
    if (!navigation().beginGroup(args.getString(0), name))
        ui->core.raiseError(TString::format("The 'UiNavGroupBegin' exceeds the group stack, which holds %d groups",
                                            ScriptUiNavigation::kGroupStackSize - 1));
    results.pushString(name);
}

// Skipped under the same flag as UiNavGroupBegin, so a pair inside an ignored stretch stays
// balanced. The flag must therefore have the same value at both ends of a group.
void luaUiNavGroupEnd(void* owner, TLuaStack&, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui || ui->current.ignoreNavigation)
        return;
    if (!navigation().endGroup())
        ui->core.raiseError("The 'UiNavGroupEnd' does not have matching 'UiNavGroupBegin'");
}

void luaUiNavGroupSize(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptUi* ui = ScriptUi::of(owner);
    if (!ui)
        return;
    // The rectangle uses the placement in force at this call, not the one at UiNavGroupBegin.
    // setGroupRect returns false when no group is open, which becomes the script error.
    if (!navigation().setGroupRect(boxRect(*ui, float(args.getInt(0)), float(args.getInt(1)))))
        ui->core.raiseError("The 'UiNavGroupSize' should be called between 'UiNavGroupBegin' and 'UiNavGroupEnd'");
}

void luaUiNavSkipUpdate(void* owner, TLuaStack&, TLuaStack&)
{
    if (ScriptUi::of(owner))
        navigation().setSkipUpdate();
}

// Outside a UI nothing is pushed, so the script receives no value, not an empty text.
void luaUiFocusedComponentId(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi::of(owner))
        results.pushString(navigation().getFocusedId());
}

// UiFocusedComponentRect (level) -> {x, y, w, h}
void luaUiFocusedComponentRect(void* owner, TLuaStack& args, TLuaStack& results)
{
    if (!ScriptUi::of(owner))
        return;
    UiNavRect r;
    // The result is not tested here; the table gets its four fields in either case.
    navigation().focusedRect(args.getInt(0), r);
    results.pushNewTable();
    results.setFieldInt("x", r.x);
    results.setFieldInt("y", r.y);
    results.setFieldInt("w", r.width);
    results.setFieldInt("h", r.height);
}

void luaUiForceFocus(void* owner, TLuaStack& args, TLuaStack&)
{
    if (ScriptUi::of(owner))
        navigation().forceFocus(args.getString(0));
}

void luaUiIsComponentInFocus(void* owner, TLuaStack& args, TLuaStack& results)
{
    if (ScriptUi::of(owner))
        results.pushBool(navigation().isInFocus(args.getString(0)));
}

// UiIgnoreNavigation (ignore = true)
void luaUiIgnoreNavigation(void* owner, TLuaStack& args, TLuaStack&)
{
    // A call without arguments switches navigation off for the component and group natives above;
    // only an explicit false switches it back on.
    if (ScriptUi* ui = ScriptUi::of(owner))
        ui->current.ignoreNavigation = args.count < 1 ? true : args.getBool(0);
}

void luaUiResetNavigation(void* owner, TLuaStack&, TLuaStack&)
{
    if (ScriptUi::of(owner))
        navigation().clearComponents();
}

void luaUiReceivesInput(void* owner, TLuaStack&, TLuaStack& results)
{
    if (ScriptUi* ui = ScriptUi::of(owner))
        results.pushBool(ui->receivesInput());
}

void luaUiGetSymbolsCount(void* owner, TLuaStack& args, TLuaStack& results)
{
    // Counts code points, not bytes: "é" stored as one code point takes two bytes in UTF-8 but
    // counts as 1.
    if (ScriptUi::of(owner))
        results.pushInt(utf8Length(args.getString(0).c_str()));
}

// UiTextSymbolsSub (text, from, to) -> code points from..to, counted from 1, inclusive.
void luaUiTextSymbolsSub(void* owner, TLuaStack& args, TLuaStack& results)
{
    if (!ScriptUi::of(owner))
        return;
    const TArray<uint32_t> codePoints = utf8ToCodePoints(args.getString(0).c_str());
    const int32_t to = scriptIntArg(args, 2, -kScriptIndexLimit, kScriptIndexLimit);
    // Turns the inclusive 1-based end into a 0-based index, cut to the text's length. For "héllo"
    // with from 2 and to 4, last is 3 and first is 1, which gives the three code points "éll";
    // with to 10, last would be 4.
    const int32_t last = (codePoints.count() < to ? codePoints.count() : to) - 1;
    const int32_t from = scriptIntArg(args, 1, -kScriptIndexLimit, kScriptIndexLimit) - 1;
    // A start of 0 or below means the first code point.
    const int32_t first = from > 0 ? from : 0;
    // Covers an empty text, a to of 0 or below and a start past the end, so the encoder below gets
    // a length of at least 1.
    if (last < first) {
        results.pushString(TString());
        return;
    }
    results.pushString(encodeUtf8(codePoints.data() + first, last - first + 1));
}

SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiNavComponent, "UiNavComponent", "width (int, 0), height (int, 0) -> text");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiNavGroupBegin, "UiNavGroupBegin", "name (text, empty) -> text");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiNavGroupEnd, "UiNavGroupEnd", "none -> none; an error when no UiNavGroupBegin is open");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiNavGroupSize, "UiNavGroupSize", "width (int, 0), height (int, 0) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiNavSkipUpdate, "UiNavSkipUpdate", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiFocusedComponentId, "UiFocusedComponentId", "none -> text");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiFocusedComponentRect, "UiFocusedComponentRect",
                "level (int, 0) -> a table with the integer fields \"x\", \"y\", \"w\" and \"h\"");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiForceFocus, "UiForceFocus", "id (text, empty) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiIsComponentInFocus, "UiIsComponentInFocus", "id (text) -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiIgnoreNavigation, "UiIgnoreNavigation",
                "ignore (boolean, true when absent) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiResetNavigation, "UiResetNavigation", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiReceivesInput, "UiReceivesInput", "none -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiGetSymbolsCount, "UiGetSymbolsCount", "text -> int");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaUiTextSymbolsSub, "UiTextSymbolsSub", "text, from (int, 0), to (int, 0) -> text");

}  // namespace

// Empty like linkUiModNatives: a reference to it brings this object file and its registrations
// into the program when it sits in a static library.
void linkUiNavigationNatives() {}
