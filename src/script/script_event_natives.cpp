// Game natives of script events: listening to, leaving and triggering named events.
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_events.h"
#include "tlib/script/tscript_registration.h"

namespace {

// RegisterListenerTo (event, function name): appends the calling script; no duplicate test.
// A script keeps at most ScriptCore::kMaxListeners listeners.
void luaRegisterListenerTo(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = *static_cast<ScriptCore*>(owner);
    const TString event = args.getString(0);
    const TString function = args.getString(1);
    host.requireStoredLength("RegisterListenerTo", "an event's name", event, ScriptCore::kMaxStoredName);
    host.requireStoredLength("RegisterListenerTo", "a function's name", function, ScriptCore::kMaxStoredName);
    if (!ScriptEventRegistry::instance().addListener(event, &host, function, ScriptCore::kMaxListeners))
        host.raiseError(TString::format("RegisterListenerTo: more than %d listeners", ScriptCore::kMaxListeners));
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

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaRegisterListenerTo, "RegisterListenerTo", "event name, function name -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaUnregisterListener, "UnregisterListener", "event name, function name -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaTriggerEvent, "TriggerEvent", "event name, argument text -> none");

}  // namespace

void linkEventNatives() {}
