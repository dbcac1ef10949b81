// The maths natives against the same operation written in plain Lua, in one run and in the same
// script state (same allocator, same heap): VecAdd and QuatRotateVec called 200,000 times from
// a script loop. Each pair also runs as one "Ratio" benchmark whose counter is native time /
// plain Lua time (below 1: the native is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/scriptcore.h"
#include "tlib/base/tthread.h"

namespace {

const char kPlainLua[] = R"(
function plainVecAdd(a, b) return {a[1] + b[1], a[2] + b[2], a[3] + b[3]} end
function plainQuatRotateVec(q, v)
  local x, y, z, w = q[1], q[2], q[3], q[4]
  local d = 2 * (x * v[1] + y * v[2] + z * v[3])
  local s = 2 * w * w - 1
  local cx, cy, cz = y * v[3] - z * v[2], z * v[1] - x * v[3], x * v[2] - y * v[1]
  return {v[1] * s + x * d + cx * 2 * w, v[2] * s + y * d + cy * 2 * w, v[3] * s + z * d + cz * 2 * w}
end
)";

std::string loop(const char* call)
{
    return std::string("local a, b = Vec(1, 2, 3), Vec(0.5, -1, 2) local q = QuatEuler(10, 20, 30) local r\n"
                       "local VecAdd, QuatRotateVec = VecAdd, QuatRotateVec\n"
                       "local plainVecAdd, plainQuatRotateVec = plainVecAdd, plainQuatRotateVec\n"
                       "for i = 1, 200000 do r = ") +
           call + " end";
}

// A host with the natives registered and the plain versions defined beside them.
struct MathHost {
    MathHost()
    {
        char path[] = "/tmp/skv-bench-math-XXXXXX.lua";
        const int fd = mkstemps(path, 4);
        if (fd >= 0) {
            FILE* f = fdopen(fd, "w");
            fputs(kPlainLua, f);
            fclose(f);
            host.load(path);
            remove(path);
        }
    }
    double run(const std::string& code)
    {
        TTimer timer;
        host.mLua.runSource("bench", code.c_str());
        return timer.elapsedSeconds();
    }
    ScriptCore host;
};

void runOne(benchmark::State& state, const char* call)
{
    MathHost m;
    const std::string code = loop(call);
    for (auto _ : state)
        m.run(code);
    state.SetItemsProcessed(state.iterations() * 200000);
}

void runRatio(benchmark::State& state, const char* native, const char* plain)
{
    MathHost m;
    const std::string nativeCode = loop(native), plainCode = loop(plain);
    double nativeTime = 0.0, plainTime = 0.0;
    for (auto _ : state) {
        nativeTime += m.run(nativeCode);
        plainTime += m.run(plainCode);
    }
    state.counters["ratio"] = plainTime > 0.0 ? nativeTime / plainTime : 0.0;
    state.counters["ns_per_call"] = nativeTime / double(state.iterations()) / 200000.0 * 1e9;
    state.counters["peer_ns_per_call"] = plainTime / double(state.iterations()) / 200000.0 * 1e9;
}

void VecAddNative(benchmark::State& state) { runOne(state, "VecAdd(a, b)"); }
void VecAddPlainLua(benchmark::State& state) { runOne(state, "plainVecAdd(a, b)"); }
void VecAddRatio(benchmark::State& state) { runRatio(state, "VecAdd(a, b)", "plainVecAdd(a, b)"); }
void QuatRotateVecNative(benchmark::State& state) { runOne(state, "QuatRotateVec(q, a)"); }
void QuatRotateVecPlainLua(benchmark::State& state) { runOne(state, "plainQuatRotateVec(q, a)"); }
void QuatRotateVecRatio(benchmark::State& state)
{
    runRatio(state, "QuatRotateVec(q, a)", "plainQuatRotateVec(q, a)");
}

BENCHMARK(VecAddNative)->Unit(benchmark::kMillisecond);
BENCHMARK(VecAddPlainLua)->Unit(benchmark::kMillisecond);
BENCHMARK(VecAddRatio)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(QuatRotateVecNative)->Unit(benchmark::kMillisecond);
BENCHMARK(QuatRotateVecPlainLua)->Unit(benchmark::kMillisecond);
BENCHMARK(QuatRotateVecRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
