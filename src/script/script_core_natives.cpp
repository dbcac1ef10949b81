// Core natives of the script host: the script clock and the tweens of script numbers.
#include "script/script_natives.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"

namespace {

// GetTime () -> the host's clock: the tick sum in tick and draw, the step sum in update.
void luaGetTime(void* owner, TLuaStack&, TLuaStack& results)
{
    results.pushFloat(hostOf(owner).mTime);
}

// GetTimeStep () -> the time step of the running callback.
void luaGetTimeStep(void* owner, TLuaStack&, TLuaStack& results)
{
    results.pushFloat(hostOf(owner).mTimeStep);
}

// SetValue (name, value, easing = "", time = 0): moves a global towards the value.
void luaSetValue(void* owner, TLuaStack& args, TLuaStack&)
{
    hostOf(owner).startTween(args.getString(0), args.getFloat(1), scriptTweenKind(args.getString(2)),
                             args.getFloat(3));
}

// SetValueInTable (table, field, value, easing = "", time = 0): the same for a table's field.
void luaSetValueInTable(void* owner, TLuaStack& args, TLuaStack&)
{
    const int32_t ref = args.getTableRef(0);
    hostOf(owner).startTableTween(ref, args.getString(1), args.getFloat(2), scriptTweenKind(args.getString(3)),
                                  args.getFloat(4));
}

SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetTime, "GetTime", "none -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetTimeStep, "GetTimeStep", "none -> number");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaSetValue, "SetValue", "name, value, easing (default empty), time = 0 -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaSetValueInTable, "SetValueInTable",
                "table, field, value, easing (default empty), time = 0 -> none");

}  // namespace

void linkCoreNatives() {}
