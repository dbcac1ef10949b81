// The string functions that can run for long in C - find, match, gmatch, gsub and rep - in
// bounded forms that replace the library's own in every script state. The Lua VM's count hook
// never fires inside a C function, so a pattern that backtracks for minutes, or a repetition of
// billions of empty strings, would hold the game with no way out. These keep Lua 5.1's results
// exactly and charge their work to the running script as instructions (TLuaScript::chargeWork),
// so that the script's limits stop them as they stop a loop in Lua code; their recursion and
// their pattern length are capped far below what the C stack takes. upper, lower, reverse, sub
// and format, which copy their text in one call, are charged by the bytes of the copy before it
// is made.
//
// Opened by TLuaScript for every state it makes, after the standard string library.
#pragma once

#include <cstdint>

struct lua_State;

// Deepest nesting of pattern items that recurse (captures, '?', '*', '+', '-'): Lua 5.2 and later
// stop at the same depth; 5.1 has no limit and runs off the C stack.
constexpr int32_t kLuaPatternMaxDepth = 200;
// Longest pattern the matcher takes, in bytes.
constexpr int32_t kLuaPatternMaxLength = 65536;

// Replaces string.find, match, gmatch, gsub and rep with the bounded forms, and charges the
// copies of upper, lower, reverse, sub and format. The string table must be there (the string
// library opened).
void openBoundedStringFunctions(lua_State* L);
