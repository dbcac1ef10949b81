// The processor time of one charged instruction of ordinary script code that allocates much:
// tables built with string keys, tables emptied while walked, strings joined and thrown away.
// The count a call is charged (its instructions, the bytes it allocates, the slots the library
// walks) stands for the time its work takes; TLuaScript::kProcessorNsPerInstruction is the most
// a charged instruction may take before the processor-time bound stops a call that its count
// still admits, so it is set well above the slowest figure here, measured with every core of the
// machine busy:
//
//   for i in $(seq 8); do timeout 600 sh -c 'while :; do :; done' & done
//   build/release/bench/bench_tlib_script --benchmark_filter=ChargedInstruction
//
// The counter ns_per_charged is processor time over charged instructions, for the whole run of
// each script.
#include <benchmark/benchmark.h>

#include <ctime>

#include "tlib/script/tluascript.h"

namespace {

double threadSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Runs the code in a script of a group without limits; the group counts what the call is
// charged. Gives nanoseconds per charged instruction.
double nsPerChargedInstruction(const char* code)
{
    TLuaScript::setFrameProcessorLimit(0);
    TLuaGroupBudget::setAllGroupsLimit(0);
    TLuaGroupBudget::setDefaultLimit(0);
    TLuaGroupBudget* group = TLuaGroupBudget::forGroup("bench-charged-instructions");
    TLuaScript lua;
    lua.setHeapLimit(0);
    lua.setGroupBudget(group);
    TLuaScript::beginFrame();
    const double start = threadSeconds();
    lua.runSource("bench", code);
    const double seconds = threadSeconds() - start;
    const int64_t charged = group->usedThisFrame();
    lua.setGroupBudget(nullptr);
    return charged > 0 ? seconds * 1e9 / double(charged) : 0.0;
}

const char* const kScripts[] = {
    // 0: string keys made and stored
    "t = {} for i = 1, 200000 do t['k' .. i] = i end",
    // 1: a table of string keys emptied while walked, garbage made on the way
    "t = {} for i = 1, 200000 do t['k' .. i] = i end n = 0\n"
    "for k in pairs(t) do t[k] = nil n = n + 1 local garbage = {k, k} end",
    // 2: small tables made and dropped, fields set by name
    "local list = {} for i = 1, 300000 do list[i % 1000 + 1] = {x = i, y = i * 2, name = 'n' .. (i % 97)} end",
    // 3: strings joined into longer ones and thrown away
    "local s = '' for i = 1, 20000 do s = s .. 'ab' if #s > 4096 then s = '' end end\n"
    "local parts = {} for i = 1, 100000 do parts[#parts + 1] = tostring(i) end local all = table.concat(parts, ',')",
    // 4: plain arithmetic and calls, for comparison
    "local t = {} local function f(x) return x + 1 end\n"
    "for i = 1, 3000000 do local k = i % 64 t[k] = f(i) * 2 end",
};

void BM_ChargedInstructionTime(benchmark::State& state)
{
    const char* code = kScripts[state.range(0)];
    double ns = 0.0;
    double slowest = 0.0;
    for (auto _ : state) {
        const double run = nsPerChargedInstruction(code);
        ns += run;
        slowest = run > slowest ? run : slowest;
    }
    state.counters["ns_per_charged"] = ns / double(state.iterations());
    state.counters["slowest_ns_per_charged"] = slowest;
}
BENCHMARK(BM_ChargedInstructionTime)->DenseRange(0, 4)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
