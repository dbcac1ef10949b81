// Game natives that show the input action map to the menus and options screens: the action of a
// pad button, the buttons of an action, an action's key, and a layout's actions. All internal.
#include "game/input/gameinput.h"
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "tlib/script/tscript_registration.h"

namespace {

// The game's own input when there is a game, else the script's copy.
const GameInput& inputOf(const ScriptCore& core)
{
    const GameInput* game = uiGameLink().gameInput();
    return game ? *game : core.mInput;
}

uint8_t layoutCode(const TString& name)
{
    uint8_t layout = 0;
    return inputLayoutFromName(name, layout) ? layout : 0;
}

// The text of a stick or pad button that drives something other than an action.
const char* virtualStickName(uint8_t layout, int button)
{
    int left = 0, right = 0, up = 0, down = 0;
    buttonCodeFromName("gamepad_left_stick", left);
    buttonCodeFromName("gamepad_right_stick", right);
    buttonCodeFromName("gamepad_dpad_up", up);
    buttonCodeFromName("gamepad_dpad_down", down);
    if (layout == INPUT_LAYOUT_PLAYER)
        return button == left ? "move" : button == right ? "camera" : nullptr;
    if (layout == INPUT_LAYOUT_DRIVING)
        return button == left ? "steer" : button == right ? "camera" : button == up || button == down ? "point_of_view" : nullptr;
    return nullptr;
}

// GetActionByButton (layout, button) -> the bound action's name, a stick's text, or "none".
void luaGetActionByButton(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& core = *static_cast<ScriptCore*>(owner);
    core.requireInternal("GetActionByButton");
    const uint8_t layout = layoutCode(args.getString(0));
    int button = 0;
    if (!buttonCodeFromName(args.getString(1), button) || button < 0 || button >= TInput::kButtonCount)
        button = 0;
    const uint8_t action = inputOf(core).profile.gamepad.bindings[layout][button].action;
    if (action != 0) {
        results.pushString(inputActionName(action));
        return;
    }
    const char* stick = virtualStickName(layout, button);
    results.pushCString(stick ? stick : "none");
}

// GetButtonsByAction (layout, action) -> the pad buttons bound to it, in button-code order.
void luaGetButtonsByAction(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& core = *static_cast<ScriptCore*>(owner);
    core.requireInternal("GetButtonsByAction");
    uiGameLink().reloadPadBindings();
    const uint8_t layout = layoutCode(args.getString(0));
    uint8_t action = 0;
    if (!inputActionFromName(args.getString(1), action))
        action = 0;
    const GamepadSettings& pad = inputOf(core).profile.gamepad;
    results.pushNewTable();
    int32_t n = 0;
    for (int button = 0; button < TInput::kButtonCount; button++)
        if (pad.bindings[layout][button].action == action)
            results.setIndexString(++n, inputButtonName(button));
}

// GetKeyByAction (action) -> the key map's text of the action.
void luaGetKeyByAction(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& core = *static_cast<ScriptCore*>(owner);
    core.requireInternal("GetKeyByAction");
    uint8_t action = 0;
    if (!inputActionFromName(args.getString(0), action))
        action = 0;
    results.pushString(inputOf(core).profile.keymap[action]);
}

// GetLayoutActions (layout) -> the layout's action names in their fixed order.
void luaGetLayoutActions(void* owner, TLuaStack& args, TLuaStack& results)
{
    ScriptCore& core = *static_cast<ScriptCore*>(owner);
    core.requireInternal("GetLayoutActions");
    results.pushNewTable();
    const uint8_t* actions = layoutActionMask(layoutCode(args.getString(0)));
    for (int32_t i = 0; actions && actions[i] != 0; i++)
        results.setIndexString(i + 1, inputActionName(actions[i]));
}

SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaGetActionByButton, "GetActionByButton",
                "layout name (text), button name (text) -> text");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaGetButtonsByAction, "GetButtonsByAction",
                "layout name (text), action name (text) -> table");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaGetKeyByAction, "GetKeyByAction", "action name (text) -> text");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_GAME, luaGetLayoutActions, "GetLayoutActions", "layout name (text) -> table");

}  // namespace

void linkInputMapNatives() {}
