// Native script functions offer themselves to scripts through static registration nodes:
// each node, a global defined next to its function, links itself into one of four lists while
// the process constructs its globals, and a script host walks the lists whenever it fills a
// new Lua state. The list heads are zero-initialised data, so a node may link itself from any
// file in any order. Nodes are linked before the entry function and never change afterwards;
// any thread may walk the lists once main has begun.
//
//   static void luaGetTime(void* owner, TLuaStack& args, TLuaStack& results) { ... }
//   SCRIPT_FUNCTION(SCRIPT_LIST_CORE, luaGetTime, "GetTime", "none -> number");
//   ...
//   registerScriptFunctions(lua, SCRIPT_LIST_CORE);      // every node as a global of lua
#pragma once

#include "tlib/script/tluastack.h"

class TLuaScript;

// Which functions a script gets: every host takes core and maths; game and UI go to the hosts
// that play in or draw the game.
enum ScriptFunctionList : int {
    SCRIPT_LIST_GAME = 0,
    SCRIPT_LIST_CORE = 1,
    SCRIPT_LIST_MATHS = 2,
    SCRIPT_LIST_UI = 3,
    SCRIPT_LIST_COUNT = 4,
};

struct ScriptFunctionRegistration {
    TLuaFunction function;
    const char* name;
    // What the function takes and gives, as a mod author reads it: "arguments -> results", each
    // side "none" when it has nothing; "" when not written down. The script reference
    // (docs/script-reference.md) is made from it.
    const char* signature;
    // The file that registered the node: its natives' group in the script reference.
    const char* source;
    // For the game's own scripts only: the function refuses a local mod's call with "<name>
    // function is only for internal usage" (its own check, at its start); the reference marks it.
    bool internalOnly = false;
    ScriptFunctionRegistration* next;

    // Links the node at the head of the list; a list outside 0..3 links nothing.
    ScriptFunctionRegistration(ScriptFunctionList list, TLuaFunction function, const char* name,
                               const char* signature = "", const char* source = __builtin_FILE());
    // The same for a function of the game's own scripts (SCRIPT_FUNCTION_INTERNAL).
    struct Internal {};
    ScriptFunctionRegistration(Internal, ScriptFunctionList list, TLuaFunction function, const char* name,
                               const char* signature = "", const char* source = __builtin_FILE());
    ScriptFunctionRegistration(const ScriptFunctionRegistration&) = delete;
    ScriptFunctionRegistration& operator=(const ScriptFunctionRegistration&) = delete;
};

// The first node of a list (the most recently linked), or null; follow `next`.
const ScriptFunctionRegistration* scriptFunctionList(ScriptFunctionList list);

// Registers every node of the list, head first, with TLuaScript::registerFunction.
void registerScriptFunctions(TLuaScript& lua, ScriptFunctionList list);

#define SCRIPT_FUNCTION_JOIN2(a, b) a##b
#define SCRIPT_FUNCTION_JOIN(a, b) SCRIPT_FUNCTION_JOIN2(a, b)
// SCRIPT_FUNCTION(list, function, name[, signature])
#define SCRIPT_FUNCTION(list, function, ...) \
    static ScriptFunctionRegistration SCRIPT_FUNCTION_JOIN(scriptFunctionNode_, __COUNTER__)(list, function, __VA_ARGS__)
// SCRIPT_FUNCTION_INTERNAL(list, function, name[, signature]): a function whose body starts with
// ScriptCore::requireInternal (a test holds the two together).
#define SCRIPT_FUNCTION_INTERNAL(list, function, ...)                                                  \
    static ScriptFunctionRegistration SCRIPT_FUNCTION_JOIN(scriptFunctionNode_, __COUNTER__)(         \
        ScriptFunctionRegistration::Internal{}, list, function, __VA_ARGS__)
