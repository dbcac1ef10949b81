// UI natives of the displays and of screen recording: how many displays there are, their names
// and the resolutions each offers per display mode (the options screen lists them), and the
// platform's permission to record the screen. They forward to the game through its link.
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "script/ui/script_ui.h"
#include "script/ui/ui_game_link.h"
#include "script/ui/ui_natives.h"
#include "tlib/script/tscript_registration.h"

namespace {

// GetDisplayCount (option) -> count
void luaGetDisplayCount(void* owner, TLuaStack& args, TLuaStack& results)
{
    hostOf(owner).requireInternal("GetDisplayCount");
    results.pushInt(uiGameLink().displayCount(scriptIntArg(args, 0, -kScriptIndexLimit, kScriptIndexLimit)));
}

// GetDisplayName (display) -> name
void luaGetDisplayName(void* owner, TLuaStack& args, TLuaStack& results)
{
    hostOf(owner).requireInternal("GetDisplayName");
    results.pushString(uiGameLink().displayName(scriptIntArg(args, 0, -kScriptIndexLimit, kScriptIndexLimit)));
}

// GetDisplayResolutionCount (display, mode) -> count; open to every script.
void luaGetDisplayResolutionCount(void*, TLuaStack& args, TLuaStack& results)
{
    results.pushInt(uiGameLink().resolutionCount(scriptIntArg(args, 0, -kScriptIndexLimit, kScriptIndexLimit),
                                                 scriptIntArg(args, 1, -kScriptIndexLimit, kScriptIndexLimit)));
}

// GetDisplayResolution (display, mode, index) -> width, height
void luaGetDisplayResolution(void* owner, TLuaStack& args, TLuaStack& results)
{
    hostOf(owner).requireInternal("GetDisplayResolution");
    int32_t width = 0, height = 0;
    uiGameLink().resolution(scriptIntArg(args, 0, -kScriptIndexLimit, kScriptIndexLimit),
                            scriptIntArg(args, 1, -kScriptIndexLimit, kScriptIndexLimit),
                            scriptIntArg(args, 2, -kScriptIndexLimit, kScriptIndexLimit), width, height);
    results.pushInt(width);
    results.pushInt(height);
}

void luaPermitScreenRecord(void* owner, TLuaStack&, TLuaStack&)
{
    hostOf(owner).requireInternal("PermitScreenRecord");
    if (ScriptUi::of(owner))
        uiGameLink().permitScreenRecord(true);
}

void luaProhibitScreenRecord(void* owner, TLuaStack&, TLuaStack&)
{
    hostOf(owner).requireInternal("ProhibitScreenRecord");
    if (ScriptUi::of(owner))
        uiGameLink().permitScreenRecord(false);
}

SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaGetDisplayCount, "GetDisplayCount", "option (int, 0) -> integer");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaGetDisplayName, "GetDisplayName", "display (int) -> text");
SCRIPT_FUNCTION(SCRIPT_LIST_UI, luaGetDisplayResolutionCount, "GetDisplayResolutionCount",
                "display (int), mode (int) -> integer");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaGetDisplayResolution, "GetDisplayResolution",
                "display (int), mode (int), index (int) -> width, height (integers)");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaPermitScreenRecord, "PermitScreenRecord", "none -> none");
SCRIPT_FUNCTION_INTERNAL(SCRIPT_LIST_UI, luaProhibitScreenRecord, "ProhibitScreenRecord", "none -> none");

}  // namespace

void linkUiDisplayNatives() {}
