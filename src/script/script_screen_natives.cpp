// Game natives of screens: switching them on and off, and the screen the player uses. A bad
// handle, or a handle of another kind, gives the native's default; for SetPlayerScreen it means
// "leave the screen".
#include "script/script_natives.h"
#include "script/script_world_host.h"
#include "tlib/script/tscript_registration.h"
#include "world/entity/screen.h"
#include "world/scene/scene.h"

namespace {

Screen* screenArg(const TLuaStack& args, int32_t i)
{
    return static_cast<Screen*>(scriptEntityOfKind(args.getInt(i), EntityKind::Screen));
}

// IsScreenEnabled (screen) -> enabled.
void luaIsScreenEnabled(void*, TLuaStack& args, TLuaStack& results)
{
    const Screen* screen = screenArg(args, 0);
    results.pushBool(screen && screen->enabled);
}

// SetScreenEnabled (screen, enabled).
void luaSetScreenEnabled(void*, TLuaStack& args, TLuaStack&)
{
    if (Screen* screen = screenArg(args, 0))
        screen->setEnabled(args.getBool(1));
}

// GetPlayerScreen () -> the screen the player uses, 0 for none.
void luaGetPlayerScreen(void*, TLuaStack&, TLuaStack& results)
{
    const Scene* scene = gameScene();
    const Screen* screen = scene ? scene->playerScreen() : nullptr;
    results.pushInt(screen ? screen->handle : 0);
}

// SetPlayerScreen (screen): 0 (or anything that is not a screen) leaves the screen in use.
void luaSetPlayerScreen(void*, TLuaStack& args, TLuaStack&)
{
    Screen* screen = screenArg(args, 0);
    // The screen the player leaves lets go of what was held on it: a key still down there
    // would otherwise stay down on that screen's script for good.
    Scene* scene = gameScene();
    if (Screen* used = scene ? scene->playerScreen() : nullptr)
        if (used->ui())
            used->ui()->resetInput();
    if (ScriptWorldHost* host = scriptWorldHost())
        host->useScreen(screen);
    else if (scene)
        scene->setPlayerScreen(screen);
}

} // namespace

void linkScreenNatives() {}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaIsScreenEnabled, "IsScreenEnabled", "screen -> boolean");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetScreenEnabled, "SetScreenEnabled", "screen, enabled (boolean) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPlayerScreen, "GetPlayerScreen",
                "none -> handle of the screen the player uses; 0 when none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaSetPlayerScreen, "SetPlayerScreen", "screen (handle, 0 to leave) -> none");
