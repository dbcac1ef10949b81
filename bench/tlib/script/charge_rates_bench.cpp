// The rates at which the script VM charges work done in C, measured against plain VM work in the
// same run: the processor time of one counted instruction of an ordinary loop, of one slot that
// table.maxn walks, and of one byte of a string a script makes (its copy, its hash, its
// interning and its collection). Each rate's counter is how many of those units take the time of
// one instruction; the charged library functions (tlua_chargedlib.cpp) and the allocator's
// charge for the bytes a call makes (TLuaScript::luaAlloc) are set from them, rounded down so
// that work is never charged below its cost.
#include <benchmark/benchmark.h>

#include <ctime>

#include <lua.hpp>

#include "tlib/script/tlua_chargedlib.h"
#include "tlib/script/tluascript.h"

namespace {

double threadSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

int64_t gCounted = 0;
void countHook(lua_State*, lua_Debug*)
{
    gCounted += 1000;
}

// The processor seconds of the code, and the instructions it ran (in steps of 1000).
double run(const char* code, int64_t* instructions)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    openChargedLibraryFunctions(L);  // the engine's walks, uncharged outside its scripts
    lua_sethook(L, countHook, LUA_MASKCOUNT, 1000);
    gCounted = 0;
    const double start = threadSeconds();
    if (luaL_dostring(L, code) != 0)
        lua_pop(L, 1);
    const double seconds = threadSeconds() - start;
    if (instructions)
        *instructions = gCounted;
    lua_close(L);
    return seconds;
}

// The processor seconds of the code in an engine state (its walks read tables in place), with no
// limits.
double runEngine(const char* code)
{
    TLuaScript::setFrameProcessorLimit(0);
    TLuaScript lua;
    lua.setHeapLimit(0);
    const double start = threadSeconds();
    lua.runSource("bench", code);
    return threadSeconds() - start;
}

// Seconds per instruction of an ordinary loop of arithmetic, table and call work.
double secondsPerInstruction()
{
    int64_t instructions = 0;
    const double seconds = run("local t = {} local function f(x) return x + 1 end\n"
                               "for i = 1, 3000000 do local k = i % 64 t[k] = f(i) * 2 end",
                               &instructions);
    return seconds / double(instructions);
}

void BM_MaxnSlotsPerInstruction(benchmark::State& state)
{
    double slotsPerInstruction = 0.0;
    for (auto _ : state) {
        const double perInstruction = secondsPerInstruction();
        // 2^20 hash slots walked 20 times, less the time of making the table.
        const double make = runEngine("local t = {} for i = 1, 1048576 do t[i + 0.5] = i end");
        const double walk = runEngine("local t = {} for i = 1, 1048576 do t[i + 0.5] = i end\n"
                                      "for r = 1, 20 do table.maxn(t) end");
        const double perSlot = (walk - make) / (20.0 * 1048576.0);
        slotsPerInstruction = perInstruction / perSlot;
    }
    state.counters["slots_per_instruction"] = slotsPerInstruction;
}
BENCHMARK(BM_MaxnSlotsPerInstruction)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StringBytesPerInstruction(benchmark::State& state)
{
    double bytesPerInstruction = 0.0;
    for (auto _ : state) {
        const double perInstruction = secondsPerInstruction();
        // 200,000 new strings of 8 KB, each kept a moment and collected.
        int64_t instructions = 0;
        const char* code = "local s = string.rep('x', 8192) local keep = {}\n"
                           "for i = 1, 200000 do keep[i % 16] = s .. i end";
        run(code, &instructions);
        const double seconds = runEngine(code);
        const double bytes = 200000.0 * 8192.0;
        // What the loop's own instructions cost is left out.
        const double perByte = (seconds - double(instructions) * perInstruction) / bytes;
        bytesPerInstruction = perInstruction / perByte;
    }
    state.counters["bytes_per_instruction"] = bytesPerInstruction;
}
BENCHMARK(BM_StringBytesPerInstruction)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
