// Core natives of the game flow that the menus use: starting a level, going back to the menu,
// and the commands "game.quit", "game.startui", "game.quicksave" and "game.quickload".
#include "script/scriptcore.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "tlib/base/tresource.h"
#include "tlib/script/tscript_registration.h"

namespace {

// StartLevel (id, file, layers, instant): the file resolves for the script, then under
// "data/level" (prefixed paths by their prefix).
void luaStartLevel(void* owner, TLuaStack& args, TLuaStack&)
{
    const ScriptCore& core = *static_cast<ScriptCore*>(owner);
    const TString file = resolveResourcePath(resolveScriptPath(core, args.getString(1)), "level");
    uiGameLink().startLevel(args.getString(0), file, args.getString(2), args.getBool(3));
}

void luaMenu(void*, TLuaStack&, TLuaStack&)
{
    uiGameLink().requestMenu();
}

// Command (key, ...): keys compare exactly. Of the game's commands the menus' and the quicksave's
// are here; any other key does nothing.
void luaCommand(void* owner, TLuaStack& args, TLuaStack&)
{
    const TString key = args.getString(0);
    if (key == "game.quit") {
        uiGameLink().requestQuit();
    } else if (key == "game.startui") {
        const ScriptCore& core = *static_cast<ScriptCore*>(owner);
        uiGameLink().startUi(resolveResourcePath(resolveScriptPath(core, args.getString(1))));
    } else if (key == "game.quicksave") {
        uiGameLink().requestQuicksave();
    } else if (key == "game.quickload") {
        uiGameLink().requestQuickload();
    }
}

SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaStartLevel, "StartLevel");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaMenu, "Menu");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaCommand, "Command");

}  // namespace

void linkFlowNatives() {}
