// Core natives that read the game's key registry (GetBool, GetInt, GetFloat, GetString, HasKey)
// and SetPaused. The registry and the pause flag are the game object's, reached through the
// host hooks it installs; without them reads give false, 0 and "" and SetPaused does nothing.
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "tlib/base/tregistry.h"
#include "tlib/script/tscript_registration.h"

namespace {

Registry* gameRegistry()
{
    return scriptHostHooks().registry ? scriptHostHooks().registry() : nullptr;
}

void luaGetBool(void*, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    results.pushBool(r && r->getBool(args.getString(0)));
}

void luaGetInt(void*, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    results.pushInt(r ? r->getInt(args.getString(0)) : 0);
}

void luaGetFloat(void*, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    results.pushFloat(r ? r->getFloat(args.getString(0)) : 0.0f);
}

void luaGetString(void*, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    results.pushString(r ? r->getString(args.getString(0)) : TString());
}

void luaHasKey(void*, TLuaStack& args, TLuaStack& results)
{
    Registry* r = gameRegistry();
    results.pushBool(r && r->hasKey(args.getString(0)));
}

// SetPaused (paused): the flag that the pause action toggles.
void luaSetPaused(void*, TLuaStack& args, TLuaStack&)
{
    if (scriptHostHooks().setPaused)
        scriptHostHooks().setPaused(args.getBool(0));
}

SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetBool, "GetBool");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetInt, "GetInt");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetFloat, "GetFloat");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetString, "GetString");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaHasKey, "HasKey");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaSetPaused, "SetPaused");

}  // namespace

void linkRegistryNatives() {}
