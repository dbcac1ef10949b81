// The job system against oneTBB on the same three shapes of work:
//   Group8192    submit 8,192 empty jobs as one group and wait for them
//   ParallelFor  1,000,000 items of about 50 ns of work each
//   Chain1000    1,000 jobs each depending on the one before
// Building and tearing down the jobs (or TBB's tasks and graph nodes) is part of the timed work
// on both sides. Run: bench_tlib_base --benchmark_filter='Jobs'
#include <benchmark/benchmark.h>

#include <oneapi/tbb/flow_graph.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include <cstdint>
#include <vector>

#include "tlib/base/tjobs.h"

namespace {

void ensureJobManager()
{
    if (!TJobManager::instanceSlot())
        TJobManager::create();
}

class EmptyJob : public TJobManager::Job {
public:
    EmptyJob() : Job("empty job") {}
    void run() override {}
};

// About 50 ns of dependent arithmetic that the compiler cannot fold away.
inline uint32_t itemWork(uint32_t x)
{
    for (int i = 0; i < 26; i++)
        x = x * 1664525u + 1013904223u + (x >> 13);
    return x;
}

const int kGroupSize = 8192;
const int kItems = 1000000;
const int kChain = 1000;

// ---- 8,192 empty jobs in one group --------------------------------------------------------

void Jobs_Group8192_Ours(benchmark::State& state)
{
    ensureJobManager();
    for (auto _ : state) {
        TJobManager::JobGroup<EmptyJob> group;
        for (int i = 0; i < kGroupSize; i++)
            group.add(new EmptyJob);
        group.submit();
        group.wait();
    }
    state.SetItemsProcessed(state.iterations() * kGroupSize);
}
BENCHMARK(Jobs_Group8192_Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);

void Jobs_Group8192_Tbb(benchmark::State& state)
{
    for (auto _ : state) {
        tbb::task_group group;
        for (int i = 0; i < kGroupSize; i++)
            group.run([] {});
        group.wait();
    }
    state.SetItemsProcessed(state.iterations() * kGroupSize);
}
BENCHMARK(Jobs_Group8192_Tbb)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- ParallelFor over 1,000,000 small items ------------------------------------------------

void Jobs_ParallelFor_Serial(benchmark::State& state)
{
    std::vector<uint32_t> out(kItems);
    for (auto _ : state) {
        for (int i = 0; i < kItems; i++)
            out[i] = itemWork(uint32_t(i));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(Jobs_ParallelFor_Serial)->UseRealTime()->Unit(benchmark::kMillisecond);

void Jobs_ParallelFor_Ours(benchmark::State& state)
{
    ensureJobManager();
    std::vector<uint32_t> out(kItems);
    uint32_t* data = out.data();
    for (auto _ : state) {
        ParallelFor(kItems, [data](int i) { data[i] = itemWork(uint32_t(i)); });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(Jobs_ParallelFor_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);

void Jobs_ParallelFor_Tbb(benchmark::State& state)
{
    std::vector<uint32_t> out(kItems);
    uint32_t* data = out.data();
    for (auto _ : state) {
        tbb::parallel_for(0, kItems, [data](int i) { data[i] = itemWork(uint32_t(i)); });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(Jobs_ParallelFor_Tbb)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- A chain of 1,000 dependent jobs ------------------------------------------------------

void Jobs_Chain1000_Ours(benchmark::State& state)
{
    ensureJobManager();
    std::vector<TJobManager::Job*> chain(kChain);
    for (auto _ : state) {
        for (int i = 0; i < kChain; i++) {
            chain[i] = new EmptyJob;
            chain[i]->addRef();
            if (i > 0)
                TJobManager::addDependency(chain[i], chain[i - 1]);
        }
        TJobManager::submit(chain[0]);
        TJobManager::wait(chain[kChain - 1]);
        for (TJobManager::Job* job : chain)
            job->release();
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(Jobs_Chain1000_Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);

void Jobs_Chain1000_Tbb(benchmark::State& state)
{
    using Node = tbb::flow::continue_node<tbb::flow::continue_msg>;
    for (auto _ : state) {
        tbb::flow::graph graph;
        std::vector<Node> nodes;
        nodes.reserve(kChain);
        for (int i = 0; i < kChain; i++) {
            nodes.emplace_back(graph, [](const tbb::flow::continue_msg&) {});
            if (i > 0)
                tbb::flow::make_edge(nodes[i - 1], nodes[i]);
        }
        nodes[0].try_put(tbb::flow::continue_msg());
        graph.wait_for_all();
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(Jobs_Chain1000_Tbb)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
