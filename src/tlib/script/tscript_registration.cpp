/*
 * Threads each list through the nodes themselves, so linking allocates nothing, and keeps plain
 * pointers, so a linked node must outlive every later walk.
 */
#include "tlib/script/tscript_registration.h"

#include "tlib/script/tluascript.h"

namespace {
// Constant-initialised: all null before any global constructor runs.
constinit ScriptFunctionRegistration* gLists[SCRIPT_LIST_COUNT] = {};
}  // namespace

ScriptFunctionRegistration::ScriptFunctionRegistration(ScriptFunctionList list, TLuaFunction fn,
                                                       const char* functionName, const char* functionSignature,
                                                       const char* sourceFile)
    : function(fn), name(functionName), signature(functionSignature ? functionSignature : ""),
      source(sourceFile ? sourceFile : ""), next(nullptr)
{
    if (list < 0 || list >= SCRIPT_LIST_COUNT)
        return;
    // The old head must be read before it is replaced: swapped, the node would point to itself and
    // a walk would never end. Linking A, then B gives the order B, A.
    next = gLists[list];
    gLists[list] = this;
}

ScriptFunctionRegistration::ScriptFunctionRegistration(Internal, ScriptFunctionList list, TLuaFunction fn,
                                                       const char* functionName, const char* functionSignature,
                                                       const char* sourceFile)
    : ScriptFunctionRegistration(list, fn, functionName, functionSignature, sourceFile)
{
    // Set in the body because a delegating constructor can take no other member initialisers.
    internalOnly = true;
}

const ScriptFunctionRegistration* scriptFunctionList(ScriptFunctionList list)
{
    // Null reads as an empty list, so registerScriptFunctions then registers nothing.
    if (list < 0 || list >= SCRIPT_LIST_COUNT)
        return nullptr;
    return gLists[list];
}

void registerScriptFunctions(TLuaScript& lua, ScriptFunctionList list)
{
    for (const ScriptFunctionRegistration* node = scriptFunctionList(list); node; node = node->next)
        lua.registerFunction(TString(node->name), node->function);
}
