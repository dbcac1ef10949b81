// The script VM against plain Lua, in one run:
//  - a native of two numbers called 10^6 times from a script loop, through the engine's
//    trampoline (TLuaScript::callNative with its argument and result views) against the same
//    function registered as a bare lua_CFunction (goal: at most 1.5 times its time per call);
//  - string and table churn (temporaries with a small live set, as a script makes every frame)
//    on the pooled allocator against Lua's default allocator
//    (goal: no slower).
// Each pair also runs as one "Ratio" benchmark whose counter is engine time / peer time.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include "tlib/base/tthread.h"
#include "tlib/script/tluascript.h"

namespace {

const char kCallLoop[] = "local f = Add local s = 0 for i = 1, 1000000 do s = f(i, 2) end result = s";
const char kChurn[] =
    "local keep = {}\n"
    "for i = 1, 200000 do\n"
    "  local t = {i, i + 1, name = 'n' .. i, pos = {i, 0, 1}}\n"
    "  keep[i % 64] = t\n"
    "  local s = tostring(i) .. ':' .. t.name\n"
    "end";

void nativeAdd(void*, TLuaStack& args, TLuaStack& results)
{
    results.pushFloat(args.getFloat(0) + args.getFloat(1));
}

int bareAdd(lua_State* L)
{
    lua_pushnumber(L, lua_Number(float(lua_tonumber(L, 1)) + float(lua_tonumber(L, 2))));
    return 1;
}

// A plain Lua state with Lua's own allocator and the same libraries a script gets.
lua_State* plainState()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    return L;
}

double runPlain(lua_State* L, const char* code)
{
    TTimer timer;
    if (luaL_dostring(L, code) != 0)
        lua_pop(L, 1);
    return timer.elapsedSeconds();
}

double runEngine(TLuaScript& lua, const char* code)
{
    TTimer timer;
    lua.runSource("bench", code);
    return timer.elapsedSeconds();
}

void NativeCallTrampoline(benchmark::State& state)
{
    TLuaScript lua;
    lua.registerFunction("Add", nativeAdd);
    for (auto _ : state)
        runEngine(lua, kCallLoop);
    state.SetItemsProcessed(state.iterations() * 1000000);
}

void NativeCallBare(benchmark::State& state)
{
    lua_State* L = plainState();
    lua_register(L, "Add", bareAdd);
    for (auto _ : state)
        runPlain(L, kCallLoop);
    state.SetItemsProcessed(state.iterations() * 1000000);
    lua_close(L);
}

void NativeCallRatio(benchmark::State& state)
{
    TLuaScript lua;
    lua.registerFunction("Add", nativeAdd);
    lua_State* L = plainState();
    lua_register(L, "Add", bareAdd);
    double engine = 0.0, bare = 0.0;
    for (auto _ : state) {
        engine += runEngine(lua, kCallLoop);
        bare += runPlain(L, kCallLoop);
    }
    state.counters["ratio"] = bare > 0.0 ? engine / bare : 0.0;
    state.counters["ns_per_call"] = engine / double(state.iterations()) * 1e3;
    state.counters["peer_ns_per_call"] = bare / double(state.iterations()) * 1e3;
    lua_close(L);
}

void ChurnPooled(benchmark::State& state)
{
    TLuaScript lua;
    for (auto _ : state)
        runEngine(lua, kChurn);
}

void ChurnDefaultAllocator(benchmark::State& state)
{
    lua_State* L = plainState();
    for (auto _ : state)
        runPlain(L, kChurn);
    lua_close(L);
}

void ChurnRatio(benchmark::State& state)
{
    TLuaScript lua;
    lua_State* L = plainState();
    double pooled = 0.0, plain = 0.0;
    for (auto _ : state) {
        pooled += runEngine(lua, kChurn);
        plain += runPlain(L, kChurn);
    }
    state.counters["ratio"] = plain > 0.0 ? pooled / plain : 0.0;
    lua_close(L);
}

BENCHMARK(NativeCallTrampoline)->Unit(benchmark::kMillisecond);
BENCHMARK(NativeCallBare)->Unit(benchmark::kMillisecond);
BENCHMARK(NativeCallRatio)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ChurnPooled)->Unit(benchmark::kMillisecond);
BENCHMARK(ChurnDefaultAllocator)->Unit(benchmark::kMillisecond);
BENCHMARK(ChurnRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
