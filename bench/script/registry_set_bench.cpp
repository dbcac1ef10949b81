// A registry write from a script against the same write in C++, in one run: 10^5 SetInt calls
// of a script loop (the native's key mapping, the registry's key walk and text store) against
// Registry::setInt in a C++ loop over the same keys and values (goal: at most 1.5 times its time
// per write). "Ratio" runs both per iteration; its counter is script time / C++ time, in
// processor time, so that other programs on a shared machine do not tilt it.
#include <benchmark/benchmark.h>

#include <ctime>

#include "script/scriptcore.h"
#include "tlib/base/tregistry.h"

namespace {

// Processor seconds of this process: both sides run on this one thread.
double processorSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

constexpr int kWrites = 100000;
const char kScriptLoop[] = "function run() for i = 1, 100000 do SetInt('game.bench.counter', i) end end";

Registry* gRegistry = nullptr;

// A script host on the given registry, its loop loaded.
struct ScriptWriter {
    explicit ScriptWriter(Registry& registry)
    {
        gRegistry = &registry;
        ScriptHostHooks hooks;
        hooks.registry = [] { return gRegistry; };
        setScriptHostHooks(hooks);
        host.registerFunctions();
        host.mLua.runSource("bench", kScriptLoop);
    }
    ~ScriptWriter() { setScriptHostHooks(ScriptHostHooks()); }
    double run()
    {
        const double start = processorSeconds();
        host.mLua.callGlobal("run");
        return processorSeconds() - start;
    }
    ScriptCore host;
};

double runCpp(Registry& registry)
{
    const double start = processorSeconds();
    for (int i = 1; i <= kWrites; i++)
        registry.setInt("game.bench.counter", i);
    return processorSeconds() - start;
}

void RegistrySetFromScript(benchmark::State& state)
{
    Registry registry;
    ScriptWriter writer(registry);
    for (auto _ : state)
        writer.run();
    state.SetItemsProcessed(state.iterations() * kWrites);
}

void RegistrySetFromCpp(benchmark::State& state)
{
    Registry registry;
    for (auto _ : state)
        runCpp(registry);
    state.SetItemsProcessed(state.iterations() * kWrites);
}

void RegistrySetRatio(benchmark::State& state)
{
    Registry registry;
    ScriptWriter writer(registry);
    double script = 0.0, cpp = 0.0;
    for (auto _ : state) {
        script += writer.run();
        cpp += runCpp(registry);
    }
    state.counters["ratio"] = cpp > 0.0 ? script / cpp : 0.0;
    state.counters["ns_per_write"] = script / double(state.iterations()) / kWrites * 1e9;
    state.counters["peer_ns_per_write"] = cpp / double(state.iterations()) / kWrites * 1e9;
}

BENCHMARK(RegistrySetFromScript)->Unit(benchmark::kMillisecond);
BENCHMARK(RegistrySetFromCpp)->Unit(benchmark::kMillisecond);
BENCHMARK(RegistrySetRatio)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
