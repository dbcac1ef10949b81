// The base and table library functions whose work in C grows with their input, in forms that
// charge that work to the running script as instructions (TLuaScript::chargeWork), so that the
// call's limit and its group's frame budget stop them as they stop a loop of Lua code: the count
// hook never fires inside a C function. They keep Lua 5.1's results and error texts.
//
//   table.sort          each comparison (the library's quicksort, step for step)
//   table.maxn, table.foreach, table.foreachi
//                       every slot of the table they walk, every function they call
//   next, pairs         the empty slots a step passes (a table emptied by assigning nil keeps
//                       its slots, and next(t) walks all of them to the first used one)
//   collectgarbage      a full collection by the heap it walks, a step by the kilobytes asked;
//                       the step multiplier is kept within 1..kLuaMaxGcStepMultiplier (0 would
//                       make every step of the collector a whole cycle)
//   tonumber            the length of the text
//   print               the bytes of its line; see below
//
// print writes one line to standard output as Lua's does, with two bounds, so that a mod cannot
// flood the console (and whoever keeps it): a line longer than kLuaPrintMaxLine bytes is cut there
// and ends with how many bytes were left out, and all scripts together print at most
// kLuaPrintMaxLinesPerFrame lines in a frame (TLuaScript::beginFrame); the lines past it are
// counted, and the count is printed as one line before the next line that is printed.
//
// Opened by TLuaScript for every state it makes, after the standard libraries.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

constexpr int32_t kLuaPrintMaxLine = 4096;
constexpr int32_t kLuaPrintMaxLinesPerFrame = 100;
constexpr int32_t kLuaMaxGcStepMultiplier = 1000;

// Replaces the functions above in the state's globals. The base and table libraries must be
// open.
void openChargedLibraryFunctions(lua_State* L);

// Where print's lines go (tests catch them); null restores the default: the log at INFO while
// it runs, else standard output. A line comes with its newline.
using TLuaPrintOutput = void (*)(const char* text, size_t length);
void setLuaPrintOutput(TLuaPrintOutput output);
