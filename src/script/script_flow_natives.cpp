// Core natives of the game flow: starting a level, going back to the menu and the game's named
// commands. They reach the game object through the UI's game link, which the game installs.
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "tlib/script/tscript_registration.h"

namespace {

ScriptCore& hostOf(void* owner)
{
    return *static_cast<ScriptCore*>(owner);
}

// StartLevel (id, file, layers, instant): the file as the script names it (a mod's "MOD/" path,
// a file beside the script), else under "data/level" (prefixed paths by their prefix).
void luaStartLevel(void* owner, TLuaStack& args, TLuaStack&)
{
    const TString file = resolveScriptResource(hostOf(owner), args.getString(1), "level");
    uiGameLink().startLevel(args.getString(0), file, args.getString(2), args.getBool(3));
}

void luaMenu(void*, TLuaStack&, TLuaStack&)
{
    uiGameLink().requestMenu();
}

// Command (key, ...): keys compare exactly.
void luaCommand(void* owner, TLuaStack& args, TLuaStack&)
{
    const TString key = args.getString(0);
    if (key == "game.quit") {
        uiGameLink().requestQuit();
    } else if (key == "game.startui") {
        uiGameLink().startUi(resolveScriptResource(hostOf(owner), args.getString(1), TString()));
    }
}

SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaStartLevel, "StartLevel");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaMenu, "Menu");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaCommand, "Command");

}  // namespace

void linkFlowNatives() {}
