// Input natives of the core list: the script reads its host's own copy of the game input
// (refreshed at the start of every tick), so what it sees is stable for the whole frame and
// InputClear touches no other script. Names are lower-cased and tried as an action, then a key,
// then one of the three mouse buttons; unknown names answer false or 0, never an error.
//
// While a script draws, only the UI that owns the input hears it: a menu drawn under another
// one must not react to the key the top menu consumed.
#include "game/input/gameinput.h"
#include "game/input/input_settings.h"
#include "game/input/tinput.h"
#include "platform/services/input_backend.h"
#include "platform/services/user_manager.h"
#include "script/script_natives.h"
#include "script/script_platform.h"
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "tlib/script/tscript_registration.h"

namespace {

// The gate of the queries: closed inside draw for a UI that does not own the input.
bool hearsInput(const ScriptCore& host)
{
    return !host.mInDraw || !host.ui() || host.ui()->receivesInput();
}

enum class Edge { Down, Pressed, Released };

bool actionState(const GameInput::ActionState& a, Edge edge)
{
    return edge == Edge::Down ? a.down : edge == Edge::Pressed ? a.pressed : a.released;
}

bool keyState(const TInput& input, int key, Edge edge)
{
    return edge == Edge::Down ? input.isKeyDown(key) : edge == Edge::Pressed ? input.wasKeyPressed(key)
                                                                              : input.wasKeyReleased(key);
}

bool buttonState(const TInput& input, int button, Edge edge)
{
    return edge == Edge::Down ? input.isButtonDown(button)
                              : edge == Edge::Pressed ? input.wasButtonPressed(button) : input.wasButtonReleased(button);
}

// Only the three mouse buttons answer on the button path; gamepad buttons reach scripts through
// the actions bound to them.
bool scriptMouseButton(const TString& name, int& button)
{
    button = 0;
    return buttonCodeFromName(name, button) && button >= 1 && button <= 3;
}

bool inputState(const ScriptCore& host, const TString& argument, Edge edge)
{
    if (!hearsInput(host))
        return false;
    const GameInput& input = host.mInput;
    const TString name = argument.toLower();
    const bool any = name == "any";
    if (any) {
        for (const GameInput::ActionState& a : input.actions)
            if (actionState(a, edge))
                return true;
    } else {
        uint8_t action = 0;
        if (inputActionFromName(name, action) && action != 0 && actionState(input.actions[action], edge))
            return true;
    }
    int key = 0;
    if (keyCodeFromName(name, key) && key != 0 && keyState(input, key, edge))
        return true;
    if (any)
        return buttonState(input, 1, edge) || buttonState(input, 2, edge) || buttonState(input, 3, edge);
    int button = 0;
    return scriptMouseButton(name, button) && buttonState(input, button, edge);
}

// InputDown (name) -> held
void luaInputDown(void* owner, TLuaStack& args, TLuaStack& results)
{
    results.pushBool(inputState(hostOf(owner), args.getString(0), Edge::Down));
}

// InputPressed (name) -> went down this frame
void luaInputPressed(void* owner, TLuaStack& args, TLuaStack& results)
{
    results.pushBool(inputState(hostOf(owner), args.getString(0), Edge::Pressed));
}

// InputReleased (name) -> came up this frame
void luaInputReleased(void* owner, TLuaStack& args, TLuaStack& results)
{
    results.pushBool(inputState(hostOf(owner), args.getString(0), Edge::Released));
}

// InputValue (name) -> the wheel, the mouse motion, an action's value, 1 or 0 for keys and buttons
void luaInputValue(void* owner, TLuaStack& args, TLuaStack& results)
{
    const ScriptCore& host = hostOf(owner);
    if (!hearsInput(host)) {
        results.pushFloat(0.0f);
        return;
    }
    const GameInput& input = host.mInput;
    const TString name = args.getString(0).toLower();
    float value = 0.0f;
    uint8_t action = 0;
    int key = 0, button = 0;
    if (name == "mousewheel")
        value = float(input.getMouseWheel());
    else if (name == "mousedx")
        value = float(input.getMouseDx());
    else if (name == "mousedy")
        value = float(input.getMouseDy());
    else if (inputActionFromName(name, action) && action != 0)
        value = input.actions[action].value;
    else if (keyCodeFromName(name, key) && key != 0)
        value = input.isKeyDown(key) ? 1.0f : 0.0f;
    else if (scriptMouseButton(name, button))
        value = input.isButtonDown(button) ? 1.0f : 0.0f;
    results.pushFloat(value);
}

// InputLastPressedKey () -> the name of the lowest key that went down this frame, or ""
void luaInputLastPressedKey(void* owner, TLuaStack&, TLuaStack& results)
{
    const ScriptCore& host = hostOf(owner);
    const int key = hearsInput(host) ? firstPressedKey(host.mInput) : 0;
    results.pushString(key != 0 ? keyNameFromCode(key) : TString());
}

// InputClear (): this script's view of the input goes quiet until the next frame's copy.
void luaInputClear(void* owner, TLuaStack&, TLuaStack&)
{
    hostOf(owner).mInput.reset();
}

// InputResetOnTransition (pad = 0): the controller back end forgets its latched crouch press.
void luaInputResetOnTransition(void*, TLuaStack& args, TLuaStack&)
{
    if (InputBackend* backend = scriptPlatformLink().input)
        backend->resetToggleState(INPUT_ACTION_CROUCH, uint8_t(scriptIntArg(args, 0, 0, 255)));
}

// LastInputDevice () -> 0 none yet, 1 keyboard and mouse, 2 gamepad (the game's input, not the copy)
void luaLastInputDevice(void*, TLuaStack&, TLuaStack& results)
{
    const GameInput* game = uiGameLink().gameInput();
    results.pushInt(game ? game->lastDevice : 0);
}

// HasInputController (player = 0) -> whether the player's pad is connected (internal only)
void luaHasInputController(void* owner, TLuaStack& args, TLuaStack& results)
{
    hostOf(owner).requireInternal("HasInputController");
    const ScriptPlatformLink& platform = scriptPlatformLink();
    uint8_t pad = 255;
    if (platform.users)
        if (TUser* user = platform.users->getUserForPlayer(uint8_t(scriptIntArg(args, 0, 0, 255))))
            pad = user->controllerIndex;
    results.pushBool(platform.input && platform.input->hasController(pad));
}

SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaInputDown, "InputDown", "name -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaInputPressed, "InputPressed", "name -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaInputReleased, "InputReleased", "name -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaInputValue, "InputValue", "name -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaInputLastPressedKey, "InputLastPressedKey", "none -> string");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaInputClear, "InputClear", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaInputResetOnTransition, "InputResetOnTransition", "pad = 0 -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaLastInputDevice, "LastInputDevice", "none -> integer");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_CORE, luaHasInputController, "HasInputController",
                "player = 0 -> boolean; only for the game's own scripts");

}  // namespace

void linkInputNatives() {}
