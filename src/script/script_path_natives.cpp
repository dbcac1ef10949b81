// Path planning for scripts of walking characters: QueryPath starts a search that the scene's
// planning jobs advance a bounded amount per frame, GetPathState polls it, GetPathLength and
// GetPathPoint read the result, AbortPath cuts a running search short with its best partial
// path. One planner per script, made by the first query and kept for the script's life.
#include <cfloat>

#include "script/script_natives.h"
#include "script/script_world.h"
#include "script/scriptcore.h"
#include "tlib/script/tscript_registration.h"
#include "world/scene/path_planner.h"
#include "world/scene/scene.h"

namespace {

ScriptCore& pathHost(void* owner)
{
    return *static_cast<ScriptCore*>(owner);
}

// QueryPath (start, goal, [max length], [target radius], [type]): the defaults follow the number
// of arguments given, not their values (a nil reads as 0).
void luaQueryPath(void* owner, TLuaStack& args, TLuaStack&)
{
    ScriptCore& host = pathHost(owner);
    PathQuery q;
    q.filter.copy(host.mFilter);
    q.start = scriptVecArg(args, 0);
    q.end = scriptVecArg(args, 1);
    q.maxLength = args.count >= 3 ? args.getFloat(2) : FLT_MAX;
    q.targetRadius = args.count >= 4 ? args.getFloat(3) : 2.0f;
    q.standardHeight = args.count >= 5 && args.getString(4) == "low" ? 0 : 1;
    if (!host.mPathPlanner)
        host.mPathPlanner.reset(new PathPlanner(gameScene()));
    host.mPathPlanner->setQuery(q);
    host.mFilter = Filter();
}

void luaAbortPath(void* owner, TLuaStack&, TLuaStack&)
{
    if (PathPlanner* planner = pathHost(owner).mPathPlanner.get())
        planner->abort();
}

void luaGetPathState(void* owner, TLuaStack&, TLuaStack& results)
{
    const PathPlanner* planner = pathHost(owner).mPathPlanner.get();
    results.pushString(!planner ? "idle" : !planner->done ? "busy" : planner->failed ? "fail" : "done");
}

void luaGetPathLength(void* owner, TLuaStack&, TLuaStack& results)
{
    const PathPlanner* planner = pathHost(owner).mPathPlanner.get();
    results.pushFloat(planner ? planner->pathLength : 0.0f);
}

void luaGetPathPoint(void* owner, TLuaStack& args, TLuaStack& results)
{
    const PathPlanner* planner = pathHost(owner).mPathPlanner.get();
    pushScriptVec(results, planner ? planner->getPointAt(args.getFloat(0)) : TVec3());
}

SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaQueryPath, "QueryPath",
                "start (vector), goal (vector), max distance (number; 3.4028235e38 when fewer than 3 arguments are "
                "given), target radius (number; 2.0 when fewer than 4 arguments are given), type (string; "
                "\"standard\" when fewer than 5 arguments are given) -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaAbortPath, "AbortPath", "none -> none");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPathState, "GetPathState", "none -> state text (string)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPathLength, "GetPathLength", "none -> length (number)");
SCRIPT_FUNCTION(SCRIPT_LIST_GAME, luaGetPathPoint, "GetPathPoint", "distance (number) -> point (vector)");

}  // namespace

void linkPathNatives() {}
