// Game natives of script events: listening to, leaving and triggering named events.
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_events.h"
#include "tlib/script/tscript_registration.h"

namespace {

// RegisterListenerTo (event, function name): appends the calling script; no duplicate test.
void luaRegisterListenerTo(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptEventRegistry::instance().addListener(args.getString(0), static_cast<ScriptCore*>(owner), args.getString(1));
}

// UnregisterListener (event, function name): the calling script's listeners of that name go.
void luaUnregisterListener(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptEventRegistry::instance().removeListener(args.getString(0), static_cast<ScriptCore*>(owner),
                                                   args.getString(1));
}

// TriggerEvent (event, argument text): every listener, in registration order, with the text.
void luaTriggerEvent(void*, TLuaStack& args, TLuaStack&)
{
    triggerScriptEventString(args.getString(0), args.getString(1));
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaRegisterListenerTo, "RegisterListenerTo");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaUnregisterListener, "UnregisterListener");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaTriggerEvent, "TriggerEvent");

}  // namespace

void linkEventNatives() {}
